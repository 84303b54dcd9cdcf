/*
 * Keeps the Nemotron 3 streaming memory in step with each model call. update finds the chunk's
 * core in the model's outputs, whose rows are the live cache frames, then the live FIFO frames,
 * then the window. It copies the core's 10 ms probabilities out as the result and shifts the core
 * into the FIFO. Frames popped off the FIFO's front are appended to the speaker cache. When the
 * cache would exceed spkcacheLen, they are merged with it and passed to compressSpkcache, which
 * keeps spkcacheLen frames by per-speaker score and writes the silence embedding into the slots
 * topKIndices flags as disabled. The state is changed in place and must be the one the model call
 * used.
 */
#include "Murmel/Diarizer/Nemotron3/Nemotron3StateUpdater.hpp"

#include "Murmel/Diarizer/SpeakerCacheScoring.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace murmel {

Nemotron3StateUpdater::Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding)
    : config_(std::move(config)), silenceEmbedding_(std::move(silenceEmbedding)) {
    // Pads with zeros or truncates to exactly preEncoderDims floats, so each silence slot written
    // by compressSpkcache fills one whole cache row and no more.
    silenceEmbedding_.resize(static_cast<std::size_t>(config_.preEncoderDims), 0.0f);
}

Nemotron3ChunkResult Nemotron3StateUpdater::update(Nemotron3StreamingState& state, std::span<const float> chunkEmbeddings,
                                                   int chunkEncLength, std::span<const float> predictions,
                                                   std::span<const float> highResPredictions, int lc, int rc) const {
    const std::size_t n = static_cast<std::size_t>(config_.numSpeakers);
    const std::size_t d = static_cast<std::size_t>(config_.preEncoderDims);
    const std::size_t u = static_cast<std::size_t>(config_.upsampleFactor);
    const int window = config_.chunkEncFrames();
    const int s = state.spkcacheLength;
    const int f = state.fifoLength;
    // A chunk at the start of a stream has less left context than the window holds room for: its core is
    // still at most chunkLen frames, the rest is right context.
    const int a = std::max(0, std::min({std::max(chunkEncLength - lc, 0), window - lc - rc, config_.chunkLen}));
    // Prediction rows run cache, FIFO, window, so the core starts after s cache rows, f FIFO rows
    // and lc left-context rows; e.g. s 4, f 3, lc 1 gives row 8.
    const std::size_t coreStart = static_cast<std::size_t>(s + f + lc);

    Nemotron3ChunkResult result;
    result.numSpeakers = config_.numSpeakers;
    result.frameCount = a * config_.upsampleFactor;
    // Each encoder row has upsampleFactor 10 ms rows in the high-resolution output, hence the
    // factor u on both the offset and the length.
    const auto hires = highResPredictions.subspan(u * coreStart * n, static_cast<std::size_t>(a) * u * n);
    result.probabilities.assign(hires.begin(), hires.end());

    const int total = f + a;
    int pop = 0;
    if (a == 0) {
        // A chunk with no core frames flushes every FIFO frame toward the cache.
        pop = f;
    } else if (total > config_.fifoLen) {
        // Pops at least spkcacheUpdatePeriod frames once the FIFO overflows, never more than it
        // holds; e.g. fifoLen 10, f 8, a 6, period 5: total 14, overflow 4, pop 5, and 9 frames
        // stay.
        pop = std::min(std::max(config_.spkcacheUpdatePeriod, total - config_.fifoLen), total);
    }
    // The queue: the live FIFO frames, then the core, with this call's predictions of both.
    std::vector<float> queue(state.fifo.begin(), state.fifo.begin() + static_cast<std::ptrdiff_t>(f * d));
    queue.insert(queue.end(), chunkEmbeddings.begin() + static_cast<std::ptrdiff_t>(lc * d),
                 chunkEmbeddings.begin() + static_cast<std::ptrdiff_t>((lc + a) * d));
    const auto fifoPart = predictions.subspan(static_cast<std::size_t>(s) * n, static_cast<std::size_t>(f) * n);
    const auto corePart = predictions.subspan(coreStart * n, static_cast<std::size_t>(a) * n);
    std::vector<float> queuePreds(fifoPart.begin(), fifoPart.end());
    queuePreds.insert(queuePreds.end(), corePart.begin(), corePart.end());

    const std::size_t popEmbs = static_cast<std::size_t>(pop) * d;
    const std::size_t popPreds = static_cast<std::size_t>(pop) * n;
    // Zeroing the whole buffers before the shifted copy keeps every row past fifoLength at zero,
    // as the state requires.
    std::fill(state.fifo.begin(), state.fifo.end(), 0.0f);
    std::fill(state.fifoPreds.begin(), state.fifoPreds.end(), 0.0f);
    std::copy(queue.begin() + static_cast<std::ptrdiff_t>(popEmbs), queue.end(), state.fifo.begin());
    std::copy(queuePreds.begin() + static_cast<std::ptrdiff_t>(popPreds), queuePreds.end(), state.fifoPreds.begin());
    state.fifoLength = total - pop;

    // The cache length if the popped frames were simply appended.
    const int z = s + pop;
    if (z > config_.spkcacheLen) {
        std::vector<float> embs(state.spkcache.begin(), state.spkcache.begin() + static_cast<std::ptrdiff_t>(s * d));
        embs.insert(embs.end(), queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(popEmbs));
        std::vector<float> preds;
        // Before the first compression the stored cache predictions come from earlier calls, so
        // this call's predictions for the cache rows, which lead the output, are used; after
        // compression the stored predictions of the chosen frames are kept.
        if (state.spkcacheCompressed) {
            preds.assign(state.spkcachePreds.begin(), state.spkcachePreds.begin() + static_cast<std::ptrdiff_t>(s * n));
        } else {
            preds.assign(predictions.begin(), predictions.begin() + static_cast<std::ptrdiff_t>(s * n));
        }
        preds.insert(preds.end(), queuePreds.begin(), queuePreds.begin() + static_cast<std::ptrdiff_t>(popPreds));
        // Candidates are the s old cache frames followed by the popped ones, z in all, in that
        // order; compressSpkcache treats rows from spkcacheLen onward as the latest.
        auto [cache, cachePreds] = compressSpkcache(embs, preds, z);
        state.spkcache = std::move(cache);
        state.spkcachePreds = std::move(cachePreds);
        // Compression always leaves a full cache.
        state.spkcacheLength = config_.spkcacheLen;
        state.spkcacheCompressed = true;
    } else if (pop > 0) {
        // Room remains: the popped frames and their predictions go straight after the s live cache
        // rows.
        std::copy(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(popEmbs),
                  state.spkcache.begin() + static_cast<std::ptrdiff_t>(s * d));
        std::copy(queuePreds.begin(), queuePreds.begin() + static_cast<std::ptrdiff_t>(popPreds),
                  state.spkcachePreds.begin() + static_cast<std::ptrdiff_t>(s * n));
        state.spkcacheLength = z;
    }
    return result;
}

