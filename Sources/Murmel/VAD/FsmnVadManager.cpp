/*
 * Turns audio samples into speech segments in two passes. First, silenceProbabilities scores the
 * audio chunk by chunk through the preprocessor and scorer models, and concatenateChunks joins the
 * per-frame values. Then decide runs a sliding-window state machine over those values. Both passes
 * use the shared models, so detect holds the manager's lock for the whole call. Frame i stands for
 * the 10 ms starting at 10 * i ms, which is how decide turns frame indices into segment times.
 */
#include "Murmel/VAD/FsmnVadManager.hpp"

#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace murmel {

namespace {

constexpr float speechSilenceLimit = 0.2f;  // a frame is speech when its silence probability is at most this
constexpr int windowFrames = 20;
constexpr int windowSpeechFrames = 15;
// These are counts of 10 ms frames. A segment opens 35 frames (350 ms) before speech is detected
// and closes after 80 frames whose window is not speech, with its end set 70 frames back. It is
// also cut once it reaches 6000 frames (60 s).
constexpr int startLookBack = 35;
constexpr int endSilenceFrames = 80;
constexpr int endLookBack = 70;
constexpr int longestSegmentFrames = 6000;

// Null when the output is absent or is not a multi-array, so callers test a single pointer.
std::shared_ptr<platform::MLMultiArray> fsmnVadOutput(const platform::MLFeatureProvider& provider, const char* name) {
    const auto value = provider.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

}  // namespace

FsmnVadManager::FsmnVadManager(FsmnVadModels models) : models_(std::move(models)) {}

std::unique_ptr<FsmnVadManager> FsmnVadManager::load(ProgressHandler progressHandler) {
    return std::make_unique<FsmnVadManager>(FsmnVadModels::downloadAndLoad(std::move(progressHandler)));
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(const std::filesystem::path& audioURL) {
    const AudioConverter converter;
    const auto samples = converter.resampleAudioFile(audioURL);
    return detect(samples);
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(std::span<const float> audio) {
    // Held across scoring and deciding, so concurrent calls on one manager run one after another.
    std::lock_guard guard(lock_);
    const auto silence = silenceProbabilities(audio);
    return decide(silence);
}

std::vector<float> FsmnVadManager::silenceProbabilities(std::span<const float> audio) const {
    return concatenateChunks(static_cast<std::int64_t>(audio.size()), [&](std::pair<std::int64_t, std::int64_t> range) {
        return chunkSilence(audio.subspan(static_cast<std::size_t>(range.first),
                                          static_cast<std::size_t>(range.second - range.first)));
    });
}

std::vector<float> FsmnVadManager::concatenateChunks(std::int64_t sampleCount, const ScoreFunction& score) {
    std::vector<float> result;
    if (sampleCount < 1) return result;
    std::int64_t start = 0;
    while (true) {
        const std::int64_t end = start + chunkLength;
        const auto values = score({start, std::min(end, sampleCount)});
        // Every chunk after the first starts two frames before the joined values end, so its first
        // two values repeat frames already kept. For example, a first chunk [0, 488320) giving
        // 3052 values puts the next start at (3052 - 2) * 160 = 488000, whose first two values are
        // frames 3050 and 3051 again.
        const std::size_t drop = start == 0 ? 0 : 2;
        // A later chunk that brings no new values ends the join.
        if (values.size() <= drop) break;
        result.insert(result.end(), values.begin() + static_cast<std::ptrdiff_t>(drop), values.end());
        // The chunk just scored reached the last sample, so nothing is left.
        if (end >= sampleCount) break;
        const std::int64_t next = (static_cast<std::int64_t>(result.size()) - 2) * frameShift;
        if (next >= sampleCount) break;
        // Each chunk must carry the frames forward: a next start at or before this one (a first chunk
        // of one value would even start before the first sample) would score the same audio again.
        if (next <= start) {
            throw ASRError::processingFailed("FSMN-VAD chunk at sample " + std::to_string(start) + " gave " +
                                             std::to_string(values.size()) + " frames, too few to continue");
        }
        start = next;
    }
    return result;
}

std::vector<float> FsmnVadManager::chunkSilence(std::span<const float> samples) const {
    using platform::MLMultiArray;
    using platform::MLMultiArrayDataType;
    const auto count = static_cast<std::int64_t>(samples.size());
    if (count == 0) return {};
    auto waveform = MLMultiArray::make({1, count}, MLMultiArrayDataType::float32);
    float* wave = waveform->data<float>();
    // Scaled by 32768, which moves the nominal -1 to 1 range onto the 16-bit integer sample scale.
    for (std::int64_t index = 0; index < count; ++index) wave[index] = samples[static_cast<std::size_t>(index)] * 32768.0f;
    const auto preprocessed =
        models_.preprocessor->prediction(platform::MLDictionaryFeatureProvider({{"waveform", platform::MLFeatureValue(waveform)}}));
    const auto features = fsmnVadOutput(*preprocessed, "features");
    if (!features) throw ASRError::processingFailed("FSMN-VAD preprocessor produced no `features`");
    const auto& shape = features->shape();
    if (shape.size() < 2) {
        throw ASRError::processingFailed("FSMN-VAD preprocessor `features` has shape " + platform::shapeDescription(shape) +
                                         ", expected [1, T, 400]");
    }
    // T, the frame count, is read from the second dimension; the rows are then taken as 400 values
    // each.
    const std::int64_t frames = shape[1];
    if (frames == 0) return {};
    // The scorer input holds at most the largest bucket of frames, each 400 values wide.
    if (frames > largestBucket) {
        throw ASRError::processingFailed("FSMN-VAD preprocessor produced " + std::to_string(frames) +
                                         " frames, more than the scorer's largest input of " + std::to_string(largestBucket));
    }
    // The copy below reads T * 400 values, so fewer than that is treated as a malformed output.
    if (features->count() < frames * featureWidth) {
        throw ASRError::processingFailed("FSMN-VAD preprocessor `features` has shape " + platform::shapeDescription(shape) +
                                         ", expected [1, T, 400]");
    }
    // Picks the smallest bucket that holds all frames; for example, 700 frames go into 1024. The
    // search always finds one, because frames is at most 3072, the last bucket.
    const std::int64_t bucket = *std::find_if(std::begin(buckets), std::end(buckets), [&](int size) { return size >= frames; });
    auto feats = MLMultiArray::make({1, bucket, featureWidth}, MLMultiArrayDataType::float32);  // zero-filled
    float* target = feats->data<float>();
    // The memcpy shortcut applies only to contiguous float32 data. Any other layout is read value
    // by value through the flat index.
    if (features->dataType() == MLMultiArrayDataType::float32 && features->isContiguous()) {
        std::memcpy(target, features->data<float>(), static_cast<std::size_t>(frames * featureWidth) * sizeof(float));
    } else {
        for (std::int64_t index = 0; index < frames * featureWidth; ++index) target[index] = static_cast<float>(features->value(index));
    }

    const auto scored = models_.scorer->prediction(platform::MLDictionaryFeatureProvider({{"feats", platform::MLFeatureValue(feats)}}));
    const auto scores = fsmnVadOutput(*scored, "scores");
    if (!scores) throw ASRError::processingFailed("FSMN-VAD scorer produced no `scores`");
    const auto& scoreShape = scores->shape();
    // The scorer may return rows for the zero padding; only the first T rows are read, and only
    // column 0 of each.
    if (scoreShape.size() < 3 || scoreShape[1] < frames || scoreShape[2] < 1) {
        throw ASRError::processingFailed("FSMN-VAD scorer `scores` has shape " + platform::shapeDescription(scoreShape) +
                                         ", expected [1, F, C] with at least " + std::to_string(frames) + " frames");
    }
    std::vector<float> silence(static_cast<std::size_t>(frames));
    for (std::int64_t frame = 0; frame < frames; ++frame) {
        silence[static_cast<std::size_t>(frame)] = static_cast<float>(scores->valueAt({0, frame, 0}));
    }
    return silence;
}

std::vector<FsmnVadSegment> FsmnVadManager::decide(std::span<const float> silence) {
    std::vector<FsmnVadSegment> segments;
    // Holds the last 20 speech flags. speechCount is their sum, kept current by adding the new
    // flag and subtracting the one it overwrites.
    std::array<int, windowFrames> ring{};
    std::size_t position = 0;
    int speechCount = 0;
    bool windowIsSpeech = false;
    bool inSegment = false;
    std::int64_t segmentStart = 0;
    int silenceRun = 0;
    const auto n = static_cast<std::int64_t>(silence.size());
    for (std::int64_t i = 0; i < n; ++i) {
        const int flag = silence[static_cast<std::size_t>(i)] <= speechSilenceLimit ? 1 : 0;  // NaN: 0
        speechCount += flag - ring[position];
        ring[position] = flag;
        position = (position + 1) % windowFrames;

        bool rise = false;
        // The window turns to speech once 15 of the 20 flags are set, and stays speech only while
        // the count is above 15. rise marks the frame of that turn, the only event that opens a
        // segment.
        if (!windowIsSpeech && speechCount >= windowSpeechFrames) {
            windowIsSpeech = true;
            rise = true;
        } else if (windowIsSpeech && speechCount <= windowSpeechFrames) {
            windowIsSpeech = false;
        }

        if (!inSegment) {
            if (!rise) continue;
            inSegment = true;
            // The segment starts 35 frames before the rise, clamped to frame 0.
            segmentStart = std::max<std::int64_t>(i - startLookBack, 0);
            silenceRun = 0;
        } else if (windowIsSpeech) {
            silenceRun = 0;
        } else if (++silenceRun >= endSilenceFrames) {
            // At the 80th such frame i, the segment ends at frame i - 70. For example, a run
            // beginning at frame 1000 reaches 80 at i = 1079, giving an end of 10090 ms. The end
            // always lies after the start, since i is at least 80 frames past the rise.
            segments.push_back({segmentStart * 10, (i - endLookBack) * 10});
            inSegment = false;
            continue;
        }
        // A segment reaching 6000 frames is cut at the current frame. Clearing windowIsSpeech lets
        // the next frame rise at once if the count is still 15 or more, and the new segment then
        // starts 35 frames back, inside the one just closed.
        if (i - segmentStart >= longestSegmentFrames) {
            segments.push_back({segmentStart * 10, i * 10});
            inSegment = false;
            windowIsSpeech = false;
        }
    }
    // A segment still open at the end runs to the end of the last frame, n * 10 ms.
    if (inSegment) segments.push_back({segmentStart * 10, n * 10});
    return segments;
}

}  // namespace murmel
