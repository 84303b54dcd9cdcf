#pragma once
// The diarization error rate of a hypothesis against a reference: both are sampled on a frame grid,
// hypothesis speakers are mapped one-to-one to reference speakers to maximise their overlap, an
// optional collar around every reference boundary is left unscored, and missed speech, false alarm
// and speaker confusion are reported in seconds with their ratio to the reference speech. Stateless;
// safe from any thread.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace murmel {

struct DERSpeakerSegment {
    std::string speaker;  // compared as exact text
    double start = 0;     // seconds
    double end = 0;       // seconds

    bool operator==(const DERSpeakerSegment&) const = default;
};

struct DERResult {
    double der = 0;             // (confusion + falseAlarm + miss) / totalRefSpeech; 0 without reference speech
    double confusion = 0;       // seconds
    double falseAlarm = 0;      // seconds
    double miss = 0;            // seconds
    double totalRefSpeech = 0;  // seconds, once per active reference speaker and scored frame
    std::map<std::string, std::string> mapping;  // hypothesis label → reference label; unmapped absent
};

class DiarizationDER {
public:
    // The most frames (grid points × labels) one computation may sample; longer inputs are refused
    // rather than allocated.
    static constexpr std::int64_t maxFrameCells = std::int64_t{1} << 28;

    // `frameStep` seconds (finite, > 0), `collar` seconds (finite, ≥ 0) split evenly around every
    // reference boundary. Throws DiarizerError (processingFailed) for a bad step or collar, a segment time that
    // is not finite, or a grid of more than maxFrameCells cells.
    static DERResult compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                             double frameStep = 0.01, double collar = 0.0);
};

}  // namespace murmel

template <>
struct std::hash<murmel::DERSpeakerSegment> {
    std::size_t operator()(const murmel::DERSpeakerSegment& segment) const noexcept {
        // +0.0 for −0.0, so equal segments hash alike.
        const auto time = [](double value) { return std::hash<double>{}(value == 0 ? 0.0 : value); };
        std::size_t hash = std::hash<std::string>{}(segment.speaker);
        hash ^= time(segment.start) + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2);
        hash ^= time(segment.end) + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2);
        return hash;
    }
};
