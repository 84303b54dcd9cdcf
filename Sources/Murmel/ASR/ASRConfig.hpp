#pragma once
// The batch recogniser's configuration.
#include "Murmel/ASR/TDT/TdtConfig.hpp"

#include <optional>

namespace murmel {

struct ASRConfig {
    int sampleRate = 16000;                          // Hz of every accepted buffer
    TdtConfig tdtConfig{};                           // the greedy TDT decoder's settings
    int encoderHiddenSize = 1024;                    // channels of the encoder output
    int parallelChunkConcurrency = 4;                // windows the long-audio path decodes at once
    bool streamingEnabled = true;                    // long files are read through a disk-backed source
    int streamingThreshold = 480000;                 // samples above which a file is streamed from disk
    std::optional<bool> melChunkContextOverride;     // forces mel context on long-audio windows; absent: not forced
    bool dualDecodeArbitration = false;              // long audio: probe three window plans at their first seams and decode the best
    bool seamGapRepair = true;                       // re-decode gaps found at window seams
    double seamGapRepairMinGapSeconds = 0.5;         // smallest seam gap repaired, seconds
    bool seamTimingRealignment = true;               // realign token timings at window seams

    // The values above.
    ASRConfig() = default;
    // Every field in order; `parallelChunkConcurrency` below 2 is stored as 1, and
    // `seamGapRepairMinGapSeconds` as at least 0.5 (NaN gives 0.5). Never fails.
    ASRConfig(int sampleRate, TdtConfig tdtConfig, int encoderHiddenSize, int parallelChunkConcurrency,
              bool streamingEnabled, int streamingThreshold, std::optional<bool> melChunkContext,
              bool dualDecodeArbitration, bool seamGapRepair, double seamGapRepairMinGapSeconds,
              bool seamTimingRealignment);

    // The preset with the defaults above; built once.
    static const ASRConfig& defaultConfig();

    // The override when present, otherwise true.
    bool melChunkContext() const { return melChunkContextOverride.value_or(true); }

    bool operator==(const ASRConfig&) const = default;
};

}  // namespace murmel
