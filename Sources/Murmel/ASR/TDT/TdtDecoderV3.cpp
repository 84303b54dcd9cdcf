/*
 * Runs the greedy decode of one window. The start frame comes from an override, a carried time
 * jump or the context shift, and a fresh stream primes the prediction network with blank. The loop
 * then alternates joint calls and prediction-network feeds, moving time by each decision's
 * duration: blanks only move time, while non-blank tokens are recorded as emitted or context
 * tokens by global frame, fed, and counted per frame. A last window then gets a flush that probes
 * the final frames again, and the caller's state takes the working arrays, the last token and the
 * time jump into the next window. All model calls go through TdtModelInference over arrays built
 * once per call.
 */
#include "Murmel/ASR/TDT/TdtDecoderV3.hpp"

#include "Murmel/ASR/TDT/ReusableJointInputProvider.hpp"
#include "Murmel/ASR/TDT/TdtDurationMapping.hpp"
#include "Murmel/ASR/TokenLanguageFilter.hpp"
#include "Murmel/Shared/ANEMemoryUtils.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/Shared/CoreMLExtensions.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace murmel {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

// A start without override, with a carried time jump and no context shift, begins this many frames in.
constexpr int carriedStartWithoutContext = 25;

// NaN or infinite gives 0 and other values are clamped, so 1.2 becomes 1 and -0.1 becomes 0.
float clampedScore(float probability) {
    if (!std::isfinite(probability)) return 0;
    return std::clamp(probability, 0.0f, 1.0f);
}

}  // namespace

TdtDecoderV3::TdtDecoderV3(AppLogger logger, ASRConfig config, TdtModelInference modelInference)
    : logger_(std::move(logger)), config_(std::move(config)), modelInference_(std::move(modelInference)) {}

TdtDecoderV3::TdtDecoderV3(ASRConfig config)
    : TdtDecoderV3(AppLogger("TDT"), std::move(config), TdtModelInference(platform::MLPredictionOptions{})) {}

const TokenIdSet& TdtDecoderV3::englishBlocklistIds() {
    static const TokenIdSet ids{506,  1502, 575,  1976, 2530, 1180, 3247, 1868, 1050, 7603, 1974, 5831, 1647, 3109, 924,
                                4020, 4250, 1714, 4908, 4223, 6167, 2783, 4396, 3357, 4611, 3470, 6843, 4333, 4980, 1491,
                                3592, 2681, 1960, 547,  2336, 750,  1842, 3285, 3629, 1103, 4384, 1535, 4421, 5726};
    return ids;
}

const TokenIdSet& TdtDecoderV3::defaultPunctuationTokenIds() {
    static const TokenIdSet ids{7883, 7956, 8020};
    return ids;
}

void TdtDecoderV3::tokenLanguageFilter(int& label, float& score, const std::optional<std::vector<int>>& topKIds,
                                       const std::optional<std::vector<float>>& topKLogits,
                                       std::optional<Language> language, const TokenVocabulary* vocabulary, int blankId) {
    // Nothing is filtered without all of a hint, a vocabulary and both top-K lists, and a blank is
    // never replaced.
    if (label == blankId || !language || !vocabulary || !topKIds || !topKLogits) return;
    if (topKIds->empty() || vocabulary->empty()) return;
    // A label with no vocabulary piece is kept as it is.
    auto piece = vocabulary->find(label);
    if (piece == vocabulary->end()) return;
    const std::string text = TokenLanguageFilter::withoutWordStartMarks(piece->second);
    // A bare word-start mark suits every script.
    if (text.empty() || TokenLanguageFilter::matches(text, script(*language))) return;
    // When filterTopK finds no candidate in the script, the off-script label and its score stay.
    if (auto candidate = TokenLanguageFilter::filterTopK(*topKIds, *topKLogits, *vocabulary, script(*language))) {
        label = candidate->tokenId;
        score = clampedScore(candidate->probability);
    }
}

