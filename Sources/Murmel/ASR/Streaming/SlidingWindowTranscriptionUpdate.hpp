#pragma once
// One decoded window's text update of the sliding-window recogniser.
#include "Murmel/Shared/RescoringResult.hpp"
#include "Murmel/Shared/TokenTiming.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace murmel {

struct SlidingWindowTranscriptionUpdate {
    std::string text;                     // the window's text (after rescoring, before joining)
    bool isConfirmed = false;             // the window met the confirmation rule
    float confidence = 0;                 // the batch recogniser's window confidence
    std::chrono::system_clock::time_point timestamp;  // when the update was built
    std::vector<std::int64_t> tokenIds;   // the tokens this window added to the stream
    std::vector<TokenTiming> tokenTimings;  // the window result's timed tokens, stream times
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    std::optional<std::vector<std::string>> ctcAppliedTerms;
    std::optional<std::vector<RescoringResult>> ctcReplacements;

    // The token text of each timed token, in order.
    std::vector<std::string> tokens() const {
        std::vector<std::string> texts;
        texts.reserve(tokenTimings.size());
        for (const auto& timing : tokenTimings) texts.push_back(timing.token);
        return texts;
    }
};

}  // namespace murmel
