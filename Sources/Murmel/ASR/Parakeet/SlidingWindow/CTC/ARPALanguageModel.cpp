/*
 * Loads a word-level back-off model from an ARPA text file and scores words against it. load opens
 * the path as a regular file and pulls lines through ARPALineReader, which reads in chunks, checks
 * UTF-8 and trims. Each line is split on spaces and tabs by arpaFields and filed as a unigram or
 * bigram entry under the section header seen last, with base-10 logs turned into natural logs.
 * Every word is stored and looked up through key(), so load and score agree on canonical
 * composition. score tries the bigram first, then falls back to back-off plus unigram.
 */
#include "Murmel/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"

#include "Murmel/Shared/VocabularyText.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Platform/RegularFile.hpp"
#include "Platform/Text/UTF8.hpp"

#include <stdio.h>

#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <memory>
#include <vector>

namespace murmel {
namespace {

const AppLogger& arpaLogger() {
    static const AppLogger instance("ARPALanguageModel");
    return instance;
}

// Parsing uses the C locale, so the decimal point is always '.' whatever the process locale is; an
// empty field gives nothing.
std::optional<float> parseArpaNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // The locale object is made once and kept for the life of the process.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char* end = nullptr;
    const float value = strtof_l(text.c_str(), &end, cLocale);
    // Rejects text with no number at its start and text with anything after the number, so
    // "-1.2abc" gives nothing rather than -1.2.
    if (end == text.c_str() || end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

// Lines of a file, read in chunks; each line decoded as UTF-8 and trimmed of white space and line
// breaks at both ends.
class ARPALineReader {
public:
    // The reader owns the FILE and closes it in its destructor, which is why copying is deleted.
    explicit ARPALineReader(std::FILE* file) : file_(file) {}
    ~ARPALineReader() { std::fclose(file_); }
    ARPALineReader(const ARPALineReader&) = delete;
    ARPALineReader& operator=(const ARPALineReader&) = delete;

    enum class Status { line, notUTF8, end };
    // The next line in `out`; `notUTF8` for a line that is not valid UTF-8 (its bytes in `out`).
    Status readLine(std::string& out) {
        while (true) {
            // The search resumes at scanned_, so bytes already known to hold no line feed are not
            // scanned again after each new chunk is appended.
            const auto newline = buffer_.find('\n', scanned_);
            if (newline != std::string::npos) {
                // The line excludes its '\n'; any '\r' before it stays in the text handed to
                // finish.
                out.assign(buffer_, 0, newline);
                buffer_.erase(0, newline + 1);
                scanned_ = 0;
                return finish(out);
            }
            scanned_ = buffer_.size();
            // At end of file, whatever remains without a final line feed is returned as the last
            // line; an empty buffer means the input is exhausted.
            if (eof_) {
                if (buffer_.empty()) return Status::end;
                out.swap(buffer_);
                buffer_.clear();
                scanned_ = 0;
                return finish(out);
            }
            char chunk[chunkSize];
            const std::size_t got = std::fread(chunk, 1, chunkSize, file_);
            // fread returns 0 both at end of file and on a read error, so either one ends the
            // input.
            if (got == 0) eof_ = true;
            else buffer_.append(chunk, got);
        }
    }

private:
    static constexpr std::size_t chunkSize = 65536;

    // Decoding to scalars lets trimming work on whole code points; when nothing needs trimming the
    // original bytes are kept, otherwise the kept scalars are re-encoded into the line.
    static Status finish(std::string& line) {
        std::u32string scalars;
        if (!platform::utf8::decode(line, true, scalars)) return Status::notUTF8;
        auto trimmable = [](char32_t c) { return vocabtext::isWhiteSpaceProperty(c) || vocabtext::isLineBreak(c); };
        std::size_t begin = 0, end = scalars.size();
        while (begin < end && trimmable(scalars[begin])) ++begin;
        while (end > begin && trimmable(scalars[end - 1])) --end;
        if (begin == 0 && end == scalars.size()) return Status::line;
        std::string trimmed;
        for (std::size_t i = begin; i < end; ++i) platform::utf8::append(trimmed, scalars[i]);
        line.swap(trimmed);
        return Status::line;
    }

    std::FILE* file_;
    std::string buffer_;
    std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line feed
    // Set once fread yields nothing; after that the buffer is only drained.
    bool eof_ = false;
};

// Only runs of spaces and tabs separate fields, and empty fields never appear: "  -1.0\tword  "
// gives ["-1.0", "word"].
std::vector<std::string> arpaFields(const std::string& line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

}  // namespace

// Pure ASCII text is returned as it is; only text holding a byte of 0x80 or above goes through
// NFC.
std::string ARPALanguageModel::key(std::string_view word) {
    for (unsigned char c : word)
        if (c >= 0x80) return vocabtext::nfc(word);
    return std::string(word);
}

ARPALanguageModel ARPALanguageModel::load(const std::filesystem::path& url) {
    // Opened once, never waiting on a FIFO or a device at the path: what is not a regular file cannot be
    // opened as a model.
    std::FILE* file = nullptr;
    try {
        auto opened = platform::RegularFile::openForReading(url);
        // The descriptor is released from `opened` only when fdopen succeeded, so on failure it
        // stays with `opened`.
        file = ::fdopen(opened.descriptor(), "rb");
        if (file) opened.release();
    } catch (const std::filesystem::filesystem_error&) {
    }
    if (!file) throw ARPAError::cannotOpen(url.string());
    ARPALineReader reader(file);
    ARPALanguageModel model;
    std::string section, line;
    // Counts every line read, skipped ones included, so warnings name the line's position in the
    // file.
    std::size_t lineNumber = 0;
    while (true) {
        const auto status = reader.readLine(line);
        if (status == ARPALineReader::Status::end) break;
        ++lineNumber;
        // A damaged line is skipped; the model is never silently cut short at it.
        if (status == ARPALineReader::Status::notUTF8) {
            arpaLogger().warning("Skipping ARPA line " + std::to_string(lineNumber) + ": not valid UTF-8");
            continue;
        }
        if (line.empty()) continue;
        if (line.starts_with("\\data\\")) continue;
        if (line == "\\end\\") break;
        // Any other backslash line becomes the current section, so entries of sections other than
        // 1- and 2-grams are parsed but dropped.
        if (line.front() == '\\') {
            section = line;
            continue;
        }
        if (line.starts_with("ngram ")) continue;
        const auto parts = arpaFields(line);
        const auto probability = parts.empty() ? std::nullopt : parseArpaNumber(parts[0]);
        if (!probability) {
            arpaLogger().warning("Skipping malformed ARPA line: " + line);
            continue;
        }
        // ARPA stores base-10 logs: -1.0 × 2.3025851 ≈ -2.3026 in natural log.
        const float logProb = *probability * log10ToNat;
        // A line with too few fields for its section is dropped without a warning. A later
        // duplicate of a word or pair overwrites the earlier entry.
        if (section == "\\1-grams:" && parts.size() >= 2) {
            // A unigram line is "prob word [backoff]"; a missing back-off is 0, and one that
            // cannot be parsed also becomes 0.
            const float backoff = parts.size() == 2 ? 0.0f : parseArpaNumber(parts[2]).value_or(0.0f) * log10ToNat;
            model.unigrams[key(parts[1])] = Entry{logProb, backoff};
        } else if (section == "\\2-grams:" && parts.size() >= 3) {
            // A bigram line is "prob w1 w2 [backoff]", with the same rules for the back-off.
            const float backoff = parts.size() == 3 ? 0.0f : parseArpaNumber(parts[3]).value_or(0.0f) * log10ToNat;
            model.bigrams[key(parts[1])][key(parts[2])] = Entry{logProb, backoff};
        }
    }
    return model;
}

// Trace: if the pair (the, cat) is listed, its logProb is returned unchanged. Otherwise, with
// "the" having back-off -0.5 and "cat" having logProb -3.0, the result is -3.5. An unknown "cat"
// gives -0.5 + unkLogProb. A prev that is absent from the unigrams adds 0.
float ARPALanguageModel::score(std::string_view word, const std::optional<std::string>& prev) const {
    const std::string wordKey = key(word);
    float backoff = 0;
    if (prev) {
        const std::string prevKey = key(*prev);
        if (const auto first = bigrams.find(prevKey); first != bigrams.end())
            if (const auto pair = first->second.find(wordKey); pair != first->second.end()) return pair->second.logProb;
        if (const auto unigram = unigrams.find(prevKey); unigram != unigrams.end()) backoff = unigram->second.backoff;
    }
    const auto unigram = unigrams.find(wordKey);
    return backoff + (unigram != unigrams.end() ? unigram->second.logProb : unkLogProb);
}

}  // namespace murmel
