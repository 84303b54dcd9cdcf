/*
 * Loads the speech-enhancement model in one of three ways and runs whole recordings through a
 * fresh LocalVqeStream per call. The hub constructor fetches the configured file and times the
 * load, the folder constructor loads one path, and the third adopts a model as given. Every
 * process overload ends in the span version, which feeds the whole input to a stream and then
 * flushes it.
 */
#include "Murmel/Enhancement/LocalVqeManager.hpp"

#include "Murmel/Enhancement/LocalVqeError.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/Shared/MLModelConfigurationUtils.hpp"

#include <chrono>
#include <cstdio>

namespace murmel {

// Times the whole fetch-and-load for the log line below.
LocalVqeManager::LocalVqeManager(LocalVqeConfig config, ProgressHandler progressHandler) : config_(config) {
    const auto started = std::chrono::steady_clock::now();
    const std::string file = ModelNames::LocalVQE::modelFile(config_.variant, config_.chunk);
    const std::string key = ModelNames::LocalVQE::variantKey(config_.variant, config_.chunk);
    const auto models = ModelHub::loadModels(Repo::localVqe, {file}, MLModelConfigurationUtils::defaultModelsDirectory(),
                                             config_.computeUnits, key, DownloadConfig{}, std::move(progressHandler));
    const auto found = models.find(file);
    // Either no entry for the file or a null model counts as missing.
    if (found == models.end() || !found->second) {
        throw LocalVqeError::modelLoadingFailed(file + " missing after download");
    }
    model_ = found->second;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string elapsed = fixedDecimal(seconds, 2);
    logger_.info(std::string("LocalVQE ") + rawValue(config_.variant) + "/" + rawValue(config_.chunk) + " loaded in " +
                 elapsed + "s");
}

LocalVqeManager::LocalVqeManager(LocalVqeConfig config, const std::filesystem::path& modelDirectory) : config_(config) {
    const auto path = modelDirectory / ModelNames::LocalVQE::modelFile(config_.variant, config_.chunk);
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = config_.computeUnits;
    try {
        // Loader failures are rethrown as modelLoadingFailed with the path prepended.
        model_ = platform::MLModel::load(path, configuration);
    } catch (const std::exception& error) {
        throw LocalVqeError::modelLoadingFailed(path.string() + ": " + error.what());
    }
}

LocalVqeManager::LocalVqeManager(LocalVqeConfig config, std::shared_ptr<platform::MLModel> model)
    : config_(config), model_(std::move(model)) {}

std::vector<float> LocalVqeManager::process(std::span<const float> mic, std::span<const float> reference,
                                            const platform::CancellationToken& cancellation) const {
    if (!model_) throw LocalVqeError::notInitialized();
    // A stream per call keeps the shared model's recurrent state apart between concurrent calls.
    LocalVqeStream stream(model_, samplesPerCall(config_.chunk));
    auto output = stream.enhance(mic, reference, cancellation);
    // The flush returns the samples that the model's delay held back, which makes the output as
    // long as the input.
    const auto tail = stream.flush(cancellation);
    output.insert(output.end(), tail.begin(), tail.end());
    return output;
}

std::vector<float> LocalVqeManager::process(std::span<const float> mic,
                                            const platform::CancellationToken& cancellation) const {
    // The zeros have the same length as mic, so the length check in enhance always passes.
    const std::vector<float> zeros(mic.size(), 0.0f);
    return process(mic, zeros, cancellation);
}

std::vector<float> LocalVqeManager::process(const std::filesystem::path& micURL,
                                            const std::optional<std::filesystem::path>& referenceURL,
                                            const platform::CancellationToken& cancellation) const {
    const auto mic = audioConverter_.resampleAudioFile(micURL);
    // A reference file of another length is cut or padded below, so the length check in process
    // passes.
    auto reference = referenceURL ? audioConverter_.resampleAudioFile(*referenceURL) : std::vector<float>{};
    reference.resize(mic.size(), 0.0f);
    return process(mic, reference, cancellation);
}

std::unique_ptr<LocalVqeStream> LocalVqeManager::makeStream() const {
    if (!model_) throw LocalVqeError::notInitialized();
    // Uses the same samples per call as process does.
    return std::make_unique<LocalVqeStream>(model_, samplesPerCall(config_.chunk));
}

}  // namespace murmel
