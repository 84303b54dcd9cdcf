/*
 * Implements a feature provider over a feature dictionary that is moved in at construction and
 * never changed afterwards, so featureNames and featureValue both read that one map. chain takes
 * one output value from another provider and files it under a new input name beside any extra
 * features, so that value can be handed on as the next model's input. batchProvider pairs waveform
 * and mask arrays index by index, one provider per pair.
 */
#include "Murmel/Shared/ZeroCopyDiarizerFeatureProvider.hpp"

#include <algorithm>

namespace murmel {

ZeroCopyDiarizerFeatureProvider::ZeroCopyDiarizerFeatureProvider(platform::MLFeatureDictionary features)
    : features_(std::move(features)) {}

std::set<std::string> ZeroCopyDiarizerFeatureProvider::featureNames() const {
    std::set<std::string> names;
    // Names come out sorted and unique because a std::set collects them, whatever order the
    // dictionary keeps.
    for (const auto& [name, value] : features_) names.insert(name);
    return names;
}

std::optional<platform::MLFeatureValue> ZeroCopyDiarizerFeatureProvider::featureValue(const std::string& name) const {
    auto found = features_.find(name);
    if (found == features_.end()) return std::nullopt;
    return found->second;
}

std::shared_ptr<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::chain(
    const platform::MLFeatureProvider& from, const std::string& outputName, const std::string& inputName,
    platform::MLFeatureDictionary additionalFeatures) {
    auto value = from.featureValue(outputName);
    // A missing output gives null rather than a provider without it, so the caller can tell the
    // upstream model produced no such feature.
    if (!value) return nullptr;
    // insert_or_assign lets the chained value replace an entry of the same name already in
    // additionalFeatures.
    additionalFeatures.insert_or_assign(inputName, *value);
    return std::make_shared<ZeroCopyDiarizerFeatureProvider>(std::move(additionalFeatures));
}

std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> ZeroCopyDiarizerFeatureProvider::batchProvider(
    const std::vector<std::shared_ptr<platform::MLMultiArray>>& waveforms,
    const std::vector<std::shared_ptr<platform::MLMultiArray>>& masks) {
    std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> providers;
    // Entries past the shorter list are ignored: 3 waveforms and 2 masks give 2 providers.
    const std::size_t pairs = std::min(waveforms.size(), masks.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        providers.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(
            platform::MLFeatureDictionary{{"waveform", waveforms[i]}, {"mask", masks[i]}}));
    }
    return providers;
}

}  // namespace murmel
