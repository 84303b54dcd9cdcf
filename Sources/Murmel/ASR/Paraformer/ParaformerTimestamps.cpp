/*
 * Estimates when each recognised token was spoken. placeTokens repeats each CIF alpha three times
 * as 20 ms steps, adds a tail weight, and finds fire points with cifWoHiddenFireIndices, rescaling
 * the weights once when the fire count is not one more than the token count. It then builds a
 * smoothed 10 ms RMS envelope and a loudness threshold from its 10th percentile, and gives each
 * token the loud run that energySpan finds near its fire time, or else a nominal length.
 * joinSubwords merges "@@" pieces into segments. All helpers are pure functions of their
 * arguments.
 */
#include "Murmel/ASR/Paraformer/ParaformerTimestamps.hpp"
#include "Murmel/ASR/ASRConstants.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace murmel {

namespace {

constexpr double stepSeconds = 0.02;       // one re-integrated weight
constexpr double hopSeconds = 0.01;        // one envelope value
// Just below 1, so that a running sum meant to reach exactly 1 still fires despite float rounding.
constexpr float fireThreshold = 0.9999f;
// The extra weight lets the residue left after the last token fire once more, which is why
// tokenCount + 1 fires are expected.
constexpr float tailWeight = 0.45f;
constexpr int repeatsPerFrame = 3;
constexpr double sampleRate = 16000.0;
const std::string continuation = "@@";

// rfind at position 0 is a starts-with test; only one leading marker is removed.
void dropLeadingMarker(std::string& text) {
    if (text.rfind(ASRConstants::sentencePieceWordBoundary, 0) == 0) text.erase(0, ASRConstants::sentencePieceWordBoundary.size());
}

}  // namespace

// The residue is carried over rather than reset: alphas {0.5, 0.6, 0.3, 0.7} with threshold 1 sum
// to 1.1 at index 1 (fire, 0.1 left), then 0.4, then 1.1 at index 3 (fire), giving {1, 3}.
std::vector<std::int64_t> ParaformerTimestamps::cifWoHiddenFireIndices(std::span<const float> alphas, float threshold) {
    std::vector<std::int64_t> fires;
    float integrated = 0.0f;
    for (std::size_t i = 0; i < alphas.size(); ++i) {
        integrated += alphas[i];
        if (integrated >= threshold) {
            fires.push_back(static_cast<std::int64_t>(i));
            integrated -= 1.0f;
        }
    }
    return fires;
}

std::vector<float> ParaformerTimestamps::energyEnvelope(std::span<const float> audio, double rate, double hopSec) {
    const double product = rate * hopSec;
    // At 16 kHz and 0.01 s the hop is 160 samples; a non-finite product or one below 1 gives 1,
    // and the cap keeps the cast in range.
    const std::int64_t hop = std::isfinite(product) && product >= 1.0 ? static_cast<std::int64_t>(std::min(product, 1e12)) : 1;
    const auto count = static_cast<std::int64_t>(audio.size());
    if (hop >= count) return {};
    // A trailing partial hop is dropped: 1000 samples with hop 160 give 6 values and ignore the
    // last 40.
    std::vector<float> envelope(static_cast<std::size_t>(count / hop));
    for (std::size_t k = 0; k < envelope.size(); ++k) {
        const float* samples = audio.data() + static_cast<std::int64_t>(k) * hop;
        float sum = 0.0f;
        for (std::int64_t i = 0; i < hop; ++i) sum += samples[i] * samples[i];
        envelope[k] = std::sqrt(sum / static_cast<float>(hop));
    }
    return envelope;
}

std::vector<float> ParaformerTimestamps::smooth(std::span<const float> values, int window) {
    const auto count = static_cast<std::int64_t>(values.size());
    // With window 3 (half 1), {1, 2, 3, 4} becomes {1.5, 2, 3, 3.5}: values at the ends average
    // fewer neighbours.
    if (window < 2 || count <= window) return {values.begin(), values.end()};
    const std::int64_t half = window / 2;
    std::vector<float> smoothed(values.size());
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t first = std::max<std::int64_t>(i - half, 0);
        const std::int64_t last = std::min(i + half, count - 1);
        float sum = 0.0f;
        for (std::int64_t j = first; j <= last; ++j) sum += values[static_cast<std::size_t>(j)];
        smoothed[static_cast<std::size_t>(i)] = sum / static_cast<float>(last - first + 1);
    }
    return smoothed;
}

