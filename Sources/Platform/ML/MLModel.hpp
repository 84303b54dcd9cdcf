#pragma once
// A loaded model: one function of a compiled model folder ("Name.mlmodelc" with its "coremldata.bin"
// manifest), run by the model kind the manifest names. A model is immutable once loaded and serves
// predictions from several threads at once; a stateful model takes an MLState per stream.
#include "Platform/ML/MLArrayBatchProvider.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"
#include "Platform/ML/MLModelDescription.hpp"
#include "Platform/ML/MLModelImplementation.hpp"
#include "Platform/ML/MLPredictionOptions.hpp"
#include "Platform/ML/MLState.hpp"

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class MLModel : public std::enable_shared_from_this<MLModel> {
public:
    // Loads `compiledFolder` with `configuration` (its function name picks the function of a
    // multi-function folder; none picks the default function). Throws MLModelError naming the folder: io
    // for a missing folder or manifest, parameters for a malformed manifest, customModel for an
    // unregistered kind or an unknown function name; a kind's own load error is passed on unchanged.
    static std::shared_ptr<MLModel> load(const std::filesystem::path& compiledFolder,
                                         const MLModelConfiguration& configuration = {});
    // `load` on another thread.
    static std::future<std::shared_ptr<MLModel>> loadAsync(std::filesystem::path compiledFolder,
                                                           MLModelConfiguration configuration = {});

    // The function names of a compiled folder in manifest order; empty for a single-function folder.
    // Failures as `load` for the manifest.
    static std::vector<std::string> functionNames(const std::filesystem::path& compiledFolder);

    // Compiles the package folder `package` ("Name.mlpackage", holding "Manifest.json" and the kind's
    // files) into a new temporary folder and returns the compiled folder's path ("Name.mlmodelc" in a
    // fresh directory under the system's temporary folder; it is not deleted afterwards). Throws
    // MLModelError naming the package: io when it is missing or cannot be copied, parameters when its
    // manifest is malformed.
    static std::filesystem::path compileModel(const std::filesystem::path& package);
    // compileModel, then load of the compiled folder with `configuration`; the temporary folder is
    // removed afterwards whether the load succeeds or not (a loaded model keeps what it read). Throws
    // as compileModel and load.
    static std::shared_ptr<MLModel> compileAndLoad(const std::filesystem::path& package,
                                                   const MLModelConfiguration& configuration = {});

    const MLModelDescription& modelDescription() const noexcept { return description_; }
    const MLModelConfiguration& configuration() const noexcept { return configuration_; }
    const std::filesystem::path& url() const noexcept { return folder_; }
    // The loaded function's name; empty for a single-function folder.
    const std::string& functionName() const noexcept { return functionName_; }
    const std::string& kind() const noexcept { return kind_; }

    // One prediction. Inputs are checked against the description (every required input present with
    // the declared type and an accepted shape; multi-arrays of another element type are converted).
    // Output backings are written and returned as the outputs' values. Throws MLModelError: featureType
    // for a missing or mismatched input, an unknown backing name, a backing of another shape or of an
    // element type the output cannot be converted to; generic when a stateful model is called without
    // a state. The kind's own errors pass through unchanged. A failure leaves backings untouched.
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input,
                                                  const MLPredictionOptions& options = {}) const;
    // A stateful prediction with `state` (made by makeState() of this model or of another function of
    // the same folder declaring the same states). Throws MLModelError (featureType) when the state does
    // not hold every declared state buffer with its shape and element type; otherwise as above.
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input, MLState& state,
                                                  const MLPredictionOptions& options = {}) const;
    // `prediction` on another thread; the model, input and options are kept alive until it ends.
    std::future<std::shared_ptr<MLFeatureProvider>> predictionAsync(std::shared_ptr<const MLFeatureProvider> input,
                                                                    MLPredictionOptions options = {}) const;
    // One prediction per provider, in order. Output backings are refused here (MLModelError generic):
    // one backing cannot hold the outputs of several inputs.
    std::shared_ptr<MLArrayBatchProvider> predictions(const MLBatchProvider& inputs,
                                                      const MLPredictionOptions& options = {}) const;

    // A fresh state for this model. Throws MLModelError (generic) when the model declares no state.
    std::shared_ptr<MLState> makeState() const;

    // Prefer load(); public for std::make_shared.
    MLModel(std::filesystem::path folder, std::string kind, std::string functionName,
            MLModelConfiguration configuration, std::unique_ptr<MLModelImplementation> implementation);

private:
    std::shared_ptr<MLFeatureProvider> predict(const MLFeatureProvider& input, MLState* state,
                                               const MLPredictionOptions& options) const;
    std::string label() const;

    std::filesystem::path folder_;
    std::string kind_;
    std::string functionName_;
    MLModelConfiguration configuration_;
    std::unique_ptr<MLModelImplementation> implementation_;
    MLModelDescription description_;
};

}  // namespace platform
