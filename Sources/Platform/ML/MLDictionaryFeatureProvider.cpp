/*
 * Answers feature lookups from a name-ordered map it owns, returning values by copy.
 */
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"

namespace platform {

MLDictionaryFeatureProvider::MLDictionaryFeatureProvider(MLFeatureDictionary dictionary)
    : dictionary_(std::move(dictionary)) {}

std::set<std::string> MLDictionaryFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& [name, value] : dictionary_) names.insert(name);
    return names;
}

std::optional<MLFeatureValue> MLDictionaryFeatureProvider::featureValue(const std::string& name) const {
    auto found = dictionary_.find(name);
    // A missing name gives an empty optional, not an invalid value, so callers can tell absence
    // apart from a stored invalid value.
    if (found == dictionary_.end()) return std::nullopt;
    return found->second;
}

}  // namespace platform
