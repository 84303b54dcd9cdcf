#pragma once
// The element types of a multi-array, with the raw codes that error texts quote (Float32 is 65568).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class MLMultiArrayDataType : std::int32_t {
    float16 = 0x10000 | 16,  // 65552
    float32 = 0x10000 | 32,  // 65568
    float64 = 0x10000 | 64,  // 65600, the "Double" type
    int32 = 0x20000 | 32,    // 131104
};

// The raw code of `type`, as error texts print it.
constexpr std::int32_t rawValue(MLMultiArrayDataType type) { return static_cast<std::int32_t>(type); }

// The type with raw code `raw`; nothing for an unknown code.
std::optional<MLMultiArrayDataType> dataTypeFromRawValue(std::int32_t raw);

// Bytes per element: 2, 4, 8 or 4.
constexpr int elementByteSize(MLMultiArrayDataType type) {
    switch (type) {
        case MLMultiArrayDataType::float16: return 2;
        case MLMultiArrayDataType::float64: return 8;
        case MLMultiArrayDataType::float32:
        case MLMultiArrayDataType::int32: return 4;
    }
    return 4;
}

constexpr bool isFloatingPoint(MLMultiArrayDataType type) { return type != MLMultiArrayDataType::int32; }

// "Float16", "Float32", "Double" or "Int32"; the type's description in messages.
std::string_view description(MLMultiArrayDataType type);

// The type named by `description(type)`; nothing for any other text.
std::optional<MLMultiArrayDataType> dataTypeFromDescription(std::string_view name);

}  // namespace platform
