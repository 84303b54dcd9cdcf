#pragma once
// The phoneme vocabulary "vocab.json" of the Kokoro models: one-character phoneme symbols to token ids,
// and the framing of a phoneme string into the ids one model run takes.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace murmel {

struct KokoroAneVocab {
    // Keyed by the character's UTF-8 text; a key is exactly one character (extended grapheme cluster).
    std::unordered_map<std::string, std::int32_t> map;

    KokoroAneVocab() = default;
    explicit KokoroAneVocab(std::unordered_map<std::string, std::int32_t> map) : map(std::move(map)) {}

    // Reads a JSON object {symbol: id}, keeping one-character keys with integer values in the 32-bit
    // signed range (other entries are skipped). Throws KokoroAneError::vocabMissing when nothing is at the
    // path, vocabParseFailed(…, "expected top-level JSON object") for another top level, and
    // nlohmann::json::parse_error or std::ios_base::failure for text that is not JSON or cannot be read.
    static KokoroAneVocab load(const std::filesystem::path& from);
    // The same over the file's bytes; `from` names the file in errors.
    static KokoroAneVocab fromJSON(std::string_view bytes, const std::filesystem::path& from);

    // The number of Unicode scalars of `phonemes` (UTF-8; an invalid sequence counts as one scalar).
    static std::int64_t phonemeLength(std::string_view phonemes);

    // 0, the id of every scalar of `phonemes` that the map holds (others are skipped), 0. Throws
    // KokoroAneError::phonemeSequenceTooLong when the string has more than 510 scalars.
    std::vector<std::int32_t> encode(std::string_view phonemes) const;
};

}  // namespace murmel
