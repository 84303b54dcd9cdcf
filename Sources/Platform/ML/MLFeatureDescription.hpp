#pragma once
// What a model declares about one input, output or state: its name, type and, for multi-arrays and
// states, the shape and element type it takes (with enumerated shapes or size ranges when flexible).
#include "Platform/ML/MLFeatureValue.hpp"
#include "Platform/ML/MLMultiArrayDataType.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class MLMultiArrayShapeConstraintType : int { unspecified = 1, enumerated = 2, range = 3 };

// The sizes one dimension accepts: location to location + length - 1.
struct MLSizeRange {
    std::int64_t location = 0;
    std::int64_t length = 0;
    std::int64_t lowerBound() const { return location; }
    std::int64_t upperBound() const { return location + length - 1; }
    static MLSizeRange between(std::int64_t lower, std::int64_t upper) { return {lower, upper - lower + 1}; }
    bool operator==(const MLSizeRange&) const = default;
};

struct MLMultiArrayShapeConstraint {
    MLMultiArrayShapeConstraintType type = MLMultiArrayShapeConstraintType::unspecified;
    std::vector<std::vector<std::int64_t>> enumeratedShapes;  // for `enumerated`
    std::vector<MLSizeRange> sizeRangeForDimension;           // for `range`, one per dimension
    bool operator==(const MLMultiArrayShapeConstraint&) const = default;
};

struct MLMultiArrayConstraint {
    std::vector<std::int64_t> shape;  // the default shape; empty when the model declares none
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    MLMultiArrayShapeConstraint shapeConstraint;
    bool operator==(const MLMultiArrayConstraint&) const = default;
};

struct MLStateConstraint {
    std::vector<std::int64_t> bufferShape;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    bool operator==(const MLStateConstraint&) const = default;
};

struct MLFeatureDescription {
    std::string name;
    MLFeatureType type = MLFeatureType::invalid;
    bool isOptional = false;
    std::optional<MLMultiArrayConstraint> multiArrayConstraint;  // for multi-arrays
    std::optional<MLStateConstraint> stateConstraint;            // for states

    static MLFeatureDescription multiArray(std::string name, std::vector<std::int64_t> shape,
                                           MLMultiArrayDataType dataType,
                                           MLMultiArrayShapeConstraint shapeConstraint = {});
    static MLFeatureDescription int64(std::string name);
    static MLFeatureDescription doubleValue(std::string name);
    static MLFeatureDescription string(std::string name);
    static MLFeatureDescription state(std::string name, std::vector<std::int64_t> bufferShape,
                                      MLMultiArrayDataType dataType);

    // True when `shape` is one this multi-array feature accepts: the declared shape when the constraint
    // is unspecified (any shape when none is declared), one of the enumerated shapes, or every
    // dimension within its range.
    bool acceptsShape(const std::vector<std::int64_t>& shape) const;

    bool operator==(const MLFeatureDescription&) const = default;
};

}  // namespace platform
