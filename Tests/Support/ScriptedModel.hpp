#pragma once
// Scripted model kinds for tests: a model whose functions are C++ callables with a declared
// description, registered under a fresh kind name and written as a compiled folder in a couple of lines:
//
//   testsupport::ScriptedModel joint(
//       platform::MLModelDescription{}
//           .addInput(platform::MLFeatureDescription::multiArray("x", {1, 4}, platform::MLMultiArrayDataType::float32))
//           .addOutput(platform::MLFeatureDescription::multiArray("y", {1, 4}, platform::MLMultiArrayDataType::float32)),
//       [](const platform::MLFeatureProvider& in, platform::MLState*) {
//           return platform::MLFeatureDictionary{{"y", in.featureValue("x")->multiArrayValue()}};
//       });
//   auto model = joint.load(directory.path(), "Joint.mlmodelc");
//
// Bodies run on whatever thread predicts (several at once when the test predicts concurrently).
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLModelManifest.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// The outputs of one prediction for its inputs; `state` is the prediction's state (lock held) for a
// stateful function, otherwise null.
using ScriptedBody =
    std::function<platform::MLFeatureDictionary(const platform::MLFeatureProvider& inputs, platform::MLState* state)>;

class ScriptedModel {
public:
    // A single-function model.
    ScriptedModel(platform::MLModelDescription description, ScriptedBody body);
    // A multi-function model, filled with addFunction.
    ScriptedModel();
    // Unregisters the kind; models already loaded keep working.
    ~ScriptedModel();
    ScriptedModel(const ScriptedModel&) = delete;
    ScriptedModel& operator=(const ScriptedModel&) = delete;

    // Adds a function (a multi-function model only). Returns *this.
    ScriptedModel& addFunction(std::string name, platform::MLModelDescription description, ScriptedBody body);
    // The function loaded when the configuration names none; the first one unless set.
    ScriptedModel& setDefaultFunction(std::string name);
    // Creator-defined metadata written into every description of the manifest.
    ScriptedModel& setCreatorMetadata(std::map<std::string, std::string> entries);

    const std::string& kind() const noexcept { return kind_; }
    // The manifest that the written folders carry.
    platform::MLModelManifest manifest() const;

    // Writes the compiled folder `directory / name` (name such as "Joint.mlmodelc"); returns its path.
    std::filesystem::path writeCompiled(const std::filesystem::path& directory, const std::string& name) const;
    // Writes the package folder `directory / name` (name such as "Joint.mlpackage"); returns its path.
    std::filesystem::path writePackage(const std::filesystem::path& directory, const std::string& name) const;
    // Writes the compiled folder and loads it.
    std::shared_ptr<platform::MLModel> load(const std::filesystem::path& directory, const std::string& name,
                                            const platform::MLModelConfiguration& configuration = {}) const;

    // Predictions run so far by every model of this kind.
    long predictionCount() const noexcept;

private:
    struct Function {
        std::string name;
        platform::MLModelDescription description;
        ScriptedBody body;
    };
    struct Shared {
        std::vector<Function> functions;
        std::atomic<long> predictions{0};
    };

    void registerKind();

    std::string kind_;
    bool multiFunction_;
    std::string defaultFunction_;
    std::map<std::string, std::string> creatorMetadata_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace testsupport
