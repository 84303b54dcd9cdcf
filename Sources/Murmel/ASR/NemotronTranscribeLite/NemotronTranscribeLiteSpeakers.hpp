#pragma once
// Speaker labels for the words of a lite recognition: while the recogniser transcribes the audio, a
// diarizer computes per-frame probabilities of 8 speakers (10 ms frames) for the same audio; the frames
// are pooled onto the recogniser's 80 ms grid, rarely active speakers are silenced, and each word takes
// the most active speaker near its start.
#include "Murmel/ASR/NemotronTranscribeLite/NemotronTranscribeLiteResult.hpp"
#include "Platform/ML/MLComputeUnits.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <filesystem>
#include <optional>

#include <functional>
#include <span>
#include <vector>

namespace murmel {

class NemotronTranscribeLiteSpeakers {
public:
    NemotronTranscribeLiteSpeakers() = delete;

    static constexpr int speakerCount = 8;
    static constexpr int framesPerEncoderFrame = 8;
    static constexpr double encoderFrameSeconds = 0.08;
    static constexpr float activityThreshold = 0.5f;  // a speaker is active where its value is greater
    static constexpr int minSpeakerFrames = 25;       // encoder frames (2 s)
    static constexpr int searchFrames = 12;           // encoder frames either side of a word (0.96 s)

    // What the diarizer gives for a recording: `speakerCount` values per 10 ms frame, frame-major.
    struct Diarization {
        std::vector<float> probabilities;
        int frameCount = 0;
        double seconds = 0.0;  // the diarizer's own elapsed time
    };
    // The recogniser's transcription of 16 kHz audio (words without speakers).
    using Transcribe = std::function<NemotronTranscribeLiteResult(std::span<const float> audio)>;
    // The diarization of the same audio; it stops early with platform::CancellationError when the token
    // is cancelled.
    using Diarize = std::function<Diarization(std::span<const float> audio, const platform::CancellationToken&)>;

    // Transcribes and diarizes concurrently (the diarization on a thread of its own), then gives every
    // word a speaker 0 ... 7 and sets `diarizerSeconds`; `totalSeconds` is measured on
    // platform::Clock::current(). A transcription error cancels the diarization, waits for it and is
    // thrown (also when both fail); a diarization error is thrown after a successful transcription.
    static NemotronTranscribeLiteResult transcribeWithSpeakers(std::span<const float> audio, const Transcribe& transcribe,
                                                                const Diarize& diarize);

    // The diarization a lite recogniser pairs with its words: the Nemotron 3 diarizer with the offline
    // preset, its models loaded (downloaded on first use) from `cacheDirectory` (default: the library's
    // models folder) with `computeUnits`, over the whole audio without a speech mask. Throws the model
    // download's and load's errors, the diarizer's, and platform::CancellationError.
    static Diarization diarize(std::span<const float> audio, platform::MLComputeUnits computeUnits,
                               const platform::CancellationToken& cancellation = {},
                               const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt);

    // Encoder frames of `sampleCount` samples: (sampleCount / 160 + 7) / 8.
    static int encoderFrames(std::size_t sampleCount);
    // One speaker per word (see the class comment); speaker 0 for every word when the pooled matrix
    // holds no frame.
    static std::vector<int> speakers(const std::vector<NemotronTranscribeLiteWord>& words,
                                     std::span<const float> probabilities, int diarizerFrames, int encoderFrames,
                                     int speakers);
    // Exactly `targetFrames` frames of `speakers` values: cut, or padded by repeating the last frame
    // (zeros when there is none). Throws std::invalid_argument for fewer than one speaker.
    static std::vector<float> align(std::span<const float> matrix, int speakers, int targetFrames);
    // Silences (sets to 0) every speaker active (value above `threshold`) in fewer than `minFrames`
    // frames. Throws std::invalid_argument for fewer than one speaker.
    static std::vector<float> dropShortSpeakers(std::vector<float> matrix, int speakers, float threshold, int minFrames);
};

}  // namespace murmel
