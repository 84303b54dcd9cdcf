/*
 * Translates between the engine's element types, their message names and ONNX type codes.
 * elementTypeFromOnnx accepts only the five codes the engine computes with, while onnxTypeCodeName
 * names any code, so a message can say which unsupported type a file used.
 */
#include "Platform/ML/Onnx/ElementType.hpp"

#include <string>

namespace platform::onnxengine {

std::string_view elementTypeName(ElementType type) {
    switch (type) {
        case ElementType::float32: return "Float32";
        case ElementType::float16: return "Float16";
        case ElementType::int64: return "Int64";
        case ElementType::int32: return "Int32";
        case ElementType::boolean: return "Bool";
    }
    // Reached only for a value outside the enumerators, since each enumerator returns above.
    return "Unknown";
}

std::optional<ElementType> elementTypeFromOnnx(std::int32_t code) {
    switch (code) {
        case 1: return ElementType::float32;
        case 10: return ElementType::float16;
        case 7: return ElementType::int64;
        case 6: return ElementType::int32;
        case 9: return ElementType::boolean;
        default: return std::nullopt;
    }
}

std::string onnxTypeCodeName(std::int32_t code) {
    static constexpr const char* names[] = {"Undefined", "Float32", "UInt8",   "Int8",      "UInt16",     "Int16",
                                            "Int32",     "Int64",   "String",  "Bool",      "Float16",    "Double",
                                            "UInt32",    "UInt64",  "Complex64", "Complex128", "BFloat16"};
    // The table is indexed by ONNX code, so its order must follow the codes (Float32 at 1, Float16
    // at 10). Codes 0 to 16 get a name, while -1 or 17 give "code -1" or "code 17".
    if (code >= 0 && code < static_cast<std::int32_t>(std::size(names))) return names[code];
    return "code " + std::to_string(code);
}

}  // namespace platform::onnxengine
