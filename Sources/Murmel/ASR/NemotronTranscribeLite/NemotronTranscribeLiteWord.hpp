#pragma once
// One recognised word of the lite recogniser: its text, its start in seconds from the beginning of the
// audio, and the speaker the speaker attribution gave it (none when no attribution ran).
#include <optional>
#include <string>
#include <string_view>

namespace murmel {

struct NemotronTranscribeLiteWord {
    std::string text;                // never empty in results
    double start = 0;                // seconds from the beginning of the audio
    std::optional<int> speaker;      // set by speaker attribution

    bool operator==(const NemotronTranscribeLiteWord&) const = default;

    // {"text": …, "start": …} with "speaker" only when present.
    std::string toJSON() const;
    // Requires "text" (string) and "start" (number); "speaker" may be missing or null; other keys are
    // ignored. Throws JSONDecodingError.
    static NemotronTranscribeLiteWord fromJSON(std::string_view json);
};

}  // namespace murmel
