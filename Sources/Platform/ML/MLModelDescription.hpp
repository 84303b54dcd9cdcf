#pragma once
// What a model declares: its inputs, outputs and states by name, and its metadata.
#include "Platform/ML/MLFeatureDescription.hpp"

#include <map>
#include <string>

namespace platform {

struct MLModelMetadata {
    std::string author;
    std::string shortDescription;
    std::string version;
    std::string license;
    // The model creator's own entries (string keys and values).
    std::map<std::string, std::string> creatorDefined;
    bool operator==(const MLModelMetadata&) const = default;
};

struct MLModelDescription {
    std::map<std::string, MLFeatureDescription> inputDescriptionsByName;
    std::map<std::string, MLFeatureDescription> outputDescriptionsByName;
    std::map<std::string, MLFeatureDescription> stateDescriptionsByName;
    MLModelMetadata metadata;

    // Add (or replace) a description under its own name; return *this for chaining.
    MLModelDescription& addInput(MLFeatureDescription description);
    MLModelDescription& addOutput(MLFeatureDescription description);
    MLModelDescription& addState(MLFeatureDescription description);

    bool operator==(const MLModelDescription&) const = default;
};

}  // namespace platform
