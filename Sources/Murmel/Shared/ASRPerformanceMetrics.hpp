#pragma once
// The timing and resource figures of one recognition, carried as the optional performance field of a
// recognition result.
#include <optional>
#include <string>
#include <string_view>

namespace murmel {

struct ASRPerformanceMetrics {
    double preprocessorTime = 0;               // seconds in the preprocessor
    double encoderTime = 0;                    // seconds in the encoder
    double decoderTime = 0;                    // seconds in the decoder
    double totalProcessingTime = 0;            // seconds for the whole recognition
    float rtfx = 0;                            // seconds of audio per second of processing, as measured
    float peakMemoryMB = 0;                    // peak memory in megabytes
    std::optional<float> gpuUtilization;       // percent; absent when not measured

    bool operator==(const ASRPerformanceMetrics&) const = default;

    // Eight lines joined by line feeds, no final line feed: the stage times in "%.3f" seconds, the
    // real-time factor and memory in "%.1f", the GPU utilisation in "%.1f%%" or "N/A".
    std::string summary() const;

    // One JSON object keyed by the field names; "gpuUtilization" only when present.
    std::string toJSON() const;
    // The six other keys are required; throws JSONDecodingError for bad JSON, a missing key or a wrong
    // type. A missing or null "gpuUtilization" reads as absent.
    static ASRPerformanceMetrics fromJSON(std::string_view text);
};

}  // namespace murmel