std::pair<std::vector<float>, std::vector<float>> Nemotron3StateUpdater::compressSpkcache(std::span<const float> embs,
                                                                                          std::span<const float> preds,
                                                                                          int frameCount) const {
    const int n = config_.numSpeakers;
    const std::size_t d = static_cast<std::size_t>(config_.preEncoderDims);
    const int l = config_.spkcacheLen;
    const int silence = config_.spkcacheSilFramesPerSpk;
    // Integer division first: e.g. spkcacheLen 100, 4 speakers, 5 silence slots gives 25 − 5 = 20;
    // the boost and minimum-positive counts are fractions of it, truncated.
    const float budget = static_cast<float>(l / n - silence);
    const int strong = static_cast<int>(budget * config_.strongBoostRate);
    const int weak = static_cast<int>(budget * config_.weakBoostRate);
    const int minPositive = static_cast<int>(budget * config_.minPosScoresRate);

    auto scores = SpeakerCacheScoring::logPredScores(preds, frameCount, n, config_.predScoreThreshold);
    SpeakerCacheScoring::disableLowScores(preds, scores, frameCount, n, minPositive);
    // Only rows past the first spkcacheLen candidates, the most recently popped frames, get
    // scoresBoostLatest; scores already at −infinity stay excluded.
    if (config_.scoresBoostLatest > 0 && frameCount > l) {
        for (std::size_t i = static_cast<std::size_t>(l) * static_cast<std::size_t>(n); i < scores.size(); ++i) {
            if (scores[i] != -std::numeric_limits<float>::infinity()) scores[i] += config_.scoresBoostLatest;
        }
    }
    SpeakerCacheScoring::boostTopKScores(scores, frameCount, n, strong, 2.0f);
    SpeakerCacheScoring::boostTopKScores(scores, frameCount, n, weak, 1.0f);
    // Adds silence extra candidate rows scored +infinity for every speaker; topKIndices then picks
    // spkcacheLen slots from frameCount + silence candidates, returning an index and a disabled
    // flag per slot.
    scores.insert(scores.end(), static_cast<std::size_t>(silence * n), std::numeric_limits<float>::infinity());
    const auto [indices, disabled] =
        SpeakerCacheScoring::topKIndices(scores, frameCount + silence, n, l, silence, config_.maxIndex);

    // Buffers start at zero, so a disabled slot carries the silence embedding with all-zero
    // predictions.
    std::vector<float> cache(static_cast<std::size_t>(l) * d, 0.0f);
    std::vector<float> cachePreds(static_cast<std::size_t>(l) * static_cast<std::size_t>(n), 0.0f);
    for (std::size_t slot = 0; slot < indices.size(); ++slot) {
        auto out = cache.begin() + static_cast<std::ptrdiff_t>(slot * d);
        if (disabled[slot]) {
            std::copy(silenceEmbedding_.begin(), silenceEmbedding_.end(), out);
            continue;
        }
        const auto frame = static_cast<std::size_t>(indices[slot]);
        // Copies one row of d embedding floats and n prediction floats for the chosen candidate
        // frame.
        std::copy(embs.begin() + static_cast<std::ptrdiff_t>(frame * d),
                  embs.begin() + static_cast<std::ptrdiff_t>((frame + 1) * d), out);
        std::copy(preds.begin() + static_cast<std::ptrdiff_t>(frame * n),
                  preds.begin() + static_cast<std::ptrdiff_t>((frame + 1) * n),
                  cachePreds.begin() + static_cast<std::ptrdiff_t>(slot * static_cast<std::size_t>(n)));
    }
    return {std::move(cache), std::move(cachePreds)};
}

}  // namespace murmel
