/*
 * Decodes codec frames into audio samples. Each frame's first 12 codes, each below 2016, are
 * looked up in a precomputed table of four values, written as Float16 into "lat48", and run
 * through the model function sized for 1, 4 or 25 frames. Recurrent conv/k/v state passes between
 * two output sets that take turns. The "hidden" output is projected with BLAS into a
 * magnitude-and-phase spectrum, turned into time frames through the head's basis, and
 * overlap-added with a held tail and a normalising window envelope. The worker's mutex serialises
 * push and reset; finalize on the last push flushes the tail, and reset starts a new stream.
 */
#include "Murmel/LFM3Audio/LFM3AudioCodec.hpp"

#include "Murmel/LFM3Audio/LFM3AudioEncoderPlanner.hpp"
#include "Murmel/LFM3Audio/LFM3AudioError.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLModel.hpp"

#include <algorithm>
#include <cmath>
#include <cblas.h>

namespace murmel {
namespace {

using Arrays = LFM3AudioArrays::Arrays;
using platform::Float16;

std::shared_ptr<platform::MLMultiArray> requiredCodecArray(const Arrays& arrays, const std::string& name) {
    auto found = arrays.find(name);
    // Throws invalidModel naming the missing tensor.
    if (found == arrays.end()) throw LFM3AudioError::invalidModel("missing tensor " + name);
    return found->second;
}

std::shared_ptr<platform::MLMultiArray> codecZerosLike(const platform::MLMultiArray& array) {
    return LFM3AudioArrays::float16(array.shape(), 0.0f);
}

// Writes all-zero 16-bit elements, so the array must hold Float16 data.
void fillZero(platform::MLMultiArray& array) {
    std::fill_n(array.data<std::uint16_t>(), array.count(), std::uint16_t{0});
}

// 2016 = 8·7·6·6; each divisor is the product of the levels before it (1, 8, 56, 336), so digit j
// of a code is (code / divisors[j]) % levels[j].
constexpr int codebookSize = 2016;
constexpr std::array<int, 4> levels = {8, 7, 6, 6};
constexpr std::array<int, 4> divisors = {1, 8, 56, 336};

}  // namespace

// ------------------------------------------------------------------------------------------------ queue

void LFM3AudioFrameQueue::push(Frame frame) {
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(frame));
    }
    // Waiters are notified after the lock is released.
    changed_.notify_one();
}

void LFM3AudioFrameQueue::finish() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    changed_.notify_one();
}

std::optional<std::vector<LFM3AudioFrameQueue::Frame>> LFM3AudioFrameQueue::next() {
    std::unique_lock lock(mutex_);
    // Hands over every pending frame at once and leaves the queue empty; nullopt comes only once
    // the queue is finished and drained, so frames pushed before finish() are still delivered.
    changed_.wait(lock, [&] { return !pending_.empty() || finished_; });
    if (pending_.empty()) return std::nullopt;
    std::vector<Frame> frames;
    frames.swap(pending_);
    return frames;
}

// ------------------------------------------------------------------------------------------ overlap-add

LFM3AudioOverlapAdd::LFM3AudioOverlapAdd(const std::vector<float>& window, int maxRows)
    : maxRows_(maxRows), n_(static_cast<int>(window.size())) {
    windowSquared_.resize(window.size());
    for (std::size_t i = 0; i < window.size(); ++i) windowSquared_[i] = window[i] * window[i];
    // Long enough for maxRows rows that start hop apart, each n_ samples long, and never shorter
    // than the held tail.
    const std::size_t length = std::max<std::size_t>(static_cast<std::size_t>(std::max(maxRows - 1, 0)) * hop + n_, tail);
    audio_.assign(length, 0.0f);
    envelope_.assign(length, 0.0f);
    audioTail_.assign(tail, 0.0f);
    envelopeTail_.assign(tail, 0.0f);
}

void LFM3AudioOverlapAdd::reset() {
    // The buffers are not cleared: the next add again drops its first 480 samples and adds no old
    // tail.
    started_ = false;
    hasTail_ = false;
}