void TdtDecoderV3::applyEnglishBlocklist(int& label, float& score, std::span<const int> topKIds,
                                         std::span<const float> topKLogits, const TokenVocabulary& vocabulary,
                                         int blankId) {
    const auto& blocklist = englishBlocklistIds();
    if (label == blankId || !blocklist.contains(label)) return;
    // When the two lists differ in length, only indices present in both are scanned.
    const std::size_t n = std::min(topKIds.size(), topKLogits.size());
    std::optional<std::size_t> kept;
    for (std::size_t i = 0; i < n; ++i) {
        const int id = topKIds[i];
        if (id == blankId || blocklist.contains(id)) continue;
        auto piece = vocabulary.find(id);
        if (piece == vocabulary.end()) continue;
        const std::string text = TokenLanguageFilter::withoutWordStartMarks(piece->second);
        // A piece that is empty once word-start marks are removed counts as Latin.
        if (!text.empty() && !TokenLanguageFilter::matches(text, Script::latin)) continue;
        if (!kept || topKLogits[i] > topKLogits[*kept]) kept = i;
    }
    // max_element below only runs once a candidate was kept, so the logits are not empty there.
    if (!kept) return;
    const float maximum = *std::max_element(topKLogits.begin(), topKLogits.end());
    float sum = 0;
    // The share is taken over every top-K entry, blank and blocked ones included: logits [2, 1, 0]
    // with index 1 kept give e^-1 / (1 + e^-1 + e^-2) ≈ 0.245. Subtracting the maximum keeps exp
    // from overflowing.
    for (float logit : topKLogits) sum += std::exp(logit - maximum);
    label = topKIds[*kept];
    score = sum > 0 ? std::exp(topKLogits[*kept] - maximum) / sum : 0;
}

