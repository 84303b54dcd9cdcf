/*
 * Plans and stitches long LuxTTS outputs. fitsSinglePass and maxSpanTokens bound how many text
 * tokens one pass may take given the prompt's frames per token. chunks cuts the ids into balanced
 * spans whose lengths can feed spanPauseAllowances, together with textPausePositions;
 * expectedPauseCount counts the pause ids inside a span. On the audio side, speechRuns finds
 * voiced frame runs, which innerPauseCount and speechSlice read. appendWithCrossfade then joins
 * the kept slices. No state is shared; only appendWithCrossfade writes to its argument.
 */
#include "Murmel/TTS/LuxTts/LuxTtsContinuation.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Murmel/TTS/LuxTts/LuxTtsConstants.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsSolver.hpp"
#include "Murmel/TTS/Text/TextCharacters.hpp"
#include "Platform/PrintableError.hpp"

namespace murmel::LuxTtsContinuation {

namespace {

// The search window is [max(minimumEnd, ideal − r), min(ideal + r, maxEnd)]. An end qualifies when
// the id just before it is a boundary, so the span ends after it. Example: ideal 50, radius 25,
// boundary ids at indices 44 and 57 give ends 45 and 58; 45 is closer. With no boundary, ideal is
// clamped, and the bound max(minimumEnd, maxEnd) keeps clamp's range valid.
std::int64_t luxContNearestBoundaryEnd(const std::vector<std::int64_t>& ids, std::int64_t minimumEnd, std::int64_t idealEnd,
                                       std::int64_t maxEnd, std::int64_t searchRadius, const IdSet& boundaryTokenIds) {
    const std::int64_t from = std::max(minimumEnd, idealEnd - searchRadius);
    const std::int64_t to = std::min(idealEnd + searchRadius, maxEnd);
    std::int64_t best = -1;
    for (std::int64_t end = from; end <= to; ++end) {
        if (end < 1 || boundaryTokenIds.count(ids[static_cast<std::size_t>(end - 1)]) == 0) continue;
        // Ascending, so on equal distance the earlier end stays.
        if (best < 0 || std::llabs(end - idealEnd) < std::llabs(best - idealEnd)) best = end;
    }
    if (best >= 0) return best;
    return std::clamp(idealEnd, minimumEnd, std::max(minimumEnd, maxEnd));
}

}  // namespace

bool fitsSinglePass(std::int64_t textTokenCount, std::int64_t promptFrames, std::int64_t promptTokenCount, double speed) noexcept {
    if (textTokenCount > LuxTtsConstants::continuationSpanTokens) return false;
    // The +1 is the pad slot of the 256 token slots.
    if (textTokenCount + promptTokenCount + 1 > LuxTtsConstants::maxTokens) return false;
    // `!(speed > 0)` also takes NaN: the pass refuses it with its own message.
    if (promptFrames < 1 || promptTokenCount < 1 || !(speed > 0)) return true;
    const std::int64_t length = LuxTtsSolver::featuresLength(promptFrames, promptTokenCount, textTokenCount, speed);
    if (length > LuxTtsConstants::maxFrames) return false;
    // The generated frames, the planned length minus the prompt, must fit the largest vocoder
    // bucket (555).
    return LuxTtsConstants::vocoderBuckets.back() >= length - promptFrames;
}

std::int64_t maxSpanTokens(std::int64_t promptFrames, std::int64_t promptTokenCount, double speed) noexcept {
    // Example: P = 300 frames and Tp = 30 tokens give 10 frames per token; at speed 1 the budget
    // is ⌊468 / 10⌋ = 46. min(255 − 30, 102) is 102, so 46 tokens. A bad prompt or speed skips the
    // budget term.
    std::int64_t m = std::min<std::int64_t>(LuxTtsConstants::maxTokens - 1 - promptTokenCount, LuxTtsConstants::continuationSpanTokens);
    if (promptFrames >= 1 && promptTokenCount >= 1 && speed > 0) {
        const double budget = std::floor(LuxTtsConstants::continuationSpanFrameBudget * speed /
                                         (static_cast<double>(promptFrames) / static_cast<double>(promptTokenCount)));
        // Clamped in double first: a huge or infinite speed would overflow the conversion.
        if (budget < static_cast<double>(m)) m = static_cast<std::int64_t>(std::max(budget, 0.0));
    }
    return std::max<std::int64_t>(m, 1);
}

std::vector<std::vector<std::int64_t>> chunks(const std::vector<std::int64_t>& tokenIds, std::int64_t maxTokens,
                                              const IdSet& boundaryTokenIds) {
    if (maxTokens < 1) throw platform::InvalidArgument("chunks needs a span limit of at least 1");
    const auto count = static_cast<std::int64_t>(tokenIds.size());
    std::vector<std::vector<std::int64_t>> spans;
    if (count == 0) return spans;
    if (count <= maxTokens) {
        spans.push_back(tokenIds);
        return spans;
    }
    // Example: 250 ids with limit 102 give k = 3 spans and radius 25. First span: ideal round(250
    // / 3) = 83, minimumEnd max(250 − 204, 1) = 46, maxEnd min(248, 102) = 102.
    const std::int64_t k = (count + maxTokens - 1) / maxTokens;
    const std::int64_t radius = maxTokens >= 4 ? maxTokens / 4 : 1;
    std::int64_t start = 0;
    for (std::int64_t i = 0; i <= k - 2; ++i) {
        const std::int64_t rest = k - i - 1;
        const auto ideal = start + static_cast<std::int64_t>(std::round(static_cast<double>(count - start) / static_cast<double>(k - i)));
        // minimumEnd leaves few enough ids for the remaining spans to stay within the limit.
        // maxEnd leaves at least one id per remaining span and caps this span at the limit.
        const std::int64_t minimumEnd = std::max(count - maxTokens * rest, start + 1);
        const std::int64_t maxEnd = std::min(count - rest, start + maxTokens);
        const std::int64_t end = luxContNearestBoundaryEnd(tokenIds, minimumEnd, ideal, maxEnd, radius, boundaryTokenIds);
        spans.emplace_back(tokenIds.begin() + start, tokenIds.begin() + end);
        start = end;
    }
    // The last span takes whatever remains; the bounds above keep it between 1 and maxTokens.
    spans.emplace_back(tokenIds.begin() + start, tokenIds.end());
    return spans;
}

std::int64_t expectedPauseCount(const std::vector<std::int64_t>& span, const IdSet& pauseTokenIds, const IdSet& boundaryTokenIds) {
    std::size_t end = span.size();
    while (end > 0 && boundaryTokenIds.count(span[end - 1]) != 0) --end;
    std::int64_t count = 0;
    for (std::size_t i = 0; i < end; ++i) count += pauseTokenIds.count(span[i]) != 0 ? 1 : 0;
    return count;
}

bool endsWithPausePunctuation(const std::vector<std::int64_t>& span, const IdSet& pauseTokenIds, const IdSet& boundaryTokenIds) {
    for (auto id = span.rbegin(); id != span.rend(); ++id) {
        // A "space" is a boundary id that is not a pause id. These are skipped from the back; the
        // first other id decides. An empty span, or one made only of spaces, gives false.
        const bool space = boundaryTokenIds.count(*id) != 0 && pauseTokenIds.count(*id) == 0;
        if (!space) return pauseTokenIds.count(*id) != 0;
    }
    return false;
}

std::vector<double> textPausePositions(std::string_view text) {
    std::vector<std::string_view> characters;
    // Indices count characters from forEachCharacter, not bytes, so a multi-byte "…" advances by
    // one.
    forEachCharacter(text, [&](std::string_view character, char32_t) { characters.push_back(character); });
    const auto n = static_cast<std::int64_t>(characters.size());
    std::vector<double> positions;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::string_view c = characters[static_cast<std::size_t>(i)];
        // Three dots make one position at the first dot, and the loop then skips the other two.
        // Example: "Hi (there)" has 10 characters, giving 0.3 for "(" and 0.9 for ")".
        if (c == "." && i + 2 < n && characters[static_cast<std::size_t>(i) + 1] == "." && characters[static_cast<std::size_t>(i) + 2] == ".") {
            positions.push_back(static_cast<double>(i) / static_cast<double>(n));
            i += 2;
            continue;
        }
        if (c == "\u2026" || c == "\"" || c == "(" || c == ")" || c == "[" || c == "]" || c == "\u00AB" || c == "\u00BB") {
            positions.push_back(static_cast<double>(i) / static_cast<double>(n));
        }
    }
    return positions;
}

