/*
 * Wraps one model for option scoring. The constructor checks the model's inputs and outputs
 * against fixed names, types and shapes, and both loaders end in that constructor. score builds a
 * VerO1RozorInput from the caller's strings and turns its three vectors into Int32 arrays of the
 * validated shapes. It runs one prediction under the mutex, reads both [1, 32] Float32 outputs and
 * hands them to VerO1RozorOutput, which chooses the option. The result joins that choice with the
 * caller's whole option text and the input's truncation notes.
 */
#include "Murmel/Decision/VerO1RozorManager.hpp"

#include "Murmel/Decision/VerO1RozorError.hpp"
#include "Murmel/Decision/VerO1RozorInput.hpp"
#include "Murmel/Decision/VerO1RozorOutput.hpp"
#include "Murmel/Decision/VerO1RozorPackage.hpp"
#include "Murmel/ModelNames.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <cstring>

namespace murmel {

namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// True only when name is a multi-array feature of exactly this data type and shape. A missing
// feature, another feature type or an absent array constraint all give false.
bool hasArray(const std::map<std::string, platform::MLFeatureDescription>& features, const std::string& name, MLMultiArrayDataType type,
              const std::vector<std::int64_t>& shape) {
    const auto found = features.find(name);
    if (found == features.end() || found->second.type != platform::MLFeatureType::multiArray || !found->second.multiArrayConstraint) return false;
    return found->second.multiArrayConstraint->dataType == type && found->second.multiArrayConstraint->shape == shape;
}

// Copies values.size() Int32s into a fresh array. score passes vectors whose sizes (224, 3072, 32)
// equal the element counts of the shapes it gives.
std::shared_ptr<MLMultiArray> makeArray(const std::vector<std::int32_t>& values, std::vector<std::int64_t> shape) {
    auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::int32);
    std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(std::int32_t));
    return array;
}

// Reads a [1, 32] Float32 output into 32 floats. A missing value, a non-array value, a wrong shape
// or a wrong type all throw invalidOutput with "<name> must be float32 [1, 32]".
std::vector<float> readOutput(const std::string& name, const platform::MLFeatureProvider& provider) {
    const auto value = provider.featureValue(name);
    const auto failure = [&] { return VerO1RozorError::invalidOutput(name + " must be float32 [1, 32]"); };
    if (!value || !value->multiArrayValue()) throw failure();
    const auto& array = *value->multiArrayValue();
    if (array.shape() != std::vector<std::int64_t>{1, VerO1RozorManager::maximumOptions} || array.dataType() != MLMultiArrayDataType::float32) {
        throw failure();
    }
    std::vector<float> values(static_cast<std::size_t>(VerO1RozorManager::maximumOptions));
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
    return values;
}

}  // namespace

VerO1RozorManager::VerO1RozorManager(std::shared_ptr<platform::MLModel> model) : model_(std::move(model)) {
    validateModel(model_->modelDescription());
}

// The input names must equal the three expected ones exactly, so an extra or missing input fails.
// The outputs only need to include logits and probabilities; further outputs are allowed.
void VerO1RozorManager::validateModel(const platform::MLModelDescription& description) {
    const auto& inputs = description.inputDescriptionsByName;
    const std::set<std::string> expected = {"context_ids", "option_ids", "option_mask"};
    std::set<std::string> names;
    for (const auto& [name, feature] : inputs) names.insert(name);
    if (names != expected) throw VerO1RozorError::invalidModel("Unexpected input names");
    const std::vector<std::pair<std::string, std::vector<std::int64_t>>> contract = {
        {"context_ids", {1, contextByteLimit}}, {"option_ids", {1, maximumOptions, optionByteLimit}}, {"option_mask", {1, maximumOptions}}};
    for (const auto& [name, shape] : contract) {
        if (!hasArray(inputs, name, MLMultiArrayDataType::int32, shape)) throw VerO1RozorError::invalidModel("Unexpected shape or type for " + name);
    }
    for (const char* name : {"logits", "probabilities"}) {
        if (!hasArray(description.outputDescriptionsByName, name, MLMultiArrayDataType::float32, {1, maximumOptions})) {
            throw VerO1RozorError::invalidModel(std::string("Unexpected shape or type for ") + name);
        }
    }
}