std::vector<float> LFM3AudioOverlapAdd::add(const float* samples, int rows, bool finalize) {
    if (rows > maxRows_) {
        throw LFM3AudioError::processingFailed("overlap-add of " + std::to_string(rows) + " rows (max " +
                                               std::to_string(maxRows_) + ")");
    }
    int d = 0;
    // A call with no rows does something only as a final flush after earlier output with a tail
    // held; it then zeroes tail samples so that the held tail alone is emitted.
    if (rows < 1) {
        if (!(finalize && started_ && hasTail_)) return {};
        d = tail;
        std::fill_n(audio_.begin(), d, 0.0f);
        std::fill_n(envelope_.begin(), d, 0.0f);
    } else {
        d = (rows - 1) * hop + n_;
        std::fill_n(audio_.begin(), d, 0.0f);
        std::fill_n(envelope_.begin(), d, 0.0f);
        for (int r = 0; r < rows; ++r) {
            float* audio = audio_.data() + r * hop;
            float* envelope = envelope_.data() + r * hop;
            const float* row = samples + static_cast<std::size_t>(r) * n_;
            for (int i = 0; i < n_; ++i) {
                audio[i] += row[i];
                envelope[i] += windowSquared_[i];
            }
        }
    }
    // The tail held from the last call lies under the start of this span, where the new rows
    // overlap the old ones.
    if (hasTail_) {
        for (int i = 0; i < tail; ++i) {
            audio_[i] += audioTail_[i];
            envelope_[i] += envelopeTail_[i];
        }
    }
    int skip = 0;
    if (!started_) {
        started_ = true;
        skip = 480;
    }
    int length = 0;
    // A final call returns everything except skip and the last 480 samples. For example, one row
    // on the very first call gives n_ − 960 samples.
    if (finalize) {
        hasTail_ = false;
        length = d - skip - 480;
    } else {
        // Otherwise the last tail samples are held back, because the next call's rows still add
        // into them.
        std::copy_n(audio_.begin() + (d - tail), tail, audioTail_.begin());
        std::copy_n(envelope_.begin() + (d - tail), tail, envelopeTail_.begin());
        hasTail_ = true;
        length = d - skip - tail;
    }
    if (length <= 0) return {};
    std::vector<float> out(static_cast<std::size_t>(length));
    for (int j = 0; j < length; ++j) {
        // A window that is zero where no other row overlaps would make 0 / 0: such a sample is silence.
        const float envelope = envelope_[skip + j];
        out[j] = envelope > 0 ? audio_[skip + j] / envelope : 0.0f;
    }
    return out;
}

// ----------------------------------------------------------------------------------------------- worker

std::array<float, 4> LFM3AudioCodecWorker::quantised(int code) {
    // Each digit is centred and scaled: code 0 gives (−1, −1, −1, −1) and code 2015 (digits 7, 6,
    // 5, 5) gives (0.75, 1, 0.667, 0.667).
    std::array<float, 4> values{};
    for (int j = 0; j < 4; ++j) {
        const int half = levels[j] / 2;
        values[j] = static_cast<float>((code / divisors[j]) % levels[j] - half) / static_cast<float>(half);
    }
    return values;
}

