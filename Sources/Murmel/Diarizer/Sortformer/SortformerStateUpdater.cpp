/*
 * Advances the streaming state after each model call. streamingUpdate checks that the predictions
 * and embeddings cover the cache, the FIFO and the chunk, cuts out the chunk's core and
 * right-context predictions, and appends the core to the FIFO. When the FIFO passes fifoLen, its
 * oldest frames go through updateSilenceProfile and then into the speaker cache. An overfull cache
 * goes to compressSpkcache, which chains the scoring helpers (log scores, disabling, two boosts,
 * top-k) over SpeakerCacheScoring, rebuilds the cache from the chosen frames and sets its length
 * to spkcacheLen.
 */
#include "Murmel/Diarizer/Sortformer/SortformerStateUpdater.hpp"

#include "Murmel/Diarizer/Sortformer/SortformerError.hpp"
#include "Murmel/Diarizer/SpeakerCacheScoring.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace murmel {

namespace {

// Builds the error text as the prefix, the required element count, " > " and the available count.
std::string shortBy(const char* what, std::size_t needed, std::size_t have) {
    return std::string(what) + std::to_string(needed) + " > " + std::to_string(have);
}

}  // namespace

SortformerStateUpdater::SortformerStateUpdater(SortformerConfig config) : config_(std::move(config)) {}

// Each element is computed in float; a very negative input makes exp overflow to infinity and
// gives 0, and a very positive one gives 1.
std::vector<float> SortformerStateUpdater::applySigmoid(std::span<const float> values) {
    std::vector<float> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = 1.0f / (1.0f + std::exp(-values[i]));
    return out;
}

StreamingUpdateResult SortformerStateUpdater::streamingUpdate(SortformerStreamingState& state,
                                                              std::span<const float> chunk,
                                                              std::span<const float> preds, int leftContext,
                                                              int rightContext) const {
    // These are sizes in frames and floats per frame; preds holds s cache frames, then f FIFO
    // frames, then the chunk's frames, with n values each.
    const std::size_t n = static_cast<std::size_t>(config_.numSpeakers);
    const std::size_t d = static_cast<std::size_t>(config_.preEncoderDims);
    const std::size_t s = static_cast<std::size_t>(state.spkcacheLength);
    const std::size_t f = static_cast<std::size_t>(state.fifoLength);

    // With a non-empty FIFO, its stored predictions are replaced by this call's predictions for
    // those frames, which sit right after the s cache frames.
    if (f > 0) {
        if (preds.size() < n * (s + f)) {
            throw SortformerError::insufficientPredsLength(
                shortBy("Not enough predictions for FIFO in streaming update: ", n * (s + f), preds.size()));
        }
        state.fifoPreds = std::vector<float>(preds.begin() + static_cast<std::ptrdiff_t>(n * s),
                                             preds.begin() + static_cast<std::ptrdiff_t>(n * (s + f)));
    }

    // Integer division drops a partial trailing frame. With the defaults, a 14-frame chunk (1
    // left, 6 core, 7 right) gives a core of 6.
    const long frames = static_cast<long>(chunk.size() / d);
    const long coreLong = frames - leftContext - rightContext;
    if (leftContext < 0 || rightContext < 0 || coreLong < 0) {
        // The reported need counts only the context frames, with negatives counted as zero, in
        // floats.
        const long needed = std::max<long>(0, leftContext) + std::max<long>(0, rightContext);
        throw SortformerError::insufficientChunkLength(
            shortBy("Not enough chunk embeddings for streaming update: ", static_cast<std::size_t>(needed) * d,
                    chunk.size()));
    }
    const std::size_t lc = static_cast<std::size_t>(leftContext);
    const std::size_t rc = static_cast<std::size_t>(rightContext);
    const std::size_t core = static_cast<std::size_t>(coreLong);
    if (chunk.size() < (lc + core) * d) {
        throw SortformerError::insufficientChunkLength(
            shortBy("Not enough chunk embeddings for streaming update: ", (lc + core) * d, chunk.size()));
    }

    // base is the first core frame's index in preds. For example, s 188, f 40 and lc 1 give base
    // 229, so confirmed covers prediction frames 229 to 234 and tentative covers 235 to 241.
    const std::size_t base = s + f + lc;
    if (preds.size() < n * (base + core + rc)) {
        // When the core is covered but the right context is not, the message names the tentative
        // part; otherwise it names the chunk itself.
        if (preds.size() >= n * (base + core)) {
            throw SortformerError::insufficientPredsLength(shortBy(
                "Not enough predictions for tentative predictions in streaming update: ", n * (base + core + rc),
                preds.size()));
        }
        throw SortformerError::insufficientPredsLength(
            shortBy("Not enough predictions for chunk in streaming update: ", n * (base + core), preds.size()));
    }
    const auto at = [&preds](std::size_t index) { return preds.begin() + static_cast<std::ptrdiff_t>(index); };
    StreamingUpdateResult result;
    result.numSpeakers = config_.numSpeakers;
    result.confirmed.assign(at(n * base), at(n * (base + core)));
    result.tentative.assign(at(n * (base + core)), at(n * (base + core + rc)));

    // The core joins the FIFO.
    state.fifo.insert(state.fifo.end(), chunk.begin() + static_cast<std::ptrdiff_t>(lc * d),
                      chunk.begin() + static_cast<std::ptrdiff_t>((lc + core) * d));
    state.fifoLength = static_cast<int>(f + core);
    // With an empty FIFO no predictions were taken above, so an empty list is started when none
    // exists before the confirmed rows are appended.
    if (!state.fifoPreds) state.fifoPreds.emplace();
    state.fifoPreds->insert(state.fifoPreds->end(), result.confirmed.begin(), result.confirmed.end());

    if (state.fifoLength > config_.fifoLen) {
        // At least spkcacheUpdatePeriod frames leave at once, more if the FIFO is further over
        // fifoLen, but never more than it holds. With the defaults, 40 + 6 = 46 frames give pop =
        // max(31, 6) = 31, leaving 15.
        const int pop = std::min(state.fifoLength, std::max(config_.spkcacheUpdatePeriod, state.fifoLength - config_.fifoLen));
        const auto popEmbs = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(pop) * d);
        // This is clamped so that a shorter fifoPreds is never read past its end.
        const auto popPreds = static_cast<std::ptrdiff_t>(
            std::min(static_cast<std::size_t>(pop) * n, state.fifoPreds->size()));
        const std::vector<float> poppedEmbs(state.fifo.begin(), state.fifo.begin() + popEmbs);
        const std::vector<float> poppedPreds(state.fifoPreds->begin(), state.fifoPreds->begin() + popPreds);
        // The popped frames update the silence mean, using the predictions they had in the FIFO,
        // before they join the cache.
        updateSilenceProfile(state, poppedEmbs, poppedPreds, pop);
        state.fifo.erase(state.fifo.begin(), state.fifo.begin() + popEmbs);
        state.fifoPreds->erase(state.fifoPreds->begin(), state.fifoPreds->begin() + popPreds);
        state.fifoLength -= pop;
        state.spkcache.insert(state.spkcache.end(), poppedEmbs.begin(), poppedEmbs.end());
        state.spkcacheLength += pop;
        // Cache predictions are only extended once they exist; before the first overflow the cache
        // grows without them.
        if (state.spkcachePreds) {
            state.spkcachePreds->insert(state.spkcachePreds->end(), poppedPreds.begin(), poppedPreds.end());
        }
        if (state.spkcacheLength > config_.spkcacheLen) {
            // On the first overflow, the cache predictions are built from this call's preds for
            // the s cache frames plus the popped rows, giving one row per cache frame.
            if (!state.spkcachePreds) {
                std::vector<float> cachePreds(preds.begin(), at(n * s));
                cachePreds.insert(cachePreds.end(), poppedPreds.begin(), poppedPreds.end());
                state.spkcachePreds = std::move(cachePreds);
            }
            compressSpkcache(state);
        }
    }
    return result;
}

