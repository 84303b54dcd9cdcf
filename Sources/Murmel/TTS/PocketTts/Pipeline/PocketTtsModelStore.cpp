#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsModelStore.hpp"

#include "Murmel/ModelNames.hpp"
#include "Murmel/TTS/PocketTts/Assets/PocketTtsConstantsLoader.hpp"
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/Net/Clock.hpp"
#include "Platform/OperatingSystem.hpp"

#include <chrono>
#include <cstdio>

namespace murmel {

namespace fs = std::filesystem;

namespace {

std::string storeSeconds(std::chrono::system_clock::time_point since) {
    const double seconds = std::chrono::duration<double>(platform::Clock::current()->now() - since).count();
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

std::shared_ptr<const platform::MLModel> storeLoad(const fs::path& root, const std::string& file, platform::MLComputeUnits units,
                                                   std::optional<std::string> function = std::nullopt) {
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    configuration.functionName = std::move(function);
    return platform::MLModel::load(root / file, configuration);
}

}  // namespace

PocketTtsModelStore::PocketTtsModelStore(PocketTtsLanguage language, std::optional<fs::path> directory, PocketTtsPrecision precision,
                                         PocketTtsModelPlacement placement, PocketTtsComputeUnits computeUnits,
                                         std::optional<int> transformerLayers)
    : logger_("com.murmel.tts", "PocketTtsModelStore"),
      language_(language),
      directory_(std::move(directory)),
      precision_(precision),
      placement_(placement),
      computeUnits_(computeUnits),
      transformerLayers_(transformerLayers.value_or(PocketTtsLanguages::transformerLayers(language))) {}

PocketTtsModelStore::Contents PocketTtsModelStore::contents() const {
    std::lock_guard lock(mutex_);
    return contents_;
}

PocketTtsModelStore::StatePipeline PocketTtsModelStore::readStatePipeline(const fs::path& languageRoot) const {
    const auto start = platform::Clock::current()->now();
    const auto stateUnits = computeUnits_.flowLM.value_or(platform::MLComputeUnits::cpuAndNeuralEngine);
    StatePipeline pipeline;
    pipeline.models.prefill = storeLoad(languageRoot, ModelNames::PocketTTS::pocketStateFile, stateUnits,
                                        ModelNames::PocketTTS::StateFunction::prefill);
    pipeline.models.generate = storeLoad(languageRoot, ModelNames::PocketTTS::pocketStateFile, stateUnits,
                                         ModelNames::PocketTTS::StateFunction::generate);
    logger_.info(std::string("Loaded ") + ModelNames::PocketTTS::pocketStateFile +
                 " (functions: prefill, generate; computeUnits=" + pocketTtsLabel(stateUnits) + ")");
    const auto mimiUnits = computeUnits_.mimiDecoder.value_or(platform::MLComputeUnits::cpuOnly);
    pipeline.mimiDecoder = storeLoad(languageRoot, ModelNames::PocketTTS::mimiDecoderFile, mimiUnits);
    pipeline.mimiKeys = PocketTtsMimiKeys::discover(*pipeline.mimiDecoder);
    logger_.info(std::string("Loaded ") + ModelNames::PocketTTS::mimiDecoderFile + " (computeUnits=" + pocketTtsLabel(mimiUnits) + ")");
    logger_.info("PocketTTS state-pipeline models loaded in " + storeSeconds(start) + "s");
    return pipeline;
}

void PocketTtsModelStore::loadStatePipeline(const fs::path& languageRoot) {
    auto pipeline = readStatePipeline(languageRoot);
    std::lock_guard lock(mutex_);
    contents_.stateModelsStore = std::move(pipeline.models);
    contents_.mimiDecoderModel = std::move(pipeline.mimiDecoder);
    contents_.mimiDecoderKeysCache = std::move(pipeline.mimiKeys);
}

void PocketTtsModelStore::loadFromLanguageRoot(const fs::path& languageRoot) {
    logger_.info("Loading PocketTTS CoreML models (language=" + PocketTtsLanguages::rawValue(language_) +
                 ", precision=" + (precision_ == PocketTtsPrecision::fp16 ? "fp16" : "int8") + ")...");
    Contents loaded;
    loaded.languageRootDirectory = languageRoot;
    if (placement_ == PocketTtsModelPlacement::aneState) {
        if (platform::OperatingSystem::version() < platform::OperatingSystemVersion{15, 0, 0}) {
            throw PocketTTSError::processingFailed(
                "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and multifunction CoreML models).");
        }
        auto pipeline = readStatePipeline(languageRoot);
        loaded.stateModelsStore = std::move(pipeline.models);
        loaded.mimiDecoderModel = std::move(pipeline.mimiDecoder);
        loaded.mimiDecoderKeysCache = std::move(pipeline.mimiKeys);
    } else {
        const bool ane = placement_ == PocketTtsModelPlacement::ane;
        const auto units = computeUnits_.resolved(placement_);
        const auto start = platform::Clock::current()->now();
        const std::string condFile = ane ? ModelNames::PocketTTS::condPrefillAneFile : ModelNames::PocketTTS::condPrefillFile;
        const std::string stepFile = ane ? std::string(ModelNames::PocketTTS::flowlmStepAneFile) : ModelNames::PocketTTS::flowlmStepFile(precision_);
        const auto loadLogged = [&](const std::string& file, platform::MLComputeUnits unitsOfModel) {
            auto model = storeLoad(languageRoot, file, unitsOfModel);
            logger_.info("Loaded " + file + " (computeUnits=" + pocketTtsLabel(unitsOfModel) + ")");
            return model;
        };
        const auto conditioning = loadLogged(condFile, units.conditioner);
        const auto step = loadLogged(stepFile, units.flowLM);
        loaded.flowDecoderModel = loadLogged(ModelNames::PocketTTS::flowDecoderFusedFile, units.flowDecoder);
        loaded.mimiDecoderModel = loadLogged(ModelNames::PocketTTS::mimiDecoderFile, units.mimiDecoder);
        loaded.condStepModel = conditioning;
        loaded.condPrefillModel = conditioning;
        loaded.flowlmStepModel = step;
        using Kind = PocketTtsLayerKeys::ModelKind;
        if (ane) {
            loaded.condLayerKeys = PocketTtsLayerKeys::aneKeys(transformerLayers_, Kind::conditioner);
            loaded.flowlmLayerKeys = PocketTtsLayerKeys::aneKeys(transformerLayers_, Kind::flowLM);
        } else {
            loaded.condLayerKeys = PocketTtsLayerKeys::discover(*conditioning, Kind::conditioner, transformerLayers_, "cond_prefill");
            loaded.flowlmLayerKeys = PocketTtsLayerKeys::discover(*step, Kind::flowLM, transformerLayers_, "flowlm_step");
        }
        loaded.condPrefillLayerKeys = loaded.condLayerKeys;
        loaded.mimiDecoderKeysCache = PocketTtsMimiKeys::discover(*loaded.mimiDecoderModel);
        logger_.info("All PocketTTS models loaded in " + storeSeconds(start) + "s");
    }
    loaded.constantsBundle = PocketTtsConstantsLoader::load(languageRoot);
    logger_.info("PocketTTS constants loaded");
    std::lock_guard lock(mutex_);
    contents_ = std::move(loaded);
}

PocketTtsVoiceData PocketTtsModelStore::voiceData(const std::string& name) {
    std::lock_guard lock(mutex_);
    if (const auto cached = voiceCache_.find(name); cached != voiceCache_.end()) return cached->second;
    if (!contents_.languageRootDirectory) throw PocketTTSError::modelNotFound("PocketTTS repository not loaded");
    auto voice = PocketTtsConstantsLoader::loadVoice(name, *contents_.languageRootDirectory);
    voiceCache_[name] = voice;
    return voice;
}

}  // namespace murmel
