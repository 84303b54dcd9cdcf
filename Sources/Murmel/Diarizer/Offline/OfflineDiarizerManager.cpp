/*
 * Loads, holds and runs the offline diarizer's models. The models and the span embedder sit behind
 * one mutex and are set together by initialize. prepareModels loads from disk; on failure it may
 * purge files that look damaged, retries once, then prewarms. prepare validates, makes sure models
 * exist, then runs segmentation and embedding extraction on two threads linked by a chunk stream:
 * segmentation yields chunks as it goes and the embedding worker consumes them. The calling thread
 * waits for both workers or the first error, joins them and assembles a PreparedDiarization, which
 * process passes to cluster.
 */
#include "Murmel/Diarizer/Offline/OfflineDiarizerManager.hpp"

#include "Murmel/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Murmel/Diarizer/Offline/OfflineEmbeddingExtractor.hpp"
#include "Murmel/Diarizer/Offline/OfflineSegmentationProcessor.hpp"
#include "Murmel/Diarizer/Offline/OfflineSpanEmbedder.hpp"
#include "Murmel/Diarizer/Offline/SegmentationChunkStream.hpp"
#include "Murmel/ModelNames.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/Audio/ArrayAudioSampleSource.hpp"
#include "Murmel/Shared/Audio/AudioSourceFactory.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/Shared/Download/RetryPolicy.hpp"
#include "Murmel/Shared/MLModelConfigurationUtils.hpp"
#include "Murmel/Shared/ZeroCopyDiarizerFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>

namespace murmel {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double offlineSecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Gives the text of any stored exception for log lines; exceptions not derived from std::exception
// read "unknown error".
std::string describeDiarizerError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// Whether a failed model load points at damaged cached files: not a network, hub, offline or
// cancellation failure, which another download would not cure and which must not cost the user the
// files already on disk.
bool suggestsDamagedFiles(const std::exception_ptr& error) {
    // These checks run before the rethrow, so offline mode, cancellation and retryable failures
    // keep the cache whatever their exception type.
    if (ModelHub::offlineMode() || RetryPolicy::isCancellation(error) || RetryPolicy::isRetryable(error)) return false;
    try {
        std::rethrow_exception(error);
    } catch (const DownloadError&) {
        return false;
    } catch (const platform::CancellationError&) {
        return false;
    } catch (...) {
        // Any other exception type counts as damage, so the caller purges before the second load.
        return true;
    }
}

// The two results the preparation workers hand back, in completion order.
struct WorkerResults {
    std::mutex mutex;
    std::condition_variable changed;
    // Each payload is paired with its worker's own elapsed seconds and is written under the mutex
    // before finish is called.
    std::optional<std::pair<SegmentationOutput, double>> segmentation;
    std::optional<std::pair<std::vector<TimedEmbedding>, double>> embeddings;
    // Only the first error is kept; a failure from the second worker is dropped.
    std::exception_ptr firstError;
    // Counts successes and failures alike; the waiter stops at 2 or at the first error.
    int finished = 0;

    // The lock is released before notifying, so the woken waiter can take it and re-check its
    // predicate at once.
    void finish(std::exception_ptr error) {
        {
            std::lock_guard lock(mutex);
            if (error && !firstError) firstError = error;
            ++finished;
        }
        changed.notify_all();
    }
};

}  // namespace

OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config)
    : logger_("OfflineDiarizer"), config_(std::move(config)) {}

OfflineDiarizerManager::~OfflineDiarizerManager() = default;

// Returns a copy taken under the lock, so callers never read models_ while initialize is replacing
// it.
std::optional<OfflineDiarizerModels> OfflineDiarizerManager::models() const {
    std::lock_guard lock(mutex_);
    return models_;
}

// Shares ownership, so an embedder already in use survives a later initialize that replaces it.
std::shared_ptr<OfflineSpanEmbedder> OfflineDiarizerManager::spanEmbedder() const {
    std::lock_guard lock(mutex_);
    return spanEmbedder_;
}

// The span embedder is built from models before they are moved into models_, and both change under
// one lock so readers always see a matching pair.
void OfflineDiarizerManager::initialize(OfflineDiarizerModels models) {
    {
        std::lock_guard lock(mutex_);
        spanEmbedder_ = std::make_shared<OfflineSpanEmbedder>(models, config_);
        models_ = std::move(models);
    }
    logger_.info("Offline diarizer models initialized");
}

