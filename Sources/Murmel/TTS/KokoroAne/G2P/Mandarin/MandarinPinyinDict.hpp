#pragma once
// The pronunciation dictionary of the Mandarin front end: readings of single characters by code point
// ("pinyin_single.bin") and of multi-character phrases by text ("pinyin_phrases.bin"), both compact
// little-endian record files. Readings are kept as stored (tone-mark pinyin, one syllable each).
#include "Platform/PrintableError.hpp"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace murmel {

class MandarinPinyinDict {
public:
    using Phrases = std::unordered_map<std::string, std::vector<std::string>>;
    using Singles = std::unordered_map<std::uint32_t, std::vector<std::string>>;

    // "Mandarin G2P dict " + detail + " is truncated".
    class LoadError : public platform::RuntimeError {
    public:
        static LoadError truncated(std::string detail);
        const std::string& detail() const noexcept { return detail_; }

    private:
        explicit LoadError(std::string detail);
        std::string detail_;
    };

    // Records: code point (u32), n (u8), n × (length u8, UTF-8). Later records replace earlier ones.
    static Singles parseSingles(std::string_view bytes);
    // Records: phrase length K (u16), K bytes of UTF-8, n (u8), n × (length u8, UTF-8).
    static Phrases parsePhrases(std::string_view bytes);
    // Reads and parses the singles file, then the phrases file. File errors pass on as
    // std::filesystem::filesystem_error; parse errors are LoadError.
    static MandarinPinyinDict load(const std::filesystem::path& singlesURL, const std::filesystem::path& phrasesURL);

    MandarinPinyinDict(Phrases phrases, Singles singles);

    const Phrases& phrases() const noexcept { return phrases_; }
    const Singles& singles() const noexcept { return singles_; }
    // The longest phrase key in characters; at least 1.
    std::ptrdiff_t maxPhraseCharCount() const noexcept { return maxPhraseCharCount_; }

private:
    Phrases phrases_;
    Singles singles_;
    std::ptrdiff_t maxPhraseCharCount_ = 1;
};

}  // namespace murmel
