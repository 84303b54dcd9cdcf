#pragma once
// A feature provider over a fixed set of named multi-arrays whose arrays can be swapped between
// predictions. Owned by one runner and changed only between its predictions; it has no lock.
#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <map>
#include <memory>
#include <set>
#include <string>

namespace murmel {

class LFM3AudioInputs final : public platform::MLFeatureProvider {
public:
    explicit LFM3AudioInputs(const std::map<std::string, std::shared_ptr<platform::MLMultiArray>>& arrays);

    // The names given at construction; set() never changes them.
    std::set<std::string> featureNames() const override { return featureNames_; }
    std::optional<platform::MLFeatureValue> featureValue(const std::string& name) const override;
    // Makes `array` the value of `name`; nothing happens when that very array is already in place.
    void set(const std::shared_ptr<platform::MLMultiArray>& array, const std::string& name);
    // The array behind `name`, or null.
    std::shared_ptr<platform::MLMultiArray> array(const std::string& name) const;

private:
    std::map<std::string, platform::MLFeatureValue> values_;
    std::set<std::string> featureNames_;
};

}  // namespace murmel