// Removes only the required model entries inside the diarizer repo folder and leaves other files
// there. Failures throw filesystem errors, which both callers catch and log.
void OfflineDiarizerManager::purgeOfflineModelFiles(const fs::path& baseDirectory) const {
    const fs::path folder = baseDirectory / Repo(Repo::diarizer).folderName();
    for (const auto& name : ModelNames::OfflineDiarizer::requiredModels()) {
        fs::remove_all(folder / name);
    }
}

void OfflineDiarizerManager::prepareModels(const std::optional<fs::path>& directory,
                                           const std::optional<platform::MLModelConfiguration>& configuration,
                                           bool forceRedownload) {
    // Without forceRedownload, an already initialized manager returns at once; a forced call
    // always purges and reloads.
    if (!forceRedownload && models()) {
        logger_.debug("Offline diarizer models already prepared; skipping load");
        return;
    }
    // lexically_normal removes "." and ".." components, so the purge and the loads use the same
    // path text.
    const fs::path base = (directory ? *directory : MLModelConfigurationUtils::defaultModelsDirectory()).lexically_normal();
    if (forceRedownload) {
        // A failed purge is only logged; the load below still runs.
        try {
            purgeOfflineModelFiles(base);
        } catch (const std::exception& error) {
            logger_.warning(std::string("Failed to purge diarizer cache during forced reload: ") + error.what());
        }
    }
    // This is the first attempt: success returns, and any failure falls through to exactly one
    // retry.
    try {
        auto loaded = OfflineDiarizerModels::load(base, configuration);
        initialize(loaded);
        prewarmModelsIfNeeded(loaded);
        logger_.info("Offline diarizer models loaded from " + base.string());
        return;
    } catch (...) {
        const auto first = std::current_exception();
        logger_.error("Initial offline diarizer model load failed: " + describeDiarizerError(first));
        logger_.info("Attempting fallback download and compilation");
        // The purge happens only for failures that look like damaged cache, so a retry after a
        // network or offline failure reuses the files on disk.
        if (suggestsDamagedFiles(first)) {
            try {
                purgeOfflineModelFiles(base);
            } catch (const std::exception& error) {
                logger_.warning(std::string("Failed to remove cached diarizer repo before fallback: ") + error.what());
            }
        }
    }
    // This is the second and last attempt; its failure is logged and rethrown to the caller.
    try {
        auto loaded = OfflineDiarizerModels::load(base, configuration);
        initialize(loaded);
        prewarmModelsIfNeeded(loaded);
        const std::string seconds = fixedDecimal(loaded.compilationDuration, 2);
        logger_.info(std::string("Fallback download + compile completed in ") + seconds + "s at " + base.string());
    } catch (const std::exception& error) {
        logger_.error(std::string("Fallback offline diarizer model load failed: ") + error.what());
        throw;
    }
}

void OfflineDiarizerManager::prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const {
    // A configuration whose window size throws yields 0 here, so both prewarm steps are skipped
    // instead of failing.
    const std::int64_t window = [&] {
        try {
            return config_.samplesPerWindow();
        } catch (const std::exception&) {
            return std::int64_t{0};
        }
    }();
    auto start = Clock::now();
    // Each prewarm step has its own try, so a failure is logged at debug level and never reaches
    // the caller.
    try {
        if (window < 1) throw OfflineDiarizationError::invalidConfiguration("segmentation window holds no samples");
        // One throwaway prediction on a 1×1×window Float32 input named "audio"; its result is
        // discarded.
        auto input = platform::MLMultiArray::make({1, 1, window}, platform::MLMultiArrayDataType::float32);
        const ZeroCopyDiarizerFeatureProvider provider({{"audio", input}});
        (void)models.segmentationModel->prediction(provider, platform::MLPredictionOptions{});
        const std::string seconds = fixedDecimal(offlineSecondsSince(start), 3);
        logger_.debug(std::string("Segmentation model prewarmed in ") + seconds + "s");
    } catch (const std::exception& error) {
        logger_.debug(std::string("Segmentation prewarm skipped: ") + error.what());
    }
    start = Clock::now();
    try {
        if (window < 1) throw OfflineDiarizationError::invalidConfiguration("segmentation window holds no samples");
        const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                                  PLDATransform(models.pldaRhoModel, models.pldaPsi), config_);
        // A minimal segmentation with one chunk at offset 0, holding one frame and one speaker at
        // full weight, fed with a window of zero samples.
        SegmentationOutput silence;
        silence.logProbs = {{{0.0f}}};
        silence.speakerWeights = {{{1.0f}}};
        silence.numChunks = 1;
        silence.numFrames = 1;
        silence.numSpeakers = 1;
        silence.chunkOffsets = {0.0};
        // The frame duration equals the window length, with a floor of 1 ms.
        silence.frameDuration = std::max(config_.segmentation.windowDurationSeconds, 0.001);
        (void)extractor.extractEmbeddings(std::vector<float>(static_cast<std::size_t>(window), 0.0f), silence);
        const std::string seconds = fixedDecimal(offlineSecondsSince(start), 3);
        logger_.debug(std::string("Embedding stack prewarmed in ") + seconds + "s");
    } catch (const std::exception& error) {
        logger_.debug(std::string("Embedding prewarm skipped: ") + error.what());
    }
}

