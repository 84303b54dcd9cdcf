/*
 * Turns one backbone hidden row into one frame of audio codes, one per codebook. depthIn maps the
 * row to a per-codebook input row ("din"). Then three depthPass runs each score every codebook,
 * given the codes decided so far, and after each run the next four codebooks in a drawn random
 * order are sampled. The per-frame randomness (shuffled order plus half-precision Gumbel noise)
 * comes from LFM3AudioRandom through draw(). LFM3AudioPresenceHistory counts codes over a sliding
 * window of frames for the repetition penalty. LFM3AudioCodebookEmbedding sums a frame's table
 * rows into one embedding row.
 */
#include "Murmel/LFM3Audio/LFM3AudioDepthDecoder.hpp"

#include "Murmel/LFM3Audio/LFM3AudioArrays.hpp"
#include "Murmel/LFM3Audio/LFM3AudioError.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLModel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace murmel {
namespace {

using Arrays = LFM3AudioArrays::Arrays;
using platform::Float16;

// Lookups by tensor name that throw invalidModel when the model lacks the tensor.
std::shared_ptr<platform::MLMultiArray> requiredDecoderArray(const Arrays& arrays, const std::string& name) {
    auto found = arrays.find(name);
    if (found == arrays.end()) throw LFM3AudioError::invalidModel("missing tensor " + name);
    return found->second;
}

// Valid codes lie in [0, values). Anything else is skipped by the history and rejected by embed().
bool validCode(std::int32_t code) { return code >= 0 && code < LFM3AudioCodes::values; }

}  // namespace

// ------------------------------------------------------------------------------------- random and noise

