#pragma once
// What the Rirarivave Didu batch recogniser shares: the constants of its models and front end, the timed
// word, and the result with its text, speaker turns and speed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

struct NemotronTranscribeLiteConfig {
    static constexpr int sampleRate = 16000;
    static constexpr int hopLength = 160;
    static constexpr int nFFT = 512;
    static constexpr int winLength = 400;
    static constexpr int nMels = 128;
    static constexpr int stack = 8;
    static constexpr int coreMelFrames = 4000;
    static constexpr int contextMelFrames = 400;
    static constexpr int windowMelFrames = 4800;
    static constexpr int coreEncoderFrames = 500;
    static constexpr int contextEncoderFrames = 50;
    static constexpr int windowEncoderFrames = 600;
    static constexpr int encoderChannels = 1280;
    static constexpr double encoderFrameSeconds = 0.08;
    static constexpr double ctcFrameSeconds = 0.04;
    static constexpr int blankId = 23862;
    static constexpr const char* wordStart = "\u2581";
    static constexpr float speakerActivityThreshold = 0.5f;
    static constexpr int minSpeakerFrames = 25;
    static constexpr int speakerSearchFrames = 12;
};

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

struct NemotronTranscribeLiteResult {
    struct Timings {
        double encoderSeconds = 0;               // front end and encoder
        double ctcSeconds = 0;                   // CTC head, decoding and the word list
        std::optional<double> diarizerSeconds;  // only when speakers were attributed
        double totalSeconds = 0;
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
