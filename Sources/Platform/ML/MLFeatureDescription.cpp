/*
 * Factories fill a description for each feature kind, and acceptsShape tests a candidate shape
 * against a multi-array's constraint. Only multiArray sets multiArrayConstraint and only state
 * sets stateConstraint. The scalar kinds carry just a name and a type, and every kind starts out
 * not optional.
 */
#include "Platform/ML/MLFeatureDescription.hpp"

#include <algorithm>

namespace platform {
namespace {

// Shared by int64, doubleValue and string, which need no constraint.
MLFeatureDescription plain(std::string name, MLFeatureType type) {
    MLFeatureDescription description;
    description.name = std::move(name);
    description.type = type;
    return description;
}

}  // namespace

MLFeatureDescription MLFeatureDescription::multiArray(std::string name, std::vector<std::int64_t> shape,
                                                      MLMultiArrayDataType dataType,
                                                      MLMultiArrayShapeConstraint shapeConstraint) {
    MLFeatureDescription description;
    description.name = std::move(name);
    description.type = MLFeatureType::multiArray;
    description.multiArrayConstraint = MLMultiArrayConstraint{std::move(shape), dataType, std::move(shapeConstraint)};
    return description;
}

MLFeatureDescription MLFeatureDescription::int64(std::string name) { return plain(std::move(name), MLFeatureType::int64); }

MLFeatureDescription MLFeatureDescription::doubleValue(std::string name) {
    return plain(std::move(name), MLFeatureType::double_);
}

MLFeatureDescription MLFeatureDescription::string(std::string name) { return plain(std::move(name), MLFeatureType::string); }

MLFeatureDescription MLFeatureDescription::state(std::string name, std::vector<std::int64_t> bufferShape,
                                                 MLMultiArrayDataType dataType) {
    MLFeatureDescription description;
    description.name = std::move(name);
    description.type = MLFeatureType::state;
    description.stateConstraint = MLStateConstraint{std::move(bufferShape), dataType};
    return description;
}

bool MLFeatureDescription::acceptsShape(const std::vector<std::int64_t>& shape) const {
    // A description without a multi-array constraint, such as a scalar or a state, accepts no
    // shape at all.
    if (!multiArrayConstraint) return false;
    const auto& constraint = *multiArrayConstraint;
    switch (constraint.shapeConstraint.type) {
        case MLMultiArrayShapeConstraintType::enumerated: {
            const auto& shapes = constraint.shapeConstraint.enumeratedShapes;
            return std::find(shapes.begin(), shapes.end(), shape) != shapes.end();
        }
        case MLMultiArrayShapeConstraintType::range: {
            const auto& ranges = constraint.shapeConstraint.sizeRangeForDimension;
            // The rank must equal the number of ranges. With ranges between(1, 4) and between(1,
            // 8) (location 1, lengths 4 and 8), shape {3, 5} passes, {3, 9} fails on the second
            // bound and {3} fails on the rank.
            if (ranges.size() != shape.size()) return false;
            for (std::size_t k = 0; k < shape.size(); ++k) {
                if (shape[k] < ranges[k].lowerBound() || shape[k] > ranges[k].upperBound()) return false;
            }
            return true;
        }
        // Unspecified falls through to the declared shape, as does a raw type value outside the
        // three enumerators. An empty declared shape accepts any shape; otherwise only an exact
        // match, so {1, 3} is refused for a declared {3}.
        case MLMultiArrayShapeConstraintType::unspecified: break;
    }
    return constraint.shape.empty() || constraint.shape == shape;
}

}  // namespace platform
