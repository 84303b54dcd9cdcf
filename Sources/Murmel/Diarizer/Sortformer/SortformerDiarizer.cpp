/*
 * Runs the streaming Sortformer pipeline under one mutex. Audio is resampled outside the lock,
 * buffered, turned into mel frames and cut into chunks, and each chunk goes through the model with
 * the streaming state. The state updater splits the output into confirmed and tentative per-frame
 * predictions, which are collected into a DiarizerChunkResult for the shared timeline. A chunk
 * leaves the buffer only after its state update succeeds, and errors are held until the completed
 * chunks are applied, so a failed call can be repeated.
 */
#include "Murmel/Diarizer/Sortformer/SortformerDiarizer.hpp"

#include "Murmel/Diarizer/Sortformer/SortformerError.hpp"
#include "Murmel/Diarizer/Sortformer/SortformerMelFrontEnd.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"

#include <cstdio>

namespace murmel {

namespace {

// Forces the timeline's speaker count to the model's, whatever the caller passed.
DiarizerTimelineConfig withSpeakers(DiarizerTimelineConfig config, int numSpeakers) {
    config.numSpeakers = numSpeakers;
    return config;
}

// Lets the constructor validate the configuration inside the member initializer list, before the
// streaming state is built from it; the timeline, declared earlier, is already built by then.
const SortformerConfig& validated(const SortformerConfig& config) {
    config.validate();
    return config;
}

}  // namespace

SortformerDiarizer::SortformerDiarizer(SortformerConfig config, DiarizerTimelineConfig timelineConfig)
    : timeline_(std::make_shared<DiarizerTimeline>(withSpeakers(std::move(timelineConfig), config.numSpeakers))),
      state_(validated(config)),
      config_(config),
      stateUpdater_(config),
      melSpectrogram_(makeSortformerMelFrontEnd()) {
    // Called without the lock, since no other thread can reach the object during construction.
    resetMelStreamLocked();
}

void SortformerDiarizer::validateConfigMatch(const SortformerModels& models) const {
    const auto embedded = models.embeddedConfig();
    // A model without embedded geometry is not checked, and a mismatch only logs an error, never
    // throws.
    if (!embedded) return;
    const SortformerModels::EmbeddedConfig mine{config_.chunkLen, config_.chunkLeftContext, config_.chunkRightContext,
                                                config_.fifoLen, config_.spkcacheLen};
    if (mine == *embedded) return;
    const auto values = [](const SortformerModels::EmbeddedConfig& c) {
        return "chunkLen=" + std::to_string(c.chunkLen) + ", leftCtx=" + std::to_string(c.chunkLeftContext) +
               ", rightCtx=" + std::to_string(c.chunkRightContext) + ", fifoLen=" + std::to_string(c.fifoLen) +
               ", spkcacheLen=" + std::to_string(c.spkcacheLen);
    };
    logger_.error("The Sortformer configuration does not match the loaded model, which produces incorrect and "
                  "much slower diarization. Configuration: " + values(mine) + "; model: " + values(*embedded) +
                  ". Construct the diarizer with the SortformerConfig that matches the model variant.");
}

void SortformerDiarizer::initialize(SortformerModels models) {
    validateConfigMatch(models);
    std::lock_guard guard(lock_);
    models_.emplace(std::move(models));
    // A new state for the current configuration, so no cache or FIFO from a previous model
    // survives.
    state_ = SortformerStreamingState(config_);
    resetBuffersLocked(false);
    logger_.info("Sortformer initialized with pre-loaded models");
}

void SortformerDiarizer::initialize(const std::filesystem::path& mainModelPath,
                                    std::optional<platform::MLComputeUnits> computeUnits) {
    logger_.info("Initializing Sortformer diarizer (combined pipeline mode)");
    // Loaded before the lock is taken, so a slow compile does not hold the lock and a load failure
    // leaves the installed model untouched.
    auto models = SortformerModels::load(config_, mainModelPath, computeUnits);
    validateConfigMatch(models);
    const double duration = models.compilationDuration();
    {
        std::lock_guard guard(lock_);
        models_.emplace(std::move(models));
        state_ = SortformerStreamingState(config_);
        resetBuffersLocked(false);
    }
    const std::string text = fixedDecimal(duration, 2);
    logger_.info(std::string("Sortformer initialized in ") + text + "s");
}

bool SortformerDiarizer::isAvailable() const {
    std::lock_guard guard(lock_);
    return models_.has_value();
}

std::int64_t SortformerDiarizer::numFramesProcessed() const {
    std::lock_guard guard(lock_);
    return numFramesProcessed_;
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::timeline() const {
    std::lock_guard guard(lock_);
    return timeline_;
}

SortformerStreamingState SortformerDiarizer::state() const {
    std::lock_guard guard(lock_);
    return state_;
}

std::vector<float> SortformerDiarizer::normalizeSamples(std::span<const float> samples,
                                                        std::optional<double> sourceSampleRate) const {
    // Resamples only when a rate is given and differs from the configured one; otherwise the
    // samples are copied as they are.
    if (sourceSampleRate && *sourceSampleRate != static_cast<double>(config_.sampleRate)) {
        const AudioConverter converter(static_cast<double>(config_.sampleRate), false);
        return converter.resample(samples, *sourceSampleRate);
    }
    return std::vector<float>(samples.begin(), samples.end());
}

void SortformerDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    const auto normalized = normalizeSamples(samples, sourceSampleRate);
    std::lock_guard guard(lock_);
    appendSamplesLocked(normalized);
}

void SortformerDiarizer::resetBuffersLocked(bool keepingSpeakers) {
    resetMelStreamLocked();
    diarizerChunkIndex_ = 0;
    numFramesProcessed_ = 0;
    finalized_ = false;
    {
        // The timeline's lock is taken inside this object's lock.
        std::lock_guard timelineGuard(timeline_->lock());
        timeline_->resetUnlocked(keepingSpeakers);
    }
    // Room for one full chunk with context plus one more core: with the defaults (6 + 1 + 7) × 8 +
    // 48 = 160 mel frames, 20480 floats.
    featureBuffer_.reserve(static_cast<std::size_t>(config_.chunkMelFrames() + config_.coreFrames()) *
                           static_cast<std::size_t>(config_.melFeatures));
}

SortformerDiarizer::ChunkRun SortformerDiarizer::makeStreamingChunkLocked(
    bool isFinal, const platform::CancellationToken& cancellation) {
    if (!models_) throw SortformerError::notInitialized();
    ChunkRun run;
    std::vector<float> finalized;
    std::int64_t finalizedFrames = 0;
    std::vector<float> tentative;
    const int s = config_.subsamplingFactor;
    const std::size_t dims = static_cast<std::size_t>(config_.preEncoderDims);
    try {
        // The loop ends when no further chunk can be cut from the buffered frames.
        while (const auto chunk = peekNextChunkLocked(isFinal)) {
            cancellation.throwIfCancelled();
            const auto output = models_->runMainModel(chunk->mel, chunk->melLength, state_.spkcache,
                                                      state_.spkcacheLength, state_.fifo, state_.fifoLength, config_);
            // Embeddings past the reported chunk length are cut off: with 512 dims and a
            // chunkLength of 14 at most 7168 floats are kept; a negative length keeps none.
            const std::size_t keep = std::min(output.chunkEmbeddings.size(),
                                              dims * static_cast<std::size_t>(std::max(output.chunkLength, 0)));
            // Context offsets in mel frames become model frames, the left rounding to nearest with
            // halves up and the right rounding up: with s = 8 a left offset of 8 gives 1 and of 3
            // gives 0, a right offset of 56 gives 7 and of 1 gives 1.
            const int lc = (chunk->leftOffset + s / 2) / s;
            const int rc = (chunk->rightOffset + s - 1) / s;
            const auto update = stateUpdater_.streamingUpdate(
                state_, std::span<const float>(output.chunkEmbeddings.data(), keep), output.predictions, lc, rc);
            // Only a chunk whose state update went through leaves the buffer: a failed one runs again.
            consumeChunkLocked(chunk->coreEnd);
            finalized.insert(finalized.end(), update.confirmed.begin(), update.confirmed.end());
            finalizedFrames += update.confirmedFrameCount();
            // Replaced each chunk, so only the last chunk's tentative frames remain.
            tentative = update.tentative;
            diarizerChunkIndex_ += 1;
        }
    } catch (...) {
        // Stored rather than thrown so the chunks that completed before the failure can still be
        // returned.
        run.error = std::current_exception();
    }
    // No result at all when nothing was confirmed, even if tentative frames exist.
    if (!finalized.empty()) {
        const std::int64_t tentativeFrames = static_cast<std::int64_t>(tentative.size()) / config_.numSpeakers;
        // The result starts at numFramesProcessed_, which callers advance only after this returns.
        run.result = DiarizerChunkResult(numFramesProcessed_, std::move(finalized), finalizedFrames,
                                         std::move(tentative), tentativeFrames);
    }
    return run;
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::processLocked(bool updateTimeline,
                                                                        const platform::CancellationToken& cancellation) {
    auto run = makeStreamingChunkLocked(false, cancellation);
    std::optional<DiarizerTimelineUpdate> update;
    if (run.result) {
        // The frame count advances even when the timeline is not updated.
        numFramesProcessed_ += run.result->finalizedFrameCount;
        if (updateTimeline) {
            std::lock_guard timelineGuard(timeline_->lock());
            update = timeline_->addChunkUnlocked(*run.result);
        }
    }
    // Thrown only after the completed chunks have reached the timeline.
    if (run.error) std::rethrow_exception(run.error);
    return update;
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(const platform::CancellationToken& cancellation) {
    std::lock_guard guard(lock_);
    return processLocked(true, cancellation);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate,
                                                                  const platform::CancellationToken& cancellation) {
    const auto normalized = normalizeSamples(samples, sourceSampleRate);
    std::lock_guard guard(lock_);
    // Once the mel input is exhausted the model is not run and the call returns nothing.
    if (melInputExhausted_) {
        appendSamplesLocked(normalized);  // dropped, with the warning
        return std::nullopt;
    }
    appendSamplesLocked(normalized);
    return processLocked(true, cancellation);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::finalizeSession(
    const platform::CancellationToken& cancellation) {
    std::lock_guard guard(lock_);
    if (!models_) throw SortformerError::notInitialized();
    if (finalized_) return std::nullopt;
    // Pads and emits the remaining mel frames first, so the final chunks have frames to cut.
    padAndEmitRemainingMelLocked();
    std::vector<float> collected;
    std::optional<std::vector<float>> lastTentative;
    std::exception_ptr error;
    // Repeats final runs until one yields no result or an error; each run may cover several
    // chunks.
    while (true) {
        auto run = makeStreamingChunkLocked(true, cancellation);
        if (run.result) {
            collected.insert(collected.end(), run.result->finalizedPredictions.begin(),
                             run.result->finalizedPredictions.end());
            numFramesProcessed_ += run.result->finalizedFrameCount;
            lastTentative = std::move(run.result->tentativePredictions);
        }
        if (run.error) {
            error = run.error;
            break;
        }
        if (!run.result) break;
    }
    if (error) {
        // What completed stays on the timeline; the chunk that failed is still buffered for a retry.
        if (!collected.empty()) timeline_->addPredictions(collected, lastTentative.value_or(std::vector<float>{}));
        std::rethrow_exception(error);
    }
    // If no chunk ran in this call, the tentative frames the timeline already holds are the ones
    // made final.
    const std::vector<float> tentative = lastTentative ? *lastTentative : timeline_->tentativePredictions();
    collected.insert(collected.end(), tentative.begin(), tentative.end());
    // Tentative frames become final here, so they count as processed, e.g. 12 values with 4
    // speakers add 3 frames.
    numFramesProcessed_ += static_cast<std::int64_t>(tentative.size()) / config_.numSpeakers;
    std::optional<DiarizerTimelineUpdate> update;
    // An empty tentative list makes every appended frame final.
    if (!collected.empty()) update = timeline_->addPredictions(collected, {});
    {
        std::lock_guard timelineGuard(timeline_->lock());
        timeline_->finalizeUnlocked();
    }
    finalized_ = true;
    return update;
}

void SortformerDiarizer::reset() {
    std::lock_guard guard(lock_);
    state_ = SortformerStreamingState(config_);
    // Speakers are dropped as well (keepingSpeakers false), while models_ stays in place.
    resetBuffersLocked(false);
    logger_.debug("Sortformer state reset");
}

void SortformerDiarizer::cleanup() {
    std::lock_guard guard(lock_);
    // Without a model, later processing throws notInitialized; the buffers and timeline are reset
    // as in reset().
    models_.reset();
    state_.cleanup();
    resetBuffersLocked(false);
    logger_.info("Sortformer resources cleaned up");
}

}  // namespace murmel