std::vector<std::int64_t> spanPauseAllowances(const std::vector<std::int64_t>& spanLengths, const std::vector<double>& positions) {
    const std::size_t k = spanLengths.size();
    std::vector<std::int64_t> allowances(k, 0);
    if (k == 0) return allowances;
    std::int64_t total = 0;
    for (const auto length : spanLengths) total += length;
    if (total <= 0) return allowances;
    for (const double position : positions) {
        const double scaled = position * static_cast<double>(total);
        // Positions lie in 0 ... 1; anything else (or NaN) is held to the text's ends before conversion.
        const std::int64_t t = scaled >= 0 ? static_cast<std::int64_t>(std::min(scaled, static_cast<double>(total))) : 0;
        if (k == 1 || t < spanLengths[0]) {
            ++allowances[0];
            continue;
        }
        std::int64_t cumulative = spanLengths[0];
        // t equal to the total, from position 1, exceeds no running sum and stays with the last
        // span.
        std::size_t chosen = k - 1;
        for (std::size_t j = 1; j < k; ++j) {
            cumulative += spanLengths[j];
            if (cumulative > t) {
                chosen = j;
                break;
            }
        }
        ++allowances[chosen];
    }
    return allowances;
}

SpeechRuns speechRuns(const float* samples, std::int64_t count, int sampleRate) {
    SpeechRuns result;
    if (sampleRate <= 0 || count <= 0) return result;
    // 10 ms frames: 480 samples at 48 kHz. Input shorter than one frame yields no runs but still
    // records frameLength.
    const std::int64_t frameLength = std::max(sampleRate / 100, 1);
    result.frameLength = frameLength;
    if (count < frameLength) return result;
    float peak = 0.0f;
    for (std::int64_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(samples[i]));
    // A silent or NaN peak leaves no runs.
    if (!(peak > 0.0f)) return result;
    // 3.1622778e-5 is 10^−4.5, so mean frame power must lie within 45 dB of the squared peak.
    const float threshold = peak * peak * 3.1622778e-5f;
    const auto minimumRun = std::max<std::int64_t>(
        static_cast<std::int64_t>(std::ceil(sampleRate * 0.05 / static_cast<double>(frameLength))), 1);
    // A partial frame at the end is never analysed.
    const std::int64_t frames = count / frameLength;
    std::int64_t runStart = -1;
    // The extra pass at f == frames counts as silence, so a run still open at the end is closed
    // and kept if long enough.
    for (std::int64_t f = 0; f <= frames; ++f) {
        bool speech = false;
        if (f < frames) {
            const float* frame = samples + f * frameLength;
            float sum = 0.0f;
            for (std::int64_t i = 0; i < frameLength; ++i) sum += frame[i] * frame[i];
            speech = sum / static_cast<float>(frameLength) > threshold;
        }
        if (speech && runStart < 0) runStart = f;
        if (!speech && runStart >= 0) {
            if (f - runStart >= minimumRun) result.runs.emplace_back(runStart, f);
            runStart = -1;
        }
    }
    return result;
}