float ParaformerTimestamps::percentile(std::span<const float> values, float q) {
    if (values.empty()) return 0.0f;
    std::vector<float> sorted(values.begin(), values.end());
    // Not-a-number sorts last, so the order stays a strict weak one.
    std::sort(sorted.begin(), sorted.end(), [](float a, float b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
    // q = 0.1 over 25 values gives position 2.4 and index 2; a position below 1, or a non-finite
    // one, picks index 0.
    const float position = static_cast<float>(sorted.size() - 1) * q;
    std::int64_t index = 0;
    if (position >= 1.0f) index = std::isfinite(position) ? static_cast<std::int64_t>(std::min(position, 1e18f)) : 0;
    index = std::min<std::int64_t>(index, static_cast<std::int64_t>(sorted.size()) - 1);
    return sorted[static_cast<std::size_t>(index)];
}

std::optional<std::pair<double, double>> ParaformerTimestamps::energySpan(double from, double to, double centroid,
                                                                          std::span<const float> env, double hopSec,
                                                                          float threshold, int minRun) {
    // The negated comparisons also reject not-a-number arguments.
    if (env.empty() || !(hopSec > 0.0) || !(from < to) || minRun < 1) return std::nullopt;
    // Times far outside the envelope (or not numbers at all) reach no frame: keep the integer
    // conversions within range.
    const auto length = static_cast<std::int64_t>(env.size());
    const auto frameOf = [&](double seconds) -> std::int64_t {
        const double frame = seconds / hopSec;
        // +∞ maps past the end so the check below returns nothing; −∞ and not-a-number map before
        // the start.
        if (!std::isfinite(frame)) return frame > 0 ? length + 1 : -1;
        return static_cast<std::int64_t>(std::clamp(frame, -1.0, static_cast<double>(length) + 1.0));
    };
    const std::int64_t first = frameOf(from);
    if (first >= length) return std::nullopt;
    const std::int64_t start = std::max<std::int64_t>(first, 0);
    // last is never below start, so a `to` before `from` still examines one hop.
    const std::int64_t last = std::min(std::max(frameOf(to), start), length - 1);

    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    for (std::int64_t i = start; i <= last; ++i) {
        if (!(env[static_cast<std::size_t>(i)] > threshold)) continue;
        std::int64_t end = i;
        while (end + 1 <= last && env[static_cast<std::size_t>(end + 1)] > threshold) ++end;
        if (end - i + 1 >= minRun) runs.emplace_back(i, end);
        // Skipping to the run's end means each loud run is counted once, and runs shorter than
        // minRun are dropped.
        i = end;
    }
    if (runs.empty()) return std::nullopt;
    const std::int64_t middle = frameOf(centroid);
    const auto* best = &runs.front();
    for (const auto& run : runs) {
        // Comparing first + last with twice the middle avoids halves; the strict < keeps the
        // earlier run on a tie: runs (2, 4) and (10, 12) around middle 7 both give 8, so (2, 4)
        // wins.
        if (std::llabs(run.first + run.second - 2 * middle) < std::llabs(best->first + best->second - 2 * middle)) best = &run;
    }
    // Both times are hop starts, so the end is the start of the last loud hop, not its end.
    return std::make_pair(static_cast<double>(best->first) * hopSec, static_cast<double>(best->second) * hopSec);
}

std::vector<ParaformerTimestamps::Record> ParaformerTimestamps::placeTokens(const std::vector<std::string>& tokens,
                                                                            std::span<const float> alphas,
                                                                            std::span<const float> audio, double offsetSeconds) {
    std::vector<Record> records;
    if (tokens.empty()) return records;
    const auto tokenCount = static_cast<std::int64_t>(tokens.size());

    std::vector<float> weights;
    weights.reserve(alphas.size() * repeatsPerFrame + 1);
    for (const float alpha : alphas) weights.insert(weights.end(), repeatsPerFrame, std::isfinite(alpha) ? alpha : 0.0f);
    weights.push_back(tailWeight);
    auto fires = cifWoHiddenFireIndices(weights, fireThreshold);
    // Scaling makes the weights sum to tokenCount + 1: with 5 tokens and a sum of 4.2 every weight
    // is multiplied by 6 / 4.2. The floor avoids dividing by zero, and the second fire count is
    // used as it is.
    if (static_cast<std::int64_t>(fires.size()) != tokenCount + 1) {
        float sum = 0.0f;
        for (const float weight : weights) sum += weight;
        const float scale = static_cast<float>(tokenCount + 1) / std::max(sum, 0.000001f);
        for (float& weight : weights) weight *= scale;
        fires = cifWoHiddenFireIndices(weights, fireThreshold);
    }

    std::vector<double> fireTimes;
    for (const auto index : fires) fireTimes.push_back(static_cast<double>(index) * stepSeconds);
    const double duration = static_cast<double>(audio.size()) / sampleRate;
    const auto envelope = smooth(energyEnvelope(audio, sampleRate, hopSeconds), 3);
    // The 10th percentile stands for the quiet level; loud means 2.5 times it, and never below
    // 0.0001, which is also used when the audio is too short for an envelope.
    const float threshold = envelope.empty() ? 0.0001f : std::max(2.5f * percentile(envelope, 0.1f), 0.0001f);

    // The fires place the first g tokens; with a single fire or none, no token has a fire time.
    const std::int64_t placed =
        fires.size() <= 1 ? 0 : std::min(static_cast<std::int64_t>(fires.size()) - 1, tokenCount);
    // A float literal widened to double (about 0.6000000238 s), used when fewer than two tokens
    // are placed.
    double typical = static_cast<double>(0.6f);
    if (placed > 1) {
        std::vector<float> gaps;
        for (std::int64_t k = 1; k < placed; ++k) {
            gaps.push_back(static_cast<float>(fireTimes[static_cast<std::size_t>(k)] - fireTimes[static_cast<std::size_t>(k - 1)]));
        }
        // Twice the lower median gap: gaps {0.2, 0.24, 0.3} s give 2 × 0.24 = 0.48 s.
        typical = 2.0 * static_cast<double>(percentile(gaps, 0.5f));
    }

    double previousEnd = 0.0;
    for (std::int64_t j = 0; j < tokenCount; ++j) {
        double start = previousEnd;
        double end = 0.0;
        // A placed token's length is the gap to the next fire; the last placed one gets the
        // typical length, or up to 0.4 s when the typical length is at most 0.4 s, either way not
        // past the audio's end.
        if (j < placed) {
            const double fire = fireTimes[static_cast<std::size_t>(j)];
            double length = 0.0;
            if (j < placed - 1) {
                length = fireTimes[static_cast<std::size_t>(j + 1)] - fire;
            } else if (typical <= 0.4) {
                length = std::min(duration - fire, 0.4);
            } else {
                length = std::min(typical, duration - fire);
            }
            // The search reaches 1.5 lengths plus 150 ms past the fire, within the audio: fire 1.0
            // s with length 0.2 s searches up to 1.45 s.
            const double windowEnd = std::min(fire + 1.5 * length + 0.15, duration);
            const auto span = energySpan(previousEnd, windowEnd, fire, envelope, hopSeconds, threshold, 3);
            if (span) {
                start = span->first;
                end = span->second;
            } else {
                // Without a loud run, the token starts where the previous one ended and lasts its
                // length, at least 0.1 s, within the audio.
                end = std::min(previousEnd + (length <= 0.1 ? 0.1 : length), duration);
            }
        } else {
            // Past the fires: one typical token length each, one after the other.
            end = std::min(previousEnd + std::max(typical, 0.1), duration);
            // When the previous token already ended at the audio's end, start is pulled back so it
            // never exceeds end.
            start = std::min(start, end);
        }
        records.push_back({tokens[static_cast<std::size_t>(j)], start + offsetSeconds, end + offsetSeconds});
        // previousEnd stays without the offset, since the envelope and fire times are local to
        // this call's audio.
        previousEnd = end;
    }
    return records;
}

std::vector<TimestampedSegment> ParaformerTimestamps::joinSubwords(const std::vector<Record>& records) {
    std::vector<TimestampedSegment> segments;
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::string text = records[i].text;
        const double start = records[i].start;
        double end = records[i].end;
        // Each "@@" pulls in the next record, and advancing i makes the outer loop skip it:
        // "▁hel@@" then "▁lo" become "hello", ending where "▁lo" ends. A final record ending in
        // "@@" just loses the marker.
        while (text.ends_with(continuation)) {
            text.erase(text.size() - continuation.size());
            ++i;
            if (i < records.size()) {
                std::string next = records[i].text;
                dropLeadingMarker(next);
                text += next;
                end = records[i].end;
            }
        }
        dropLeadingMarker(text);
        // A start before 0 is clamped to 0; a record holding only "▁" leaves empty text and yields
        // no segment.
        if (!text.empty()) segments.push_back({std::max(start, 0.0), end, text});
    }
    return segments;
}

}  // namespace murmel
