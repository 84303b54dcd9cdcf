#pragma once
// The outcome of one lite recognition: the words in time order, the audio's length and the time each
// stage took (wall-clock seconds).
#include "Murmel/ASR/NemotronTranscribeLite/NemotronTranscribeLiteWord.hpp"

#include <optional>
#include <vector>

namespace murmel {

struct NemotronTranscribeLiteResult {
    struct Timings {
        double encoderSeconds = 0.0;                 // front end plus encoder
        double ctcSeconds = 0.0;                     // CTC head, decoding and the word list
        std::optional<double> diarizerSeconds;       // only when the speaker attribution ran
        double totalSeconds = 0.0;                   // the whole recognition
        bool operator==(const Timings&) const = default;
    };

    std::vector<NemotronTranscribeLiteWord> words;
    double durationSeconds = 0.0;  // sample count ÷ 16000
    Timings timings;
};

}  // namespace murmel
