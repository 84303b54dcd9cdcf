// One reference embedding per speaker from a finished diarization: the chunk embeddings that hold
// enough of the speaker's clean speech (speech no other speaker overlaps), kept near the speaker's
// medoid, weighted by their share of that clean speech.
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/Shared/VDSPOperations.hpp"
#include "Murmel/Speaker/SpeakerUtilities.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

namespace murmel {
namespace {

using Interval = SpeakerUtilities::Interval;

// Logs under the "SpeakerUtilities" category; the logger is built once, on first call.
const AppLogger& cleaningLogger() {
    static const AppLogger shared("SpeakerUtilities");
    return shared;
}

// Σ weights[j] × embeddings[j][i] for i below `dimension`, unnormalised.
std::vector<float> weightedSum(const std::vector<std::vector<float>>& embeddings, const std::vector<float>& weights,
                               std::size_t dimension) {
    std::vector<float> sum(dimension, 0.0f);
    // Pairs beyond the shorter of the two lists are ignored. Each embedding used must hold at
    // least `dimension` values.
    for (std::size_t j = 0; j < embeddings.size() && j < weights.size(); ++j) {
        for (std::size_t i = 0; i < dimension; ++i) sum[i] += weights[j] * embeddings[j][i];
    }
    return sum;
}

// A kept, normalised chunk embedding together with its index into the speaker's slot list, so its
// clean-speech weight can still be found after filtering.
struct ClusterEntry {
    std::vector<float> embedding;
    std::size_t slot;
};

}  // namespace

// Drops empty or reversed intervals, sorts the rest by start, then fuses overlapping or touching
// ones: [0,2], [2,3], [5,6] become [0,3], [5,6].
std::vector<Interval> SpeakerUtilities::merged(const std::vector<Interval>& intervals) {
    std::vector<Interval> sorted;
    for (const auto& interval : intervals) {
        if (interval.end > interval.start) sorted.push_back(interval);
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const Interval& a, const Interval& b) { return a.start < b.start; });
    std::vector<Interval> out;
    for (const auto& interval : sorted) {
        if (!out.empty() && out.back().end >= interval.start) {
            out.back().end = std::max(out.back().end, interval.end);
        } else {
            out.push_back(interval);
        }
    }
    return out;
}

// Cuts b out of each interval of a by moving a cursor forward. This relies on b being sorted and
// disjoint, as merged returns it. Example: a [0,10] and b [2,3], [5,6] give [0,2], [3,5], [6,10].
std::vector<Interval> SpeakerUtilities::subtract(const std::vector<Interval>& a, const std::vector<Interval>& b) {
    std::vector<Interval> out;
    for (const auto& [start, end] : a) {
        double cursor = start;
        for (const auto& [removeStart, removeEnd] : b) {
            // b intervals that do not overlap the rest of the current a interval are passed over.
            if (!(cursor < removeEnd && removeStart < end)) continue;
            if (cursor < removeStart) out.push_back({cursor, removeStart});
            cursor = std::max(cursor, removeEnd);
        }
        if (end > cursor) out.push_back({cursor, end});
    }
    return out;
}

// Sweeps over every start and end. Each stretch covered by k active intervals adds its length
// divided by k to each of those slots. Example: slot 0 [0,4] and slot 1 [2,6] give 2 + 1 = 3 for
// each slot.
std::vector<float> SpeakerUtilities::sharedWeights(const std::vector<std::vector<Interval>>& lists) {
    struct Event {
        double time;
        bool start;
        std::size_t chunk;
    };
    std::vector<Event> events;
    for (std::size_t slot = 0; slot < lists.size(); ++slot) {
        for (const auto& interval : lists[slot]) {
            if (!(interval.start < interval.end)) continue;
            events.push_back({interval.start, true, slot});
            events.push_back({interval.end, false, slot});
        }
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        if (a.time != b.time) return a.time < b.time;
        return !a.start && b.start;  // an end before a start at the same time
    });
    std::vector<double> weights(lists.size(), 0.0);
    std::multiset<std::size_t> active;
    // Starting at the first event's time makes the first step's elapsed time zero.
    double previous = events.empty() ? 0.0 : events.front().time;
    for (const auto& event : events) {
        const double elapsed = event.time - previous;
        if (elapsed > 0 && !active.empty()) {
            const double share = elapsed / static_cast<double>(active.size());
            for (const std::size_t slot : active) weights[slot] += share;
        }
        if (event.start) {
            active.insert(event.chunk);
        } else if (const auto found = active.find(event.chunk); found != active.end()) {
            active.erase(found);
        }
        previous = event.time;
    }
    return std::vector<float>(weights.begin(), weights.end());
}