std::unique_ptr<VerO1RozorManager> VerO1RozorManager::load(const std::optional<std::filesystem::path>& cacheDirectory,
                                                           platform::MLComputeUnits computeUnits, ProgressHandler progressHandler) {
    const auto root = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const std::string file = ModelNames::VerO1Rozor::modelFile;
    // Asks the hub for the single model file; the returned map is keyed by file name.
    const auto models = ModelHub::loadModels(Repo::verO1Rozor, {file}, root, computeUnits, std::nullopt, DownloadConfig::defaultConfig(),
                                             std::move(progressHandler));
    const auto found = models.find(file);
    if (found == models.end() || !found->second) throw VerO1RozorError::invalidModel("Downloaded model is missing " + file);
    return std::make_unique<VerO1RozorManager>(found->second);
}

std::unique_ptr<VerO1RozorManager> VerO1RozorManager::loadFrom(const std::string& location, platform::MLComputeUnits computeUnits) {
    std::filesystem::path path = location;
    if (const auto scheme = location.find("://"); scheme != std::string::npos) {
        if (location.compare(0, scheme, "file") != 0) throw VerO1RozorError::invalidModel("A local file URL is required");
        path = location.substr(scheme + 3);
    }
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    const auto extension = path.extension().string();
    if (extension == ".mlpackage") {
        const auto package = VerO1RozorPackage::prepare(path);
        // cleanup runs on both paths: before a compile or load failure is rethrown, and after
        // success.
        std::shared_ptr<platform::MLModel> model;
        try {
            // Compiled into a temporary folder that is removed once the model is loaded.
            model = platform::MLModel::compileAndLoad(package.url, configuration);
        } catch (...) {
            package.cleanup();
            throw;
        }
        package.cleanup();
        return std::make_unique<VerO1RozorManager>(model);
    }
    if (extension == ".mlmodelc") return std::make_unique<VerO1RozorManager>(platform::MLModel::load(path, configuration));
    throw VerO1RozorError::invalidModel("Expected a .mlpackage or .mlmodelc URL");
}

VerO1RozorResult VerO1RozorManager::score(const std::string& context, const std::vector<std::string>& options) {
    return score(context, options, platform::CancellationToken());
}

VerO1RozorResult VerO1RozorManager::score(const std::string& context, const std::vector<std::string>& options,
                                          const platform::CancellationToken& cancellation) {
    // Cancellation is checked only here, before validation and prediction.
    cancellation.throwIfCancelled();
    // The input is built and validated before the lock is taken, so a bad request fails without
    // waiting for a running prediction.
    const VerO1RozorInput input(context, options);
    // The mutex is held through the prediction and the output reads, so calls on one manager run
    // one at a time.
    std::lock_guard guard(lock_);
    const auto result = model_->prediction(platform::MLDictionaryFeatureProvider(
        {{"context_ids", makeArray(input.contextIds, {1, contextByteLimit})},
         {"option_ids", makeArray(input.optionIds, {1, maximumOptions, optionByteLimit})},
         {"option_mask", makeArray(input.optionMask, {1, maximumOptions})}}));
    const auto logits = readOutput("logits", *result);
    const auto raw = readOutput("probabilities", *result);
    // options.size() fits in an int because the input has already limited it to 32.
    VerO1RozorOutput output(logits, raw, static_cast<int>(options.size()));
    // The chosen option is the caller's original string, not the truncated bytes.
    return {output.selectedIndex, options[static_cast<std::size_t>(output.selectedIndex)], std::move(output.probabilities),
            std::move(output.rawProbabilities), std::move(output.logits), input.contextWasTruncated, input.truncatedOptionIndices};
}

}  // namespace murmel
