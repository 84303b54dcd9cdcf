#pragma once
// Where custom-vocabulary rescoring joins the streaming recognisers: a session that rescores a window's
// recognised text against a user's terms. The recognisers depend only on this small interface; the
// keyword-spotting implementation provides it.
#include "Murmel/Shared/RescoringResult.hpp"
#include "Murmel/Shared/TokenTiming.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace murmel {

class VocabularyBoostingSession {
public:
    struct RescoreOutput {
        std::string text;                          // the rescored text
        std::vector<RescoringResult> replacements;  // every decision, applied or not
        bool wasModified = false;
        std::vector<std::string> detectedTerms;
    };

    virtual ~VocabularyBoostingSession() = default;

    // Rescores `text` (token times in seconds from the first of `audioSamples`, 16 kHz mono). Nothing
    // when there are no timings or samples, when spotting yields nothing or rescoring fails. Never throws.
    virtual std::optional<RescoreOutput> rescore(const std::string& text, const std::vector<TokenTiming>& tokenTimings,
                                                 const std::vector<float>& audioSamples) = 0;
    // How many vocabulary terms the session was built with.
    virtual std::size_t termCount() const = 0;
};

}  // namespace murmel
