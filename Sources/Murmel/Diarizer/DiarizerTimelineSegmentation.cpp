// Turning blocks of per-frame predictions into speaker segments, slot by slot: thresholding with
// hysteresis, padding around each run of active frames, a minimum run length and merging of runs
// separated by short gaps. A finished segment is held back until no later frame can merge into it, so
// it is declared final exactly once.
#include "Murmel/Diarizer/DiarizerTimeline.hpp"

namespace murmel {

// operator[] inserts an empty entry for a new slot, which is then filled with a speaker under a
// random id, so the first segment filed in a slot creates its speaker.
std::shared_ptr<DiarizerSpeaker>& DiarizerTimeline::speakerForSlotUnlocked(std::int64_t slot) {
    auto& speaker = speakers_[slot];
    if (!speaker) speaker = std::make_shared<DiarizerSpeaker>(DiarizerID::random(), slot);
    return speaker;
}

void DiarizerTimeline::emit(std::int64_t slot, std::int64_t start, std::int64_t end, float sum, std::int64_t count,
                            bool isFinalized, std::vector<DiarizerSegment>& finalizedOut,
                            std::vector<DiarizerSegment>& tentativeOut) {
    // The activity is the mean of the evaluated predictions over the active frames; a count below
    // 1 gives 0 instead of dividing by zero. Example: a sum of 2.1 over 3 frames gives 0.7.
    const float activity = count < 1 ? 0.0f : sum / static_cast<float>(count);
    DiarizerSegment segment(slot, start, end, isFinalized, config_.frameDurationSeconds, activity);
    if (config_.storeSegments) {
        auto& speaker = speakerForSlotUnlocked(slot);
        if (isFinalized) {
            speaker->appendFinalized(segment);
        } else {
            speaker->appendTentative(segment);
        }
    }
    (isFinalized ? finalizedOut : tentativeOut).push_back(std::move(segment));
}

// Each slot's scratch is copied, advanced frame by frame and stored back only for a finalized
// block, so a tentative block leaves the state where the last finalized block left it.
void DiarizerTimeline::updateSegments(std::span<const float> predictions, bool isFinalized,
                                      bool addTrailingTentative, std::vector<DiarizerSegment>& finalizedOut,
                                      std::vector<DiarizerSegment>& tentativeOut) {
    // An empty block still goes through the end-of-block steps when trailing segments are asked
    // for.
    if (predictions.empty() && !addTrailingTentative) return;
    const std::int64_t speakers = config_.numSpeakers;
    // numSpeakers is at least 1 once validated, so the division is defined; a partial trailing
    // frame is ignored.
    const std::int64_t n = static_cast<std::int64_t>(predictions.size()) / speakers;
    // Frame numbers are absolute, starting at the finalized cursor, which this method does not
    // move.
    const std::int64_t base = finalizedCursorFrame_;
    const std::int64_t blockEnd = base + n;
    const std::int64_t onsetPad = config_.onsetPadFrames;
    const std::int64_t offsetPad = config_.offsetPadFrames;
    const std::int64_t padSum = onsetPad + offsetPad;
    // With onset padding 2, offset padding 3 and minFramesOn 4, minSpan is 9, so a run whose
    // padded start is frame 10 is kept only if its padded end is 19 or later.
    const std::int64_t minSpan = padSum + config_.minFramesOn;
    const std::int64_t minOff = config_.minFramesOff;
    // Example: blockEnd 100, minOff 5 and padding 2 + 3 give a limit of 90; a held segment ending
    // at 89 is emitted as final, one ending at 90 stays held.
    const std::int64_t finalizeLimit = blockEnd - minOff - padSum;
    // Closes a run that is still open as if it stopped at the block end, with the offset padding
    // added.
    const std::int64_t trailEnd = blockEnd + offsetPad;
    const float onset = config_.onsetThreshold;
    const float offset = config_.offsetThreshold;
    const DiarizerActivityType type = config_.activityType;

    for (std::int64_t slot = 0; slot < speakers; ++slot) {
        // A copy; only the finalized branch below writes it back.
        SegmentScratch scratch = scratches_[static_cast<std::size_t>(slot)];
        const auto emitHeld = [&] {
            emit(slot, scratch.startFrame, scratch.endFrame, scratch.activitySum, scratch.activeFrameCount,
                 isFinalized, finalizedOut, tentativeOut);
        };
        for (std::int64_t i = 0; i < n; ++i) {
            const std::int64_t f = base + i;
            const float p = predictions[static_cast<std::size_t>(i * speakers + slot)];
            if (!scratch.speaking) {
                if (!(p > onset)) continue;  // NaN never starts a run
                // With onset padding the start can fall before the cursor, or below 0 near the
                // first frame.
                scratch.unmergedStartFrame = f - onsetPad;
                scratch.unmergedActivitySum = evaluate(type, p);
                scratch.unmergedActiveFrameCount = 1;
                if (scratch.hasSegment) {
                    // A gap longer than minOff finishes the held segment; otherwise the new run
                    // extends it. Example: held end 20 and minOff 3 emit for a new start of 24 and
                    // merge for 23.
                    if (scratch.endFrame + minOff < scratch.unmergedStartFrame) {
                        emitHeld();
                        scratch.activitySum = 0.0f;
                        scratch.activeFrameCount = 0;
                        scratch.hasSegment = false;
                        scratch.startFrame = scratch.unmergedStartFrame;
                    } else {
                        scratch.hasSegment = false;  // merges into the held segment
                    }
                } else {
                    scratch.startFrame = scratch.unmergedStartFrame;
                }
                scratch.speaking = true;
            } else if (p >= offset) {
                scratch.unmergedActivitySum += evaluate(type, p);
                scratch.unmergedActiveFrameCount += 1;
            } else {  // below the offset threshold, or NaN: the run ends before f
                // The first inactive frame plus the offset padding.
                const std::int64_t end = f + offsetPad;
                scratch.speaking = false;
                // The length test uses the run's own padded start, not the merged start, so a
                // short run is not kept just because it touches a held segment.
                if (end < scratch.unmergedStartFrame + minSpan) {
                    // Too short: dropped; a segment it had merged into is held again unchanged.
                    scratch.hasSegment = scratch.startFrame + minSpan <= scratch.endFrame;
                } else {
                    // Only kept runs add to the sums, so the segment's activity covers only the
                    // runs that were kept.
                    scratch.activeFrameCount += scratch.unmergedActiveFrameCount;
                    scratch.activitySum += scratch.unmergedActivitySum;
                    scratch.endFrame = end;
                    scratch.hasSegment = true;
                }
            }
        }
        // A finalized block emits a held segment once no later frame can merge into it; open runs
        // and recent segments stay in the stored scratch for the next block.
        if (isFinalized) {
            if (!scratch.speaking && scratch.hasSegment && scratch.endFrame < finalizeLimit) {
                emitHeld();
                scratch.hasSegment = false;
                scratch.activitySum = 0.0f;
                scratch.activeFrameCount = 0;
            }
            scratches_[static_cast<std::size_t>(slot)] = scratch;
            continue;
        }
        // The tentative scratch is discarded, so the same held segment is reported again as
        // tentative by each tentative block until a finalized block emits it.
        if (!scratch.speaking && scratch.hasSegment) {
            emitHeld();
        } else if (scratch.speaking && addTrailingTentative) {
            // A merged span that would still be shorter than minSpan even when closed at trailEnd
            // yields nothing.
            if (trailEnd < scratch.startFrame + minSpan) continue;
            // If the open run alone is long enough, it is reported joined to the held part up to
            // trailEnd with both sums. Otherwise only the held part up to endFrame is reported.
            // Example: minSpan 6, a run starting at 97 and trailEnd 102 fall short, so the held
            // part is reported.
            if (scratch.unmergedStartFrame + minSpan <= trailEnd) {
                emit(slot, scratch.startFrame, trailEnd, scratch.activitySum + scratch.unmergedActivitySum,
                     scratch.activeFrameCount + scratch.unmergedActiveFrameCount, false, finalizedOut, tentativeOut);
            } else {
                emit(slot, scratch.startFrame, scratch.endFrame, scratch.activitySum, scratch.activeFrameCount, false,
                     finalizedOut, tentativeOut);
            }
        }
    }
}

}  // namespace murmel
