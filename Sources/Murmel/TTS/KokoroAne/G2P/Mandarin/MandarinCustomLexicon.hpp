#pragma once
// A user's Mandarin pronunciation overrides: word → tokens, each a pinyin syllable (tone digit form,
// e.g. "zi4") or, after "@", literal Kokoro Mandarin phoneme symbols. Text format: one word and its
// tokens a line, separated by whitespace; "#" starts a comment line.
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace murmel {

class MandarinCustomLexicon {
public:
    struct Token {
        enum class Kind { syllable, bopomofo };
        Kind kind = Kind::syllable;
        MandarinPinyinNormalizer::Syllable syllable;  // for `syllable`
        std::string bopomofo;                         // for `bopomofo`
        static Token makeSyllable(MandarinPinyinNormalizer::Syllable s) { return {Kind::syllable, std::move(s), {}}; }
        static Token makeBopomofo(std::string text) { return {Kind::bopomofo, {}, std::move(text)}; }
        bool operator==(const Token& other) const {
            return kind == other.kind && (kind == Kind::syllable ? syllable == other.syllable : bopomofo == other.bopomofo);
        }
    };
    using Entries = std::map<std::string, std::vector<Token>>;

    MandarinCustomLexicon() = default;
    // Takes ready tokens as they are.
    explicit MandarinCustomLexicon(Entries entries);
    // Validates raw tokens ("zi4", "@ㄗㄭ4"); throws KokoroAneError (inputProcessingFailed) for the first
    // bad entry and builds nothing.
    explicit MandarinCustomLexicon(const std::map<std::string, std::vector<std::string>>& entries);

    static const MandarinCustomLexicon& empty();
    // Parses the text format (lines split at line feeds); throws KokoroAneError.
    static MandarinCustomLexicon parse(std::string_view text);
    // Reads and parses a file; a read failure throws std::filesystem::filesystem_error, bytes that are
    // not UTF-8 throw KokoroAneError.
    static MandarinCustomLexicon load(const std::filesystem::path& file);

    // This lexicon's entries and `other`'s, `other` winning for a common word.
    MandarinCustomLexicon merged(const MandarinCustomLexicon& other) const;

    const Entries& entries() const noexcept { return entries_; }
    // The longest key in characters; 0 without entries.
    std::ptrdiff_t maxKeyCharCount() const noexcept { return maxKeyCharCount_; }
    std::size_t count() const noexcept { return entries_.size(); }
    bool isEmpty() const noexcept { return entries_.empty(); }
    bool operator==(const MandarinCustomLexicon&) const = default;

private:
    Entries entries_;
    std::ptrdiff_t maxKeyCharCount_ = 0;
};

}  // namespace murmel
