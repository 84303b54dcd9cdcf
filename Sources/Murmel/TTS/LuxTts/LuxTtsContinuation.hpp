#pragma once
// Long texts for the LuxTTS engine: whether a text fits one pass, balanced spans that end after
// punctuation or a space, the pauses the text asks for, the speech runs and inner pauses of generated
// audio, and cutting and crossfading at span joins. Pure functions (appendWithCrossfade extends its list).
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace murmel::LuxTtsContinuation {

using IdSet = std::unordered_set<std::int64_t>;

struct SpeechRuns {
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;  // half-open analysis-frame ranges, ascending
    std::int64_t frameLength = 1;                             // samples per analysis frame
};

// Whether one pass can speak `textTokenCount` tokens after a prompt of `promptFrames` mel frames and
// `promptTokenCount` tokens at `speed`. A speed that is not > 0 (NaN included) answers yes, leaving the
// pass to refuse it; lengths are worked out in double and never converted out of range.
bool fitsSinglePass(std::int64_t textTokenCount, std::int64_t promptFrames, std::int64_t promptTokenCount, double speed) noexcept;
// The largest span (≥ 1 token) whose planned frames stay within 468: min(255 − Tp, 102, ⌊468·s / (P / Tp)⌋),
// the last term clamped in double before it becomes an integer.
std::int64_t maxSpanTokens(std::int64_t promptFrames, std::int64_t promptTokenCount, double speed) noexcept;
// ⌈C / M⌉ spans of about equal length, each ending after a boundary id near its ideal end when one lies
// within M / 4. No span for no ids. Throws std::invalid_argument for maxTokens < 1.
std::vector<std::vector<std::int64_t>> chunks(const std::vector<std::int64_t>& tokenIds, std::int64_t maxTokens,
                                              const IdSet& boundaryTokenIds);

// Pause ids inside the span, not counting the run of boundary ids that ends it.
std::int64_t expectedPauseCount(const std::vector<std::int64_t>& span, const IdSet& pauseTokenIds, const IdSet& boundaryTokenIds);
// Whether the last id that is not a space is pause punctuation.
bool endsWithPausePunctuation(const std::vector<std::int64_t>& span, const IdSet& pauseTokenIds, const IdSet& boundaryTokenIds);
// Relative positions (character index / character count) of "...", "…", quotation marks, brackets and
// guillemets in the text as given; "..." counts once.
std::vector<double> textPausePositions(std::string_view text);
// Extra pauses each span may hold, one per position, given to the span its token index falls in.
std::vector<std::int64_t> spanPauseAllowances(const std::vector<std::int64_t>& spanLengths, const std::vector<double>& positions);

// Runs of 10 ms frames whose power is within 45 dB of the peak's, lasting at least 50 ms.
SpeechRuns speechRuns(const float* samples, std::int64_t count, int sampleRate);
inline SpeechRuns speechRuns(const std::vector<float>& samples, int sampleRate) {
    return speechRuns(samples.data(), static_cast<std::int64_t>(samples.size()), sampleRate);
}
// Gaps of at least 80 ms between consecutive runs.
std::int64_t innerPauseCount(const SpeechRuns& runs, int sampleRate) noexcept;
// The half-open sample range to keep, trimming silence before the first run and/or after the last beyond
// a 30 ms margin.
std::pair<std::int64_t, std::int64_t> speechSlice(const SpeechRuns& runs, std::int64_t sampleCount, int sampleRate,
                                                  bool trimLeading, bool trimTrailing) noexcept;
// Appends `slice` to `output`, fading linearly from the old tail to the new head over
// min(|output|, crossfadeSamples, |slice|) samples, which overlap.
void appendWithCrossfade(const float* slice, std::int64_t sliceCount, std::vector<float>& output, std::int64_t crossfadeSamples);
inline void appendWithCrossfade(const std::vector<float>& slice, std::vector<float>& output, std::int64_t crossfadeSamples) {
    appendWithCrossfade(slice.data(), static_cast<std::int64_t>(slice.size()), output, crossfadeSamples);
}

}  // namespace murmel::LuxTtsContinuation
