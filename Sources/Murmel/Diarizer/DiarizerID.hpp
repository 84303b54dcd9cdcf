#pragma once
// The identity of a diarizer segment or speaker: 128 random bits (a version-4 UUID).
#include <array>
#include <cstdint>
#include <string>

namespace murmel {

struct DiarizerID {
    std::array<std::uint64_t, 2> bits{};

    // A fresh random identifier.
    static DiarizerID random();
    // The standard 36-character text form, upper-case.
    std::string uuidString() const;
    bool operator==(const DiarizerID&) const = default;
};

}  // namespace murmel