void SortformerStateUpdater::updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embs,
                                                  std::span<const float> preds, int frameCount) const {
    const std::size_t n = static_cast<std::size_t>(config_.numSpeakers);
    // d is capped by the mean's size (zero after cleanup) while the stride stays preEncoderDims,
    // so each frame is still addressed at its own offset in embs.
    const std::size_t d = std::min(static_cast<std::size_t>(config_.preEncoderDims), state.meanSilenceEmbedding.size());
    for (std::size_t i = 0; i < static_cast<std::size_t>(std::max(frameCount, 0)); ++i) {
        float sum = 0.0f;
        for (std::size_t s = 0; s < n; ++s) {
            const std::size_t index = i * n + s;
            if (index < preds.size()) sum += preds[index];
        }
        // Frames whose speaker probabilities sum to silenceThreshold or more are skipped; the
        // negated test also skips a NaN sum.
        if (!(sum < config_.silenceThreshold)) continue;
        const float c = static_cast<float>(state.silenceFrameCount);
        const std::size_t stride = static_cast<std::size_t>(config_.preEncoderDims);
        for (std::size_t j = 0; j < d; ++j) {
            const std::size_t index = i * stride + j;
            if (index >= embs.size()) continue;
            // This is a running mean: with c = 3 earlier silent frames, mean 0.5 and a new value
            // of 1.0, the result is (1.5 + 1.0) / 4 = 0.625.
            state.meanSilenceEmbedding[j] = (state.meanSilenceEmbedding[j] * c + embs[index]) / (c + 1.0f);
        }
        state.silenceFrameCount += 1;
    }
}

