#pragma once
// One decision of the custom-vocabulary rescorer, as recognition results carry and serialise it.
#include <optional>
#include <string>
#include <string_view>

namespace murmel {

struct RescoringResult {
    std::string originalWord;                 // the transcript phrase that was considered
    float originalScore = 0;                  // its CTC score
    std::optional<std::string> replacementWord;
    std::optional<float> replacementScore;    // the boosted CTC score of the term
    bool shouldReplace = false;
    std::string reason;

    bool operator==(const RescoringResult&) const = default;

    // One JSON object keyed by the field names, in field order; the optional keys only when present.
    std::string toJSON() const;
    // Throws JSONDecodingError for bad JSON, a missing required key or a wrong type; a missing or null
    // optional key reads as absent.
    static RescoringResult fromJSON(std::string_view text);
};

}  // namespace murmel
