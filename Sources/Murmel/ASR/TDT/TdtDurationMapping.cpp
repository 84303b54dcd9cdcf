/*
 * Looks up how many encoder frames a joint duration class advances, failing on classes outside the
 * bins.
 */
#include "Murmel/ASR/TDT/TdtDurationMapping.hpp"

#include "Murmel/Shared/ASRError.hpp"

#include <string>

namespace murmel {

int TdtDurationMapping::mapDurationBin(int index, const std::vector<int>& durationBins) {
    // With the default five bins, index 5 or -1 throws.
    if (index < 0 || static_cast<std::size_t>(index) >= durationBins.size()) {
        throw ASRError::processingFailed("Duration bin index out of range: " + std::to_string(index));
    }
    return durationBins[static_cast<std::size_t>(index)];
}

}  // namespace murmel
