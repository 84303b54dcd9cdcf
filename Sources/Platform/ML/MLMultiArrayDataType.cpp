/*
 * Maps the four element types to their message names and back, and raw codes back to types, by
 * scanning one table; a type missing from it gets "Unknown" from description and nothing from
 * either lookup.
 */
#include "Platform/ML/MLMultiArrayDataType.hpp"

#include <array>
#include <utility>

namespace platform {
namespace {

// Names match exactly in dataTypeFromDescription, so "float32" or "Float64" find nothing.
constexpr std::array<std::pair<MLMultiArrayDataType, std::string_view>, 4> kNames{{
    {MLMultiArrayDataType::float16, "Float16"},
    {MLMultiArrayDataType::float32, "Float32"},
    {MLMultiArrayDataType::float64, "Double"},
    {MLMultiArrayDataType::int32, "Int32"},
}};

}  // namespace

std::optional<MLMultiArrayDataType> dataTypeFromRawValue(std::int32_t raw) {
    for (const auto& [type, name] : kNames) {
        if (rawValue(type) == raw) return type;
    }
    return std::nullopt;
}

std::string_view description(MLMultiArrayDataType type) {
    for (const auto& [candidate, name] : kNames) {
        if (candidate == type) return name;
    }
    return "Unknown";
}

std::optional<MLMultiArrayDataType> dataTypeFromDescription(std::string_view name) {
    for (const auto& [type, candidate] : kNames) {
        if (candidate == name) return type;
    }
    return std::nullopt;
}

}  // namespace platform
