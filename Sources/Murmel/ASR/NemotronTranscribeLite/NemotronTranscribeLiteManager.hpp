#pragma once
// Transcribes a whole recording into timed words with the Rirarivave Didu models: log-mel features with
// the models' own window and filter bank, normalised per band over the recording; the encoder over
// windows of 40 s with 4 s of context on each side, the CTC head over windows of 500 encoder frames with
// 50 of context; only each window's core is kept, so the stitched states and token ids cover the
// recording once. Greedy CTC decoding gives the words with their start times.
//
// Calls on one manager run one at a time (its front end has scratch buffers); the models are shared.
#include "Murmel/ASR/NemotronTranscribeLite/NemotronTranscribeLiteConfig.hpp"
#include "Murmel/ASR/NemotronTranscribeLite/NemotronTranscribeLiteModels.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace murmel {

class AudioMelSpectrogram;

class NemotronTranscribeLiteManager {
public:
    // One window over a frame axis: the core [start, end) whose outputs are kept, and the frames
    // [contextStart, contextEnd) given to the model.
    struct Window {
        std::int64_t start = 0, end = 0, contextStart = 0, contextEnd = 0;
        bool operator==(const Window&) const = default;
    };

    // Throws ASRError::processingFailed ("Unexpected mel table sizes: …") when the tables do not have
    // the family's sizes (a set built by hand; the loader checks them).
    explicit NemotronTranscribeLiteManager(NemotronTranscribeLiteModels models);
    ~NemotronTranscribeLiteManager();
    // Downloads and loads the models, then a manager.
    static std::unique_ptr<NemotronTranscribeLiteManager> load(platform::MLComputeUnits computeUnits = platform::MLComputeUnits::cpuAndNeuralEngine,
                                                               ProgressHandler progressHandler = {});

    const NemotronTranscribeLiteModels& models() const { return models_; }

    // Runs each model once on zeros.
    void warmup();
    // 16 kHz mono samples. Throws ASRError::invalidAudioData below 320 samples, ASRError::processingFailed
    // for a missing or too small model output, and the runtime's errors.
    NemotronTranscribeLiteResult transcribe(std::span<const float> audio);
    // The file converted to 16 kHz mono (the converter's errors unchanged), then transcribe(samples).
    NemotronTranscribeLiteResult transcribe(const std::filesystem::path& audioURL);
    // transcribe(samples) while the Nemotron 3 diarizer (offline preset, models loaded with
    // `diarizerComputeUnits` from `cacheDirectory`, default the library's models folder, downloaded on
    // first use) runs over the same audio on a thread of its own; every word then gets the speaker active
    // at its start (0 ... 7). The recogniser's error is thrown when it fails (the diarization is cancelled
    // first), else the diarizer's.
    NemotronTranscribeLiteResult transcribeWithSpeakers(std::span<const float> audio,
                                                        platform::MLComputeUnits diarizerComputeUnits,
                                                        const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt);

    // The encoder states of a recording, channel-major (1280 × T), and T.
    std::pair<std::vector<float>, std::int64_t> encode(std::span<const float> audio);
    // 2 × frames token ids of channel-major states.
    std::vector<std::int32_t> runCtcHead(const std::vector<float>& states, std::int64_t frames) const;

    // The windows of `frames` frames with cores of `core` and `context` frames on each side.
    static std::vector<Window> windows(std::int64_t frames, std::int64_t core, std::int64_t context);
    // Frame-major values (frames × nMels) to mel-major rows normalised over the first `valid` frames;
    // later frames are 0. With fewer than 2 valid frames every value is 0.
    static std::vector<float> normalizePerFeature(const std::vector<float>& frameMajor, std::int64_t frames, std::int64_t valid, int nMels);
    // Greedy CTC decoding into (start seconds, text) words.
    static std::vector<std::pair<double, std::string>> greedyWords(const std::vector<std::int32_t>& tokenIds,
                                                                   const std::vector<std::string>& vocabulary);

private:
    NemotronTranscribeLiteResult transcribeLocked(std::span<const float> audio);
    std::pair<std::vector<float>, std::int64_t> encodeLocked(std::span<const float> audio);

    NemotronTranscribeLiteModels models_;
    std::unique_ptr<AudioMelSpectrogram> mel_;
    std::mutex lock_;
};

}  // namespace murmel