// These four wrappers pass the matching configuration values (numSpeakers, thresholds, silence
// frames per speaker, maxIndex) to SpeakerCacheScoring and return its result.
std::vector<float> SortformerStateUpdater::getLogPredScores(std::span<const float> preds, int frameCount) const {
    return SpeakerCacheScoring::logPredScores(preds, frameCount, config_.numSpeakers, config_.predScoreThreshold);
}

std::vector<float> SortformerStateUpdater::disableLowScores(std::span<const float> preds, std::vector<float> scores,
                                                            int frameCount, int minPosScores) const {
    SpeakerCacheScoring::disableLowScores(preds, scores, frameCount, config_.numSpeakers, minPosScores);
    return scores;
}

std::vector<float> SortformerStateUpdater::boostTopKScores(std::vector<float> scores, int frameCount, int k,
                                                           float scaleFactor) const {
    SpeakerCacheScoring::boostTopKScores(scores, frameCount, config_.numSpeakers, k, scaleFactor);
    return scores;
}

std::pair<std::vector<int>, std::vector<bool>> SortformerStateUpdater::getTopKIndices(std::span<const float> scores,
                                                                                      int frameCount, int k) const {
    return SpeakerCacheScoring::topKIndices(scores, frameCount, config_.numSpeakers, k, config_.spkcacheSilFramesPerSpk,
                                            config_.maxIndex);
}

void SortformerStateUpdater::compressSpkcache(SortformerStreamingState& state) const {
    // Nothing is done until cache predictions exist.
    if (!state.spkcachePreds) return;
    const int n = config_.numSpeakers;
    const std::size_t d = static_cast<std::size_t>(config_.preEncoderDims);
    const int c = config_.spkcacheLen;
    const int z = config_.spkcacheSilFramesPerSpk;
    const int l = state.spkcacheLength;
    // This is the per-speaker frame quota without the silence slots, using integer division. With
    // the defaults, 188 / 4 - 3 = 44, so strong is 33, weak is 66 and minPos is 22 frames.
    const float quota = static_cast<float>(c / n - z);
    const int strong = static_cast<int>(config_.strongBoostRate * quota);
    const int weak = static_cast<int>(config_.weakBoostRate * quota);
    const int minPos = static_cast<int>(config_.minPosScoresRate * quota);
    const auto& preds = *state.spkcachePreds;

    auto scores = getLogPredScores(preds, l);
    scores = disableLowScores(preds, std::move(scores), l, minPos);
    // Frames from index c on are the ones appended past capacity, the newest; each speaker score
    // there gets scoresBoostLatest (0.05 by default), favouring them over equal-scoring older
    // frames.
    for (int f = c; f < l; ++f) {
        for (int s = 0; s < n; ++s) scores[static_cast<std::size_t>(f * n + s)] += config_.scoresBoostLatest;
    }
    scores = boostTopKScores(std::move(scores), l, strong, 2.0f);
    scores = boostTopKScores(std::move(scores), l, weak, 1.0f);
    // z frames with infinite scores for every speaker are appended after the l real frames, so
    // they rank above every finite score and the choice runs over l + z frames.
    scores.insert(scores.end(), static_cast<std::size_t>(z * n), std::numeric_limits<float>::infinity());
    const auto [indices, disabled] = getTopKIndices(scores, l + z, c);

    std::vector<float> cache;
    std::vector<float> cachePreds;
    cache.reserve(static_cast<std::size_t>(c) * d);
    cachePreds.reserve(static_cast<std::size_t>(c * n));
    for (std::size_t j = 0; j < indices.size(); ++j) {
        // A disabled slot gets the silence mean, zero-padded to d floats, and zero predictions.
        if (disabled[j]) {
            const std::size_t have = std::min(d, state.meanSilenceEmbedding.size());
            cache.insert(cache.end(), state.meanSilenceEmbedding.begin(),
                         state.meanSilenceEmbedding.begin() + static_cast<std::ptrdiff_t>(have));
            cache.resize(cache.size() + d - have, 0.0f);
            cachePreds.insert(cachePreds.end(), static_cast<std::size_t>(n), 0.0f);
            continue;
        }
        // Otherwise the chosen frame's embedding row and prediction row are copied, in the order
        // getTopKIndices returns.
        const auto frame = static_cast<std::size_t>(indices[j]);
        cache.insert(cache.end(), state.spkcache.begin() + static_cast<std::ptrdiff_t>(frame * d),
                     state.spkcache.begin() + static_cast<std::ptrdiff_t>((frame + 1) * d));
        cachePreds.insert(cachePreds.end(), preds.begin() + static_cast<std::ptrdiff_t>(frame * n),
                          preds.begin() + static_cast<std::ptrdiff_t>((frame + 1) * n));
    }
    state.spkcache = std::move(cache);
    state.spkcacheLength = c;
    state.spkcachePreds = std::move(cachePreds);
}

}  // namespace murmel
