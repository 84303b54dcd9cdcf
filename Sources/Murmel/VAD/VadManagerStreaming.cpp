// Streaming voice activity events. Pieces of any length are gathered into whole model windows, so each
// model call sees 4096 real samples (never a short piece stretched with copies of its last sample) and
// the events fall where the whole-signal segmentation puts its boundaries.
#include "Murmel/VAD/VadManager.hpp"

#include <algorithm>
#include <cmath>

namespace murmel {

VadStreamResult VadManager::processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                                  const VadSegmentationConfig& config, bool returnSeconds,
                                                  int timeResolution) const {
    config.validate();
    if (!vadModel_) throw VadError::notInitialized();
    VadStreamResult result;
    result.state = state;  // worked on a copy: an error leaves the caller's state as it was
    VadStreamState& current = result.state;
    // Position of the first pending sample: everything before it has been run.
    std::int64_t windowStart = current.processedSamples - static_cast<std::int64_t>(current.pendingSamples.size());

    std::size_t used = 0;
    while (used < chunk.size()) {
        const std::size_t wanted = chunkSize - current.pendingSamples.size();
        const std::size_t taking = std::min(wanted, chunk.size() - used);
        current.pendingSamples.insert(current.pendingSamples.end(), chunk.begin() + static_cast<std::ptrdiff_t>(used),
                                      chunk.begin() + static_cast<std::ptrdiff_t>(used + taking));
        used += taking;
        if (current.pendingSamples.size() < static_cast<std::size_t>(chunkSize)) break;

        const VadResult window = processChunk(current.pendingSamples, current.modelState);
        VadStreamState before = current;
        before.processedSamples = windowStart;
        auto [after, event] = streamingStateMachine(window.probability, chunkSize, window.outputState, before, config,
                                                    returnSeconds, timeResolution);
        after.pendingSamples.clear();
        after.lastProbability = window.probability;
        current = std::move(after);
        windowStart += chunkSize;
        result.probabilities.push_back(window.probability);
        if (event) result.events.push_back(*event);
    }
    current.processedSamples = windowStart + static_cast<std::int64_t>(current.pendingSamples.size());
    if (!result.events.empty()) result.event = result.events.back();
    result.probability = current.lastProbability;
    return result;
}

std::pair<VadStreamState, std::optional<VadStreamEvent>> VadManager::streamingStateMachine(
    float probability, std::int64_t chunkSampleCount, const VadState& modelState, const VadStreamState& state,
    const VadSegmentationConfig& config, bool returnSeconds, int timeResolution) const {
    const std::int64_t total = state.processedSamples + chunkSampleCount;
    const float speechThreshold = config.speechThreshold(config_.defaultThreshold);
    const float negativeThreshold = config.effectiveNegativeThreshold(speechThreshold);
    const auto padding = static_cast<std::int64_t>(config.speechPadding * sampleRate);
    const auto minSilence = static_cast<std::int64_t>(config.minSilenceDuration * sampleRate);

    VadStreamState next = state;
    next.modelState = modelState;
    next.processedSamples = total;
    std::optional<VadStreamEvent> event;
    auto report = [&](VadStreamEvent::Kind kind, std::int64_t sample) {
        VadStreamEvent made{kind, sample, std::nullopt};
        if (returnSeconds) {
            const double scale = std::pow(10.0, timeResolution);
            made.time = std::round(static_cast<double>(sample) / sampleRate * scale) / scale;
        }
        event = made;
    };

    if (probability >= speechThreshold) {
        if (!state.triggered) report(VadStreamEvent::Kind::speechStart, std::max<std::int64_t>(0, total - padding - chunkSampleCount));
        next.triggered = true;
        next.tempEndSample.reset();
        next.pauseStartSample.reset();
    } else if (probability < negativeThreshold && state.triggered) {
        // The pause is measured from the end of its first quiet window, and the speech ends where that
        // window began (not one current piece's length before the mark).
        const std::int64_t pauseMark = state.tempEndSample.value_or(total);
        const std::int64_t pauseStart = state.tempEndSample ? state.pauseStartSample.value_or(pauseMark - chunkSampleCount)
                                                            : state.processedSamples;
        if (total - pauseMark < minSilence) {
            next.tempEndSample = pauseMark;
            next.pauseStartSample = pauseStart;
        } else {
            report(VadStreamEvent::Kind::speechEnd, std::max<std::int64_t>(0, pauseStart + padding));
            next.triggered = false;
            next.tempEndSample.reset();
            next.pauseStartSample.reset();
        }
    }
    return {std::move(next), event};
}

}  // namespace murmel
