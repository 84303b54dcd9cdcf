/*
 * Builds the G2P's lookup tables from two resource files: a raw-DEFLATE lexicon of tab-separated
 * rows and an aux JSON of phrases, homographs, flag sets and letter names. The default constructor
 * finds the bundled copies and hands them to the path constructor. That constructor fills a local
 * Tables and assigns it to tables_ only at the end, so a throw partway leaves no half-built
 * tables. lookup tries the word with apostrophes folded, then its lower case, and phonemize runs
 * the English normalizer before phonemizeNormalized.
 */
#include "Murmel/TTS/LuxTts/G2p/LuxTtsG2p.hpp"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "Murmel/TTS/LuxTts/G2p/LuxTtsEnglishNormalizer.hpp"
#include "Murmel/TTS/LuxTts/G2p/LuxTtsG2pResources.hpp"
#include "Murmel/TTS/LuxTts/G2p/LuxTtsG2pText.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsError.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/PrintableError.hpp"
#include "Platform/RegularFile.hpp"
#include "Platform/Text/UTF8.hpp"

namespace murmel {

namespace {

std::string luxG2pReadFile(const std::filesystem::path& file) {
    return platform::RegularFile::read(file, platform::RegularFile::unbounded, "cannot read file");
}

// A raw DEFLATE stream (no zlib or gzip header) decompressed whole; a truncated or corrupt stream throws
// std::runtime_error with zlib's reason.
std::string luxG2pInflateRaw(const std::string& compressed) {
    z_stream stream{};
    // A negative window size asks zlib for a raw stream with the largest window, so data carrying
    // a zlib or gzip header fails here as invalid.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw platform::RuntimeError("inflate could not start");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    // Output comes out in 64 KiB rounds; each round appends only the bytes inflate wrote, sizeof
    // buffer minus what is still free.
    char buffer[1 << 16];
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            // zlib's own message is preferred; without one, Z_BUF_ERROR means inflate could make
            // no progress, which here is input that ends too soon.
            const std::string reason = stream.msg ? stream.msg : status == Z_BUF_ERROR ? "truncated stream" : "invalid stream";
            inflateEnd(&stream);
            throw platform::RuntimeError(reason);
        }
        out.append(buffer, sizeof buffer - stream.avail_out);
        // Z_OK with all input used and output room to spare means the stream stopped before its
        // end marker, so it is reported as truncated now rather than on one more call.
        if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
            inflateEnd(&stream);
            throw platform::RuntimeError("truncated stream");
        }
    }
    inflateEnd(&stream);
    return out;
}

// An empty column and a column the line never had both become nullopt.
std::optional<std::string> luxG2pOptional(std::string_view field) {
    if (field.empty()) return std::nullopt;
    return std::string(field);
}

}  // namespace

LuxTtsG2p::LuxTtsG2p() {
    const auto lexicon = LuxTtsG2pResources::url(LuxTtsG2pResources::lexiconName, LuxTtsG2pResources::lexiconExtension);
    const auto aux = LuxTtsG2pResources::url(LuxTtsG2pResources::auxName, LuxTtsG2pResources::auxExtension);
    // Both resources must be present before anything is read.
    if (!lexicon || !aux) throw LuxTtsError::tokenizerFailed("bundled G2P resources missing");
    *this = LuxTtsG2p(*lexicon, *aux);
}

