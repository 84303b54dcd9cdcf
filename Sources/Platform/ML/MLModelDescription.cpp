/*
 * Fills the three name-keyed maps of a model description; each adder keeps only the last
 * description given under a name and returns the description for chaining.
 */
#include "Platform/ML/MLModelDescription.hpp"

namespace platform {

MLModelDescription& MLModelDescription::addInput(MLFeatureDescription description) {
    // The key is copied before the description is moved into the map, so it is never read from a
    // moved-from object.
    auto name = description.name;
    inputDescriptionsByName.insert_or_assign(std::move(name), std::move(description));
    return *this;
}

MLModelDescription& MLModelDescription::addOutput(MLFeatureDescription description) {
    auto name = description.name;
    outputDescriptionsByName.insert_or_assign(std::move(name), std::move(description));
    return *this;
}

MLModelDescription& MLModelDescription::addState(MLFeatureDescription description) {
    auto name = description.name;
    stateDescriptionsByName.insert_or_assign(std::move(name), std::move(description));
    return *this;
}

}  // namespace platform
