#pragma once
#include <vector>

namespace murmel {

// Turns the joint model's duration class into encoder frames.
class TdtDurationMapping {
public:
    // `durationBins[index]`; throws ASRError processingFailed "Duration bin index out of range: " +
    // the index when it lies outside the bins.
    static int mapDurationBin(int index, const std::vector<int>& durationBins);
};

}  // namespace murmel
