/*
 * Builds recogniser configurations. The field-by-field constructor clamps two values on the way
 * in, and defaultConfig hands every caller the same preset built from the header's defaults.
 */
#include "Murmel/ASR/ASRConfig.hpp"

namespace murmel {

// Clamping examples: a parallelChunkConcurrency of 0 or -3 is stored as 1, and 2 stays 2. A
// seamGapRepairMinGapSeconds of 0.2 becomes 0.5, while 0.8 is kept.
ASRConfig::ASRConfig(int sampleRate, TdtConfig tdtConfig, int encoderHiddenSize, int parallelChunkConcurrency,
                     bool streamingEnabled, int streamingThreshold, std::optional<bool> melChunkContext,
                     bool dualDecodeArbitration, bool seamGapRepair, double seamGapRepairMinGapSeconds,
                     bool seamTimingRealignment)
    : sampleRate(sampleRate),
      tdtConfig(std::move(tdtConfig)),
      encoderHiddenSize(encoderHiddenSize),
      parallelChunkConcurrency(parallelChunkConcurrency > 1 ? parallelChunkConcurrency : 1),
      streamingEnabled(streamingEnabled),
      streamingThreshold(streamingThreshold),
      melChunkContextOverride(melChunkContext),
      dualDecodeArbitration(dualDecodeArbitration),
      seamGapRepair(seamGapRepair),
      // Written so that NaN fails the comparison and yields the floor.
      seamGapRepairMinGapSeconds(seamGapRepairMinGapSeconds > 0.5 ? seamGapRepairMinGapSeconds : 0.5),
      seamTimingRealignment(seamTimingRealignment) {}

const ASRConfig& ASRConfig::defaultConfig() {
    // A function-local static is built once, even with concurrent first callers, and lives until
    // exit.
    static const ASRConfig preset{};
    return preset;
}

}  // namespace murmel