TdtHypothesis TdtDecoderV3::decodeWithTimings(const std::shared_ptr<MLMultiArray>& encoderOutput,
                                              int encoderSequenceLength, int actualAudioFrames,
                                              const platform::MLModel& decoderModel, const platform::MLModel& jointModel,
                                              TdtDecoderState& decoderState, int contextFrameAdjustment, bool isLastChunk,
                                              int globalFrameOffset, std::optional<Language> language,
                                              const TokenVocabulary* vocabulary, const TokenIdSet* punctuationTokenIds,
                                              std::optional<int> emitTokensAfterGlobalFrame,
                                              std::optional<int> initialTimeIndexOverride,
                                              const platform::CancellationToken& cancellation) {
    const TdtConfig& tdt = config_.tdtConfig;
    const int blankId = tdt.blankId;
    // Early returns hand back the entry state and no lastToken; decoderState is not written and no
    // model runs.
    auto emptyResult = [&] {
        TdtHypothesis empty;
        empty.decoderState = decoderState;
        return empty;
    };

    if (encoderSequenceLength < 2) return emptyResult();
    const EncoderFrameView frames(encoderOutput, encoderSequenceLength, config_.encoderHiddenSize);
    // Frames past the real audio are never decoded: 100 audio frames in a 120-frame window give
    // frameLimit 100 and last 99.
    const int frameLimit = std::min(actualAudioFrames, encoderSequenceLength);
    const int last = frameLimit - 1;

    // With no carried jump the adjustment itself is the start. With a carried jump: jump 2 and
    // adjustment 0 start at 2, jump -3 and adjustment 0 at 0, jump 0 and adjustment 4 at 4, and
    // jump 0 and adjustment 0 at 25.
    int t = initialTimeIndexOverride.value_or(contextFrameAdjustment);
    if (!initialTimeIndexOverride && decoderState.timeJump) {
        const int jump = *decoderState.timeJump;
        t = (jump == 0 && contextFrameAdjustment == 0) ? carriedStartWithoutContext
                                                       : std::max(0, jump + contextFrameAdjustment);
    }
    // A start at or past the end decodes nothing and leaves the state untouched.
    if (t >= frameLimit) return emptyResult();
    // j is the frame the joint reads, clamped to the last real frame.
    int j = std::min(last, t);

    // Everything a model call needs is made here once; the loops below only copy into it.
    auto targets = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
    auto targetLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    // Each decoder run feeds one token, so the target length stays 1 and only targets[0] changes
    // per run.
    targetLength->data<std::int32_t>()[0] = 1;
    // Both steps are aligned memory without the usual padding of the innermost axis: on the CPU a
    // padded [1, n, 1] step would make every copy into it a scatter over 16 times its size, and the
    // joint would read it back the same way.
    auto compactStep = [](std::int64_t width) {
        return ANEMemoryUtils::createZeroCopyView(
            ANEMemoryUtils::createAlignedArray({1, 1, width}, MLMultiArrayDataType::float32, true), 0, {1, width, 1},
            MLMultiArray::Shape{width, 1, 1});
    };
    // The joint reads these two steps through jointInput: each joint call first copies a frame
    // into encoderStep, and each prediction output is copied into decoderStep.
    auto encoderStep = compactStep(config_.encoderHiddenSize);
    auto decoderStep = compactStep(TdtDecoderState::hiddenSize);
    const ReusableJointInputProvider jointInput(encoderStep, decoderStep);
    // The joint writes its token, probability and duration class into these one-element backings
    // at every step.
    auto tokenIdBacking = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32);
    auto tokenProbBacking = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::float32);
    auto durationBacking = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32);
    float* const encoderDestination = encoderStep->data<float>();
    const std::int64_t encoderDestinationStride = encoderStep->strides()[1];
    // Top-K lists are only requested with a language hint, the only case in which the filters can
    // use them.
    const bool needsTopK = language.has_value();
    const bool frenchHint = language == Language::french;

    TdtHypothesis hypothesis;
    hypothesis.decoderState = decoderState;
    hypothesis.lastToken = decoderState.lastToken;
    // The working state shares the caller's arrays, which every run below overwrites in place; its
    // saved output stays the one the call began with.
    TdtDecoderState working = decoderState;

    // Runs the prediction network on one token, overwriting the working arrays in place, and gives
    // the hypothesis the state after the run. A missing or non-array "decoder" output fails the
    // call.
    auto feed = [&](int token) {
        auto [output, next] = modelInference_.runDecoder(token, working, decoderModel, targets, targetLength);
        working = next;
        hypothesis.decoderState = std::move(next);
        auto value = output->featureValue("decoder");
        if (!value || !value->multiArrayValue()) throw ASRError::processingFailed("Invalid decoder output");
        return value->multiArrayValue();
    };
    // One joint call at `frame`: copies that frame into encoderStep and returns the decision, with
    // top-K lists only when needsTopK.
    auto joint = [&](int frame) {
        return modelInference_.runJointPrepared(frames, frame, *decoderStep, jointModel, *encoderStep, encoderDestination,
                                                encoderDestinationStride, jointInput, tokenIdBacking, tokenProbBacking,
                                                durationBacking, needsTopK);
    };
    // The label and score of a main-loop decision after the script filter and the French blocklist.
    auto adjusted = [&](const TdtJointDecision& decision, int& label, float& score) {
        label = decision.tokenId;
        score = clampedScore(decision.probability);
        tokenLanguageFilter(label, score, decision.topKIds, decision.topKLogits, language, vocabulary, blankId);
        if (frenchHint && decision.topKIds && decision.topKLogits && vocabulary) {
            applyEnglishBlocklist(label, score, *decision.topKIds, *decision.topKLogits, *vocabulary, blankId);
        }
    };
    float scoreSum = 0;
    // With offset 400 and emit-after 410, a token at local frame 5 (global 405) goes to the
    // context lists and adds nothing to the score. One at frame 12 (global 412) is emitted.
    auto record = [&](int token, int frame, float score, int duration) {
        const int globalFrame = frame + globalFrameOffset;
        if (!emitTokensAfterGlobalFrame || globalFrame >= *emitTokensAfterGlobalFrame) {
            hypothesis.tokenIds.push_back(token);
            hypothesis.timestamps.push_back(globalFrame);
            hypothesis.confidences.push_back(score);
            hypothesis.tokenDurations.push_back(duration);
            scoreSum += score;
        } else {
            hypothesis.contextTokenIds.push_back(token);
            hypothesis.contextTimestamps.push_back(globalFrame);
        }
    };

    std::shared_ptr<MLMultiArray> saved;
    // A stream with neither a saved output nor a last token is new: its memory is zeroed and
    // primed with blank, and that output is saved for the first joint call.
    if (!working.predictorOutput && !working.lastToken) {
        resetData(*working.hiddenState, 0);
        resetData(*working.cellState, 0);
        saved = feed(blankId);
        decoderState.predictorOutput = saved;
    }
    // Otherwise the entry state's saved output is reused, so the last token is not fed again.
    // Without one, the loop feeds label (or blank) at its first step.
    if (!saved) saved = working.predictorOutput;
    std::optional<int> label = working.lastToken;

    int tokens = 0;
    int symbols = 0;
    int emissionFrame = -1;
    // h is the frame after the current decision; it becomes t, and when the window ends it sets
    // timeJump.
    int h = t;
    while (t < frameLimit) {
        cancellation.throwIfCancelled();
        // Only the first iteration can lack a saved output, since every recorded token stores its
        // new output in saved.
        const std::shared_ptr<MLMultiArray> output = saved ? saved : feed(label.value_or(blankId));
        // Copies the prediction output into decoderStep, the joint's decoder input; shape or type
        // errors throw here.
        TdtModelInference::normalizeDecoderProjection(*output, decoderStep);

        int candidate = 0;
        float score = 0;
        TdtJointDecision decision = joint(j);
        adjusted(decision, candidate, score);
        int duration = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt.durationBins);
        // A blank always moves at least one frame, so the loop progresses. A non-blank may keep
        // duration 0 only as the first token at its frame; a further token at that frame is given
        // duration 1.
        if (candidate == blankId) {
            duration = std::max(duration, 1);
        } else if (duration == 0 && t == emissionFrame && symbols > 0) {
            duration = 1;
        }
        h = t + duration;
        j = std::min(last, h);
        // Durations are not clamped: frameLimit 100, t 98 and duration 4 give h 102, which ends
        // the window.
        bool windowEnded = h >= frameLimit;

        // Blanks only move time: the decoder step already holds the right input.
        while (!windowEnded && candidate == blankId) {
            t = h;
            cancellation.throwIfCancelled();
            decision = joint(j);
            adjusted(decision, candidate, score);
            duration = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt.durationBins);
            if (candidate == blankId) duration = std::max(duration, 1);
            h = t + duration;
            j = std::min(last, h);
            windowEnded = h >= frameLimit;
        }
        if (windowEnded) {
            // A token that would run past the window is neither recorded nor fed; the flush of a
            // last window probes these frames again.
            t = h;
            break;
        }

        // The warning fires once, on the token after the cap: the 151st with the default of 150.
        if (++tokens == tdt.maxTokensPerChunk + 1) {
            // Stopping here would drop the rest of the window from a result that looks complete.
            logger_.warning("Window passed the limit of " + std::to_string(tdt.maxTokensPerChunk) +
                            " tokens at frame " + std::to_string(t + globalFrameOffset) +
                            "; decoding the rest of the window");
        }
        record(candidate, t, score, duration);
        saved = feed(candidate);
        decoderState.predictorOutput = saved;
        hypothesis.lastToken = candidate;

        bool forceForward = false;
        // symbols counts tokens recorded at emissionFrame. Reaching maxSymbolsPerStep, or any
        // token when that limit is 1 or less, pushes time one frame on and restarts the count.
        if (t == emissionFrame) {
            ++symbols;
            forceForward = symbols >= tdt.maxSymbolsPerStep;
        } else if (tdt.maxSymbolsPerStep > 1) {
            symbols = 1;
            emissionFrame = t;
        } else {
            forceForward = true;
        }
        if (forceForward) {
            symbols = 0;
            emissionFrame = -1;
            // h + 1 is clamped to last, so a forced step never ends the window.
            h = std::min(last, h + 1);
            j = h;
        }
        label = candidate;
        t = h;
    }

    // The flush runs only when both limits allow at least one step and one blank.
    if (isLastChunk && tdt.maxSymbolsPerStep >= 1 && tdt.consecutiveBlankLimit >= 1) {
        // Probe the last frames once more for tokens the main loop left behind because their
        // duration ran past the window.
        const int viewLast = frames.frameCount - 1;
        // Steps 1, 4, 7, ... probe the last real frame and steps 2, 5, 8, ... the one before it,
        // both clamped to the view. frameLimit 100 probes 99 and 98.
        const int probeFrames[3] = {0, std::min(viewLast, last), std::min(viewLast, std::max(0, frameLimit - 2))};
        int current = h;
        int feedToken = label.value_or(blankId);
        int blanks = 0;
        // Stops after maxSymbolsPerStep steps or after consecutiveBlankLimit blanks in a row; each
        // token resets the blank count.
        for (int step = 0; step < tdt.maxSymbolsPerStep && blanks < tdt.consecutiveBlankLimit; ++step) {
            cancellation.throwIfCancelled();
            const std::shared_ptr<MLMultiArray> output = saved ? saved : feed(feedToken);
            TdtModelInference::normalizeDecoderProjection(*output, decoderStep);
            // Steps 0, 3, 6, ... read current clamped to the view's last frame, which can lie
            // beyond frameLimit.
            const int frame = step % 3 == 0 ? std::min(viewLast, current) : probeFrames[step % 3];
            const TdtJointDecision decision = joint(frame);
            // Flush decisions skip the script filter and the French blocklist.
            const float score = clampedScore(decision.probability);
            const int duration = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt.durationBins);
            if (decision.tokenId == blankId) {
                ++blanks;
            } else {
                // Whatever frame was probed, the token is stamped at current clamped to last.
                record(decision.tokenId, std::min(last, current), score, duration);
                saved = feed(decision.tokenId);
                decoderState.predictorOutput = saved;
                hypothesis.lastToken = decision.tokenId;
                label = decision.tokenId;
                feedToken = decision.tokenId;
                blanks = 0;
            }
            // current moves at least one frame per step and stops at frameLimit.
            current = std::min(frameLimit, current + std::max(duration, 1));
        }
    }
    if (isLastChunk) {
        saved.reset();
        decoderState.predictorOutput = nullptr;
    }

    // The caller's state takes the working arrays and the last fed token.
    decoderState.hiddenState = working.hiddenState;
    decoderState.cellState = working.cellState;
    decoderState.predictorOutput = working.predictorOutput;
    decoderState.lastToken = label;
    const TokenIdSet& punctuation = punctuationTokenIds ? *punctuationTokenIds : defaultPunctuationTokenIds();
    // A call ending on punctuation leaves no saved output, so the next call feeds that token again
    // before its first joint call.
    if (label && punctuation.contains(*label)) decoderState.predictorOutput = nullptr;
    // In the example above, h 102 against frameLimit 100 leaves a jump of 2, added to the next
    // window's adjustment.
    decoderState.timeJump = isLastChunk ? std::nullopt : std::optional<int>(h - frameLimit);

    // Only emitted tokens' confidences count; context tokens add nothing.
    hypothesis.score = scoreSum;
    return hypothesis;
}

}  // namespace murmel
