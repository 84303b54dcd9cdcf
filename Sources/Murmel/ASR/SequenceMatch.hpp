#pragma once
#include <cstdint>

namespace murmel {

// One agreement between two sequences: `length` consecutive elements from `leftStartIndex` of the
// first sequence and from `rightStartIndex` of the second.
struct SequenceMatch {
    std::int64_t leftStartIndex = 0;
    std::int64_t rightStartIndex = 0;
    std::int64_t length = 0;
    bool operator==(const SequenceMatch&) const = default;
};

}  // namespace murmel
