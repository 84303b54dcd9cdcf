#pragma once
// One recognised token with its place in time.
#include <string>
#include <string_view>

namespace murmel {

struct TokenTiming {
    std::string token;       // the piece's text; a word-start mark is a leading space
    int tokenId = 0;         // vocabulary id
    double startTime = 0;    // seconds from the start of the input
    double endTime = 0;      // seconds from the start of the input
    float confidence = 0;    // the decoder's probability for the token, 0...1

    bool operator==(const TokenTiming&) const = default;

    // One JSON object with the keys "token", "tokenId", "startTime", "endTime", "confidence".
    std::string toJSON() const;
    // Every key required; throws JSONDecodingError for bad JSON, a missing key or a wrong type.
    static TokenTiming fromJSON(std::string_view text);
};

}  // namespace murmel