std::uint64_t LFM3AudioRandom::next() {
    // Advances the state by a fixed increment, then scrambles it with xor-shifts and multiplies.
    // The same starting state always gives the same sequence.
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double LFM3AudioDepthFrame::uniform(std::uint64_t z, bool high) {
    // 24 bits plus a half, times 2^-24: in double the largest value is 1 − 2^-25, which single precision
    // would round up to 1 and turn into infinite noise.
    const std::uint64_t bits = high ? (z >> 40) : ((z >> 16) & 0xFFFFFFu);
    return (static_cast<double>(bits) + 0.5) * 0x1p-24;
}

// Because u lies strictly in (0, 1), both logarithms stay finite.
float LFM3AudioDepthFrame::gumbel(double uniform) { return static_cast<float>(-std::log(-std::log(uniform))); }

LFM3AudioDepthFrame LFM3AudioDepthFrame::draw(LFM3AudioRandom& random, std::vector<float>& scratch) {
    LFM3AudioDepthFrame frame;
    frame.order.resize(LFM3AudioCodes::codebooks);
    for (int i = 0; i < LFM3AudioCodes::codebooks; ++i) frame.order[i] = i;
    // Shuffles the codebook order, swapping each position i with a random j in [0, i].
    for (int i = LFM3AudioCodes::codebooks - 1; i >= 1; --i) {
        const auto j = static_cast<int>(random.next() % static_cast<std::uint64_t>(i + 1));
        if (i != j) std::swap(frame.order[i], frame.order[j]);
    }
    // The scratch buffer is kept between frames and reallocated only when its size is wrong.
    if (scratch.size() != static_cast<std::size_t>(LFM3AudioCodes::flat)) scratch.assign(LFM3AudioCodes::flat, 0.0f);
    // Each draw fills two adjacent noise entries.
    for (int k = 0; k < LFM3AudioCodes::flat / 2; ++k) {
        const std::uint64_t z = random.next();
        scratch[2 * k] = gumbel(uniform(z, true));
        scratch[2 * k + 1] = gumbel(uniform(z, false));
    }
    frame.noise.resize(LFM3AudioCodes::flat);
    Float16::fromFloats(scratch.data(), frame.noise.data(), scratch.size());
    return frame;
}

// ------------------------------------------------------------------------------------------- history

void LFM3AudioPresenceHistory::push(const std::vector<std::int32_t>& frame) {
    // A window of zero or less keeps no history, so mask() and the counts stay empty of presence.
    if (window <= 0) return;
    const auto count = [&](const std::vector<std::int32_t>& codes, int delta) {
        for (int c = 0; c < LFM3AudioCodes::codebooks && c < static_cast<int>(codes.size()); ++c) {
            if (validCode(codes[c])) counts[c * LFM3AudioCodes::values + codes[c]] += delta;
        }
    };
    // Once the ring is full, the oldest frame's codes are subtracted and its slot is overwritten.
    // With window 3, the fourth push evicts ring[0] and head moves to 1.
    if (static_cast<int>(ring.size()) >= window) {
        count(ring[head], -1);
        ring[head] = frame;
        head = (head + 1) % window;
    } else {
        ring.push_back(frame);
    }
    count(frame, +1);
}

// The mask is 1.0 for every codebook and code pair seen within the window, and 0 elsewhere.
std::vector<std::uint16_t> LFM3AudioPresenceHistory::mask() const {
    const std::uint16_t one = Float16::fromFloat(1.0f);
    std::vector<std::uint16_t> mask(LFM3AudioCodes::flat, 0);
    for (int i = 0; i < LFM3AudioCodes::flat; ++i) {
        if (counts[i] > 0) mask[i] = one;
    }
    return mask;
}

// ------------------------------------------------------------------------------------------ embedding

std::vector<std::uint16_t> LFM3AudioCodebookEmbedding::embed(const std::vector<std::int32_t>& codes) const {
    // Extra codes beyond the codebook count are ignored. Fewer codes fail.
    if (codes.size() < static_cast<std::size_t>(LFM3AudioCodes::codebooks)) {
        throw LFM3AudioError::processingFailed("codebook frame of " + std::to_string(codes.size()) + " codes");
    }
    std::vector<float> sum(width, 0.0f);
    std::vector<float> row(width);
    const auto* rows = reinterpret_cast<const std::uint16_t*>(table.data());
    for (int c = 0; c < LFM3AudioCodes::codebooks; ++c) {
        if (!validCode(codes[c])) throw LFM3AudioError::processingFailed("codebook code " + std::to_string(codes[c]));
        const std::size_t index = static_cast<std::size_t>(c) * LFM3AudioCodes::values + codes[c];
        // Table rows are width half values of 2 bytes each, so row `index` ends at byte (index +
        // 1) × width × 2.
        if ((index + 1) * width * 2 > table.size()) throw LFM3AudioError::processingFailed("codebook table too small");
        Float16::toFloats(rows + index * width, row.data(), width);
        // The rows are summed in float and rounded to half only once, at the end.
        for (int i = 0; i < width; ++i) sum[i] += row[i];
    }
    std::vector<std::uint16_t> result(width);
    Float16::fromFloats(sum.data(), result.data(), width);
    return result;
}

// -------------------------------------------------------------------------------------------- decoder

LFM3AudioDepthDecoder::LFM3AudioDepthDecoder(std::shared_ptr<platform::MLModel> depthIn,
                                             std::shared_ptr<platform::MLModel> depthPass, LFM3AudioBytes tables,
                                             LFM3AudioSpeechSampling sampling)
    : depthIn_(std::move(depthIn)), depthPass_(std::move(depthPass)), tables_(std::move(tables)), sampling_(sampling) {
    if (!depthIn_ || !depthPass_) throw LFM3AudioError::modelNotFound("DepthDecoder");
    // Inputs and output backings are made once. The h, din, slots and logits arrays are kept, so
    // frame() writes and reads them directly.
    Arrays inInputs = LFM3AudioArrays::zeroInputs(depthIn_->modelDescription());
    hidden_ = requiredDecoderArray(inInputs, "h");
    inInputs_ = std::make_unique<LFM3AudioInputs>(inInputs);
    Arrays inOutputs = LFM3AudioArrays::outputBackings(depthIn_->modelDescription());
    depthInput_ = requiredDecoderArray(inOutputs, "din");
    inOptions_.outputBackings = inOutputs;

    Arrays passInputs = LFM3AudioArrays::zeroInputs(depthPass_->modelDescription());
    slots_ = requiredDecoderArray(passInputs, "slots");
    passInputs_ = std::make_unique<LFM3AudioInputs>(passInputs);
    Arrays passOutputs = LFM3AudioArrays::outputBackings(depthPass_->modelDescription());
    logits_ = requiredDecoderArray(passOutputs, "logits");
    passOptions_.outputBackings = passOutputs;

    if (hidden_->count() != hiddenSize || depthInput_->count() != LFM3AudioCodes::codebooks * rowWidth ||
        slots_->count() != depthInput_->count() || logits_->count() != LFM3AudioCodes::flat) {
        throw LFM3AudioError::invalidModel("unexpected depth decoder shapes");
    }
    // The tables hold undecidedRow + 1 rows. Row c × values + code belongs to a decided code, and
    // row undecidedRow fills slots not yet decided.
    if (tables_.size() != static_cast<std::size_t>(undecidedRow + 1) * rowWidth * 2) {
        throw LFM3AudioError::invalidModel("depth tables size");
    }
    row_.assign(LFM3AudioCodes::values, 0.0f);
    selection_.assign(LFM3AudioCodes::values, 0.0f);
}

LFM3AudioDepthDecoder::~LFM3AudioDepthDecoder() = default;

std::vector<std::int32_t> LFM3AudioDepthDecoder::frame(const std::vector<std::uint16_t>& hidden,
                                                       const LFM3AudioDepthFrame& frame,
                                                       const LFM3AudioPresenceHistory& history) {
    if (hidden.size() != static_cast<std::size_t>(hiddenSize)) {
        throw LFM3AudioError::processingFailed("depth decoder hidden size " + std::to_string(hidden.size()));
    }
    if (frame.order.size() != static_cast<std::size_t>(LFM3AudioCodes::codebooks) ||
        frame.noise.size() != static_cast<std::size_t>(LFM3AudioCodes::flat) ||
        history.counts.size() != static_cast<std::size_t>(LFM3AudioCodes::flat)) {
        throw LFM3AudioError::processingFailed("depth decoder frame draw");
    }
    // The hidden row is copied raw into h's buffer, as half bits.
    std::copy(hidden.begin(), hidden.end(), hidden_->data<std::uint16_t>());
    depthIn_->prediction(*inInputs_, inOptions_);

    std::vector<std::int32_t> codes(LFM3AudioCodes::codebooks, 0);
    std::array<bool, LFM3AudioCodes::codebooks> decided{};
    const auto* din = depthInput_->data<std::uint16_t>();
    const auto* tables = reinterpret_cast<const std::uint16_t*>(tables_.data());
    auto* slots = slots_->data<std::uint16_t>();
    std::vector<float> a(rowWidth), b(rowWidth);
    for (int pass = 0; pass < 3; ++pass) {
        for (int c = 0; c < LFM3AudioCodes::codebooks; ++c) {
            // Codebooks still undecided get the shared undecided row, so early passes see no code
            // for them.
            const std::int64_t r = decided[c] ? static_cast<std::int64_t>(c) * LFM3AudioCodes::values + codes[c] : undecidedRow;
            Float16::toFloats(din + c * rowWidth, a.data(), rowWidth);
            Float16::toFloats(tables + r * rowWidth, b.data(), rowWidth);
            for (int i = 0; i < rowWidth; ++i) a[i] += b[i];
            Float16::fromFloats(a.data(), slots + c * rowWidth, rowWidth);
        }
        depthPass_->prediction(*passInputs_, passOptions_);
        const auto* scores = logits_->data<std::uint16_t>();
        // Each pass fixes the next four entries of the drawn order. Those codes then shape the
        // slots of the following pass.
        for (int n = 0; n < 4; ++n) {
            const int c = frame.order[pass * 4 + n];
            if (c < 0 || c >= LFM3AudioCodes::codebooks) throw LFM3AudioError::processingFailed("depth decoder frame draw");
            codes[c] = sample(scores + c * LFM3AudioCodes::values, c, frame.noise, history.counts);
            decided[c] = true;
        }
    }
    return codes;
}

// Reorders `values`. k is clamped to [1, count]. For example, {3, 9, 5} with k = 2 gives 5.
float LFM3AudioDepthDecoder::kthLargest(float* values, int count, int k) {
    if (count < 1) return -std::numeric_limits<float>::infinity();
    k = std::clamp(k, 1, count);
    std::nth_element(values, values + (k - 1), values + count, std::greater<float>());
    return values[k - 1];
}

std::int32_t LFM3AudioDepthDecoder::sample(const std::uint16_t* scores, int codebook, const std::vector<std::uint16_t>& noise,
                                           const std::vector<std::int32_t>& counts) {
    constexpr int n = LFM3AudioCodes::values;
    const float temperature = sampling_.temperature;
    // At temperature 0, the result is a plain argmax of the penalized scores. Ties keep the lowest
    // index, and the noise is unused.
    const bool greedy = temperature == 0;
    const float scale = greedy ? 1.0f : 1.0f / temperature;
    const float penalty = sampling_.penalty;
    const std::int32_t* present = counts.data() + codebook * n;
    for (int i = 0; i < n; ++i) {
        float x = Float16::toFloat(scores[i]);
        // Codes present in the window are pushed down on both signs. With penalty 2, 4 becomes 2
        // and -4 becomes -8. NaN goes through the division.
        if (penalty != 1.0f && present[i] >= 1) x = (x >= 0 || std::isnan(x)) ? x / penalty : x * penalty;
        row_[i] = x * scale;
    }
    if (greedy) {
        int best = 0;
        for (int i = 1; i < n; ++i) {
            if (row_[i] > row_[best]) best = i;
        }
        return best;
    }
    float threshold = -std::numeric_limits<float>::infinity();
    if (sampling_.topK > 0 && sampling_.topK < n) {
        // NaN becomes -inf only in the copy, so nth_element gets a strict order. topK ≤ 0 or ≥ n
        // leaves no cutoff.
        for (int i = 0; i < n; ++i) selection_[i] = std::isnan(row_[i]) ? -std::numeric_limits<float>::infinity() : row_[i];
        threshold = kthLargest(selection_.data(), n, sampling_.topK);
    }
    int best = 0;
    float bestScore = -std::numeric_limits<float>::infinity();
    const std::uint16_t* frameNoise = noise.data() + codebook * n;
    // Picks the argmax of the scaled score plus Gumbel noise among codes at or above the
    // threshold, with ties at the threshold kept. A NaN score never wins. If no code gives a score
    // above -inf, the result is 0.
    for (int i = 0; i < n; ++i) {
        if (threshold > row_[i]) continue;
        const float score = row_[i] + Float16::toFloat(frameNoise[i]);
        if (score > bestScore) {
            best = i;
            bestScore = score;
        }
    }
    return best;
}

}  // namespace murmel
