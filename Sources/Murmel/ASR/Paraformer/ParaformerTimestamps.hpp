#pragma once
// Token times of the Paraformer recogniser, estimated after recognition from the CIF alphas (re-integrated
// at 20 ms: each encoder frame counts as three steps) and a 10 ms energy envelope of the audio: each token
// is placed on the loud run nearest its fire time within a window that starts where the previous token
// ended, or given a nominal length; sub-word pieces marked "@@" are joined into one segment.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace murmel {

struct TimestampedSegment {
    double startTime = 0.0;  // seconds from the start of the audio, never negative
    double endTime = 0.0;    // seconds from the start of the audio
    std::string text;        // never empty

    bool operator==(const TimestampedSegment&) const = default;
};

struct ParaformerTimestamps {
    ParaformerTimestamps() = delete;

    // One token before sub-word joining.
    struct Record {
        std::string text;
        double start = 0.0;
        double end = 0.0;
        bool operator==(const Record&) const = default;
    };

    // Positions at which the running sum of `alphas` reaches `threshold`; 1 is subtracted at each.
    static std::vector<std::int64_t> cifWoHiddenFireIndices(std::span<const float> alphas, float threshold);
    // The root mean square of each whole hop of max(⌊sampleRate × hopSec⌋, 1) samples; empty when the
    // audio holds no more than one hop.
    static std::vector<float> energyEnvelope(std::span<const float> audio, double sampleRate, double hopSec);
    // Each value the mean of the values within window / 2 on either side; unchanged when the window is
    // below 2 or not shorter than the list.
    static std::vector<float> smooth(std::span<const float> values, int window);
    // The value at index ⌊(count − 1) × q⌋ (within 0 … count − 1) of the sorted values (not-a-number
    // sorts last); 0 for none.
    static float percentile(std::span<const float> values, float q);
    // The run of at least `minRun` envelope values above `threshold`, between the hops holding `from` and
    // `to` (seconds), whose middle lies nearest `centroid` (the earlier on a tie), as the start times of
    // its first and last hop; nothing when there is none or an argument is out of range.
    static std::optional<std::pair<double, double>> energySpan(double from, double to, double centroid,
                                                               std::span<const float> env, double hopSec,
                                                               float threshold, int minRun);

    // One record per token of one recognition call over `audio` (16 kHz) with its `alphas` (one per
    // encoder frame), times offset by `offsetSeconds`. Non-finite alphas count as 0. Tokens that the
    // fires do not reach are placed one after the other with the typical token length.
    static std::vector<Record> placeTokens(const std::vector<std::string>& tokens, std::span<const float> alphas,
                                           std::span<const float> audio, double offsetSeconds = 0.0);
    // Records joined into segments: a text ending in "@@" takes the next record's text (without its
    // leading "▁") and end; a leading "▁" is dropped; empty texts give no segment.
    static std::vector<TimestampedSegment> joinSubwords(const std::vector<Record>& records);
};

}  // namespace murmel
