/*
 * Drives an LS-EEND model over a stream. addAudio queues samples in the feature provider; flush
 * takes every ready chunk, runs it through the model and hands the concatenated probabilities to
 * the timeline in one call. The stream's bookkeeping (frames fed, samples received, whether
 * silence was drained, whether the session was finalized) lives in the diarizer and is cleared by
 * restartStream. The model memory lives in the provider, and the frames and speakers live in the
 * timeline. A whole-recording run calls startComplete, addAudio and runComplete in that order.
 * Failed chunks are unemitted, and enrolment takes provider and timeline snapshots, so an error
 * leaves the stream where it was.
 */
#include "Murmel/Diarizer/LSEEND/LSEENDDiarizer.hpp"

#include "Murmel/Diarizer/LSEEND/LSEENDError.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace murmel {

namespace {

// Writes the model's frame duration and speaker count over the caller's configuration, so that the
// timeline's frame grid and slot count match what the model produces.
DiarizerTimelineConfig withModel(DiarizerTimelineConfig config, const LSEENDMetadata& metadata) {
    config.frameDurationSeconds = metadata.frameDurationSeconds;
    config.numSpeakers = metadata.maxSpeakers;
    return config;
}

}  // namespace

// With no model, session_ and model_ stay null, so every method that needs them throws
// notInitialized until initialize() installs one.
LSEENDDiarizer::LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(timelineConfig.value_or(DiarizerTimelineConfig::defaultConfig(1, 0.1f))) {
    timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
}

LSEENDDiarizer::LSEENDDiarizer(std::shared_ptr<LSEENDModel> model, std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(timelineConfig.value_or(DiarizerTimelineConfig::defaultConfig(
          model->metadata().maxSpeakers, model->metadata().frameDurationSeconds))) {
    // Passing true skips restartStream, because the counters still hold their initial values.
    install(std::move(model), true);
}

std::unique_ptr<LSEENDDiarizer> LSEENDDiarizer::load(ModelNames::LSEEND::Variant variant,
                                                     ModelNames::LSEEND::StepSize stepSize,
                                                     std::optional<DiarizerTimelineConfig> timelineConfig) {
    auto model = LSEENDModel::loadFromHuggingFace(variant, stepSize, std::nullopt, platform::MLComputeUnits::cpuOnly);
    return std::make_unique<LSEENDDiarizer>(std::move(model), std::move(timelineConfig));
}

// The provider and the timeline, the parts that can throw, are built before any field is assigned,
// so a failure leaves the old model, provider and timeline in place.
void LSEENDDiarizer::install(std::shared_ptr<LSEENDModel> model, bool fromInitializer) {
    const auto& md = model->metadata();
    auto provider = std::make_unique<LSEENDFeatureProvider>(md);
    const auto config = withModel(timelineConfig_, md);
    auto timeline = std::make_shared<DiarizerTimeline>(config);
    session_ = std::move(provider);
    model_ = std::move(model);
    timelineConfig_ = config;
    timeline_ = std::move(timeline);
    if (!fromInitializer) restartStream();
    // An enrolment snapshot holds the previous provider's memory, so it is dropped along with that
    // provider.
    enrolled_.reset();
}

void LSEENDDiarizer::initialize(std::shared_ptr<LSEENDModel> model) { install(std::move(model), false); }

void LSEENDDiarizer::initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                std::optional<std::filesystem::path> cacheDirectory,
                                platform::MLComputeUnits computeUnits, ProgressHandler progressHandler) {
    initialize(LSEENDModel::loadFromHuggingFace(variant, stepSize, std::move(cacheDirectory), computeUnits,
                                                std::move(progressHandler)));
}

// Reads the timeline rather than framesFedToModel_, so the count covers the frames that reached
// the timeline.
std::int64_t LSEENDDiarizer::numFramesProcessed() const { return timeline_->numFinalizedFrames(); }

std::optional<int> LSEENDDiarizer::targetSampleRate() const {
    if (!model_) return std::nullopt;
    return model_->metadata().sampleRate;
}

std::optional<double> LSEENDDiarizer::modelFrameHz() const {
    if (!model_) return std::nullopt;
    // Frames per second from the frame duration: 0.1 s frames give 10 Hz.
    return 1.0 / static_cast<double>(model_->metadata().frameDurationSeconds);
}

std::optional<int> LSEENDDiarizer::numSpeakers() const {
    if (!model_) return std::nullopt;
    return model_->metadata().maxSpeakers;
}