std::map<std::string, std::vector<float>> SpeakerUtilities::cleanEmbeddingsBySpeaker(
    const DiarizationResult& result, double minChunkCleanSpeech, double minTotalCleanSpeech, float maxDistanceToMedoid,
    double minConsensus, int minChunks) {
    std::map<std::string, std::vector<float>> output;
    // Without chunk embeddings the result is an empty map, after a warning.
    if (!result.chunkEmbeddings) {
        cleaningLogger().warning("cleanEmbeddingsBySpeaker needs chunk embeddings; set exposeChunkEmbeddings = true");
        return output;
    }
    const auto& chunks = *result.chunkEmbeddings;

    std::map<std::string, std::vector<Interval>> speech;
    for (const auto& segment : result.segments) {
        const double start = segment.startTimeSeconds;
        const double end = segment.endTimeSeconds;
        // Zero-length and reversed segments are dropped here.
        if (start < end) speech[segment.speakerId].push_back({start, end});
    }

    std::map<std::string, std::vector<Interval>> clean;
    for (const auto& chunk : chunks) {
        // Clean speech is computed once per speaker, on its first chunk; a speaker with segments
        // but no chunks gets none.
        if (chunk.speakerId.empty() || clean.contains(chunk.speakerId)) continue;
        std::vector<Interval> others;
        for (const auto& [id, intervals] : speech) {
            if (id != chunk.speakerId) others.insert(others.end(), intervals.begin(), intervals.end());
        }
        const auto own = speech.contains(chunk.speakerId) ? merged(speech[chunk.speakerId]) : std::vector<Interval>{};
        // Clean speech is the speaker's merged segments minus all other speakers' merged segments,
        // e.g. own [0,10] with others [4,6] gives [0,4], [6,10].
        clean[chunk.speakerId] = subtract(own, merged(others));
    }

    std::map<std::string, std::vector<std::vector<Interval>>> slots;
    std::map<std::string, std::vector<ClusterEntry>> entries;
    for (const auto& chunk : chunks) {
        if (chunk.speakerId.empty()) continue;
        const auto& embedding = chunk.embedding256;
        if (embedding.empty()) {
            cleaningLogger().error("Empty embedding");
            continue;
        }
        // A chunk with any NaN or infinite value is skipped without logging, unlike the empty and
        // low-magnitude cases.
        if (!std::all_of(embedding.begin(), embedding.end(), [](float v) { return std::isfinite(v); })) continue;
        float squares = 0;
        for (const float value : embedding) squares += value * value;
        const float magnitude = std::sqrt(squares);
        // Norms of 0.1 or less, and NaN norms, are rejected before normalising.
        if (!(magnitude > 0.1f)) {
            cleaningLogger().warning("Low magnitude embedding: " + shortestFloatDecimal(magnitude));
            continue;
        }
        std::vector<Interval> overlap;
        for (const auto& [cleanStart, cleanEnd] : clean[chunk.speakerId]) {
            const double low = std::max(chunk.startTimeSeconds, cleanStart);
            const double high = std::min(chunk.endTimeSeconds, cleanEnd);
            if (low < high) overlap.push_back({low, high});
        }
        double cleanSeconds = 0;
        for (const auto& [low, high] : overlap) cleanSeconds += high - low;
        // Every chunk that passes the checks above gets a slot, even when it is too short to
        // become an entry, so its clean speech still takes a share in sharedWeights.
        auto& speakerSlots = slots[chunk.speakerId];
        const std::size_t slot = speakerSlots.size();
        speakerSlots.push_back(std::move(overlap));
        // Only chunks with at least minChunkCleanSpeech seconds of clean overlap become
        // candidates.
        if (cleanSeconds >= minChunkCleanSpeech) {
            entries[chunk.speakerId].push_back({VDSPOperations::l2Normalize(embedding), slot});
        }
    }

    for (const auto& [speakerId, speakerEntries] : entries) {
        // entries only holds speakers that have at least one entry, so front() exists.
        const std::size_t dimension = speakerEntries.front().embedding.size();
        if (std::any_of(speakerEntries.begin(), speakerEntries.end(),
                        [&](const ClusterEntry& entry) { return entry.embedding.size() != dimension; })) {
            cleaningLogger().warning("Mixed embedding sizes for speaker " + speakerId + "; skipping");
            continue;
        }
        const std::size_t n = speakerEntries.size();
        // A full n × n cosine-distance matrix in row-major order, with the diagonal left at 0.
        std::vector<float> distances(n * n, 0.0f);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = i + 1; j < n; ++j) {
                const float distance = cosineDistance(speakerEntries[i].embedding, speakerEntries[j].embedding);
                distances[i * n + j] = distance;
                distances[j * n + i] = distance;
            }
        }
        std::vector<std::size_t> kept;
        if (n == 1) {
            kept = {0};
        } else if (n == 2) {
            // With two entries no medoid is picked: both are kept when their distance is within
            // the limit, and otherwise the speaker is dropped (a NaN distance drops it too).
            if (!(distances[1] <= maxDistanceToMedoid)) continue;
            kept = {0, 1};
        } else {
            // The medoid is the entry with the smallest sum of distances to all others; the
            // entries within maxDistanceToMedoid of it are kept.
            std::size_t medoid = 0;
            float bestSum = std::numeric_limits<float>::infinity();
            for (std::size_t i = 0; i < n; ++i) {
                float rowSum = 0;
                for (std::size_t j = 0; j < n; ++j) rowSum += distances[i * n + j];
                if (rowSum < bestSum) {  // the earliest of equal sums stays
                    bestSum = rowSum;
                    medoid = i;
                }
            }
            for (std::size_t i = 0; i < n; ++i) {
                if (i == medoid || distances[medoid * n + i] <= maxDistanceToMedoid) kept.push_back(i);
            }
        }
        // For example, minChunks 3 with two kept entries drops the speaker.
        if (static_cast<long long>(kept.size()) < minChunks) continue;
        // Weights are computed over all of the speaker's slots, so a kept chunk's weight is its
        // clean seconds after sharing time with overlapping chunks of the same speaker.
        const auto weights = sharedWeights(slots[speakerId]);
        float total = 0;
        for (const float weight : weights) total += weight;
        std::vector<float> keptWeights;
        std::vector<std::vector<float>> keptEmbeddings;
        float keptSum = 0;
        for (const std::size_t index : kept) {
            keptWeights.push_back(weights[speakerEntries[index].slot]);
            keptEmbeddings.push_back(speakerEntries[index].embedding);
            keptSum += keptWeights.back();
        }
        if (static_cast<double>(keptSum) < minTotalCleanSpeech) continue;
        // The kept weight must reach minConsensus of all clean time covered by the speaker's
        // chunks, e.g. 0.6 × 20 s means 12 s.
        if (static_cast<double>(keptSum) < minConsensus * static_cast<double>(total)) continue;
        // The reference is the weighted sum of the kept normalised embeddings, normalised again,
        // so chunks with more clean speech count for more.
        output[speakerId] = VDSPOperations::l2Normalize(weightedSum(keptEmbeddings, keptWeights, dimension));
    }
    return output;
}

}  // namespace murmel
