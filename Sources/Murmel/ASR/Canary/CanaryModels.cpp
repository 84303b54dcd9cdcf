/*
 * Locates, downloads and loads the Canary recogniser's model set. download passes the precision's
 * required file names, as a set, to the shared repository downloader and returns the folder it
 * fills. load reads the preprocessor, the precision's encoder and decoder, the projection and the
 * vocabulary from such a folder, giving each model its own compute units. downloadAndLoad chains
 * the two without forcing. modelsExist only tests that each required entry is present and loads
 * nothing.
 */
#include "Murmel/ASR/Canary/CanaryModels.hpp"

#include "Murmel/ASR/Canary/CanaryConfig.hpp"
#include "Murmel/ASR/RecognizerModelFiles.hpp"
#include "Murmel/ASR/Streaming/Tokenizer.hpp"
#include "Murmel/ModelNames.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/ML/MLModel.hpp"

#include <system_error>

namespace murmel {

namespace {

// Function-local static, so one logger named "CanaryModels" is built on first use and shared by
// every call below.
const AppLogger& canaryModelsLogger() {
    static const AppLogger shared("CanaryModels");
    return shared;
}

// Maps a precision to its (encoder, decoder) file names. Only these two models vary with
// precision; the preprocessor and projection names are fixed.
std::pair<std::string, std::string> encoderAndDecoder(CanaryPrecision precision) {
    switch (precision) {
        case CanaryPrecision::int4: return {ModelNames::Canary::encoderInt4, ModelNames::Canary::decoderInt4};
        case CanaryPrecision::fp16: return {ModelNames::Canary::encoder, ModelNames::Canary::decoder};
        case CanaryPrecision::int8: return {ModelNames::Canary::encoderInt8, ModelNames::Canary::decoderInt8};
    }
    // Reached only for a value outside the three enumerators, which then falls back to the int4
    // pair.
    return {ModelNames::Canary::encoderInt4, ModelNames::Canary::decoderInt4};
}

// A configuration that sets nothing but the compute units.
platform::MLModelConfiguration configuration(platform::MLComputeUnits units) {
    platform::MLModelConfiguration result;
    result.computeUnits = units;
    return result;
}

}  // namespace

std::filesystem::path CanaryModels::modelsRootDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

std::filesystem::path CanaryModels::repositoryDirectory() { return modelsRootDirectory() / Repo(Repo::canary1bV2).folderName(); }

bool CanaryModels::modelsExist(const std::filesystem::path& folder, CanaryPrecision precision) {
    std::error_code ignored;
    // The error_code overload of exists makes an unreadable path count as missing instead of
    // throwing, so the answer is just true or false.
    for (const auto& entry : ModelNames::Canary::requiredModels(precision)) {
        if (!std::filesystem::exists(folder / entry, ignored)) return false;
    }
    return true;
}

std::filesystem::path CanaryModels::download(CanaryPrecision precision, bool force, ProgressHandler progressHandler) {
    const auto required = ModelNames::Canary::requiredModels(precision);
    // The precision's raw value goes along with the required names, so only that precision's files
    // are fetched.
    return RecognizerModelFiles::downloadRepository(
        Repo::canary1bV2, rawValue(precision), std::set<std::string>(required.begin(), required.end()), force,
        std::move(progressHandler), "Canary", canaryModelsLogger(), "Downloading Canary models (" + rawValue(precision) + ") from HuggingFace...");
}

CanaryModels CanaryModels::downloadAndLoad(CanaryPrecision precision, ProgressHandler progressHandler) {
    return load(download(precision, false, std::move(progressHandler)), precision);
}

CanaryModels CanaryModels::load(const std::filesystem::path& folder, CanaryPrecision precision) {
    using platform::MLComputeUnits;
    // The preprocessor always runs on the CPU alone.
    const auto preprocessorConfiguration = configuration(MLComputeUnits::cpuOnly);
    // int8 keeps the encoder on the CPU; int4 and fp16 may use the neural engine.
    const auto encoderConfiguration =
        configuration(precision == CanaryPrecision::int8 ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine);
    const auto projectionConfiguration = configuration(MLComputeUnits::cpuAndNeuralEngine);
    const auto [encoderName, decoderName] = encoderAndDecoder(precision);

    CanaryModels models;
    models.preprocessor = RecognizerModelFiles::loadModel("Canary", ModelNames::Canary::preprocessor, folder, preprocessorConfiguration);
    models.encoder = RecognizerModelFiles::loadModel("Canary", encoderName, folder, encoderConfiguration);
    // The decoder shares the encoder's configuration, so with int8 both run on the CPU only.
    models.decoder = RecognizerModelFiles::loadModel("Canary", decoderName, folder, encoderConfiguration);
    // The projection uses CPU and neural engine whatever the precision.
    models.projection = RecognizerModelFiles::loadModel("Canary", ModelNames::Canary::projection, folder, projectionConfiguration);
    models.tokenizer = std::make_shared<const Tokenizer>(folder / ModelNames::Canary::vocabularyFile);
    canaryModelsLogger().info("Loaded Canary (encoder/decoder: " + rawValue(precision) + ")");
    return models;
}

}  // namespace murmel