std::int64_t innerPauseCount(const SpeechRuns& runs, int sampleRate) noexcept {
    if (runs.runs.size() < 2) return 0;
    // 80 ms of frames: 8 frames at 10 ms each. sampleRate should be the one given to speechRuns,
    // since frameLength came from it.
    const auto minimumPause = std::max<std::int64_t>(
        static_cast<std::int64_t>(std::ceil(sampleRate * LuxTtsConstants::pauseMinimumSeconds / static_cast<double>(runs.frameLength))), 1);
    std::int64_t count = 0;
    for (std::size_t i = 1; i < runs.runs.size(); ++i) count += runs.runs[i].first - runs.runs[i - 1].second >= minimumPause ? 1 : 0;
    return count;
}

std::pair<std::int64_t, std::int64_t> speechSlice(const SpeechRuns& runs, std::int64_t sampleCount, int sampleRate,
                                                  bool trimLeading, bool trimTrailing) noexcept {
    if (runs.runs.empty() || (!trimLeading && !trimTrailing)) return {0, sampleCount};
    // 30 ms of samples: 1440 at 48 kHz. Frame indices become sample offsets through frameLength.
    const auto margin = static_cast<std::int64_t>(std::floor(sampleRate * LuxTtsConstants::continuationCrossfadeSeconds));
    const std::int64_t start = trimLeading ? std::max<std::int64_t>(runs.runs.front().first * runs.frameLength - margin, 0) : 0;
    if (!trimTrailing) return {start, std::max(sampleCount, start)};
    const std::int64_t end = std::min(runs.runs.back().second * runs.frameLength + margin, sampleCount);
    // Start is at least 0, end at most sampleCount, and end never falls below start, so the range
    // is never negative.
    return {start, std::max(end, start)};
}

void appendWithCrossfade(const float* slice, std::int64_t sliceCount, std::vector<float>& output, std::int64_t crossfadeSamples) {
    // The first slice is copied as is; there is nothing to fade from.
    if (output.empty()) {
        output.assign(slice, slice + sliceCount);
        return;
    }
    if (sliceCount <= 0) return;
    // The overlap n is the smallest of the three, so neither side is read past its end.
    const std::int64_t n = std::min({static_cast<std::int64_t>(output.size()), crossfadeSamples, sliceCount});
    if (n <= 0) {
        output.insert(output.end(), slice, slice + sliceCount);
        return;
    }
    const std::size_t base = output.size() - static_cast<std::size_t>(n);
    // One overlapping sample cannot form a ramp, so the two are averaged.
    if (n == 1) {
        output.back() = (output.back() + slice[0]) / 2.0f;
    } else {
        for (std::int64_t i = 0; i < n; ++i) {
            // Weights run from 0 to 1 inclusive. With n = 3 they are 0, 0.5 and 1, so the first
            // overlapping sample stays old and the last is fully new.
            const float w = static_cast<float>(i) / static_cast<float>(n - 1);
            float& sample = output[base + static_cast<std::size_t>(i)];
            sample = (1.0f - w) * sample + w * slice[i];
        }
    }
    // The first n slice samples are already merged into the tail, so output grows by sliceCount −
    // n.
    output.insert(output.end(), slice + n, slice + sliceCount);
}

}  // namespace murmel::LuxTtsContinuation