LuxTtsG2p::LuxTtsG2p(const std::filesystem::path& lexiconURL, const std::filesystem::path& auxURL) {
    auto tables = std::make_shared<Tables>();
    std::string text;
    {
        const std::string compressed = luxG2pReadFile(lexiconURL);
        try {
            text = luxG2pInflateRaw(compressed);
        } catch (const std::runtime_error& error) {
            throw LuxTtsError::tokenizerFailed(std::string("cannot decompress lexicon: ") + error.what());
        }
    }
    if (!platform::utf8::isValid(text)) throw LuxTtsError::tokenizerFailed("lexicon is not UTF-8");
    tables->entries.reserve(140000);
    std::size_t position = 0;
    while (position < text.size()) {
        // A last line with no newline ends at the text's end; position then passes size() and the
        // loop stops.
        const std::size_t end = std::min(text.find('\n', position), text.size());
        std::string_view line(text.data() + position, end - position);
        position = end + 1;
        // A lexicon written with CR LF line ends is read as the LF file it was meant to be.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        std::vector<std::string_view> fields;
        // At most eight fields are split off, so anything after the eighth tab is dropped.
        for (std::size_t start = 0; fields.size() < 8;) {
            const std::size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
            if (tab == std::string_view::npos) break;
            start = tab + 1;
        }
        // A line with no tab has no pronunciation column and is skipped.
        if (fields.size() < 2) continue;
        // Padding with empty views lets rows of two to seven columns fill the remaining fields as
        // nullopt.
        fields.resize(8);
        Row row;
        row.mid = std::string(fields[1]);
        row.final = luxG2pOptional(fields[2]);
        row.unstr = luxG2pOptional(fields[3]);
        row.vowel = luxG2pOptional(fields[4]);
        row.pause = luxG2pOptional(fields[5]);
        row.start = luxG2pOptional(fields[6]);
        row.rvar = luxG2pOptional(fields[7]);
        // A word listed twice keeps the row read last.
        tables->entries.insert_or_assign(std::string(fields[0]), std::move(row));
    }

    const auto aux = platform::parseJSON(luxG2pReadFile(auxURL));
    const auto malformed = [] { return LuxTtsError::tokenizerFailed("malformed G2P aux JSON"); };
    if (!aux.is_object()) throw malformed();
    // All four sections must exist as objects, even when empty, or the whole file is rejected.
    for (const char* key : {"phrases", "homographs", "flag_sets", "letters"}) {
        if (!aux.contains(key) || !aux[key].is_object()) throw malformed();
    }
    for (const auto& [key, record] : aux["phrases"].items()) {
        if (!record.is_object()) throw malformed();
        PhraseEntry entry;
        // Named capture: clang before 16 cannot capture a structured binding.
        const auto text = [&phrase = record](const char* name) -> std::optional<std::string> {
            const auto found = phrase.find(name);
            // A field that is absent or not a string is treated alike, as nullopt.
            if (found == phrase.end() || !found->is_string()) return std::nullopt;
            return found->get<std::string>();
        };
        entry.mid = text("mid");
        entry.midcap = text("midcap");
        entry.final = text("final");
        entry.vowel = text("vowel");
        entry.start = text("start");
        entry.startcap = text("startcap");
        entry.rvar = text("r");
        if (const auto flags = record.find("flags"); flags != record.end() && flags->is_array()) {
            // The entry is at-end-only if any string flag is "$atend"; other flags and non-string
            // items are ignored.
            for (const auto& flag : *flags) entry.atEndOnly = entry.atEndOnly || (flag.is_string() && flag.get<std::string>() == "$atend");
        }
        // The phrase's word count is its spaces plus one ("in front of" gives 3), and the longest
        // count seen is kept.
        std::int64_t words = 1;
        for (const char c : key) words += c == ' ' ? 1 : 0;
        tables->maxPhraseLength = std::max(tables->maxPhraseLength, words);
        tables->phrases.emplace(key, std::move(entry));
    }
    for (const auto& [word, forms] : aux["homographs"].items()) {
        if (!forms.is_object()) throw malformed();
        auto& target = tables->homographs[word];
        for (const auto& [flag, pronunciation] : forms.items()) {
            if (!pronunciation.is_string()) throw malformed();
            target.emplace(flag, pronunciation.get<std::string>());
        }
    }
    std::unordered_map<std::string, std::unordered_set<std::string>> lists;
    for (const auto& [name, words] : aux["flag_sets"].items()) {
        if (!words.is_array()) throw malformed();
        auto& list = lists[name];
        for (const auto& word : words) {
            if (!word.is_string()) throw malformed();
            list.insert(word.get<std::string>());
        }
    }
    for (const auto& [letter, name] : aux["letters"].items()) {
        if (!name.is_string()) throw malformed();
        tables->letters.emplace(letter, name.get<std::string>());
    }
    // Indexing lists creates an empty set for a flag set the JSON lacks, so a missing set reads as
    // empty rather than failing.
    tables->verbf = lists["verbf"];
    tables->verbsf = lists["verbsf"];
    tables->nounf = lists["nounf"];
    tables->pastf = lists["pastf"];
    tables->verbextend = lists["verbextend"];
    tables->pauseWords = lists["pause"];
    // Pause words are the union of the "pause" and "brk" sets.
    tables->pauseWords.insert(lists["brk"].begin(), lists["brk"].end());
    tables->allcapsWords = lists["allcaps"];
    // Words in "abbrev" are taken out of the all-caps set.
    for (const auto& word : lists["abbrev"]) tables->allcapsWords.erase(word);
    tables_ = std::move(tables);
}

const LuxTtsG2p::Row* LuxTtsG2p::lookup(std::string_view word) const {
    // The folded key is tried exactly first, so an entry written with capitals wins over the
    // lower-case one; the returned pointer points into tables_ and is nullptr when neither form is
    // found.
    const std::string key = luxg2ptext::foldApostrophes(word);
    const auto& entries = tables_->entries;
    if (const auto found = entries.find(key); found != entries.end()) return &found->second;
    if (const auto found = entries.find(luxg2ptext::lower(key)); found != entries.end()) return &found->second;
    return nullptr;
}

std::string LuxTtsG2p::phonemize(std::string_view text) const {
    // Numbers, money, abbreviations and punctuation are spelled out before phonemizing.
    return phonemizeNormalized(LuxTtsEnglishNormalizer::normalize(text));
}

}  // namespace murmel
