/*
 * Loads the dictionary and the word list when constructed, then serves `phonemize` and `tokens`
 * one call at a time under the instance mutex. `phonemize` trims whitespace and line breaks from
 * both ends, scalar by scalar, and rejects text that ends up empty. It passes the rest to
 * JapaneseCutlet with the tokenizer and the word list, and rejects an empty result. The word list
 * is split at every line break, and each line is trimmed of horizontal space before it goes into
 * the set, where duplicates merge.
 */
#include "Murmel/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"

#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Platform/DomainError.hpp"
#include "Platform/Text/UTF8.hpp"

namespace murmel {
namespace {

// Line breaks: LF, VT, FF, CR (CR LF counts as one), NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR.
bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

JapaneseCutlet::WordSet readWordList(const std::filesystem::path& path) {
    const auto file = JapaneseMecabDictionary::Bytes::read(path);
    const std::string_view text(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
    if (!platform::utf8::isValid(text)) {
        throw platform::DomainError("NSCocoaErrorDomain", 261,
                                    "The file \u201C" + path.filename().string() + "\u201D is not UTF-8 text.");
    }
    std::u32string scalars;
    platform::utf8::decode(text, true, scalars);
    JapaneseCutlet::WordSet words;
    std::string line;
    // Runs at every line break and once after the loop, so a last line with no trailing break is
    // still kept; an empty line adds nothing.
    auto finishLine = [&] {
        if (!line.empty()) words.insert(platform::utf8::trimHorizontalSpace(line));
        line.clear();
    };
    for (const char32_t c : scalars) {
        if (isLineBreak(c)) {
            finishLine();
        } else {
            platform::utf8::append(line, c);
        }
    }
    finishLine();
    return words;
}

bool isWhitespaceOrLineBreak(char32_t c) {
    // U+2000...U+200A, the typographic spaces, also count here, so `phonemize` trims them from
    // both ends.
    return platform::utf8::isHorizontalSpace(c) || isLineBreak(c) || (c >= 0x2000 && c <= 0x200A);
}

}  // namespace

// Members initialise in declaration order, so the dictionary loads and throws before the word list
// is read.
JapaneseG2P::JapaneseG2P(const std::filesystem::path& directory)
    : tokenizer_(std::make_shared<const JapaneseMecabDictionary>(directory)),
      dictionaryWords_(readWordList(directory / "ja_words.txt")) {}

std::string JapaneseG2P::phonemize(std::string_view text) {
    std::lock_guard lock(mutex_);
    std::u32string scalars;
    platform::utf8::decode(text, false, scalars);
    std::size_t first = 0, last = scalars.size();
    while (first < last && isWhitespaceOrLineBreak(scalars[first])) ++first;
    while (last > first && isWhitespaceOrLineBreak(scalars[last - 1])) --last;
    // This check runs before the cutlet, so whitespace-only input gets its own message.
    if (first == last) throw KokoroAneError::inputProcessingFailed("Japanese G2P received empty text.");
    std::string trimmed;
    for (std::size_t i = first; i < last; ++i) platform::utf8::append(trimmed, scalars[i]);

    std::string phonemes = JapaneseCutlet::phonemize(trimmed, tokenizer_, dictionaryWords_);
    if (phonemes.empty()) {
        // The message quotes the caller's text before trimming.
        throw KokoroAneError::inputProcessingFailed("Japanese G2P produced no phonemes for '" + std::string(text) + "'.");
    }
    return phonemes;
}

std::vector<JapaneseTokenizer::Word> JapaneseG2P::tokens(std::string_view text) {
    std::lock_guard lock(mutex_);
    return tokenizer_.tokenize(text);
}

}  // namespace murmel
