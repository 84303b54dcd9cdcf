/*
 * Maps each encoder precision to its model name and raw string, and assembles the SenseVoice model
 * set. One required-file set (preprocessor, the precision's encoder bundle, vocabulary) drives the
 * completeness check, the repository download and the hub's load. downloadAndLoad gives the hub a
 * closure that calls load on the repository folder, so loading goes through the hub's
 * loadWithRecovery.
 */
#include "Murmel/ASR/SenseVoice/SenseVoiceModels.hpp"

#include "Murmel/ASR/RecognizerModelFiles.hpp"
#include "Murmel/ModelNames.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/FbankModelKind.hpp"
#include "Murmel/Shared/Download/ModelCache.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/ML/MLModel.hpp"

namespace murmel {

namespace {

const AppLogger& senseVoiceModelsLogger() {
    static const AppLogger shared("SenseVoiceModels");
    return shared;
}

std::string senseVoiceEncoderName(SenseVoiceEncoderPrecision precision) {
    switch (precision) {
        case SenseVoiceEncoderPrecision::fp16: return ModelNames::SenseVoice::encoder;
        case SenseVoiceEncoderPrecision::int8: return ModelNames::SenseVoice::encoderInt8;
        case SenseVoiceEncoderPrecision::fp32: return ModelNames::SenseVoice::encoderFp32;
    }
    // Reached only for a value outside the three enumerators, which falls back to the fp16
    // encoder.
    return ModelNames::SenseVoice::encoder;
}

}  // namespace

std::string rawValue(SenseVoiceEncoderPrecision precision) {
    switch (precision) {
        case SenseVoiceEncoderPrecision::fp16: return "fp16";
        case SenseVoiceEncoderPrecision::int8: return "int8";
        case SenseVoiceEncoderPrecision::fp32: return "fp32";
    }
    // Same fallback as the encoder name: an out-of-range value reads as "fp16".
    return "fp16";
}

// Exact, case-sensitive inverse of rawValue, so rawValue of any precision parses back to that
// precision.
std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecision(const std::string& rawValue) {
    if (rawValue == "fp16") return SenseVoiceEncoderPrecision::fp16;
    if (rawValue == "int8") return SenseVoiceEncoderPrecision::int8;
    if (rawValue == "fp32") return SenseVoiceEncoderPrecision::fp32;
    return std::nullopt;
}

std::filesystem::path SenseVoiceModels::modelsRootDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

std::set<std::string> SenseVoiceModels::requiredFiles(SenseVoiceEncoderPrecision precision) {
    // Only the encoder name gets ".mlmodelc" appended. For example, int8 yields encoderInt8 +
    // ".mlmodelc" next to the fixed preprocessor and vocabulary file names.
    return {ModelNames::SenseVoice::preprocessorFile, senseVoiceEncoderName(precision) + ".mlmodelc", RecognizerModelFiles::vocabularyFile};
}

bool SenseVoiceModels::modelsExist(const std::filesystem::path& folder, SenseVoiceEncoderPrecision precision) {
    // True only when the cache reports no incomplete file among the three required ones.
    return ModelCache::incompleteFiles(folder, requiredFiles(precision)).empty();
}

SenseVoiceModels SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision precision, ProgressHandler progressHandler) {
    const auto root = modelsRootDirectory();
    const auto folder = root / Repo(Repo::senseVoiceSmall).folderName();
    // The precision's raw value is passed as the variant, so each precision has its own required
    // files under the same repository.
    return ModelHub::loadWithRecovery(Repo::senseVoiceSmall, root, requiredFiles(precision), rawValue(precision),
                                      DownloadConfig::defaultConfig(), std::move(progressHandler),
                                      [&] { return load(folder, precision); });
}

std::filesystem::path SenseVoiceModels::download(SenseVoiceEncoderPrecision precision, bool force, ProgressHandler progressHandler) {
    return RecognizerModelFiles::downloadRepository(Repo::senseVoiceSmall, rawValue(precision), requiredFiles(precision), force, std::move(progressHandler),
                                                    "SenseVoice", senseVoiceModelsLogger());
}

SenseVoiceModels SenseVoiceModels::load(const std::filesystem::path& folder, SenseVoiceEncoderPrecision precision) {
    // The fbank kind is registered before either model is loaded.
    FbankModelKind::registerKind();
    platform::MLModelConfiguration cpuOnly;
    cpuOnly.computeUnits = platform::MLComputeUnits::cpuOnly;
    platform::MLModelConfiguration encoderConfiguration;
    // Only fp32 may use every compute unit. fp16 and int8 run on CPU and neural engine, and the
    // preprocessor always runs on the CPU alone.
    encoderConfiguration.computeUnits = precision == SenseVoiceEncoderPrecision::fp32 ? platform::MLComputeUnits::all
                                                                                      : platform::MLComputeUnits::cpuAndNeuralEngine;
    SenseVoiceModels models;
    // Loaded in order preprocessor, encoder, vocabulary. A throw at any step returns no partial
    // set.
    models.preprocessor = RecognizerModelFiles::loadModel("SenseVoice", ModelNames::SenseVoice::preprocessor, folder, cpuOnly);
    models.encoder = RecognizerModelFiles::loadModel("SenseVoice", senseVoiceEncoderName(precision), folder, encoderConfiguration);
    models.vocabulary = RecognizerModelFiles::loadVocabulary(folder);
    // Logged only after all three parts have loaded, with the vocabulary's entry count.
    senseVoiceModelsLogger().info("Loaded SenseVoice (encoder: " + rawValue(precision) + ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

}  // namespace murmel
