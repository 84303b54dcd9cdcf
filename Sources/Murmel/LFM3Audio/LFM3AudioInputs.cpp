/*
 * Wraps each named array in a feature value once at construction and keeps the values and names in
 * two ordered containers; set() replaces a value in place and featureValue() looks it up, so a
 * prediction sees whichever array was set last.
 */
#include "Murmel/LFM3Audio/LFM3AudioInputs.hpp"

namespace murmel {

LFM3AudioInputs::LFM3AudioInputs(const std::map<std::string, std::shared_ptr<platform::MLMultiArray>>& arrays) {
    for (const auto& [name, array] : arrays) {
        values_[name] = platform::MLFeatureValue::withMultiArray(array);
        featureNames_.insert(name);
    }
}

std::optional<platform::MLFeatureValue> LFM3AudioInputs::featureValue(const std::string& name) const {
    auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

void LFM3AudioInputs::set(const std::shared_ptr<platform::MLMultiArray>& array, const std::string& name) {
    auto found = values_.find(name);
    // Comparing the array pointer skips rebuilding the feature value when the same array is set
    // again.
    if (found != values_.end() && found->second.multiArrayValue() == array) return;
    values_[name] = platform::MLFeatureValue::withMultiArray(array);
}

std::shared_ptr<platform::MLMultiArray> LFM3AudioInputs::array(const std::string& name) const {
    auto found = values_.find(name);
    return found == values_.end() ? nullptr : found->second.multiArrayValue();
}

}  // namespace murmel
