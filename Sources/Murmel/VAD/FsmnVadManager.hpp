#pragma once
// Finds the stretches of speech in a recording with the FSMN models: the audio is scored in chunks of
// about 30.5 s that overlap by two 10 ms frames (the preprocessor makes 400-wide feature frames, the
// scorer a row of class scores per frame, column 0 the silence probability), and a 20-frame window
// state machine over the joined per-frame values opens and closes segments in milliseconds.
//
// One detection at a time: calls on one manager are serialised by its lock.
#include "Murmel/VAD/FsmnVadModels.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace murmel {

struct FsmnVadSegment {
    std::int64_t startMs = 0;  // from the start of the audio; a multiple of 10
    std::int64_t endMs = 0;
    bool operator==(const FsmnVadSegment&) const = default;
};

class FsmnVadManager {
public:
    static constexpr int frameShift = 160;        // samples per 10 ms frame
    static constexpr int featureWidth = 400;      // values per feature frame
    static constexpr int largestBucket = 3072;    // frames of the largest scorer input
    static constexpr std::int64_t chunkLength = (largestBucket - 20) * frameShift;  // 488320 samples
    // The frame counts the scorer input is padded to.
    static constexpr int buckets[] = {512, 1024, 2048, 3072};

    // Scoring function: half-open sample range [first, second) to one value per frame.
    using ScoreFunction = std::function<std::vector<float>(std::pair<std::int64_t, std::int64_t>)>;

    explicit FsmnVadManager(FsmnVadModels models);
    // FsmnVadModels::downloadAndLoad, then a manager around the result.
    static std::unique_ptr<FsmnVadManager> load(ProgressHandler progressHandler = {});

    // The file converted to 16 kHz mono (the converter's error unchanged), then detect(samples).
    std::vector<FsmnVadSegment> detect(const std::filesystem::path& audioURL);
    // Segments of 16 kHz mono samples (nominal range -1 to 1), in time order. Throws
    // ASRError::processingFailed for a model output that is missing or of the wrong size, and the
    // platform's errors; no partial result.
    std::vector<FsmnVadSegment> detect(std::span<const float> audio);

    // Joins the per-frame values of chunks of `chunkLength` samples, each later chunk starting two
    // frames before the values gathered so far end (its first two values dropped). Throws
    // ASRError::processingFailed when a chunk gives too few values for the next one to start after the
    // current one (a first chunk of one value would start the next before the first sample); the
    // scoring function's errors pass through.
    static std::vector<float> concatenateChunks(std::int64_t sampleCount, const ScoreFunction& score);
    // The window state machine: per-frame silence probabilities to segments.
    static std::vector<FsmnVadSegment> decide(std::span<const float> silence);
    // One silence probability per 10 ms frame of the audio, the chunks' values joined. Throws as detect.
    std::vector<float> silenceProbabilities(std::span<const float> audio) const;

private:
    std::vector<float> chunkSilence(std::span<const float> samples) const;

    FsmnVadModels models_;
    std::mutex lock_;
};

}  // namespace murmel
