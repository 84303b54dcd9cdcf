#pragma once
// IEEE 754 half precision (binary16) stored as its 16 raw bits, with exact conversions: float to half
// rounds to nearest, ties to even (overflow gives infinity, NaN stays NaN); half to float is exact.
#include <cstddef>
#include <cstdint>

namespace platform {

struct Float16 {
    static std::uint16_t fromFloat(float value);
    static float toFloat(std::uint16_t bits);

    // Converts `count` consecutive values; source and destination must not overlap.
    static void fromFloats(const float* source, std::uint16_t* destination, std::size_t count);
    static void toFloats(const std::uint16_t* source, float* destination, std::size_t count);
};

}  // namespace platform
