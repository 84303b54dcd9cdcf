/*
 * Computes the diarization error rate by sampling reference and hypothesis segments on a shared
 * frame grid. compute checks the inputs, indexes labels by first appearance, rasterises each side
 * into frame × label flags and counts co-active frames per hypothesis and reference pair.
 * HungarianAssignment then maps speakers one-to-one on costs that turn the largest overlap into
 * the least cost. Frames inside the collar are dropped, and each scored frame adds its missed,
 * false-alarm and confused speaker counts, which are scaled by the frame step to seconds.
 */
#include "Murmel/Diarizer/DiarizationDER.hpp"

#include "Murmel/Diarizer/DiarizerError.hpp"
#include "Murmel/Diarizer/Offline/HungarianAssignment.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace murmel {
namespace {

using Labels = std::map<std::string, int>;

// Index by first appearance.
std::vector<std::string> labelsInOrder(const std::vector<DERSpeakerSegment>& segments, Labels& index) {
    std::vector<std::string> names;
    for (const auto& segment : segments) {
        // emplace inserts only on a label's first appearance, so each index equals its position in
        // names and repeats keep the first index.
        if (index.emplace(segment.speaker, static_cast<int>(names.size())).second) names.push_back(segment.speaker);
    }
    return names;
}

// F × L activity flags, a segment covering the frames from its start to its end rounded to the
// nearest frame (halves down).
std::vector<std::uint8_t> rasterise(const std::vector<DERSpeakerSegment>& segments, const Labels& labelIndex,
                                    std::int64_t labelCount, std::int64_t frameCount, double frameStep) {
    // Row-major: frame f, label l at f × labelCount + l.
    std::vector<std::uint8_t> flags(static_cast<std::size_t>(frameCount * labelCount), 0);
    for (const auto& segment : segments) {
        if (!(segment.start < segment.end)) continue;
        // ceil(x − 0.5) rounds to the nearest frame with halves down. With step 0.01, start 0.015
        // gives 1.0 → frame 1 and end 0.03 gives 2.5 → 3, so the segment covers frames 1 and 2
        // (the end is exclusive).
        const double first = std::ceil(segment.start / frameStep - 0.5);
        const double last = std::ceil(segment.end / frameStep - 0.5);
        const auto from = static_cast<std::int64_t>(std::max(first, 0.0));
        const auto to = static_cast<std::int64_t>(std::min(last, static_cast<double>(frameCount)));
        const int label = labelIndex.at(segment.speaker);
        for (std::int64_t frame = from; frame < to; ++frame) flags[static_cast<std::size_t>(frame * labelCount + label)] = 1;
    }
    return flags;
}

// Every frame scored except those within collar / 2 of a reference boundary.
std::vector<std::uint8_t> collarMask(const std::vector<DERSpeakerSegment>& ref, std::int64_t frameCount,
                                     double frameStep, double collar) {
    std::vector<std::uint8_t> scored(static_cast<std::size_t>(frameCount), 1);
    if (collar <= 0) return scored;
    const double half = collar * 0.5;
    for (const auto& segment : ref) {
        if (!(segment.start < segment.end)) continue;
        for (const double boundary : {segment.start, segment.end}) {
            // floor and ceil widen outward. With boundary 1.0, collar 0.05 and step 0.01, half is
            // 0.025, first is floor(97.5) = 97 and last is ceil(102.5) = 103, leaving frames 97 to
            // 102 unscored.
            const double first = std::max(std::floor((boundary - half) / frameStep), 0.0);
            const double last = std::min(std::ceil((boundary + half) / frameStep), static_cast<double>(frameCount));
            for (auto frame = static_cast<std::int64_t>(first); frame < static_cast<std::int64_t>(last); ++frame) {
                scored[static_cast<std::size_t>(frame)] = 0;
            }
        }
    }
    return scored;
}

void checkTimes(const std::vector<DERSpeakerSegment>& segments, const char* which) {
    for (const auto& segment : segments) {
        if (!std::isfinite(segment.start) || !std::isfinite(segment.end)) {
            throw DiarizerError::processingFailed(std::string("DER: a ") + which + " segment of \"" + segment.speaker +
                                        "\" has a time that is not finite");
        }
    }
}

}  // namespace