DiarizationResult OfflineDiarizerManager::process(const std::vector<float>& audio, const ProgressCallback& progressCallback,
                                                  const platform::CancellationToken& cancellation) {
    // Runs prepare and then cluster on the calling thread.
    return cluster(prepare(audio, progressCallback, cancellation));
}

DiarizationResult OfflineDiarizerManager::process(std::shared_ptr<const AudioSampleSource> audioSource,
                                                  double audioLoadingSeconds, const ProgressCallback& progressCallback,
                                                  const platform::CancellationToken& cancellation) {
    return cluster(prepare(std::move(audioSource), audioLoadingSeconds, progressCallback, cancellation));
}

DiarizationResult OfflineDiarizerManager::process(const fs::path& file, const ProgressCallback& progressCallback,
                                                  const platform::CancellationToken& cancellation) {
    const AudioSourceFactory factory;
    auto made = factory.makeDiskBackedSource(file, config_.segmentation.sampleRate);
    auto source = std::make_shared<DiskBackedAudioSampleSource>(std::move(made.source));
    // Cleanup's destructor removes the disk-backed source's data on every exit, including when
    // prepare or cluster throws.
    struct Cleanup {
        std::shared_ptr<DiskBackedAudioSampleSource> source;
        ~Cleanup() { source->cleanup(); }
    } cleanup{source};
    return cluster(prepare(source, made.loadDuration, progressCallback, cancellation));
}

PreparedDiarization OfflineDiarizerManager::prepare(const std::vector<float>& audio,
                                                    const ProgressCallback& progressCallback,
                                                    const platform::CancellationToken& cancellation) {
    // Wraps the caller's samples in an array source; the loading time is 0 because nothing was
    // read from disk.
    return prepare(std::make_shared<ArrayAudioSampleSource>(audio), 0.0, progressCallback, cancellation);
}

