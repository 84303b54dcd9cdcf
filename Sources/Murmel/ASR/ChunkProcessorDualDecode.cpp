// The long-audio path that chooses its window plan by probing the first seams of three plans.
#include "Murmel/ASR/ASRConstants.hpp"
#include "Murmel/ASR/AsrManager.hpp"
#include "Murmel/ASR/ChunkProcessor.hpp"
#include "Murmel/Shared/ASRError.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace murmel {

namespace {

// Samples per frame on this path: strides are rounded down to a multiple of it, sample positions
// are divided by it to get frame indices, and it is the least span a window may advance.
constexpr std::int64_t dualDecodeFrameSamples = 1280;
// Every plan's window: 187 frames.
constexpr std::int64_t planWindowSamples = 239360;

// The shortest decimal text that reads back as the same float, with ".0" on whole numbers ("1.0",
// "0.75", "-inf").
std::string dualDecodeFloatText(float value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // std::to_chars without a format gives the shortest round-trip text, so 1.0f comes out as "1"
    // and gets ".0" appended; text with an exponent, or non-finite text such as "inf", is left as
    // written.
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

void stableSortByTimestamp(std::vector<TimedToken>& tokens) {
    if (tokens.size() < 2) return;
    std::stable_sort(tokens.begin(), tokens.end(),
                     [](const TimedToken& a, const TimedToken& b) { return a.timestamp < b.timestamp; });
}

}  // namespace

// Sums token counts and confidences over each plan's probe windows, compares plans B and C against
// A, and records every figure next to the chosen letter so the caller can log the decision.
ChunkProcessor::DualDecodeProbe ChunkProcessor::arbitrateProbe(const std::vector<std::vector<TimedToken>>& probeA,
                                                               const std::vector<std::vector<TimedToken>>& probeB,
                                                               const std::vector<std::vector<TimedToken>>& probeC,
                                                               int toleranceFrames) {
    constexpr const DualDecodeThresholds& thresholds = dualDecodeThresholds;
    DualDecodeProbe probe;
    float sumA = 0, sumB = 0, sumC = 0;
    const auto tally = [](const std::vector<std::vector<TimedToken>>& windows, int& count, float& sum) {
        for (const auto& window : windows) {
            count += static_cast<int>(window.size());
            for (const auto& token : window) sum += token.confidence;
        }
    };
    tally(probeA, probe.countA, sumA);
    tally(probeB, probe.countB, sumB);
    tally(probeC, probe.countC, sumC);
    // An empty plan gets a mean of negative infinity, so every confidence comparison against it in
    // the choice below fails.
    const auto mean = [](float sum, int count) {
        return count < 1 ? -std::numeric_limits<float>::infinity() : sum / static_cast<float>(count);
    };
    probe.meanA = mean(sumA, probe.countA);
    probe.meanB = mean(sumB, probe.countB);
    probe.meanC = mean(sumC, probe.countC);
    // Ratios and agreement divide by A's count, so with no A tokens they keep whatever the probe
    // was constructed with.
    if (probe.countA >= 1) {
        probe.ratioB = static_cast<float>(probe.countB) / static_cast<float>(probe.countA);
        probe.ratioC = static_cast<float>(probe.countC) / static_cast<float>(probe.countA);
        int confirmed = 0;
        // Agreement is the share of A's tokens that plan C's window at the same index also
        // produced with the same id within toleranceFrames; 8 of 10 A tokens found gives 0.8, and
        // a missing C window confirms none.
        for (std::size_t i = 0; i < probeA.size(); ++i) {
            static const std::vector<TimedToken> none;
            const auto& c = i < probeC.size() ? probeC[i] : none;
            for (const auto& token : probeA[i]) {
                const bool found = std::any_of(c.begin(), c.end(), [&](const TimedToken& other) {
                    return other.token == token.token &&
                           std::abs(static_cast<long long>(other.timestamp) - token.timestamp) <= toleranceFrames;
                });
                if (found) ++confirmed;
            }
        }
        probe.agreement = static_cast<float>(confirmed) / static_cast<float>(probe.countA);
    }

    // The rules are tried in order: no A tokens keeps A; C wins when it grows the count by at
    // least minGrowthRatio, agrees enough and keeps its mean within confidenceTolerance of A's; B
    // is ruled out below minShrinkRatio, and wins only at a ratio of at most maxShrinkRatio with a
    // mean beating A's by more than minConfidenceGain; anything else keeps A.
    if (probe.countA < 1) {
        probe.choice = 'A';
    } else if (probe.ratioC >= thresholds.minGrowthRatio && probe.agreement >= thresholds.minAgreement &&
               probe.meanC >= probe.meanA - thresholds.confidenceTolerance &&
               probe.meanC <= probe.meanA + thresholds.confidenceTolerance) {
        probe.choice = 'C';
    } else if (probe.ratioB < thresholds.minShrinkRatio) {
        probe.choice = 'A';
    } else if (probe.ratioB <= thresholds.maxShrinkRatio && probe.meanB > probe.meanA + thresholds.minConfidenceGain) {
        probe.choice = 'B';
    } else {
        probe.choice = 'A';
    }
    return probe;
}

// Formats one debug line with each plan's count and mean, the two ratios, C's agreement and the
// letter; an empty plan's mean prints as "-inf".
std::string ChunkProcessor::dualDecodeProbeLine(const DualDecodeProbe& probe) {
    return "[dual-decode probe] A=(n=" + std::to_string(probe.countA) + ", conf=" + dualDecodeFloatText(probe.meanA) +
           ") B=(n=" + std::to_string(probe.countB) + ", conf=" + dualDecodeFloatText(probe.meanB) +
           ") C=(n=" + std::to_string(probe.countC) + ", conf=" + dualDecodeFloatText(probe.meanC) +
           ") B/A=" + dualDecodeFloatText(probe.ratioB) + " C/A=" + dualDecodeFloatText(probe.ratioC) +
           " C-agree=" + dualDecodeFloatText(probe.agreement) + " -> " + std::string(1, probe.choice);
}

// Decodes one window from a fresh decoder state and turns the parallel token, timestamp,
// confidence and duration arrays into TimedToken records.
std::vector<TimedToken> ChunkProcessor::decodeOneChunk(std::int64_t chunkStart, int /*chunkIndex*/,
                                                       std::int64_t chunkSamples, std::int64_t warmupSamples,
                                                       std::int64_t speechEndSamples, AsrManager& worker,
                                                       int decoderLayers, int maxModelSamples,
                                                       std::optional<Language> language,
                                                       const platform::CancellationToken& cancellation) const {
    const std::int64_t s = chunkStart;
    // w is the warm-up actually used, as lastChunkWarmupSamples settles it for this start, the
    // audio length and the end of speech.
    const std::int64_t w =
        lastChunkWarmupSamples(s, warmupSamples, chunkSamples, totalSamples_, speechEndSamples);
    // The warm-up is taken out of the window's length, so the read still totals chunkSamples
    // unless the window is the last: a 239360-sample window with 12800 warm-up samples gives a
    // span of 226560, read from s - 12800 to s + 226560.
    const std::int64_t span = std::max(chunkSamples - w, dualDecodeFrameSamples);
    const std::int64_t nominalEnd = s + span;
    // A window that reaches the end of speech is the last one, even when silence follows it: a window not
    // marked last withholds a token in its final frame, and no later window would emit it.
    const bool isLastChunk = nominalEnd >= std::min(totalSamples_, speechEndSamples);
    const std::int64_t end = isLastChunk ? std::min(totalSamples_, speechEndSamples) : nominalEnd;
    if (end <= s) return {};

    const auto samples = readSamples(s - w, end - (s - w));
    // A fresh state from the throwing maker: an allocation failure is this call's error, never the
    // end of the process.
    TdtDecoderState state = TdtDecoderState::make(decoderLayers);
    // The samples begin at s - w, which is passed as their position; only a warm window also
    // passes its start frame, s divided by the frame size, and a 0.
    const bool warm = w >= 1;
    auto decoded = transcribeChunk(samples, 0, s - w, isLastChunk, worker, state, maxModelSamples, language,
                                   warm ? std::optional<int>(static_cast<int>(s / dualDecodeFrameSamples)) : std::nullopt,
                                   warm ? std::optional<int>(0) : std::nullopt, cancellation);
    const std::size_t n = decoded.tokens.size();
    if (decoded.timestamps.size() != n || decoded.confidences.size() != n) {
        throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
    }
    // Durations are optional in the result: a missing or short array is replaced by zeros for
    // every token.
    if (decoded.durations.size() != n) decoded.durations.assign(n, 0);
    std::vector<TimedToken> tokens;
    tokens.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        tokens.push_back({decoded.tokens[i], decoded.timestamps[i], decoded.confidences[i], decoded.durations[i]});
    }
    return tokens;
}

