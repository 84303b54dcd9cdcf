#pragma once
// One named value handed to or returned by a model: a multi-array, a 64-bit integer, a double or a
// string. Copies are cheap and share the multi-array they hold.
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace platform {

enum class MLFeatureType : int {
    invalid = 0,
    int64 = 1,
    double_ = 2,
    string = 3,
    multiArray = 5,
    state = 8,
};

// "Int64", "Double", "String", "MultiArray", "State" or "Invalid".
std::string featureTypeDescription(MLFeatureType type);

class MLFeatureValue {
public:
    MLFeatureValue() = default;  // an invalid value
    // A multi-array value; a null array gives an invalid value.
    MLFeatureValue(std::shared_ptr<MLMultiArray> array);  // NOLINT: implicit on purpose, as a dictionary entry

    static MLFeatureValue withMultiArray(std::shared_ptr<MLMultiArray> array);
    static MLFeatureValue withInt64(std::int64_t value);
    static MLFeatureValue withDouble(double value);
    static MLFeatureValue withString(std::string value);

    MLFeatureType type() const noexcept;
    // The held value, or null / 0 / 0.0 / "" when the value is of another type.
    const std::shared_ptr<MLMultiArray>& multiArrayValue() const noexcept;
    std::int64_t int64Value() const noexcept;
    double doubleValue() const noexcept;
    const std::string& stringValue() const noexcept;

private:
    std::variant<std::monostate, std::shared_ptr<MLMultiArray>, std::int64_t, double, std::string> value_;
};

}  // namespace platform
