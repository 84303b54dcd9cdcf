/*
 * Cuts model chunks out of mel frames, which are either computed bit by bit from arriving audio or
 * given for a whole recording. The streaming front end appends samples and computes each mel frame
 * once its span is present. It then drops audio and mel frames that no later chunk needs.
 * peekChunk brings mel up to date and describes the next chunk, and consumeChunk commits it, so a
 * failed model call can peek the same chunk again. Both producers share window() and the same
 * left, core and right context arithmetic.
 */
#include "Murmel/Diarizer/Nemotron3/Nemotron3MelChunking.hpp"

#include "Murmel/Diarizer/Sortformer/SortformerMelFrontEnd.hpp"

#include <algorithm>

namespace murmel {

namespace {

// Mel frames [from, to) of `frames` (starting at mel index `first`), zero-padded to `capacity` frames.
std::vector<float> window(const std::vector<float>& frames, std::int64_t first, std::int64_t from, std::int64_t to,
                          int capacity, int bands) {
    // Frames past `capacity` are dropped and missing ones stay zero; callers keep `from` at or
    // after `first`, since the start offset is not checked.
    std::vector<float> out(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(bands), 0.0f);
    const auto begin = frames.begin() + static_cast<std::ptrdiff_t>((from - first) * bands);
    const auto count = std::min<std::int64_t>(to - from, capacity) * bands;
    std::copy(begin, begin + static_cast<std::ptrdiff_t>(count), out.begin());
    return out;
}

}  // namespace

Nemotron3StreamingFrontend::Nemotron3StreamingFrontend(Nemotron3Config config)
    : config_(std::move(config)), mel_(makeSortformerMelFrontEnd(0.0f)) {}

void Nemotron3StreamingFrontend::append(std::span<const float> samples) {
    // samplesReceived_ counts every sample ever appended, while audio_ holds only those from
    // audioStart_ on, so absolute sample i lives at audio_[i - audioStart_].
    audio_.insert(audio_.end(), samples.begin(), samples.end());
    samplesReceived_ += static_cast<std::int64_t>(samples.size());
}

void Nemotron3StreamingFrontend::computeMel(bool final) {
    const std::int64_t hop = mel_.hopLength();
    const std::int64_t half = mel_.nFFT() / 2;
    const std::int64_t n = samplesReceived_;
    std::int64_t target = 0;
    if (final) {
        target = n == 0 ? 0 : (n + mel_.nFFT() - mel_.winLength()) / hop + 1;
    } else {
        // Otherwise frame k is ready once its centered span [k·hop − half, k·hop + half) has fully
        // arrived: with, say, hop 160 and nFFT 512, n = 1000 gives (1000 − 256) / 160 + 1 = 5
        // frames, the last ending at sample 896.
        target = n < half ? 0 : (n - half) / hop + 1;
    }
    const std::int64_t f = melFramesComputed_;
    if (f >= target) return;
    // The spans of frames f to target − 1 run from hop·f − half to hop·(target − 1) + half; the
    // parts before sample 0 or past n stay zero, which is the padding the mel call is told is
    // already there.
    const std::int64_t from = hop * f - half;
    const std::int64_t to = hop * (target - 1) + half;
    std::vector<float> buffer(static_cast<std::size_t>(to - from), 0.0f);
    for (std::int64_t i = std::max<std::int64_t>(from, 0); i < std::min(to, n); ++i) {
        const float x = audio_[static_cast<std::size_t>(i - audioStart_)];
        // Pre-emphasis works on absolute positions, so it carries on unbroken across append calls;
        // sample 0 has no predecessor and passes unchanged.
        const float previous = i == 0 ? 0.0f : audio_[static_cast<std::size_t>(i - 1 - audioStart_)];
        buffer[static_cast<std::size_t>(i - from)] = i == 0 ? x : x - preemph_ * previous;
    }
    const auto frames = mel_.computeFlatTransposed(buffer, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded,
                                                   static_cast<int>(target - f));
    const std::size_t values = static_cast<std::size_t>(target - f) * static_cast<std::size_t>(config_.melFeatures);
    melCache_.insert(melCache_.end(), frames.mel.begin(), frames.mel.begin() + static_cast<std::ptrdiff_t>(values));
    melFramesComputed_ = target;
    // Keep one sample before the next frame's span for its pre-emphasis.
    const std::int64_t keepFrom = std::min(n, std::max<std::int64_t>(hop * target - half - 1, 0));
    // Continuing the example, target 5 gives keepFrom 543; audioStart_ only moves forward, so the
    // indexing above stays valid on the next call.
    if (keepFrom > audioStart_) {
        audio_.erase(audio_.begin(), audio_.begin() + static_cast<std::ptrdiff_t>(keepFrom - audioStart_));
        audioStart_ = keepFrom;
    }
}

std::optional<Nemotron3Chunk> Nemotron3StreamingFrontend::peekChunk(bool final) {
    // Mel is brought up to date first, so newly appended audio is seen here without a separate
    // computeMel call.
    computeMel(final);
    const std::int64_t sub = config_.subsamplingFactor;
    const std::int64_t lcMel = config_.chunkLeftContext * sub;
    const std::int64_t coreMel = config_.chunkLen * sub;
    const std::int64_t rcMel = config_.chunkRightContext * sub;
    const std::int64_t c = nextCoreMel_;
    const std::int64_t h = melFramesComputed_;
    // With, say, coreMel 48, lcMel 8 and rcMel 56, a non-final call at c = 96 waits for h ≥ 200; a
    // final call with h = 120 gives e = 120, r = 0, l = 8 and a window over mel frames 88 to 120,
    // length 32.
    if (!final && h < c + coreMel + rcMel) return std::nullopt;
    if (final && c >= h) return std::nullopt;
    const std::int64_t e = std::min(c + coreMel, h);
    const std::int64_t r = std::min(h - e, rcMel);
    const std::int64_t l = std::min(c, lcMel);
    Nemotron3Chunk chunk;
    chunk.features = window(melCache_, melCacheStart_, c - l, e + r, config_.chunkMelFrames(), config_.melFeatures);
    chunk.length = static_cast<int>(e + r - (c - l));
    chunk.leftOffset = static_cast<int>(l);
    chunk.rightOffset = static_cast<int>(r);
    // Only remembered: nothing moves until consumeChunk, so peeking again returns the same chunk.
    peekedCoreEnd_ = e;
    return chunk;
}

void Nemotron3StreamingFrontend::consumeChunk() {
    // With no pending peek there is nothing to commit, so a second consume does nothing.
    if (!peekedCoreEnd_) return;
    const std::int64_t e = *peekedCoreEnd_;
    peekedCoreEnd_.reset();
    nextCoreMel_ = e;
    // Mel frames before the next chunk's earliest left-context start are dropped: e = 144 with
    // lcMel 8 keeps frames from 136 on.
    const std::int64_t keep = e - static_cast<std::int64_t>(config_.chunkLeftContext) * config_.subsamplingFactor;
    if (keep > melCacheStart_) {
        melCache_.erase(melCache_.begin(),
                        melCache_.begin() + static_cast<std::ptrdiff_t>((keep - melCacheStart_) * config_.melFeatures));
        melCacheStart_ = keep;
    }
}

std::optional<Nemotron3Chunk> Nemotron3StreamingFrontend::nextChunk(bool final) {
    auto chunk = peekChunk(final);
    if (chunk) consumeChunk();
    return chunk;
}

void Nemotron3StreamingFrontend::reset() {
    audio_.clear();
    melCache_.clear();
    audioStart_ = 0;
    samplesReceived_ = 0;
    melCacheStart_ = 0;
    melFramesComputed_ = 0;
    nextCoreMel_ = 0;
    peekedCoreEnd_.reset();
}

Nemotron3FeatureLoader::Nemotron3FeatureLoader(const Nemotron3Config& config, std::vector<float> featSeq_,
                                               int featLength_, int featSeqLength_)
    : lcMel(config.chunkLeftContext * config.subsamplingFactor),
      rcMel(config.chunkRightContext * config.subsamplingFactor),
      coreMel(config.chunkLen * config.subsamplingFactor),
      melFeatures(config.melFeatures),
      capacityMel(config.chunkMelFrames()),
      featSeq(std::move(featSeq_)),
      featLength(featLength_),
      featSeqLength(featSeqLength_) {}

// Works like a final peekChunk over the whole sequence, but length is also capped by the frames
// featSeq holds from the window start, and is never negative.
std::optional<Nemotron3Chunk> Nemotron3FeatureLoader::next() {
    const int s = startFeat;
    if (s >= featLength) return std::nullopt;
    const int e = std::min(s + coreMel, featLength);
    const int l = std::min(lcMel, s);
    const int r = std::min(featLength - e, rcMel);
    Nemotron3Chunk chunk;
    chunk.features = window(featSeq, 0, s - l, e + r, capacityMel, melFeatures);
    chunk.length = std::max(0, std::min(e + r - (s - l), featSeqLength - s + l));
    chunk.leftOffset = l;
    chunk.rightOffset = r;
    // Moves on at once, so each call returns the following chunk, and the last chunk may have a
    // short core.
    startFeat = e;
    return chunk;
}

}  // namespace murmel
