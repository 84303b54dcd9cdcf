/*
 * Registers a fresh model kind for each ScriptedModel, whose factory builds implementations that
 * run bodies supplied by the test, and writes manifests naming that kind so that loading them
 * reaches the factory. The bodies live in a Shared block. The factory holds it weakly and each
 * implementation holds it strongly, so loaded models keep their bodies and the counter after the
 * ScriptedModel is gone, while new loads then fail. The destructor unregisters the kind. Functions
 * are matched by name at load time, the empty name standing for a single-function model.
 */
#include "Support/ScriptedModel.hpp"

#include "Platform/ML/MLModelKindRegistry.hpp"
#include "Platform/ML/MLModelManifest.hpp"

#include <fstream>
#include <stdexcept>

namespace testsupport {
namespace {

std::string freshKindName() {
    static std::atomic<int> counter{0};
    // The shared atomic counter gives each object its own kind in the process: "scripted.1",
    // "scripted.2", and so on.
    return "scripted." + std::to_string(++counter);
}

class ScriptedImplementation : public platform::MLModelImplementation {
public:
    ScriptedImplementation(platform::MLModelDescription description, ScriptedBody body, std::atomic<long>& counter,
                           std::shared_ptr<const void> keepAlive)
        : description_(std::move(description)), body_(std::move(body)), counter_(counter), keepAlive_(std::move(keepAlive)) {}

    platform::MLModelDescription modelDescription() const override { return description_; }

    platform::MLFeatureDictionary predict(const platform::MLFeatureProvider& input, platform::MLState* state) const override {
        // Relaxed ordering is enough, since the counter orders nothing else.
        counter_.fetch_add(1, std::memory_order_relaxed);
        return body_(input, state);
    }

private:
    platform::MLModelDescription description_;
    ScriptedBody body_;
    // Points into the Shared block, which stays valid because keepAlive_ holds that block.
    std::atomic<long>& counter_;
    std::shared_ptr<const void> keepAlive_;  // the counter lives in it
};

}  // namespace

ScriptedModel::ScriptedModel(platform::MLModelDescription description, ScriptedBody body)
    : kind_(freshKindName()), multiFunction_(false), shared_(std::make_shared<Shared>()) {
    // The single function has the empty name, which the factory matches when a load asks for no
    // function.
    shared_->functions.push_back(Function{"", std::move(description), std::move(body)});
    registerKind();
}

ScriptedModel::ScriptedModel() : kind_(freshKindName()), multiFunction_(true), shared_(std::make_shared<Shared>()) {
    registerKind();
}

ScriptedModel::~ScriptedModel() { platform::MLModelKindRegistry::unregisterKind(kind_); }

void ScriptedModel::registerKind() {
    // The factory sees the functions as they are when a model is loaded.
    std::weak_ptr<Shared> weak = shared_;
    // Only a weak pointer is captured, so the registry's copy of the factory does not keep Shared
    // alive once the object is destroyed.
    platform::MLModelKindRegistry::registerKind(kind_, [weak](const platform::MLModelKindContext& context)
                                                           -> std::unique_ptr<platform::MLModelImplementation> {
        auto shared = weak.lock();
        if (!shared) throw std::runtime_error("The scripted model is gone");
        // The first function with a matching name wins, so a later duplicate name is never
        // reached.
        for (const auto& function : shared->functions) {
            if (function.name == context.functionName) {
                // The description comes from the load context, that is, from the manifest as read
                // back, not from the stored Function.
                return std::make_unique<ScriptedImplementation>(context.description, function.body, shared->predictions,
                                                                shared);
            }
        }
        throw std::runtime_error("The scripted model has no function '" + context.functionName + "'");
    });
}

ScriptedModel& ScriptedModel::addFunction(std::string name, platform::MLModelDescription description, ScriptedBody body) {
    // A single-function model has exactly one function, the empty-named one; adding more is
    // refused.
    if (!multiFunction_) throw std::logic_error("addFunction needs a multi-function scripted model");
    shared_->functions.push_back(Function{std::move(name), std::move(description), std::move(body)});
    return *this;
}

ScriptedModel& ScriptedModel::setDefaultFunction(std::string name) {
    defaultFunction_ = std::move(name);
    return *this;
}

ScriptedModel& ScriptedModel::setCreatorMetadata(std::map<std::string, std::string> entries) {
    creatorMetadata_ = std::move(entries);
    return *this;
}

platform::MLModelManifest ScriptedModel::manifest() const {
    platform::MLModelManifest manifest;
    manifest.kind = kind_;
    auto described = [&](platform::MLModelDescription description) {
        // Non-empty creator metadata replaces each description's creator-defined entries; an empty
        // map leaves them as they are.
        if (!creatorMetadata_.empty()) description.metadata.creatorDefined = creatorMetadata_;
        return description;
    };
    if (multiFunction_) {
        for (const auto& function : shared_->functions) {
            manifest.functions.push_back({function.name, described(function.description), "{}"});
        }
        manifest.defaultFunctionName = defaultFunction_;
    } else {
        // front() always exists here, because the single-function constructor pushed exactly one
        // function.
        manifest.description = described(shared_->functions.front().description);
    }
    return manifest;
}

std::filesystem::path ScriptedModel::writeCompiled(const std::filesystem::path& directory, const std::string& name) const {
    const auto folder = directory / name;
    manifest().write(folder);
    return folder;
}

std::filesystem::path ScriptedModel::writePackage(const std::filesystem::path& directory, const std::string& name) const {
    const auto folder = directory / name;
    // The folder is created first, because the ofstream below would not create it.
    std::filesystem::create_directories(folder);
    std::ofstream(folder / platform::MLModelManifest::packageFileName) << manifest().toJSON();
    return folder;
}

std::shared_ptr<platform::MLModel> ScriptedModel::load(const std::filesystem::path& directory, const std::string& name,
                                                       const platform::MLModelConfiguration& configuration) const {
    // Each load writes the compiled folder afresh, so functions and metadata set since then are
    // included.
    return platform::MLModel::load(writeCompiled(directory, name), configuration);
}

// Counts predictions of every function of every model loaded from this object, including models
// that are still alive.
long ScriptedModel::predictionCount() const noexcept { return shared_->predictions.load(); }

}  // namespace testsupport
