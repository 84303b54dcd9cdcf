/*
 * Maps each KokoroAneVersion to its text name and back, the reverse by an exact match over all
 * versions.
 */
#include "Murmel/TTS/KokoroAne/V3/KokoroAneVersion.hpp"

namespace murmel {

std::string_view rawValue(KokoroAneVersion version) { return version == KokoroAneVersion::v3 ? "v3" : "legacy"; }

std::optional<KokoroAneVersion> kokoroAneVersionFromRawValue(std::string_view value) {
    for (const auto version : allKokoroAneVersions) {
        if (rawValue(version) == value) return version;
    }
    return std::nullopt;
}

}  // namespace murmel