// Decodes plan A's first window, probes the windows after the first seams under all three plans,
// lets arbitrateProbe pick one, keeps that plan's probe windows and decodes the rest of it, then
// merges all windows seam by seam.
ASRResult ChunkProcessor::processWithDualDecodeArbitration(AsrManager& manager, const Workers& workers,
                                                           int decoderLayers, int maxModelSamples,
                                                           std::optional<AsrModelVersion> /*modelVersion*/,
                                                           std::chrono::steady_clock::time_point startTime,
                                                           const ProgressHandler& progressHandler,
                                                           std::optional<Language> language,
                                                           const platform::CancellationToken& cancellation) const {
    const AppLogger logger("ChunkProcessor");
    constexpr const DualDecodeThresholds& thresholds = dualDecodeThresholds;
    const std::int64_t overlap = overlapSamples(planWindowSamples);
    // The stride is the window minus the overlap, at least one frame, rounded down to whole
    // frames: an overlap of 40960 samples gives 198400, exactly 155 frames.
    const std::int64_t stride = std::max(planWindowSamples - overlap, dualDecodeFrameSamples) / dualDecodeFrameSamples * dualDecodeFrameSamples;
    const std::int64_t speechEnd = speechEndSamples();
    // Plans A and B differ only in the third flag passed to silenceAlignedChunkStarts; plan C is a
    // plain grid at the same stride.
    const auto planA = silenceAlignedChunkStarts(planWindowSamples, stride, false, false);
    const auto planB = silenceAlignedChunkStarts(planWindowSamples, stride, true, false);
    const auto planC = regularChunkStarts(stride);
    const auto nA = static_cast<int>(planA.size());
    const auto nB = static_cast<int>(planB.size());
    const auto nC = static_cast<int>(planC.size());
    // Every window on this path is decoded on one engine: the first worker when there is a
    // non-null one, otherwise the manager itself.
    AsrManager& decoder = workers.empty() || !workers.front() ? manager : *workers.front();
    const std::int64_t warmupLimit = thresholds.warmupPrefixFrames * dualDecodeFrameSamples;

    const auto decode = [&](std::int64_t start, int index, std::int64_t warmup) {
        return decodeOneChunk(start, index, planWindowSamples, warmup, speechEnd, decoder, decoderLayers,
                              maxModelSamples, language, cancellation);
    };
    // Progress counts plan A's windows even when another plan is chosen, so it is capped at 1.0
    // for a plan with more windows.
    const auto progress = [&](double windows) {
        if (progressHandler && nA > 0) progressHandler(std::min(windows / nA, 1.0));
    };

    std::vector<std::vector<TimedToken>> windows;
    // Window 0 is always plan A's first window without warm-up; the probe below starts at index 1.
    if (nA > 0) {
        windows.push_back(decode(planA[0].start, 0, 0));
        progress(1);
    }

    // The probe: the windows after the first seams of every plan; a window whose start agrees with plan A
    // is decoded once and counts for each plan that shares it.
    const int probeCount = std::min(nA, thresholds.probeSeams + 1);
    std::vector<std::vector<TimedToken>> probeA, probeB, probeC;
    for (int i = 1; i < probeCount; ++i) {
        cancellation.throwIfCancelled();
        const auto& a = planA[static_cast<std::size_t>(i)];
        auto decodedA = decode(a.start, i, 0);
        // B and C start as copies of A's decode and are redecoded only where their plan differs; a
        // plan with no window at index i reuses A's tokens.
        auto decodedB = decodedA;
        if (i < nB) {
            const auto& b = planB[static_cast<std::size_t>(i)];
            if (b.start != a.start || (b.useWarmupPrefix && b.start != 0)) {
                // A warm-up never exceeds the window's start, since it reads samples before it,
                // nor warmupLimit, which is warmupPrefixFrames in samples.
                decodedB = decode(b.start, i, b.useWarmupPrefix ? std::min(b.start, warmupLimit) : 0);
            }
        }
        auto decodedC = decodedA;
        if (i < nC && planC[static_cast<std::size_t>(i)].start != a.start) {
            decodedC = decode(planC[static_cast<std::size_t>(i)].start, i, 0);
        }
        probeA.push_back(std::move(decodedA));
        probeB.push_back(std::move(decodedB));
        probeC.push_back(std::move(decodedC));
    }

    // Tokens of A and C count as the same when their timestamps are within half the overlap,
    // measured in encoder frames.
    const int toleranceFrames = static_cast<int>(overlapSeconds_ / ASRConstants::secondsPerEncoderFrame) / 2;
    const auto probe = arbitrateProbe(probeA, probeB, probeC, toleranceFrames);
    logger.debug(dualDecodeProbeLine(probe));
    const bool planBChosen = probe.choice == 'B';
    // The chosen plan's probe windows follow window 0, so each entry of windows has the same index
    // it has in the chosen plan.
    const auto& chosen = probe.choice == 'B' ? planB : probe.choice == 'C' ? planC : planA;
    auto& chosenProbe = probe.choice == 'B' ? probeB : probe.choice == 'C' ? probeC : probeA;
    for (auto& window : chosenProbe) windows.push_back(std::move(window));
    if (nA != 1) progress(probeCount);

    const int chosenCount = static_cast<int>(chosen.size());
    const int windowCount = std::max(probeCount, chosenCount);
    // Warm-up is applied only under plan B and never to window 0, matching how the probe and the
    // first decode were made.
    const auto chosenWarmup = [&](int i) -> std::int64_t {
        const auto& decision = chosen[static_cast<std::size_t>(i)];
        return i != 0 && planBChosen && decision.useWarmupPrefix ? std::min(decision.start, warmupLimit) : 0;
    };
    // The frames a window covers: its decoded start (warm-up included) and its end.
    const auto decodedWindow = [&](int i) {
        std::int64_t s = 0;
        std::int64_t w0 = 0;
        if (i < chosenCount) {
            s = chosen[static_cast<std::size_t>(i)].start;
            w0 = chosenWarmup(i);
        } else {
            s = planA[static_cast<std::size_t>(std::min(i, nA - 1))].start;
        }
        // These steps repeat decodeOneChunk's warm-up and end so the reported frames cover what
        // was decoded; indices past the chosen plan fall back to plan A, whose decode the probe
        // reused there.
        const std::int64_t w = lastChunkWarmupSamples(s, w0, planWindowSamples, totalSamples_, speechEnd);
        const std::int64_t nominalEnd = s + std::max(planWindowSamples - w, dualDecodeFrameSamples);
        const std::int64_t lastEnd = std::min(totalSamples_, speechEnd);
        const std::int64_t end = nominalEnd >= lastEnd ? lastEnd : nominalEnd;
        const std::int64_t decodeStart = w >= 1 ? s - w : s;
        return WindowFrames{static_cast<int>(decodeStart / dualDecodeFrameSamples), static_cast<int>(end / dualDecodeFrameSamples)};
    };
    // Hands the manager each window's index, the total count, its decoded frame range and its
    // token ids.
    const auto reportWindow = [&](int i) {
        const auto frames = decodedWindow(i);
        std::vector<int> ids;
        for (const auto& token : windows[static_cast<std::size_t>(i)]) ids.push_back(token.token);
        manager.reportWindow(i, windowCount, frames.decodeStart, frames.end, ids);
    };
    for (int i = 0; i < probeCount; ++i) reportWindow(i);

    for (int j = probeCount; j < chosenCount; ++j) {
        cancellation.throwIfCancelled();
        windows.push_back(decode(chosen[static_cast<std::size_t>(j)].start, j, chosenWarmup(j)));
        progress(j + 1);
        reportWindow(j);
    }

    std::vector<TimedToken> merged;
    if (windows.size() == 1) {
        merged = std::move(windows.front());
        stableSortByTimestamp(merged);
    } else if (windows.size() > 1) {
        // The shared vocabulary is held for the whole merge, since the splice and case-variant
        // tables and the duplicate collapse all read it.
        const auto sharedVocabulary = manager.sharedVocabulary();
        const TokenVocabulary& vocabulary = *sharedVocabulary;
        const auto splice = spliceSafeTokenIds(vocabulary);
        const auto variants = caseVariantCanonicalIds(vocabulary);
        const bool realign = manager.config().seamTimingRealignment;
        merged = windows.front();
        std::vector<SeamWindows> seams;
        for (std::size_t k = 1; k < windows.size(); ++k) {
            const SeamWindows seam{decodedWindow(static_cast<int>(k) - 1), decodedWindow(static_cast<int>(k))};
            seams.push_back(seam);
            // Seam timing realignment is used only when the manager's config enables it and only
            // for windows of the chosen plan.
            const bool withSeam = realign && static_cast<int>(k) < chosenCount;
            // Each window is merged onto everything merged so far, so the left side grows while
            // the right side is always one window.
            merged = mergeChunks(merged, windows[k], splice, variants, withSeam ? std::optional(seam) : std::nullopt);
        }
        stableSortByTimestamp(merged);
        // Only pairs within a seam's reach are collapsed, as on the ordinary path: a word the speaker
        // repeats in two cases away from every seam stays.
        merged = collapseSeamWordDuplicates(merged, vocabulary, seams);
    }

    return finishTranscription(manager, merged, startTime);
}

}  // namespace murmel
