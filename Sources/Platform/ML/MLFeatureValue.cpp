/*
 * Holds one value in a variant whose alternative index gives its feature type. Each named
 * constructor sets one alternative. The accessors return a neutral value instead of throwing when
 * the held type differs, so callers check type() first when the difference matters.
 */
#include "Platform/ML/MLFeatureValue.hpp"

namespace platform {

std::string featureTypeDescription(MLFeatureType type) {
    switch (type) {
        case MLFeatureType::int64: return "Int64";
        case MLFeatureType::double_: return "Double";
        case MLFeatureType::string: return "String";
        case MLFeatureType::multiArray: return "MultiArray";
        case MLFeatureType::state: return "State";
        case MLFeatureType::invalid: break;
    }
    return "Invalid";
}

MLFeatureValue::MLFeatureValue(std::shared_ptr<MLMultiArray> array) {
    // Leaving a null array out keeps the variant at monostate. type() then reports invalid instead
    // of a multi-array that multiArrayValue could not dereference.
    if (array) value_ = std::move(array);
}

MLFeatureValue MLFeatureValue::withMultiArray(std::shared_ptr<MLMultiArray> array) {
    return MLFeatureValue(std::move(array));
}

MLFeatureValue MLFeatureValue::withInt64(std::int64_t value) {
    MLFeatureValue result;
    result.value_ = value;
    return result;
}

MLFeatureValue MLFeatureValue::withDouble(double value) {
    MLFeatureValue result;
    result.value_ = value;
    return result;
}

MLFeatureValue MLFeatureValue::withString(std::string value) {
    MLFeatureValue result;
    result.value_ = std::move(value);
    return result;
}

MLFeatureType MLFeatureValue::type() const noexcept {
    // The case numbers follow the order of the alternatives in value_: 0 monostate, 1 array, 2
    // int64, 3 double, 4 string. Reordering the variant means renumbering these cases.
    switch (value_.index()) {
        case 1: return MLFeatureType::multiArray;
        case 2: return MLFeatureType::int64;
        case 3: return MLFeatureType::double_;
        case 4: return MLFeatureType::string;
        default: return MLFeatureType::invalid;
    }
}

const std::shared_ptr<MLMultiArray>& MLFeatureValue::multiArrayValue() const noexcept {
    // The result is a reference, so a static null is kept to return for the other types; a
    // temporary would dangle once the call returned.
    static const std::shared_ptr<MLMultiArray> none;
    if (const auto* array = std::get_if<std::shared_ptr<MLMultiArray>>(&value_)) return *array;
    return none;
}

std::int64_t MLFeatureValue::int64Value() const noexcept {
    if (const auto* value = std::get_if<std::int64_t>(&value_)) return *value;
    return 0;
}

double MLFeatureValue::doubleValue() const noexcept {
    if (const auto* value = std::get_if<double>(&value_)) return *value;
    return 0.0;
}

const std::string& MLFeatureValue::stringValue() const noexcept {
    static const std::string none;
    if (const auto* value = std::get_if<std::string>(&value_)) return *value;
    return none;
}

}  // namespace platform
