#pragma once
// What a model reads its inputs from and returns its outputs as: named feature values.
#include "Platform/ML/MLFeatureValue.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>

namespace platform {

// Feature values by name, as models produce them and dictionary providers hold them.
using MLFeatureDictionary = std::map<std::string, MLFeatureValue>;

class MLFeatureProvider {
public:
    virtual ~MLFeatureProvider() = default;
    virtual std::set<std::string> featureNames() const = 0;
    // The value named `name`, or nothing when the provider has none.
    virtual std::optional<MLFeatureValue> featureValue(const std::string& name) const = 0;
};

}  // namespace platform
