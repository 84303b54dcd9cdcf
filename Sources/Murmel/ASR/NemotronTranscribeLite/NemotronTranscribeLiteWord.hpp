#pragma once
// One recognised word of the lite recogniser: its text, its start in seconds from the beginning of the
// audio, and the speaker the speaker attribution gave it (none when no attribution ran).
#include <optional>
#include <string>

namespace murmel {

struct NemotronTranscribeLiteWord {
    std::string text;
    double start = 0.0;
    std::optional<int> speaker;

    bool operator==(const NemotronTranscribeLiteWord&) const = default;
};

}  // namespace murmel