DERResult DiarizationDER::compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                                  double frameStep, double collar) {
    // !(frameStep > 0) rejects zero and negative steps.
    if (!std::isfinite(frameStep) || !(frameStep > 0)) throw DiarizerError::processingFailed("DER: the frame step must be above 0");
    if (!std::isfinite(collar) || collar < 0) throw DiarizerError::processingFailed("DER: the collar must be 0 or more");
    checkTimes(ref, "reference");
    checkTimes(hyp, "hypothesis");

    Labels refIndex, hypIndex;
    const auto refNames = labelsInOrder(ref, refIndex);
    const auto hypNames = labelsInOrder(hyp, hypIndex);
    const auto refCount = static_cast<std::int64_t>(refNames.size());
    const auto hypCount = static_cast<std::int64_t>(hypNames.size());

    // lastEnd starts at 0, so negative end times never shrink the grid.
    double lastEnd = 0;
    for (const auto* list : {&ref, &hyp}) {
        for (const auto& segment : *list) lastEnd = std::max(lastEnd, segment.end);
    }
    // One frame beyond the last end. Example: lastEnd 2.0 with step 0.01 gives 201 frames.
    const double frames = std::ceil(lastEnd / frameStep) + 1;
    const double cells = frames * static_cast<double>(std::max<std::int64_t>(refCount + hypCount, 1));
    // The size is checked before any flag vector is allocated.
    if (cells > static_cast<double>(maxFrameCells)) {
        throw DiarizerError::processingFailed("DER: the segments reach " + fixedDecimal(lastEnd, 6) + " s, too long to sample every " +
                                    fixedDecimal(frameStep, 6) + " s");
    }
    DERResult result;
    // With no labels on either side every figure stays 0 and the mapping stays empty.
    if (refCount == 0 && hypCount == 0) return result;
    const auto frameCount = static_cast<std::int64_t>(frames);

    const auto refFlags = rasterise(ref, refIndex, refCount, frameCount, frameStep);
    const auto hypFlags = rasterise(hyp, hypIndex, hypCount, frameCount, frameStep);

    // overlap[h × refCount + r] counts the frames where both labels are active.
    std::vector<double> overlap(static_cast<std::size_t>(hypCount * refCount), 0.0);
    for (std::int64_t frame = 0; frame < frameCount; ++frame) {
        for (std::int64_t h = 0; h < hypCount; ++h) {
            if (!hypFlags[frame * hypCount + h]) continue;
            for (std::int64_t r = 0; r < refCount; ++r) {
                if (refFlags[frame * refCount + r]) overlap[h * refCount + r] += 1;
            }
        }
    }

    // The matrix is square with side max(hypCount, refCount). Padding cells cost `largest`, the
    // same as a real pair with no overlap.
    const auto size = static_cast<int>(std::max(hypCount, refCount));
    const double largest = overlap.empty() ? 0 : *std::max_element(overlap.begin(), overlap.end());
    // Overlaps are whole frame counts, so the costs are exact integers.
    std::vector<std::int64_t> cost(static_cast<std::size_t>(size) * size, static_cast<std::int64_t>(largest));
    for (std::int64_t h = 0; h < hypCount; ++h) {
        for (std::int64_t r = 0; r < refCount; ++r) {
            // Minimising the total of largest − overlap maximises the total overlap.
            cost[h * size + r] = static_cast<std::int64_t>(largest - overlap[h * refCount + r]);
        }
    }
    const auto assignment = HungarianAssignment::solve(cost, size);
    std::vector<std::int64_t> mapped(static_cast<std::size_t>(hypCount), -1);
    for (std::int64_t h = 0; h < hypCount; ++h) {
        const int r = assignment[h];
        // A row assigned to a padding column, or to a reference with zero overlap, stays unmapped.
        if (r >= 0 && r < refCount && overlap[h * refCount + r] > 0) mapped[h] = r;
    }

    const auto scored = collarMask(ref, frameCount, frameStep, collar);
    double miss = 0, falseAlarm = 0, confusion = 0, totalRef = 0;
    for (std::int64_t frame = 0; frame < frameCount; ++frame) {
        if (!scored[frame]) continue;
        std::int64_t nRef = 0, nHyp = 0, correct = 0;
        // Per frame: missed speech is the reference speakers beyond the hypothesis count and false
        // alarm is the reverse. Confusion is the pairs that could match minus the correctly mapped
        // ones. Example: 2 active references and 1 active hypothesis mapped to one of them give
        // miss 1, false alarm 0 and confusion 1 − 1 = 0.
        for (std::int64_t r = 0; r < refCount; ++r) nRef += refFlags[frame * refCount + r];
        for (std::int64_t h = 0; h < hypCount; ++h) {
            if (!hypFlags[frame * hypCount + h]) continue;
            ++nHyp;
            if (mapped[h] >= 0 && refFlags[frame * refCount + mapped[h]]) ++correct;
        }
        miss += static_cast<double>(std::max<std::int64_t>(nRef - nHyp, 0));
        falseAlarm += static_cast<double>(std::max<std::int64_t>(nHyp - nRef, 0));
        confusion += static_cast<double>(std::min(nRef, nHyp) - correct);
        totalRef += static_cast<double>(nRef);
    }
    result.miss = miss * frameStep;
    result.falseAlarm = falseAlarm * frameStep;
    result.confusion = confusion * frameStep;
    result.totalRefSpeech = totalRef * frameStep;
    // Without reference speech the rate is 0, even when there are false alarms.
    result.der = result.totalRefSpeech > 0 ? (result.confusion + (result.falseAlarm + result.miss)) / result.totalRefSpeech : 0;
    for (std::int64_t h = 0; h < hypCount; ++h) {
        // Only mapped hypothesis labels appear in the mapping.
        if (mapped[h] >= 0) result.mapping[hypNames[h]] = refNames[mapped[h]];
    }
    return result;
}

}  // namespace murmel