std::vector<float> LSEENDDiarizer::memory() const { return session_ ? session_->stateValues() : std::vector<float>{}; }

// Clears only the stream's counters and the provider's memory. The timeline, the model and any
// enrolment snapshot are left to the callers.
void LSEENDDiarizer::restartStream() {
    if (session_) session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    samplesReceived_ = 0;
    drained_ = false;
    warnedDroppedAudio_ = false;
}

void LSEENDDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    if (samples.empty()) return;
    if (!session_) throw LSEENDError::notInitialized();
    // warnedDroppedAudio_ is cleared only by restartStream, so the warning appears once per
    // stream.
    if (finalized_) {
        if (!warnedDroppedAudio_) {
            logger_.warning("Audio added after finalizeSession is ignored; call reset() to start a new session");
            warnedDroppedAudio_ = true;
        }
        return;
    }
    session_->enqueueAudio(samples, sourceSampleRate, true);
    samplesReceived_ += static_cast<std::int64_t>(samples.size());
    drained_ = false;  // the silence of an unfinished finalization is now part of the stream
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::flush(bool recordFrames, const ProgressCallback& progressCallback,
                                                            const platform::CancellationToken& cancellation) {
    if (!session_ || !model_) throw LSEENDError::notInitialized();
    const auto& md = model_->metadata();
    // Samples consumed by one model chunk: for example, hopLength 160, subsampling 10 and
    // chunkSize 10 give 16000 samples.
    const std::int64_t samplesPerChunk = static_cast<std::int64_t>(md.hopLength) * md.subsampling * md.chunkSize;
    const std::int64_t ready = session_->readyChunks();
    // The total is fixed from the chunks ready at the start and serves only as the progress
    // denominator.
    const std::int64_t total = ready * samplesPerChunk;
    std::vector<float> probabilities;
    probabilities.reserve(static_cast<std::size_t>(ready * md.maxSpeakers * md.chunkSize));
    std::exception_ptr error;
    try {
        std::int64_t chunks = 0;
        while (true) {
            cancellation.throwIfCancelled();
            LSEENDInput* input = session_->emitNextChunk();
            if (!input) break;
            const std::int64_t fed = framesFedToModel_;
            // Only recorded runs advance framesFedToModel_ and set warm-up frames; enrolment runs
            // leave the counter untouched.
            if (recordFrames) {
                // The warm-up for this chunk is whatever part of convDelay is still unfed, clamped
                // to one chunk: with convDelay 25 and chunkSize 10, successive chunks get 10, 10,
                // 5 and then 0.
                input->setWarmupFrames(static_cast<int>(
                    std::max<std::int64_t>(0, std::min<std::int64_t>(md.chunkSize, md.convDelay - fed))));
                framesFedToModel_ += md.chunkSize;
            }
            std::vector<float> chunk;
            try {
                chunk = model_->predict(*input);
            } catch (...) {
                // The memory is as before the call: the chunk runs again next time.
                session_->unemitLastChunk();
                // Restoring the counter gives the rerun of this chunk the same warm-up count.
                framesFedToModel_ = fed;
                throw;
            }
            // Chunks are appended in the order they were emitted, so the timeline receives the
            // frames in stream order.
            probabilities.insert(probabilities.end(), chunk.begin(), chunk.end());
            chunks += 1;
            // For example, after 3 of 5 ready chunks of 16000 samples the callback receives
            // (48000, 80000, 3).
            if (progressCallback) progressCallback(chunks * samplesPerChunk, total, chunks);
        }
    } catch (...) {
        // The error is held back so that the chunks that completed still reach the timeline before
        // it is rethrown.
        error = std::current_exception();
    }
    // What completed reaches the timeline even when a later chunk failed, so it stays aligned.
    std::optional<DiarizerTimelineUpdate> update;
    // When no chunk ran there is no update, and the result is nullopt.
    if (!probabilities.empty()) update = timeline_->addPredictions(probabilities, {});
    if (error) std::rethrow_exception(error);
    return update;
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(const platform::CancellationToken& cancellation) {
    // After finalization nothing runs, but an unloaded diarizer still throws.
    if (finalized_) {
        if (!session_ || !model_) throw LSEENDError::notInitialized();
        return std::nullopt;
    }
    return flush(true, {}, cancellation);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate,
                                                              const platform::CancellationToken& cancellation) {
    addAudio(samples, sourceSampleRate);
    return process(cancellation);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::finalizeSession(const platform::CancellationToken& cancellation) {
    // Checked before the model check, so a second call returns nullopt even after cleanup().
    if (finalized_) return std::nullopt;
    if (!session_ || !model_) throw LSEENDError::notInitialized();
    std::optional<DiarizerTimelineUpdate> update;
    if (samplesReceived_ > 0) {
        // Drained once: a retry after a failed chunk must not add a second run of silence.
        if (!drained_) {
            session_->drainRightContextWithSilence(true);
            drained_ = true;
        }
        update = flush(true, {}, cancellation);
    }
    // Reached only when the flush succeeded; after an error finalized_ stays false, so a later
    // call retries without draining again.
    timeline_->finalize();
    finalized_ = true;
    return update;
}

void LSEENDDiarizer::startComplete(std::optional<bool> keepingEnrolledSpeakers) {
    if (!session_ || !model_) throw LSEENDError::notInitialized();
    // By default enrolled speakers are kept only while the timeline has no segments.
    const bool keep = keepingEnrolledSpeakers.value_or(!timeline_->hasSegments());
    restartStream();
    if (keep && enrolled_) {
        // The enrolled names stay, so the memory that holds their voices stays with them.
        session_->rollback(enrolled_->clone(), false);
    }
    // When the names go, their memory snapshot goes too, so a later run cannot restore a voice
    // whose name is gone.
    if (!keep) enrolled_.reset();
    // reset(keep) keeps or drops the timeline's speakers to match the memory restored above.
    timeline_->reset(keep);
}

void LSEENDDiarizer::runComplete(bool finalizeOnCompletion, const ProgressCallback& progressCallback,
                                 const platform::CancellationToken& cancellation) {
    // Silence is added only when the session is being finalized and audio was queued; without
    // finalization the right context stays pending.
    if (finalizeOnCompletion && samplesReceived_ > 0) {
        session_->drainRightContextWithSilence(true);
        drained_ = true;
    }
    // The update is not needed here: the caller reads the results from the shared timeline.
    flush(true, progressCallback, cancellation);
    // If the flush threw, this is skipped and the session stays open.
    if (finalizeOnCompletion) {
        timeline_->finalize();
        finalized_ = true;
    }
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  ProgressCallback progressCallback,
                                                                  const platform::CancellationToken& cancellation) {
    // The order matters: the stream and memory are reset, or restored from the enrolment, before
    // the recording's audio is queued.
    startComplete(keepingEnrolledSpeakers);
    addAudio(samples, sourceSampleRate);
    runComplete(finalizeOnCompletion, progressCallback, cancellation);
    return timeline_;
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(const std::filesystem::path& audioFile,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  ProgressCallback progressCallback,
                                                                  const platform::CancellationToken& cancellation) {
    if (!session_ || !model_) throw LSEENDError::notInitialized();
    // Decoded before anything is reset, so a file that cannot be read leaves the session as it was.
    const AudioConverter converter(static_cast<double>(model_->metadata().sampleRate), false);
    const auto samples = converter.resampleAudioFile(audioFile);
    startComplete(keepingEnrolledSpeakers);
    addAudio(samples, std::nullopt);
    runComplete(finalizeOnCompletion, progressCallback, cancellation);
    return timeline_;
}

void LSEENDDiarizer::reset() {
    restartStream();
    enrolled_.reset();
    // false drops the timeline's speakers along with its frames.
    timeline_->reset(false);
}

void LSEENDDiarizer::cleanup() {
    restartStream();
    enrolled_.reset();
    // The timeline object stays; isAvailable() turns false and the stream methods throw
    // notInitialized.
    model_.reset();
    session_.reset();
}

std::shared_ptr<DiarizerSpeaker> LSEENDDiarizer::enrollSpeaker(std::span<const float> audio,
                                                               std::optional<double> sourceSampleRate,
                                                               std::optional<std::string> name,
                                                               bool overwritingAssignedSpeakerName,
                                                               const platform::CancellationToken& cancellation) {
    if (!session_ || !model_) throw LSEENDError::notInitialized();
    // Everything the enrolment can change is captured before any of it changes, so the rollback
    // below restores the exact prior state.
    auto providerSnapshot = session_->takeSnapshot();
    const auto timelineSnapshot = timeline_->takeSnapshot();
    const auto fed = framesFedToModel_;
    const auto received = samplesReceived_;
    const bool drained = drained_;
    const auto rollback = [&] {
        session_->rollback(std::move(providerSnapshot), false);
        timeline_->rollback(timelineSnapshot, false);
        framesFedToModel_ = fed;
        samplesReceived_ = received;
        drained_ = drained;
    };
    if (timeline_->hasSegments()) {
        logger_.warning("Enrolling speaker mid session. The timeline will be reset if successful.");
    }
    try {
        // What the caller queued goes through the model first (a stream without audio has nothing to push).
        if (samplesReceived_ > 0 && !drained_) session_->drainRightContextWithSilence(true);
        // Pending audio is finished first, so that the timeline's finalized frame count marks
        // where the enrolment audio begins.
        if (samplesReceived_ > 0) flush(true, {}, cancellation);

        // With a name, only slots whose speaker already has a name are excluded; without a name,
        // every slot that already has a speaker is excluded.
        std::set<std::int64_t> excluded;
        for (const auto& [slot, speaker] : timeline_->speakers()) {
            if (!name || speaker->name()) excluded.insert(slot);
        }
        // Only the frames of the enrolment audio count: a segment of the earlier audio that closes during
        // this run must not name its speaker after the enrolled voice.
        const std::int64_t start = timeline_->numFinalizedFrames();
        // Counts a segment's frames at or after start: with start 100, a segment from 90 to 130
        // counts 30 frames, and one from 50 to 80 counts 0.
        const auto enrolled = [start](const DiarizerSegment& segment) {
            return std::max<std::int64_t>(0, segment.endFrame - std::max(segment.startFrame, start));
        };
        // The enrolment audio is drained with silence at once, so all of its frames come out of
        // this single flush.
        session_->enqueueAudio(audio, sourceSampleRate, false);
        session_->drainRightContextWithSilence(true);
        const auto update = flush(false, {}, cancellation);
        // Enrolment needs at least one finalized segment inside the enrolment audio; otherwise
        // nothing is assigned and the state is restored.
        if (!update || std::none_of(update->finalizedSegments.begin(), update->finalizedSegments.end(),
                                    [&](const DiarizerSegment& s) { return enrolled(s) > 0; })) {
            rollback();
            return nullptr;
        }
        // Per slot, the activity of each segment times its enrolment frames, summed over finalized
        // and tentative segments: activity 0.8 over 30 frames adds 24.
        std::map<std::int64_t, float> weight;
        for (const auto* list : {&update->finalizedSegments, &update->tentativeSegments}) {
            for (const auto& segment : *list) {
                if (enrolled(segment) > 0) {
                    weight[segment.speakerIndex] += segment.activity * static_cast<float>(enrolled(segment));
                }
            }
        }
        std::optional<std::int64_t> chosen;
        // Slots are visited in ascending order. A non-excluded slot beats an excluded one, and
        // otherwise only a strictly larger weight replaces the choice, so ties go to the lower
        // slot. Example: slot 0 excluded with 50 and slot 2 free with 10 gives slot 2.
        for (const auto& [slot, w] : weight) {
            if (!chosen) {
                chosen = slot;
                continue;
            }
            const bool free = !excluded.contains(slot);
            const bool chosenFree = !excluded.contains(*chosen);
            if ((free && !chosenFree) || (free == chosenFree && w > weight[*chosen])) chosen = slot;
        }
        // With a name, an excluded winner is rejected unless overwriting is allowed. Without a
        // name, an excluded slot can still win.
        if (!chosen || (name && !overwritingAssignedSpeakerName && excluded.contains(*chosen))) {
            rollback();
            return nullptr;
        }
        auto speaker = timeline_->upsertSpeaker(name, *chosen);
        if (!speaker) {
            rollback();
            return nullptr;
        }
        // The timeline keeps its speakers but loses every frame, and the counters restart, because
        // the enrolment audio is not part of the caller's stream.
        timeline_->reset(true);
        framesFedToModel_ = 0;
        samplesReceived_ = 0;
        drained_ = false;
        // Taken after the enrolment audio has gone through the model, so the snapshot holds the
        // memory that carries the new voice for later whole-recording runs.
        enrolled_ = session_->takeSnapshot();
        return speaker;
    } catch (...) {
        // A failed enrolment leaves no trace: neither its audio in the memory nor frames on the timeline.
        rollback();
        throw;
    }
}

}  // namespace murmel
