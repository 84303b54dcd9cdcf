#pragma once
// The element types the graph engine computes with, and their ONNX type codes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::onnxengine {

enum class ElementType : std::uint8_t { float32, float16, int64, int32, boolean };

// Bytes per element: 4, 2, 8, 4 or 1.
constexpr std::size_t elementSize(ElementType type) {
    switch (type) {
        case ElementType::float16: return 2;
        case ElementType::int64: return 8;
        case ElementType::boolean: return 1;
        case ElementType::float32:
        case ElementType::int32: return 4;
    }
    return 4;
}

// "Float32", "Float16", "Int64", "Int32" or "Bool".
std::string_view elementTypeName(ElementType type);

// The type of ONNX code `code` (1 float, 10 float16, 7 int64, 6 int32, 9 bool); nothing for the others.
std::optional<ElementType> elementTypeFromOnnx(std::int32_t code);

// The name of any ONNX element type code, for messages ("Double", "UInt8", ...; "code 42" when unknown).
std::string onnxTypeCodeName(std::int32_t code);

}  // namespace platform::onnxengine
