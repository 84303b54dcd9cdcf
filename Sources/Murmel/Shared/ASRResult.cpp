/*
 * Computes a result's real-time factor and builds a rescored copy of a result, in which
 * withRescoring carries every field it does not replace over unchanged.
 */
#include "Murmel/Shared/ASRResult.hpp"

namespace murmel {

// Example: 60 seconds of audio processed in 2 seconds gives 30.
float ASRResult::rtfx() const { return static_cast<float>(duration) / static_cast<float>(processingTime); }

ASRResult ASRResult::withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied,
                                   std::optional<std::vector<RescoringResult>> replacements) const {
    ASRResult copy = *this;
    copy.text = std::move(newText);
    copy.ctcDetectedTerms = std::move(detected);
    copy.ctcAppliedTerms = std::move(applied);
    copy.ctcReplacements = std::move(replacements);
    return copy;
}

}  // namespace murmel