LFM3AudioCodecWorker::LFM3AudioCodecWorker(const std::map<int, std::shared_ptr<platform::MLModel>>& models,
                                           std::shared_ptr<const LFM3AudioCodecHead> head)
    : head_(std::move(head)) {
    for (const auto& [frames, model] : models) {
        if (!model) continue;
        Function function;
        function.model = model;
        function.inputs = LFM3AudioArrays::zeroInputs(model->modelDescription());
        // Two output sets per function: each prediction reads conv/k/v from one set's backings and
        // writes into the other's, so it never overwrites the state it is reading.
        for (int set = 0; set < 2; ++set) {
            function.outputs[set] = LFM3AudioArrays::outputBackings(model->modelDescription());
            function.options[set].outputBackings = function.outputs[set];
            function.providers[set] = std::make_unique<LFM3AudioInputs>(function.inputs);
        }
        functions_.emplace(frames, std::move(function));
    }
    auto one = functions_.find(1);
    // f1 is required because push falls back to single frames whenever fewer than 4 or 25 remain.
    if (one == functions_.end()) throw LFM3AudioError::modelNotFound("CodecDecoder function f1");
    if (!head_ || head_->linearWeight.size() != static_cast<std::size_t>(LFM3AudioCodecHead::outputs) * hiddenWidth ||
        head_->basis.size() != static_cast<std::size_t>(LFM3AudioCodecHead::outputs) * LFM3AudioCodecHead::frameLength) {
        throw LFM3AudioError::invalidModel("codec head");
    }
    // The map's largest key sets the row capacity used for every scratch buffer and for
    // overlap-add.
    capacity_ = rowsPerFrame * functions_.rbegin()->first;
    // The starting state is zero arrays shaped like f1's conv/k/v inputs.
    zeroConv_ = codecZerosLike(*requiredCodecArray(one->second.inputs, "conv"));
    zeroK_ = codecZerosLike(*requiredCodecArray(one->second.inputs, "k"));
    zeroV_ = codecZerosLike(*requiredCodecArray(one->second.inputs, "v"));
    conv_ = zeroConv_;
    k_ = zeroK_;
    v_ = zeroV_;

    // Precomputes the four values of every code, so decoding a code is a table lookup.
    fsq_.resize(static_cast<std::size_t>(codebookSize) * 4);
    for (int i = 0; i < codebookSize; ++i) {
        const auto values = quantised(i);
        std::copy(values.begin(), values.end(), fsq_.begin() + i * 4);
    }
    const auto rows = static_cast<std::size_t>(capacity_);
    latents_.resize(rows * hiddenWidth);
    projected_.resize(rows * LFM3AudioCodecHead::outputs);
    spectrum_.resize(rows * LFM3AudioCodecHead::outputs);
    frames_.resize(rows * LFM3AudioCodecHead::frameLength);
    magnitude_.resize(641);
    sine_.resize(641);
    cosine_.resize(641);
    overlapAdd_ = std::make_unique<LFM3AudioOverlapAdd>(head_->window, capacity_);
}

LFM3AudioCodecWorker::~LFM3AudioCodecWorker() = default;

void LFM3AudioCodecWorker::reset() {
    std::lock_guard lock(mutex_);
    // The zero arrays are refilled before the state points back at them.
    fillZero(*zeroConv_);
    fillZero(*zeroK_);
    fillZero(*zeroV_);
    conv_ = zeroConv_;
    k_ = zeroK_;
    v_ = zeroV_;
    flip_ = 0;
    decodedRows_ = 0;
    // Clearing steadyMask forces every function to rewrite its mask for the new stream's history.
    for (auto& [frames, function] : functions_) function.steadyMask = false;
    overlapAdd_->reset();
}

std::vector<float> LFM3AudioCodecWorker::push(const std::vector<std::vector<std::int32_t>>& frames, bool finalize) {
    std::lock_guard lock(mutex_);
    if (frames.empty()) {
        // With no frames, only a final call does anything, and it just flushes the overlap-add
        // tail.
        return finalize ? overlapAdd_->add(frames_.data(), 0, true) : std::vector<float>{};
    }
    std::vector<float> samples;
    std::size_t at = 0;
    while (at < frames.size()) {
        const std::size_t remaining = frames.size() - at;
        int count = 1;
        // Greedy chunking: 30 frames with f25 and f4 present run as 25, 4, 1; finalize goes only
        // to the last chunk.
        if (remaining >= 25 && functions_.contains(25)) {
            count = 25;
        } else if (remaining >= 4 && functions_.contains(4)) {
            count = 4;
        }
        const bool last = at + count == frames.size();
        const auto chunk = decodeLocked(frames, at, count, finalize && last);
        samples.insert(samples.end(), chunk.begin(), chunk.end());
        at += count;
    }
    return samples;
}