PreparedDiarization OfflineDiarizerManager::prepare(std::shared_ptr<const AudioSampleSource> audioSource,
                                                    double audioLoadingSeconds, const ProgressCallback& progressCallback,
                                                    const platform::CancellationToken& cancellation) {
    if (!audioSource) throw OfflineDiarizationError::invalidConfiguration("no audio source given");
    // Validation runs before model loading, so a bad configuration fails without loading anything.
    config_.validate();
    if (!models()) prepareModels();
    const auto installed = models();
    // prepareModels throws on its own failures; this check still guards the result it leaves
    // behind.
    if (!installed) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");

    const auto start = Clock::now();
    const std::int64_t sampleCount = audioSource->sampleCount();
    const std::int64_t step = config_.samplesPerStep();
    // Ceiling division gives the chunk estimate used for progress: 160000 samples at a 32000 step
    // gives 5, and 160001 gives 6. An empty or negative count gives 1, so the total is never 0.
    const std::int64_t estimate = std::max<std::int64_t>(1, sampleCount > 0 ? (sampleCount + step - 1) / step : 0);

    // The stream carries chunks from the segmentation worker to the embedding worker; both workers
    // and this thread may call finish on it.
    SegmentationChunkStream stream;
    WorkerResults results;
    // The workers stop at their next check once either fails or the caller cancels.
    const platform::CancellationToken workers;
    // Cancelling the caller's token also cancels the workers' token, which the failure path below
    // cancels directly.
    const auto forward = cancellation.onCancel([workers] { workers.cancel(); });

    // config, models and source are captured by value. results, stream, estimate, progressCallback
    // and workers are captured by reference into this frame, so both threads must be joined before
    // prepare returns or throws.
    std::thread segmentationWorker([&, config = config_, models = *installed, source = audioSource] {
        const auto workerStart = Clock::now();
        try {
            OfflineSegmentationProcessor processor;
            auto output = processor.process(
                *source, *models.segmentationModel, config,
                [&](const SegmentationChunk& chunk) {
                    // Progress reports 1-based chunk indices against the estimate, and the
                    // callback runs on the segmentation thread.
                    if (progressCallback) progressCallback(chunk.chunkIndex + 1, estimate);
                    // A chunk the stream does not enqueue tells segmentation to stop.
                    return stream.yield(chunk) == SegmentationChunkStream::YieldResult::enqueued
                               ? SegmentationChunkContinuation::continue_
                               : SegmentationChunkContinuation::stop;
                },
                workers);
            // Finishing without an error marks the end of the chunks, so the embedding worker can
            // complete.
            stream.finish();
            {
                std::lock_guard lock(results.mutex);
                // The result is stored before finish, so the waiter sees it as soon as finished
                // counts it.
                results.segmentation.emplace(std::move(output), offlineSecondsSince(workerStart));
            }
            results.finish(nullptr);
        } catch (...) {
            // The stream is closed with the same error the worker records, so the consuming side
            // does not see a normal end.
            stream.finish(std::current_exception());
            results.finish(std::current_exception());
        }
    });
    // This worker consumes the stream while segmentation fills it, so the two run concurrently.
    std::thread embeddingWorker([&, config = config_, models = *installed, source = audioSource] {
        try {
            const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                                      PLDATransform(models.pldaRhoModel, models.pldaPsi), config);
            const auto workerStart = Clock::now();
            auto embeddings = extractor.extractEmbeddings(*source, stream, workers);
            {
                std::lock_guard lock(results.mutex);
                results.embeddings.emplace(std::move(embeddings), offlineSecondsSince(workerStart));
            }
            results.finish(nullptr);
        } catch (...) {
            results.finish(std::current_exception());
        }
    });

    std::exception_ptr failure;
    {
        std::unique_lock lock(results.mutex);
        // Wakes when both workers have finished, or as soon as either records an error, without
        // waiting for the other.
        results.changed.wait(lock, [&] { return results.finished == 2 || results.firstError; });
        failure = results.firstError;
    }
    // On the first error, the other worker is cancelled and the stream is closed with that error.
    // Both threads are still joined before the rethrow.
    if (failure) {
        workers.cancel();
        stream.finish(failure);
    }
    segmentationWorker.join();
    embeddingWorker.join();
    if (failure) std::rethrow_exception(failure);
    // Reached only if both workers finished without an error yet a payload is missing.
    if (!results.segmentation || !results.embeddings) {
        throw OfflineDiarizationError::processingFailed("Offline preparation workers ended without complete results");
    }

    // After the joins no other thread touches results, so its payloads can be moved out.
    PreparedDiarization prepared;
    prepared.audioSource = audioSource;
    prepared.segmentation = std::move(results.segmentation->first);
    prepared.timedEmbeddings = std::move(results.embeddings->first);
    prepared.audioLoadingSeconds = audioLoadingSeconds;
    prepared.segmentationSeconds = results.segmentation->second;
    prepared.embeddingExtractionSeconds = results.embeddings->second;
    logger_.debug("Segmentation completed in " + shortestDecimal(prepared.segmentationSeconds) + "s (async)");
    logger_.debug("Embedding extraction produced " + std::to_string(prepared.timedEmbeddings.size()) + " vectors in " +
                  shortestDecimal(prepared.embeddingExtractionSeconds) + "s (async)");
    // Wall time spans both concurrent workers, so it can be less than segmentationSeconds plus
    // embeddingExtractionSeconds.
    prepared.prepareWallSeconds = offlineSecondsSince(start);
    return prepared;
}

std::vector<std::vector<float>> OfflineDiarizerManager::embedSpans(const AudioSampleSource& audioSource,
                                                                   const std::vector<std::pair<double, double>>& spans) {
    // Same guards as prepare: validate, load the models on first use, then require a span
    // embedder.
    config_.validate();
    if (!models()) prepareModels();
    const auto embedder = spanEmbedder();
    if (!embedder) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    return embedder->embedSpans(audioSource, spans);
}

}  // namespace murmel
