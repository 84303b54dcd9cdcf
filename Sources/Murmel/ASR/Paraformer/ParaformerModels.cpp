/*
 * Maps a precision to its encoder and decoder model names and to the five files a set needs,
 * checks a repository folder for them, and fetches or loads the set. downloadAndLoad passes the
 * hub a closure over load, so that the hub decides when loading happens and can retry it after
 * downloading; download goes through the shared repository helper instead. load registers the
 * fbank model kind, then loads the four models and the vocabulary into one local set and logs its
 * precision and vocabulary size. One lazily built logger serves both download and load.
 */
#include "Murmel/ASR/Paraformer/ParaformerModels.hpp"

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

// A function-local static: it is built once, on first use, and every later call returns that same
// logger.
const AppLogger& paraformerModelsLogger() {
    static const AppLogger shared("ParaformerModels");
    return shared;
}

// Only int8 selects the int8 name; fp16 gets the plain encoder.
std::string paraformerEncoderName(ParaformerPrecision precision) {
    return precision == ParaformerPrecision::int8 ? ModelNames::ParaformerZh::encoderInt8 : ModelNames::ParaformerZh::encoder;
}

std::string decoderName(ParaformerPrecision precision) {
    return precision == ParaformerPrecision::int8 ? ModelNames::ParaformerZh::decoderInt8 : ModelNames::ParaformerZh::decoder;
}

}  // namespace

// The inverse of paraformerPrecision below: paraformerPrecision(rawValue(p)) gives p back for both
// values.
std::string rawValue(ParaformerPrecision precision) { return precision == ParaformerPrecision::int8 ? "int8" : "fp16"; }

std::optional<ParaformerPrecision> paraformerPrecision(const std::string& rawValue) {
    if (rawValue == "fp16") return ParaformerPrecision::fp16;
    if (rawValue == "int8") return ParaformerPrecision::int8;
    return std::nullopt;
}

std::filesystem::path ParaformerModels::modelsRootDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

// Only the encoder and decoder entries depend on the precision: their compiled model folders are
// the model name plus ".mlmodelc", while the preprocessor, CIF alphas and vocabulary names are the
// same for both.
std::set<std::string> ParaformerModels::requiredFiles(ParaformerPrecision precision) {
    return {ModelNames::ParaformerZh::preprocessorFile, paraformerEncoderName(precision) + ".mlmodelc",
            ModelNames::ParaformerZh::cifAlphasFile, decoderName(precision) + ".mlmodelc",
            RecognizerModelFiles::vocabularyFile};
}

// An empty list of incomplete files means every required file is present.
bool ParaformerModels::modelsExist(const std::filesystem::path& folder, ParaformerPrecision precision) {
    return ModelCache::incompleteFiles(folder, requiredFiles(precision)).empty();
}

ParaformerModels ParaformerModels::downloadAndLoad(ParaformerPrecision precision, ProgressHandler progressHandler) {
    const auto root = modelsRootDirectory();
    const auto folder = root / Repo(Repo::paraformerLargeZh).folderName();
    // The closure captures folder and precision by reference, so the hub must call it before this
    // function returns.
    return ModelHub::loadWithRecovery(Repo::paraformerLargeZh, root, requiredFiles(precision), std::nullopt,
                                      DownloadConfig::defaultConfig(), std::move(progressHandler),
                                      [&] { return load(folder, precision); });
}

std::filesystem::path ParaformerModels::download(ParaformerPrecision precision, bool force, ProgressHandler progressHandler) {
    return RecognizerModelFiles::downloadRepository(Repo::paraformerLargeZh, std::nullopt, requiredFiles(precision), force, std::move(progressHandler),
                                                    "Paraformer", paraformerModelsLogger());
}

ParaformerModels ParaformerModels::load(const std::filesystem::path& folder, ParaformerPrecision precision) {
    // Registration runs before any model is loaded, so it is in place when the preprocessor below
    // is loaded.
    FbankModelKind::registerKind();
    platform::MLModelConfiguration cpuOnly;
    cpuOnly.computeUnits = platform::MLComputeUnits::cpuOnly;
    platform::MLModelConfiguration cpuAndNeuralEngine;
    cpuAndNeuralEngine.computeUnits = platform::MLComputeUnits::cpuAndNeuralEngine;
    // The set is filled in a local; if any load throws, the local is discarded, which is why no
    // caller sees a half-loaded set.
    ParaformerModels models;
    models.preprocessor = RecognizerModelFiles::loadModel("Paraformer", ModelNames::ParaformerZh::preprocessor, folder, cpuOnly);
    models.encoder = RecognizerModelFiles::loadModel("Paraformer", paraformerEncoderName(precision), folder, cpuAndNeuralEngine);
    models.cifAlphas = RecognizerModelFiles::loadModel("Paraformer", ModelNames::ParaformerZh::cifAlphas, folder, cpuAndNeuralEngine);
    models.decoder = RecognizerModelFiles::loadModel("Paraformer", decoderName(precision), folder, cpuAndNeuralEngine);
    models.vocabulary = RecognizerModelFiles::loadVocabulary(folder);
    // For example, "Loaded Paraformer (encoder/decoder: int8, vocab: N)", with N the number of
    // vocabulary entries.
    paraformerModelsLogger().info("Loaded Paraformer (encoder/decoder: " + rawValue(precision) +
                  ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

}  // namespace murmel
