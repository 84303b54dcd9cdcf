#pragma once
// The interface of a model kind: the code that runs the models of one kind of compiled folder (scripted
// models in tests, the ONNX graph engine). MLModel checks inputs, states and output backings against
// the description; the implementation only computes.
#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"
#include "Platform/ML/MLModelDescription.hpp"
#include "Platform/ML/MLState.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// What a kind is given to load one model (one function of a folder).
struct MLModelKindContext {
    std::filesystem::path folder;        // the compiled folder; the kind's files lie inside it
    std::string parametersJSON = "{}";   // the manifest's kind parameters, a JSON value
    std::string functionName;            // the function being loaded; empty for a single-function folder
    std::string functionParametersJSON = "{}";  // that function's own parameters
    std::vector<std::string> functionNames;     // every function of the folder, in manifest order
    MLModelDescription description;      // the description the manifest declares for that function
    MLModelConfiguration configuration;
};

class MLModelImplementation {
public:
    virtual ~MLModelImplementation() = default;

    // The model's description; usually the one the manifest declares.
    virtual MLModelDescription modelDescription() const = 0;

    // Computes the outputs for `input`, which holds every required input with the declared element
    // type and an accepted shape. `state` is the prediction's state (its lock held) for a stateful model
    // and null otherwise. Called from several threads at once: anything the implementation changes must
    // be guarded. Returns every declared output (more names are an error). Whatever it throws reaches
    // the caller unchanged.
    virtual MLFeatureDictionary predict(const MLFeatureProvider& input, MLState* state) const = 0;

    // A fresh state for this model. The default makes one contiguous zero-filled buffer per declared
    // state, of its buffer shape and element type.
    virtual std::shared_ptr<MLState> makeState() const;
};

// Loads one model of a kind; throws when the folder's files are not what the kind needs (MLModelError
// or the kind's own error, passed on unchanged by MLModel::load).
using MLModelKindFactory = std::function<std::unique_ptr<MLModelImplementation>(const MLModelKindContext&)>;

}  // namespace platform
