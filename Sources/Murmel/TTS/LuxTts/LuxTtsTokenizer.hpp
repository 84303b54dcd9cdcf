#pragma once
// Phoneme strings to the token ids of the LuxTTS text encoder, from the repository's "tokens.txt": one
// "token<TAB>id" per line-feed-separated line, the token everything before the first TAB (possibly empty),
// the id a whole decimal integer; every token once; the pad token "_" required. Immutable once built.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace murmel {

class LuxTtsTokenizer {
public:
    // Reads and parses the file. Throws LuxTtsError::tokenizerFailed ("cannot read ...", "malformed
    // tokens.txt line: ...", "duplicate token: ...", "tokens.txt has no pad token '_'").
    explicit LuxTtsTokenizer(const std::filesystem::path& tokensFileURL);
    // The same from the text of such a file; the same errors but "cannot read".
    static LuxTtsTokenizer parse(std::string_view text);

    // The ids of the string's Unicode scalars that the vocabulary holds, in order; the others are dropped
    // and named once, sorted, in one warning per call.
    std::vector<std::int64_t> tokenIds(std::string_view phonemes) const;
    // The ids of the tokens found, in order; the others are dropped silently.
    std::vector<std::int64_t> tokenIds(const std::vector<std::string>& tokens) const;

    const std::unordered_map<std::string, std::int64_t>& tokenToId() const noexcept { return tokenToId_; }
    std::int64_t padId() const noexcept { return padId_; }
    // Entries of the table (not the largest id plus one).
    std::int64_t vocabSize() const noexcept { return static_cast<std::int64_t>(tokenToId_.size()); }

private:
    LuxTtsTokenizer() = default;

    std::unordered_map<std::string, std::int64_t> tokenToId_;
    std::int64_t padId_ = 0;
};

}  // namespace murmel
