#pragma once
// A request to the option scorer as the model reads it: every UTF-8 byte one token (byte + 1, 0 for an
// empty place), the context cut to 224 bytes, each of 2 to 32 options to 96, the option list padded to
// 32 slots with a mask, and a note of what was cut.
#include <cstdint>
#include <string>
#include <vector>

namespace murmel {

struct VerO1RozorInput {
    std::vector<std::int32_t> contextIds;           // 224
    std::vector<std::int32_t> optionIds;            // 32 × 96, one row per slot
    std::vector<std::int32_t> optionMask;           // 32: 1 for the live slots
    bool contextWasTruncated = false;               // the context had more than 224 bytes
    std::vector<int> truncatedOptionIndices;        // options of more than 96 bytes, ascending

    // Throws VerO1RozorError: emptyContext, invalidOptionCount (below 2 or above 32), emptyOption (the
    // first empty one), checked in that order.
    VerO1RozorInput(const std::string& context, const std::vector<std::string>& options);
};

}  // namespace murmel