std::vector<float> LFM3AudioCodecWorker::decodeLocked(const std::vector<std::vector<std::int32_t>>& frames,
                                                      std::size_t first, int count, bool finalize) {
    auto found = functions_.find(count);
    if (found == functions_.end()) throw LFM3AudioError::modelNotFound("CodecDecoder function f" + std::to_string(count));
    Function& function = found->second;
    auto latents = requiredCodecArray(function.inputs, "lat48");
    if (latents->count() < static_cast<std::int64_t>(count) * latentsPerFrame) {
        throw LFM3AudioError::invalidModel("lat48 holds " + std::to_string(latents->count()) + " values");
    }
    // Every frame is validated before anything is written into lat48; codes past the twelfth are
    // ignored.
    for (int i = 0; i < count; ++i) {
        const auto& frame = frames[first + i];
        if (frame.size() < 12) throw LFM3AudioError::processingFailed("codec frame of " + std::to_string(frame.size()) + " codes");
        for (int c = 0; c < 12; ++c) {
            if (frame[c] < 0 || frame[c] >= codebookSize) throw LFM3AudioError::processingFailed("codec code " + std::to_string(frame[c]));
        }
    }
    auto* lat = latents->data<std::uint16_t>();
    for (int i = 0; i < count; ++i) {
        const auto& frame = frames[first + i];
        for (int c = 0; c < 12; ++c) {
            Float16::fromFloats(fsq_.data() + frame[c] * 4, lat + i * latentsPerFrame + c * 4, 4);
        }
    }
    const int rows = rowsPerFrame * count;
    // Until decodedRows_ reaches cachedRows the history grows and the mask changes each call;
    // after that it is fixed, and steadyMask lets each function skip the rewrite.
    if (decodedRows_ < cachedRows || !function.steadyMask) {
        auto mask = requiredCodecArray(function.inputs, "mask");
        const auto values = LFM3AudioEncoderPlanner::fifoMask(static_cast<int>(std::min<std::int64_t>(decodedRows_, cachedRows)),
                                                              rows, cachedRows + 1, cachedRows);
        if (mask->count() != static_cast<std::int64_t>(values.size())) {
            throw LFM3AudioError::invalidModel("mask holds " + std::to_string(mask->count()) + " values");
        }
        Float16::fromFloats(values.data(), mask->data<std::uint16_t>(), values.size());
        function.steadyMask = decodedRows_ >= cachedRows;
    }
    // The current state goes into this set's provider, and outputs land in this set's backings;
    // the state then moves to those outputs and flip_ switches sets for the next prediction.
    auto& provider = *function.providers[flip_];
    provider.set(conv_, "conv");
    provider.set(k_, "k");
    provider.set(v_, "v");
    function.model->prediction(provider, function.options[flip_]);
    const auto& outputs = function.outputs[flip_];
    conv_ = requiredCodecArray(outputs, "conv_out");
    k_ = requiredCodecArray(outputs, "k_out");
    v_ = requiredCodecArray(outputs, "v_out");
    flip_ = 1 - flip_;
    decodedRows_ += rows;
    // "hidden" is read from the set just written, which is the one before the flip.
    auto hidden = requiredCodecArray(outputs, "hidden");
    if (hidden->count() < static_cast<std::int64_t>(rows) * hiddenWidth) {
        throw LFM3AudioError::invalidModel("hidden holds " + std::to_string(hidden->count()) + " values");
    }
    synthesisFrames(hidden->data<std::uint16_t>(), rows);
    return overlapAdd_->add(frames_.data(), rows, finalize);
}

// Projection is bias plus latents × linearWeightᵀ (beta 1 keeps the bias). Per row, the first 641
// values are log magnitudes and the next 641 are phases, giving real parts m·cos and imaginary
// parts m·sin. The spectrum × basis product (beta 0) then overwrites frames_.
void LFM3AudioCodecWorker::synthesisFrames(const std::uint16_t* hidden, int rows) {
    constexpr int outputs = LFM3AudioCodecHead::outputs;
    constexpr int bins = 641;
    constexpr int length = LFM3AudioCodecHead::frameLength;
    Float16::toFloats(hidden, latents_.data(), static_cast<std::size_t>(rows) * hiddenWidth);
    for (int r = 0; r < rows; ++r) std::copy(head_->linearBias.begin(), head_->linearBias.end(), projected_.begin() + r * outputs);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, outputs, hiddenWidth, 1.0f, latents_.data(), hiddenWidth,
                head_->linearWeight.data(), hiddenWidth, 1.0f, projected_.data(), outputs);
    for (int r = 0; r < rows; ++r) {
        const float* in = projected_.data() + static_cast<std::size_t>(r) * outputs;
        float* out = spectrum_.data() + static_cast<std::size_t>(r) * outputs;
        for (int k = 0; k < bins; ++k) {
            magnitude_[k] = std::exp(in[k]);
            sine_[k] = std::sin(in[bins + k]);
            cosine_[k] = std::cos(in[bins + k]);
        }
        for (int k = 0; k < bins; ++k) {
            out[k] = magnitude_[k] * cosine_[k];
            out[bins + k] = magnitude_[k] * sine_[k];
        }
    }
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, length, outputs, 1.0f, spectrum_.data(), outputs,
                head_->basis.data(), length, 0.0f, frames_.data(), length);
}

}  // namespace murmel
