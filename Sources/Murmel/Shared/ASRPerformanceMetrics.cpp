/*
 * Renders a metrics record as a fixed multi-line text block, with one line per timing, the speed
 * factor, memory use and optional GPU utilisation.
 */
#include "Murmel/Shared/ASRPerformanceMetrics.hpp"

#include <cstdio>

namespace murmel {
namespace {

std::string formatted(const char* format, double value) {
    char buffer[64];
    // snprintf always terminates the buffer and truncates any output longer than 63 characters.
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

}  // namespace

std::string ASRPerformanceMetrics::summary() const {
    // Times use three decimals, so 0.12345 prints as 0.123; RTFx and memory use one decimal. A
    // missing GPU value prints "N/A", and "%%" prints a literal percent sign.
    return "Performance Metrics:\n"
           "- Preprocessor: " + formatted("%.3f", preprocessorTime) + "s\n"
           "- Encoder: " + formatted("%.3f", encoderTime) + "s\n"
           "- Decoder: " + formatted("%.3f", decoderTime) + "s\n"
           "- Total: " + formatted("%.3f", totalProcessingTime) + "s\n"
           "- RTFx: " + formatted("%.1f", rtfx) + "x real-time\n"
           "- Peak Memory: " + formatted("%.1f", peakMemoryMB) + " MB\n"
           "- GPU Utilization: " + (gpuUtilization ? formatted("%.1f%%", *gpuUtilization) : std::string("N/A"));
}

}  // namespace murmel
