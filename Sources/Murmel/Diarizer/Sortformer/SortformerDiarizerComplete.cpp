// Whole recordings and speaker enrolment of the Sortformer diarizer.
#include "Murmel/Diarizer/Sortformer/SortformerDiarizer.hpp"

#include "Murmel/Diarizer/Sortformer/SortformerError.hpp"
#include "Murmel/Diarizer/Sortformer/SortformerFeatureLoader.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"

#include <cstdio>
#include <iostream>
#include <map>
#include <set>

namespace murmel {

// Normalises the input outside the lock, then holds the lock for the whole run. Every chunk from
// the whole-recording feature loader goes through the main model, and its embeddings and
// predictions feed the streaming state updater, so the speaker cache and FIFO change chunk by
// chunk. Confirmed probabilities build up across chunks. Each update replaces the tentative ones,
// so only the last chunk's tentative values reach the single timeline rebuild at the end.
std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(std::span<const float> samples,
                                                                      std::optional<double> sourceSampleRate,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      ProgressCallback progressCallback,
                                                                      const platform::CancellationToken& cancellation) {
    const auto audio = normalizeSamples(samples, sourceSampleRate);
    std::lock_guard guard(lock_);
    if (!models_) throw SortformerError::notInitialized();
    // When the caller does not choose, enrolled speakers are kept only while no real samples have
    // been received and no chunk has run. That is the state enrolment leaves behind through its
    // finish step, so a fresh diarizer that has only enrolled speakers keeps them by default.
    const bool keep = keepingEnrolledSpeakers.value_or(realSamplesReceived_ == 0 && diarizerChunkIndex_ == 0);
    // Replacing the streaming state drops the speaker cache and FIFO. The buffers are then reset
    // with the same keep choice, so state and buffers agree.
    if (!keep) state_ = SortformerStreamingState(config_);
    resetBuffersLocked(keep);

    SortformerFeatureLoader loader(config_, audio);
    const int s = config_.subsamplingFactor;
    const std::size_t dims = static_cast<std::size_t>(config_.preEncoderDims);
    const auto total = static_cast<std::int64_t>(audio.size());
    std::vector<float> confirmed;
    std::vector<float> tentative;
    std::int64_t chunksRun = 0;
    while (auto chunk = loader.next()) {
        cancellation.throwIfCancelled();
        const auto output = models_->runMainModel(chunk->chunkFeatures, chunk->chunkLength, state_.spkcache,
                                                  state_.spkcacheLength, state_.fifo, state_.fifoLength, config_);
        // The model may return more embedding values than valid frames. Only dims × reported
        // chunkLength values are passed on, capped at the array size, and a negative length passes
        // none. Example: dims 512, chunkLength 13 gives 6656 values.
        const std::size_t keepValues =
            std::min(output.chunkEmbeddings.size(), dims * static_cast<std::size_t>(std::max(output.chunkLength, 0)));
        // The context offsets are in mel frames and become model frames here. The left offset is
        // rounded to nearest and the right offset rounded up. Example with s = 8: left 76 gives
        // (76 + 4) / 8 = 10, and right 57 gives (57 + 7) / 8 = 8.
        const int lc = (chunk->leftOffset + s / 2) / s;
        const int rc = (chunk->rightOffset + s - 1) / s;
        const auto update = stateUpdater_.streamingUpdate(
            state_, std::span<const float>(output.chunkEmbeddings.data(), keepValues), output.predictions, lc, rc);
        confirmed.insert(confirmed.end(), update.confirmed.begin(), update.confirmed.end());
        tentative = update.tentative;
        diarizerChunkIndex_ += 1;
        chunksRun += 1;
        if (progressCallback) {
            // This estimates the samples covered as chunks run × core mel frames × samples per mel
            // frame. It is clamped to the total because the last core can be shorter than a full
            // one.
            const std::int64_t covered = diarizerChunkIndex_ * config_.coreFrames() * config_.melStride;
            progressCallback(std::min(total, covered), total, chunksRun);
        }
    }
    // There is one probability per speaker per frame, so the frame count is the value count
    // divided by numSpeakers. Example: 4 speakers and 400 values give 100 frames.
    numFramesProcessed_ = static_cast<std::int64_t>(confirmed.size() + tentative.size()) / config_.numSpeakers;
    if (config_.debugMode) {
        std::cout << "[DEBUG] Phase 2 complete: diarizerChunks=" << diarizerChunkIndex_
                  << ", totalProbs=" << confirmed.size() + tentative.size() << ", totalFrames=" << numFramesProcessed_
                  << std::endl;
    }
    timeline_->rebuild(confirmed, tentative, keep, finalizeOnCompletion);
    return timeline_;
}

// Resamples the file to the configured rate first. The sample overload is then told nothing about
// a source rate, because the audio is already at the target rate.
std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(const std::filesystem::path& audioFile,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      ProgressCallback progressCallback,
                                                                      const platform::CancellationToken& cancellation) {
    const AudioConverter converter(static_cast<double>(config_.sampleRate), false);
    const auto audio = converter.resampleAudioFile(audioFile);
    return processComplete(audio, std::nullopt, keepingEnrolledSpeakers, finalizeOnCompletion,
                           std::move(progressCallback), cancellation);
}

// Runs the whole clip through the streaming path on a fresh mel stream and counts, per speaker
// slot, how many frames the resulting segments cover. The name is given to the slot with the most
// frames. It returns null for empty audio, for audio too short for one chunk, when no speech is
// found, and for a slot that already has a name when overwriting is not allowed. Every failure and
// exception restores the cache/FIFO snapshot and resets the timeline to the previously kept
// speakers.
std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollSpeaker(std::span<const float> audio,
                                                                   std::optional<double> sourceSampleRate,
                                                                   std::optional<std::string> name,
                                                                   bool overwritingAssignedSpeakerName,
                                                                   const platform::CancellationToken& cancellation) {
    const std::string who = name ? "named '" + *name + "'" : "(no name)";
    if (audio.empty()) {
        logger_.warning("Failed to enroll speaker " + who + " because no speech detected");
        return nullptr;
    }
    const auto samples = normalizeSamples(audio, sourceSampleRate);
    std::lock_guard guard(lock_);
    if (!models_) throw SortformerError::notInitialized();

    if (timeline_->hasSegments()) {
        logger_.warning("Trying to enroll a speaker while timeline has segments; timeline will be reset");
    }
    // After a reset that keeps speakers, the surviving slots are recorded. Later resets can then
    // drop any slot that only this clip's audio created.
    std::set<std::int64_t> kept;
    {
        std::lock_guard timelineGuard(timeline_->lock());
        timeline_->resetUnlocked(true);
    }
    for (const auto& [slot, speaker] : timeline_->speakers()) kept.insert(slot);
    const auto keepKept = [&kept](const DiarizerSpeaker& speaker) { return kept.contains(speaker.index()); };
    // A failed enrolment must not leave its audio in the speaker cache and FIFO.
    const SortformerStreamingState before = state_;

    // Restarting the mel stream leaves only its left padding in the buffer. The whole clip is
    // appended after that padding, and the flush emits every frame at once and marks the input
    // exhausted.
    resetMelStreamLocked();
    diarizerChunkIndex_ = 0;
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    realSamplesReceived_ = static_cast<std::int64_t>(samples.size());
    padAndEmitRemainingMelLocked();

    // Leaves the mel stream empty and the counters at zero, so later streaming starts from a clean
    // front end. It is called on every exit path.
    const auto finish = [this] {
        resetMelStreamLocked();
        diarizerChunkIndex_ = 0;
        numFramesProcessed_ = 0;
    };
    std::shared_ptr<DiarizerSpeaker> result;
    try {
        std::map<std::int64_t, std::int64_t> frames;
        std::optional<DiarizerTimelineUpdate> last;
        while (true) {
            auto run = makeStreamingChunkLocked(false, cancellation);
            // A chunk error is rethrown here so the catch below can roll back state and timeline.
            if (run.error) std::rethrow_exception(run.error);
            if (!run.result) break;
            numFramesProcessed_ += run.result->finalizedFrameCount;
            {
                std::lock_guard timelineGuard(timeline_->lock());
                last = timeline_->addChunkUnlocked(*run.result);
            }
            // Finalised segment lengths are summed per slot across every chunk.
            for (const auto& segment : last->finalizedSegments) frames[segment.speakerIndex] += segment.length();
        }
        // No chunk was produced, so the clip is shorter than one chunk. The minimum reported is
        // frame duration × (chunkLen + right context). Example: 0.08 s × (6 + 7) gives "1.04".
        if (!last) {
            const std::string seconds = fixedDecimal(
                config_.frameDurationSeconds() * static_cast<float>(config_.chunkLen + config_.chunkRightContext), 2);
            logger_.warning("Failed to enroll speaker " + who + ": not enough audio was provided. " +
                            "Please provide at least " + seconds + " seconds of speech.");
            state_ = before;
            timeline_->reset(keepKept);
            finish();
            return nullptr;
        }
        // Tentative segments are counted only from the last update, and only once.
        for (const auto& segment : last->tentativeSegments) frames[segment.speakerIndex] += segment.length();
        std::optional<std::int64_t> best;
        std::int64_t bestFrames = 0;
        // The map is ordered by slot, and only a strictly larger count replaces the leader, so
        // ties go to the lowest slot. Example: {0: 30, 2: 30} picks slot 0.
        for (const auto& [slot, count] : frames) {
            if (!best || count > bestFrames) {
                best = slot;
                bestFrames = count;
            }
        }
        // Reaching this point with bestFrames below 1 means every segment had zero length.
        if (!best || bestFrames < 1) {
            logger_.warning("Failed to enroll speaker " + who + " because no speech detected");
        } else {
            const auto speakers = timeline_->speakers();
            const auto existing = speakers.find(*best);
            const auto oldName = existing != speakers.end() ? existing->second->name() : std::nullopt;
            if (oldName && !overwritingAssignedSpeakerName) {
                logger_.warning("Failed to enroll speaker " + who + ": diarizer matched existing speaker '" +
                                *oldName + "' " + "at index " + std::to_string(*best) +
                                " and overwritingAssignedSpeakerName=false");
                state_ = before;
                timeline_->reset(keepKept);
                finish();
                return nullptr;
            }
            if (oldName) {
                logger_.warning("Newly-enrolled speaker " + who + " will overwrite the old one named " + *oldName +
                                " at index " + std::to_string(*best));
            }
            // The new speaker's slot joins the kept set so the reset below keeps it.
            result = timeline_->upsertSpeaker(name, *best);
            if (result) kept.insert(*best);
        }
        // Without a speaker, the cache and FIFO roll back to the snapshot. With one, the clip's
        // audio stays in them, and that is what ties the voice to the slot in later audio.
        if (!result) state_ = before;
        timeline_->reset(keepKept);
        const std::string seconds =
            fixedDecimal(static_cast<double>(samples.size()) / static_cast<double>(config_.sampleRate), 1);
        logger_.info("Enrolled speaker " + who + " with " + std::to_string(samples.size()) + " samples " + "(" +
                     seconds + "s), " + "spkcache=" + std::to_string(state_.spkcacheLength) +
                     ", fifo=" + std::to_string(state_.fifoLength));
    } catch (...) {
        state_ = before;
        timeline_->reset(keepKept);
        finish();
        throw;
    }
    finish();
    return result;
}

}  // namespace murmel
