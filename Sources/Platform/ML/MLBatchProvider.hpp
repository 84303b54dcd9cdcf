#pragma once
// An ordered collection of feature providers, for batch predictions.
#include "Platform/ML/MLFeatureProvider.hpp"

#include <cstdint>
#include <memory>

namespace platform {

class MLBatchProvider {
public:
    virtual ~MLBatchProvider() = default;
    virtual std::int64_t count() const = 0;
    // The provider at `index` (0 to count - 1); throws std::out_of_range outside.
    virtual std::shared_ptr<MLFeatureProvider> features(std::int64_t index) const = 0;
};

}  // namespace platform
