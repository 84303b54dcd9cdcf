/*
 * Finds low-energy cut points in sample buffers and uses them to split audio. quietestCut sums
 * squared samples per 160-sample hop, then picks the centre of the window of hops with the lowest
 * total. plan walks forward and searches only the tail of each full-length piece; halve searches
 * the middle half of one range. Neighbouring ranges from plan and from halve share their
 * endpoints, so together they tile their input.
 */
#include "Murmel/Shared/Audio/QuietCuts.hpp"

#include "Platform/PrintableError.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace murmel::QuietCuts {

std::int64_t quietestCut(std::span<const float> audio, std::int64_t from, std::int64_t to) {
    if (from < 0 || from > to || to > static_cast<std::int64_t>(audio.size())) {
        throw platform::InvalidArgument("Quiet cut: the range " + std::to_string(from) + " to " + std::to_string(to) +
                                    " is not within " + std::to_string(audio.size()) + " samples");
    }
    // A trailing part shorter than a hop is not measured: from 0 to 500 gives 3 hops covering
    // samples 0 to 480.
    const std::int64_t hops = (to - from) / hopSamples;
    if (hops == 0) return to;
    std::vector<double> energy(static_cast<std::size_t>(hops));
    for (std::int64_t h = 0; h < hops; ++h) {
        const float* hop = audio.data() + from + h * hopSamples;
        double sum = 0.0;
        for (std::int64_t i = 0; i < hopSamples; ++i) sum += static_cast<double>(hop[i]) * hop[i];
        // Not-a-number or infinite samples make the hop as loud as can be.
        energy[static_cast<std::size_t>(h)] = std::isfinite(sum) ? sum : std::numeric_limits<double>::infinity();
    }
    // Each stretch summed afresh: a running sum would lose small energies after a huge one left it.
    const std::int64_t stretch = std::min(stretchHops, hops);
    double best = std::numeric_limits<double>::infinity();
    std::int64_t bestStart = 0;
    for (std::int64_t start = 0; start + stretch <= hops; ++start) {
        double sum = 0.0;
        for (std::int64_t h = start; h < start + stretch; ++h) sum += energy[static_cast<std::size_t>(h)];
        // The `<=` lets a later stretch that is equally quiet replace an earlier one, so the
        // latest wins.
        if (sum <= best) {
            best = sum;
            bestStart = start;
        }
    }
    // Centre of the chosen stretch: from 1000 with bestStart 3 and stretch 10 gives 1000 + 480 +
    // 800 = 2280. With fewer hops than stretchHops, the stretch is all the hops.
    return from + (bestStart * hopSamples) + (stretch * hopSamples) / 2;
}

std::vector<Range> plan(std::span<const float> audio, std::int64_t maxSamples, std::int64_t searchSamples) {
    if (maxSamples < 2 * hopSamples || searchSamples < 0) {
        throw platform::InvalidArgument("Quiet cuts: pieces of " + std::to_string(maxSamples) + " samples searched over " +
                                    std::to_string(searchSamples) + " cannot be planned");
    }
    // Capping the search at half a piece keeps every cut past the piece's midpoint. For example,
    // maxSamples 1000 and searchSamples 800 give a search of 500 and a cut in [start + 500, start
    // + 1000].
    const std::int64_t search = std::min(searchSamples, maxSamples / 2);
    const auto total = static_cast<std::int64_t>(audio.size());
    std::vector<Range> ranges;
    std::int64_t start = 0;
    // A remainder of at most maxSamples is not cut; it becomes the last range.
    while (total - start > maxSamples) {
        const std::int64_t end = start + maxSamples;
        std::int64_t cut = quietestCut(audio, end - search, end);
        if (cut <= start) cut = end;  // cannot happen while search ≤ maxSamples / 2; kept as a guard
        ranges.push_back({start, cut});
        start = cut;
    }
    if (start < total) ranges.push_back({start, total});
    return ranges;
}

std::pair<Range, Range> halve(std::span<const float> audio, Range range) {
    if (range.start < 0 || range.length() < 2 || range.end > static_cast<std::int64_t>(audio.size())) {
        throw platform::InvalidArgument("Quiet cuts: cannot halve samples " + std::to_string(range.start) + " to " +
                                    std::to_string(range.end));
    }
    const std::int64_t quarter = range.length() / 4;
    std::int64_t cut = quietestCut(audio, range.start + quarter, range.end - quarter);
    // Keeps both halves non-empty. For a 2- or 3-sample range the quarter is 0 and no hop fits, so
    // quietestCut returns the end and the clamp moves it to end - 1.
    cut = std::clamp(cut, range.start + 1, range.end - 1);
    return {{range.start, cut}, {cut, range.end}};
}

}  // namespace murmel::QuietCuts
