/*
 * A feature provider over a fixed feature dictionary. The constructor moves the map in, and
 * featureNames and featureValue read it. chain builds a one-entry provider that offers another
 * provider's output under a new name for the next model.
 */
#include "Murmel/Shared/ZeroCopyFeatureProvider.hpp"

namespace murmel {

ZeroCopyFeatureProvider::ZeroCopyFeatureProvider(platform::MLFeatureDictionary features) : features_(std::move(features)) {}

std::set<std::string> ZeroCopyFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& [name, value] : features_) names.insert(name);
    return names;
}

std::optional<platform::MLFeatureValue> ZeroCopyFeatureProvider::featureValue(const std::string& name) const {
    const auto found = features_.find(name);
    if (found == features_.end()) return std::nullopt;
    return found->second;
}

std::shared_ptr<ZeroCopyFeatureProvider> ZeroCopyFeatureProvider::chain(const platform::MLFeatureProvider& from,
                                                                        const std::string& outputName, const std::string& newName) {
    auto value = from.featureValue(outputName);
    if (!value) return nullptr;
    // Only the renamed value goes in; every other output of `from` is left behind.
    return std::make_shared<ZeroCopyFeatureProvider>(platform::MLFeatureDictionary{{newName, *value}});
}

}  // namespace murmel
