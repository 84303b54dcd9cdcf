#pragma once
// The codec decoder: audio frames (twelve codes each) become 24 kHz samples while synthesis is still
// generating. Each code is looked up in a finite-scalar-quantisation grid (four values), a streaming
// decoder with carried convolution and attention caches makes six 512-value rows per frame, the codec
// head turns each row into a 641-bin spectrum and 1280 windowed samples, and rows are overlap-added with
// a hop of 320: 1920 samples (80 ms) per frame.
//
// LFM3AudioFrameQueue carries frames from the generation loop to the decoding task; LFM3AudioCodecWorker
// owns the decoder's stream state. Both serialise their calls with a lock of their own.
#include "Murmel/LFM3Audio/LFM3AudioArrays.hpp"
#include "Murmel/LFM3Audio/LFM3AudioInputs.hpp"
#include "Murmel/LFM3Audio/LFM3AudioSpeechModels.hpp"

#include "Platform/ML/MLPredictionOptions.hpp"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {
class MLModel;
class MLMultiArray;
}  // namespace platform

namespace murmel {

// Frames from one producer to one consumer.
class LFM3AudioFrameQueue {
public:
    using Frame = std::vector<std::int32_t>;

    void push(Frame frame);
    // No more frames will come.
    void finish();
    // Every frame pushed since the previous call, waiting while the queue is empty and open; nothing
    // once it is finished and empty.
    std::optional<std::vector<Frame>> next();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Frame> pending_;
    bool finished_ = false;
};

// Overlap-add of 1280-sample rows with a hop of 320, normalised by the summed squared window. The first
// 480 samples of a stream are dropped; the last 960 of each call wait for the next rows (or the flush).
class LFM3AudioOverlapAdd {
public:
    static constexpr int hop = 320;
    static constexpr int tail = 960;

    // `window` has the row length n; `maxRows` bounds the rows of one call.
    LFM3AudioOverlapAdd(const std::vector<float>& window, int maxRows);

    // Adds `rows` rows of n samples and returns the samples they finish; `finalize` also returns the
    // waiting tail. rows 0 with `finalize` flushes (nothing before any output). Throws
    // LFM3AudioError::processingFailed ("overlap-add of <rows> rows (max <maxRows>)").
    std::vector<float> add(const float* samples, int rows, bool finalize);
    void reset();

private:
    int maxRows_;
    int n_;
    std::vector<float> windowSquared_;
    std::vector<float> audio_, envelope_;
    std::vector<float> audioTail_, envelopeTail_;
    bool started_ = false;
    bool hasTail_ = false;
};

class LFM3AudioCodecWorker {
public:
    static constexpr int rowsPerFrame = 6;
    static constexpr int latentsPerFrame = 48;
    static constexpr int hiddenWidth = 512;
    static constexpr int cachedRows = 29;
    static constexpr int samplesPerFrame = 1920;

    // `models` keyed by frames per call (a 1-frame function is required). Throws
    // LFM3AudioError::modelNotFound ("CodecDecoder function f1"), invalidModel ("missing tensor <name>")
    // and the array factories' errors.
    LFM3AudioCodecWorker(const std::map<int, std::shared_ptr<platform::MLModel>>& models,
                         std::shared_ptr<const LFM3AudioCodecHead> head);
    ~LFM3AudioCodecWorker();

    // Starts a new stream: zero caches, no rows decoded, no overlap-add tail.
    void reset();
    // Decodes `frames` in chunks of 25, 4 or 1 frames (the largest with a function) and returns the
    // samples they complete; `finalize` ends the stream with them (an empty list with `finalize` flushes
    // the last 480 samples). Throws modelNotFound, processingFailed ("codec code <code>") before any model
    // call, invalidModel for missing tensors and the runtime's errors; earlier chunks' samples are dropped.
    std::vector<float> push(const std::vector<std::vector<std::int32_t>>& frames, bool finalize);

    // The grid values of audio code `code` (0 to 2015).
    static std::array<float, 4> quantised(int code);

private:
    struct Function {
        std::shared_ptr<platform::MLModel> model;
        LFM3AudioArrays::Arrays inputs;
        std::array<LFM3AudioArrays::Arrays, 2> outputs;
        std::array<std::unique_ptr<LFM3AudioInputs>, 2> providers;
        std::array<platform::MLPredictionOptions, 2> options;
        bool steadyMask = false;
    };

    std::vector<float> decodeLocked(const std::vector<std::vector<std::int32_t>>& frames, std::size_t first,
                                    int count, bool finalize);
    void synthesisFrames(const std::uint16_t* hidden, int rows);

    std::mutex mutex_;
    std::map<int, Function> functions_;
    std::shared_ptr<const LFM3AudioCodecHead> head_;
    std::vector<float> fsq_;  // 2016 × 4
    int capacity_ = 0;        // rows of the largest call
    std::vector<float> latents_, projected_, spectrum_, frames_, magnitude_, sine_, cosine_;
    std::unique_ptr<LFM3AudioOverlapAdd> overlapAdd_;
    std::shared_ptr<platform::MLMultiArray> zeroConv_, zeroK_, zeroV_;
    std::shared_ptr<platform::MLMultiArray> conv_, k_, v_;
    int flip_ = 0;
    std::int64_t decodedRows_ = 0;
};

}  // namespace murmel
