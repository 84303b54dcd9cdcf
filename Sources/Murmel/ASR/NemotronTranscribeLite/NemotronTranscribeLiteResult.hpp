#pragma once
// The outcome of one lite recognition: the words in time order, the audio's length and the time each
// stage took (wall-clock seconds), with its text, speaker turns and speed.
#include "Murmel/ASR/NemotronTranscribeLite/NemotronTranscribeLiteWord.hpp"

#include <optional>
#include <string>
#include <vector>

namespace murmel {

struct NemotronTranscribeLiteResult {
    struct Timings {
        double encoderSeconds = 0;               // front end and encoder
        double ctcSeconds = 0;                   // CTC head, decoding and the word list
        std::optional<double> diarizerSeconds;  // only when speakers were attributed
        double totalSeconds = 0;

        bool operator==(const Timings&) const = default;
    };

    struct Turn {
        std::optional<int> speaker;  // of the turn's first word
        double start = 0;            // of the turn's first word
        std::vector<NemotronTranscribeLiteWord> words;

        bool operator==(const Turn&) const = default;
        std::string text() const;
    };

    std::vector<NemotronTranscribeLiteWord> words;  // in time order
    double durationSeconds = 0;                     // samples / 16000
    Timings timings;

    // The words' texts joined with one space.
    std::string text() const;
    // Runs of words whose speaker equals that of the run's first word.
    std::vector<Turn> turns() const;
    // durationSeconds / totalSeconds; 0 when no time was measured.
    double rtfx() const;
};

}  // namespace murmel
