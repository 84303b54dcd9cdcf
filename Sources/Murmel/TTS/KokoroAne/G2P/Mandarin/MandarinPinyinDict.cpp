/*
 * Parses the two binary record files of the pronunciation dictionary into maps keyed by code point
 * and by phrase text. Every length is checked against the remaining bytes before it is used, and
 * every failure, whether a short buffer or bad UTF-8, throws LoadError::truncated with a detail
 * naming the field. load reads and parses the singles file before it reads the phrases file. The
 * constructor records the longest phrase key counted in characters.
 */
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.hpp"

#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "Platform/PrintableError.hpp"
#include "Platform/Text/UTF8.hpp"

#include <algorithm>

namespace murmel {
namespace {

std::uint8_t byteAt(std::string_view bytes, std::size_t p) { return static_cast<std::uint8_t>(bytes[p]); }

// Reads `count` length-prefixed UTF-8 texts from `p` on; `what` names the field in errors.
std::vector<std::string> readTexts(std::string_view bytes, std::size_t& p, unsigned count, const std::string& what) {
    std::vector<std::string> texts;
    texts.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        // A missing length byte and a payload running past the end are reported as separate
        // details.
        if (p >= bytes.size()) throw MandarinPinyinDict::LoadError::truncated(what);
        const std::size_t length = byteAt(bytes, p);
        if (p + 1 + length > bytes.size()) throw MandarinPinyinDict::LoadError::truncated(what + " payload");
        const std::string_view text = bytes.substr(p + 1, length);
        if (!platform::utf8::isValid(text)) throw MandarinPinyinDict::LoadError::truncated(what + " utf8");
        texts.emplace_back(text);
        p += 1 + length;
    }
    return texts;
}

}  // namespace

MandarinPinyinDict::LoadError::LoadError(std::string detail)
    : platform::RuntimeError("Mandarin G2P dict " + detail + " is truncated"), detail_(std::move(detail)) {}

MandarinPinyinDict::LoadError MandarinPinyinDict::LoadError::truncated(std::string detail) { return LoadError(std::move(detail)); }

MandarinPinyinDict::Singles MandarinPinyinDict::parseSingles(std::string_view bytes) {
    Singles singles;
    for (std::size_t p = 0; p < bytes.size();) {
        // A record needs four code-point bytes and one count byte; a shorter leftover fails.
        if (bytes.size() - p < 5) throw LoadError::truncated("singles");
        // Little-endian, with no range check on the code point.
        const std::uint32_t codePoint = byteAt(bytes, p) | (std::uint32_t(byteAt(bytes, p + 1)) << 8) |
                                        (std::uint32_t(byteAt(bytes, p + 2)) << 16) | (std::uint32_t(byteAt(bytes, p + 3)) << 24);
        const unsigned count = byteAt(bytes, p + 4);
        p += 5;
        // A code point repeated later replaces the earlier list.
        singles[codePoint] = readTexts(bytes, p, count, "singles pinyin");
    }
    return singles;
}

MandarinPinyinDict::Phrases MandarinPinyinDict::parsePhrases(std::string_view bytes) {
    Phrases phrases;
    for (std::size_t p = 0; p < bytes.size();) {
        if (bytes.size() - p < 3) throw LoadError::truncated("phrases");
        // A two-byte little-endian length, so a phrase can hold up to 65535 bytes.
        const std::size_t length = byteAt(bytes, p) | (std::size_t(byteAt(bytes, p + 1)) << 8);
        // The extra byte is the reading count that follows the phrase, so it is known to be
        // present before it is read.
        if (p + 2 + length + 1 > bytes.size()) throw LoadError::truncated("phrases payload");
        const std::string_view phrase = bytes.substr(p + 2, length);
        if (!platform::utf8::isValid(phrase)) throw LoadError::truncated("phrases utf8");
        const unsigned count = byteAt(bytes, p + 2 + length);
        p += 3 + length;
        // A phrase repeated later replaces the earlier list.
        phrases[std::string(phrase)] = readTexts(bytes, p, count, "phrases pinyin");
    }
    return phrases;
}

// The singles are parsed before the phrases file is read, so a bad singles file throws without
// touching the phrases path.
MandarinPinyinDict MandarinPinyinDict::load(const std::filesystem::path& singlesURL, const std::filesystem::path& phrasesURL) {
    const std::string singlesBytes = mandarintext::readCachedFile(singlesURL);
    Singles singles = parseSingles(singlesBytes);
    const std::string phrasesBytes = mandarintext::readCachedFile(phrasesURL);
    return MandarinPinyinDict(parsePhrases(phrasesBytes), std::move(singles));
}

// The maximum starts at 1, the member's default, so an empty phrase map still yields 1.
MandarinPinyinDict::MandarinPinyinDict(Phrases phrases, Singles singles) : phrases_(std::move(phrases)), singles_(std::move(singles)) {
    for (const auto& entry : phrases_)
        maxPhraseCharCount_ = std::max(maxPhraseCharCount_, static_cast<std::ptrdiff_t>(mandarintext::characterCount(entry.first)));
}

}  // namespace murmel
