#include "Murmel/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"

#include "Murmel/TTS/KokoroAne/G2P/G2PText.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/RegularFile.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace murmel {

KokoroAneVocab KokoroAneVocab::load(const std::filesystem::path& from) {
    std::error_code error;
    if (!std::filesystem::exists(from, error)) throw KokoroAneError::vocabMissing(from);
    // Opened once and never waited on: a FIFO or a device in the file's place is refused at once.
    return fromJSON(platform::RegularFile::read(from, platform::RegularFile::unbounded, "cannot read the vocabulary"), from);
}

KokoroAneVocab KokoroAneVocab::fromJSON(std::string_view bytes, const std::filesystem::path& from) {
    const auto document = platform::parseJSON(bytes);
    if (!document.is_object()) throw KokoroAneError::vocabParseFailed(from, "expected top-level JSON object");
    KokoroAneVocab vocab;
    for (const auto& [key, value] : document.items()) {
        if (key.empty()) continue;
        const auto scalars = g2ptext::decode(key);
        if (g2ptext::characterCount(scalars) != 1) continue;
        // An id beyond the 32-bit range cannot be fed to the models: the entry is skipped like any
        // other unusable one.
        if (value.is_number_unsigned()) {
            const auto id = value.get<std::uint64_t>();
            if (id > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) continue;
            vocab.map[key] = static_cast<std::int32_t>(id);
        } else if (value.is_number_integer()) {
            const auto id = value.get<std::int64_t>();
            if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max()) continue;
            vocab.map[key] = static_cast<std::int32_t>(id);
        }
    }
    // Without one entry every phoneme would be dropped and the models would speak the two pad ids.
    if (vocab.map.empty()) throw KokoroAneError::vocabParseFailed(from, "no usable entry");
    return vocab;
}

std::int64_t KokoroAneVocab::phonemeLength(std::string_view phonemes) {
    return static_cast<std::int64_t>(g2ptext::decode(phonemes).size());
}

std::vector<std::int32_t> KokoroAneVocab::encode(std::string_view phonemes) const {
    const auto scalars = g2ptext::decode(phonemes);
    const auto n = static_cast<std::int64_t>(scalars.size());
    if (n > KokoroAneConstants::maxPhonemeLength) throw KokoroAneError::phonemeSequenceTooLong(n);
    std::vector<std::int32_t> ids;
    ids.reserve(scalars.size() + 2);
    ids.push_back(0);
    std::string key;
    for (const char32_t c : scalars) {
        key.clear();
        g2ptext::append(key, c);
        if (const auto found = map.find(key); found != map.end()) ids.push_back(found->second);
    }
    ids.push_back(0);
    return ids;
}

}  // namespace murmel
