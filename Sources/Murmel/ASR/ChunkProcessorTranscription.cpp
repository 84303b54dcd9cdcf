// Parallel window transcription of the long-audio path.
#include "Murmel/ASR/AsrManager.hpp"
#include "Murmel/ASR/ChunkProcessor.hpp"
#include "Murmel/ASR/ChunkTaskGroup.hpp"
#include "Murmel/Shared/ASRError.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>

namespace murmel {

namespace {

// Samples per decoder frame, used to turn sample offsets into frame indices.
constexpr std::int64_t transcriptionFrameSamples = 1280;
// The model input size: 240000 samples, which is 15 s at 16 kHz. Shorter audio is zero-padded to
// this length.
constexpr int transcriptionWindowSamples = 240000;

// The window index lets results be stored in window order whatever the completion order. The
// worker index returns the worker to the free pool.
struct TaskResult {
    int index = 0;
    std::vector<TimedToken> tokens;
    int workerIndex = 0;
};

bool isNoMelWarmupVersion(std::optional<AsrModelVersion> version) { return version && isV3Family(*version); }

// The versions whose long audio may take the dual-decode path.
bool usesDualDecodeArbitration(std::optional<AsrModelVersion> version) {
    // An unknown version never takes the dual-decode path.
    if (!version) return false;
    switch (*version) {
        case AsrModelVersion::v3:
        case AsrModelVersion::redux:
        case AsrModelVersion::ultra:
        case AsrModelVersion::ruradu2:
        case AsrModelVersion::ruradu25:
        case AsrModelVersion::deze3:
        case AsrModelVersion::deze3Clean:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The pool's first worker is the manager itself, followed by count - 1 clones. It gives nullopt if
// count is below 1, the manager is null, or any clone fails.
std::optional<ChunkProcessor::Workers> ChunkProcessor::makeWorkerPool(const std::shared_ptr<AsrManager>& manager,
                                                                       int count) {
    if (count < 1 || !manager) return std::nullopt;
    Workers workers{manager};
    for (int i = 1; i < count; ++i) {
        auto clone = manager->makeWorkerClone();
        if (!clone) return std::nullopt;
        workers.push_back(std::move(clone));
    }
    if (count >= 2) {
        AppLogger("ChunkProcessor").debug("ChunkProcessor using worker pool of size " + std::to_string(workers.size()));
    }
    return workers;
}

// Pads the samples with zeros up to maxModelSamples but passes the real sample count. Frames are
// counted over the audio after the context, rounding up. For example, 130000 samples with no
// context is 101.56, which becomes 102 frames. Context and chunk start become frame offsets by
// integer division. It gives empty tokens when nothing was decoded or the encoder produced no
// frames.
ChunkProcessor::ChunkTokens ChunkProcessor::transcribeChunk(const std::vector<float>& samples,
                                                            std::int64_t contextSamples, std::int64_t chunkStart,
                                                            bool isLastChunk, AsrManager& worker,
                                                            TdtDecoderState& decoderState, int maxModelSamples,
                                                            std::optional<Language> language,
                                                            std::optional<int> emitTokensAfterFrame,
                                                            std::optional<int> initialTimeIndexOverride,
                                                            const platform::CancellationToken& cancellation) {
    if (samples.empty()) return {};
    const auto count = static_cast<std::int64_t>(samples.size());
    std::vector<float> padded = samples;
    if (count < maxModelSamples) padded.resize(static_cast<std::size_t>(maxModelSamples), 0.0f);
    const auto audioFrames = static_cast<int>((std::max<std::int64_t>(count - contextSamples, 0) + transcriptionFrameSamples - 1) /
                                              transcriptionFrameSamples);
    const auto inference = worker.executeMLInferenceWithTimings(
        padded, static_cast<int>(count), audioFrames, decoderState, static_cast<int>(contextSamples / transcriptionFrameSamples),
        isLastChunk, static_cast<int>(chunkStart / transcriptionFrameSamples), language, emitTokensAfterFrame,
        initialTimeIndexOverride, cancellation);
    const auto& hypothesis = inference.hypothesis;
    if (hypothesis.tokenIds.empty() || inference.encoderSequenceLength == 0) return {};
    return ChunkTokens{hypothesis.tokenIds, hypothesis.timestamps, hypothesis.confidences, hypothesis.tokenDurations};
}

std::vector<ChunkProcessor::PlannedWindow> ChunkProcessor::planWindowsFor(const AsrManager& manager) const {
    const auto version = manager.modelVersion();
    const bool melChunkContext = manager.melChunkContext();
    const bool ladder = manager.hasEncoderLadder();
    const Layout layout = chunkLayout(melChunkContext, version);
    // Window starts follow pauses for V3-family models without mel context, or when the layout has
    // a warm-up prefix. Otherwise they fall on a regular stride.
    const bool pauseAligned = (isNoMelWarmupVersion(version) && !melChunkContext) || layout.warmupPrefixSamples > 0;
    const auto starts = pauseAligned
                            ? silenceAlignedChunkStarts(layout.chunkSamples, layout.strideSamples,
                                                        layout.warmupPrefixSamples > 0, ladder)
                            : regularChunkStarts(layout.strideSamples);
    // For V3-family and tdtJa models, the planned windows end where speech ends instead of at the
    // end of the audio.
    const bool endAligned = isNoMelWarmupVersion(version) || version == AsrModelVersion::tdtJa;
    const std::int64_t speechEnd = endAligned ? speechEndSamples() : totalSamples_;
    return planWindows(starts, layout.chunkSamples, layout.strideSamples, layout.warmupPrefixSamples,
                       layout.melContextSamples, totalSamples_, speechEnd, endAligned, ladder);
}

ASRResult ChunkProcessor::process(AsrManager& manager, std::chrono::steady_clock::time_point startTime,
                                  const ProgressHandler& progressHandler, std::optional<Language> language,
                                  const platform::CancellationToken& cancellation) const {
    // The dual-decode path is taken only when the config asks for it, the manager has no mel chunk
    // context, and the model version is in the dual-decode list.
    const ASRConfig& config = manager.config();
    // The recogniser is the first worker; it outlives this call, so it is held without ownership.
    const std::shared_ptr<AsrManager> self(std::shared_ptr<AsrManager>{}, &manager);
    const Workers workers =
        makeWorkerPool(self, std::max(config.parallelChunkConcurrency, 1)).value_or(Workers{self});
    const int decoderLayers = manager.decoderLayerCount();
    if (config.dualDecodeArbitration && !manager.melChunkContext() && usesDualDecodeArbitration(manager.modelVersion())) {
        return processWithDualDecodeArbitration(manager, workers, decoderLayers, transcriptionWindowSamples,
                                                manager.modelVersion(), startTime, progressHandler, language,
                                                cancellation);
    }

    const auto windows = planWindowsFor(manager);
    std::vector<WindowFrames> frames;
    frames.reserve(windows.size());
    for (const auto& window : windows) frames.push_back(WindowFrames::of(window));
    // One slot per window, filled by window index. A window whose result is never collected stays
    // empty.
    std::vector<std::optional<std::vector<TimedToken>>> results(windows.size());

    // Each worker decodes one window at a time.
    std::vector<std::unique_ptr<std::mutex>> workerLocks;
    // One mutex per worker, taken around each decode so a worker never runs two windows at once.
    for (std::size_t i = 0; i < workers.size(); ++i) workerLocks.push_back(std::make_unique<std::mutex>());
    std::deque<int> freeWorkers;
    for (int i = 0; i < static_cast<int>(workers.size()); ++i) freeWorkers.push_back(i);
    int inFlight = 0;

    {
        ChunkTaskGroup<TaskResult> group(cancellation, workers.size());
        // Does nothing when no task is in flight. Otherwise it stores one finished window's
        // tokens, frees its worker, and reports the window's token ids with its frame range.
        const auto collectNextResult = [&] {
            if (inFlight == 0) return;
            auto finished = group.next();
            if (!finished) return;
            const int index = finished->index;
            std::vector<int> ids;
            ids.reserve(finished->tokens.size());
            for (const auto& token : finished->tokens) ids.push_back(token.token);
            results[static_cast<std::size_t>(index)] = std::move(finished->tokens);
            freeWorkers.push_back(finished->workerIndex);
            --inFlight;
            manager.reportWindow(index, static_cast<int>(windows.size()), frames[static_cast<std::size_t>(index)].decodeStart,
                                 frames[static_cast<std::size_t>(index)].end, ids);
        };

        for (const auto& window : windows) {
            cancellation.throwIfCancelled();
            // Reading starts at the wider of the warm-up and context margins before the window
            // start, and runs to the window's audio end.
            const std::int64_t margin = std::max(window.warmupSamples, window.contextSamples);
            auto samples = readSamples(window.start - margin, window.audioEnd - (window.start - margin));
            if (freeWorkers.empty()) collectNextResult();
            int workerIndex = 0;
            // If collection yielded no worker, worker 0 is used, and its mutex keeps its decodes
            // in sequence.
            if (!freeWorkers.empty()) {
                workerIndex = freeWorkers.front();
                freeWorkers.pop_front();
            }
            AsrManager* worker = workers[static_cast<std::size_t>(workerIndex)].get();
            std::mutex* lock = workerLocks[static_cast<std::size_t>(workerIndex)].get();
            group.start([window, margin, samples = std::move(samples), worker, lock, workerIndex, decoderLayers,
                         language](const platform::CancellationToken& token) {
                // A fresh decoder state per window keeps windows independent of the order they run
                // in.
                TdtDecoderState state = TdtDecoderState::make(decoderLayers);
                const bool warm = window.warmupSamples > 0;
                // The frame offset is that of the first sample handed to the model: with a warm-up prefix
                // or a mel-context frame in front of the window's own audio, the decoder's frame 0 lies
                // that many samples before `start`.
                const std::int64_t chunkStart = window.start - margin;
                // With a warm-up prefix, tokens are emitted only from the window's own start
                // frame, and the time index starts at 0. For example, a start at sample 480000
                // emits from frame 375.
                const auto emitAfter = warm ? std::optional<int>(static_cast<int>(window.start / transcriptionFrameSamples)) : std::nullopt;
                const auto initialIndex = warm ? std::optional<int>(0) : std::nullopt;
                ChunkTokens decoded;
                {
                    std::lock_guard guard(*lock);
                    decoded = transcribeChunk(samples, window.contextSamples, chunkStart, window.isLastChunk, *worker,
                                              state, transcriptionWindowSamples, language, emitAfter, initialIndex, token);
                }
                const std::size_t n = decoded.tokens.size();
                // Unlike a seam-gap probe, a window with misaligned arrays fails the whole
                // transcription.
                if (decoded.timestamps.size() != n || decoded.confidences.size() != n) {
                    throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
                }
                if (decoded.durations.size() != n) decoded.durations.assign(n, 0);
                TaskResult result{window.index, {}, workerIndex};
                result.tokens.reserve(n);
                for (std::size_t i = 0; i < n; ++i) {
                    result.tokens.push_back(
                        {decoded.tokens[i], decoded.timestamps[i], decoded.confidences[i], decoded.durations[i]});
                }
                return result;
            });
            ++inFlight;
            // Reports the window end as a fraction of the audio, clamped to the range 0 to 1. The
            // last window is not reported.
            if (progressHandler && !window.isLastChunk) {
                progressHandler(std::min(std::max(static_cast<double>(window.chunkEnd) / static_cast<double>(totalSamples_), 0.0), 1.0));
            }
            // Collects one result straight away when the pool is full, so a free worker is ready
            // for the next window.
            if (freeWorkers.empty() && inFlight > 0) collectNextResult();
        }
        // Drains the remaining windows, checking for cancellation between results.
        while (inFlight > 0) {
            cancellation.throwIfCancelled();
            collectNextResult();
        }
    }

    std::vector<std::vector<TimedToken>> windowTokens;
    for (auto& slot : results) {
        if (slot) windowTokens.push_back(std::move(*slot));
    }
    std::vector<TimedToken> merged;
    // A single window only needs monotonic timestamps. Several windows are merged across their
    // seams. With no windows, the merged list stays empty.
    if (windowTokens.size() == 1) {
        merged = enforceMonotonicTimestamps(std::move(windowTokens.front()));
    } else if (windowTokens.size() > 1) {
        merged = mergeWindows(manager, workers, decoderLayers, windowTokens, frames, language, cancellation);
    }

    return finishTranscription(manager, merged, startTime);
}

// Splits the tokens into parallel arrays and times the whole run from startTime in seconds.
ASRResult ChunkProcessor::finishTranscription(AsrManager& manager, const std::vector<TimedToken>& merged,
                                              std::chrono::steady_clock::time_point startTime) const {
    std::vector<int> ids, timestamps, durations;
    std::vector<float> confidences;
    for (const auto& token : merged) {
        ids.push_back(token.token);
        timestamps.push_back(token.timestamp);
        confidences.push_back(token.confidence);
        durations.push_back(token.duration);
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    return manager.processTranscriptionResult(ids, timestamps, confidences, durations, 0, totalSamples_, elapsed);
}

// Merges windows pairwise from left to right, passing seam frames when timing realignment is on.
// It then enforces monotonic timestamps and collapses duplicate words across every seam. If
// seam-gap repair is on and there is more than one token, it finally probes the gaps.
std::vector<TimedToken> ChunkProcessor::mergeWindows(const AsrManager& manager, const Workers& workers,
                                                     int decoderLayers,
                                                     const std::vector<std::vector<TimedToken>>& windows,
                                                     const std::vector<WindowFrames>& frames,
                                                     std::optional<Language> language,
                                                     const platform::CancellationToken& cancellation) const {
    const ASRConfig& config = manager.config();
    const auto sharedVocabulary = manager.sharedVocabulary();
    const TokenVocabulary& vocabulary = *sharedVocabulary;
    // tdtJa merges without a splice set, so the later steps treat each token on its own.
    const auto splice = manager.modelVersion() == AsrModelVersion::tdtJa ? std::nullopt : spliceSafeTokenIds(vocabulary);
    const auto cases = caseVariantCanonicalIds(vocabulary);
    std::vector<TimedToken> merged = windows.front();
    for (std::size_t k = 1; k < windows.size(); ++k) {
        const auto seam = config.seamTimingRealignment ? std::optional(SeamWindows{frames[k - 1], frames[k]}) : std::nullopt;
        merged = mergeChunks(merged, windows[k], splice, cases, seam);
    }
    std::vector<SeamWindows> seams;
    for (std::size_t k = 1; k < frames.size(); ++k) seams.push_back(SeamWindows{frames[k - 1], frames[k]});
    merged = collapseSeamWordDuplicates(enforceMonotonicTimestamps(std::move(merged)), vocabulary, seams);
    if (merged.size() > 1 && config.seamGapRepair) {
        // The speech threshold is measured once over the whole audio and used for every gap.
        const float threshold = adaptiveSpeechRmsThreshold();
        merged = repairSeamGaps(merged, workers, decoderLayers, transcriptionWindowSamples, manager.encoderLadderSeconds(),
                                config.seamGapRepairMinGapSeconds, threshold, splice, vocabulary, language,
                                cancellation);
    }
    return merged;
}

}  // namespace murmel
