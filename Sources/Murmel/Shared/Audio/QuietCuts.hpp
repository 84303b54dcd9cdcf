#pragma once
// Cuts long audio into pieces a fixed-size model can take, at the quietest moments: each cut lies in
// the middle of the 100 ms stretch (ten 10 ms hops at 16 kHz) with the least energy near the end of a
// piece, so a word is seldom split. The pieces tile the audio: nothing is left out or repeated.
#include <cstdint>
#include <span>
#include <vector>

namespace murmel::QuietCuts {

// Samples [start, end) of the audio.
struct Range {
    std::int64_t start = 0;  // first sample
    std::int64_t end = 0;    // one past the last sample
    std::int64_t length() const { return end - start; }
    bool operator==(const Range&) const = default;
};

inline constexpr std::int64_t hopSamples = 160;   // 10 ms at 16 kHz
inline constexpr std::int64_t stretchHops = 10;   // the stretch whose energy is compared: 100 ms

// A sample index in [from, to] in the middle of the quietest stretch that lies within [from, to]
// (the latest of equally quiet ones); `to` when the range holds less than one hop. Requires
// 0 ≤ from ≤ to ≤ audio.size() (std::invalid_argument otherwise). Non-finite samples count as loud.
std::int64_t quietestCut(std::span<const float> audio, std::int64_t from, std::int64_t to);

// Consecutive ranges covering [0, audio.size()), each at most `maxSamples` long: a piece that would be
// longer ends at the quietest cut within its last `searchSamples` (at most half of `maxSamples`).
// Empty audio gives no range. Throws std::invalid_argument when maxSamples < 2 × hopSamples or
// searchSamples < 0.
std::vector<Range> plan(std::span<const float> audio, std::int64_t maxSamples, std::int64_t searchSamples);

// Two halves of `range`, cut at the quietest moment of its middle half. Requires a range of at least
// two samples inside the audio (std::invalid_argument otherwise).
std::pair<Range, Range> halve(std::span<const float> audio, Range range);

}  // namespace murmel::QuietCuts
