#pragma once
// A model set for a language-specific Parakeet TDT recogniser, generic over a spec type that names the
// family's repository, files and constants. A spec is a type without instances holding these static
// members (the library defines none):
//
//   static constexpr int blankId;                          // copied into the set
//   static Repo repo();                                    // hub repository and default folder
//   static std::string displayName();                      // in log lines and errors
//   static std::string loggerCategory();
//   static std::string preprocessorFile(), encoderFile(), decoderFile(), vocabularyFile();
//   static std::optional<std::string> jointFile();         // none: the family has no joint
//   static constexpr bool hasEncoderVariants;              // int8 `encoderFile` and full-precision one
//   static std::optional<std::string> fp32EncoderFile();
#include "Murmel/ASR/AsrModelsError.hpp"
#include "Murmel/ASR/TokenVocabulary.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Platform/ML/MLModel.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmel {

namespace ParakeetLanguageModelSupport {
// The hub's loadModels with no variant and the default download settings; the repository folder's
// parent is the models root. Returns the models in the order of `names` (null where one is missing).
std::vector<std::shared_ptr<platform::MLModel>> loadFromHub(Repo repo, const std::vector<std::string>& names,
                                                            const std::filesystem::path& folder,
                                                            platform::MLComputeUnits units,
                                                            const ProgressHandler& progressHandler);
std::filesystem::path defaultCacheDirectory(Repo repo);
// Removes `folder` when something exists there; the removal's error is thrown.
void removeIfPresent(const std::filesystem::path& folder);
// An array of strings (position = id) or an object of string values with integer keys (other keys
// skipped). Throws AsrModelsError modelNotFound ("vocab.json") when missing, loadingFailed "Failed to
// parse vocab.json - expected array or dictionary format", and read errors unchanged. Logs the count.
TokenVocabulary loadVocabulary(const std::filesystem::path& file, const std::string& displayName,
                               const AppLogger& logger);
}  // namespace ParakeetLanguageModelSupport

template <typename Spec>
struct ParakeetLanguageModels {
    std::shared_ptr<platform::MLModel> preprocessor;
    std::shared_ptr<platform::MLModel> encoder;
    std::shared_ptr<platform::MLModel> decoder;
    std::shared_ptr<platform::MLModel> joint;  // null when the family has none
    platform::MLModelConfiguration configuration;
    TokenVocabulary vocabulary;
    int blankId = Spec::blankId;

    // CPU and Neural Engine, low-precision GPU accumulation allowed.
    static platform::MLModelConfiguration defaultConfiguration() {
        platform::MLModelConfiguration configuration;
        configuration.computeUnits = platform::MLComputeUnits::cpuAndNeuralEngine;
        configuration.allowLowPrecisionAccumulationOnGPU = true;
        return configuration;
    }
    static std::filesystem::path defaultCacheDirectory() {
        return ParakeetLanguageModelSupport::defaultCacheDirectory(Spec::repo());
    }

    static bool modelsExist(const std::filesystem::path& directory) {
        namespace fs = std::filesystem;
        std::vector<std::string> required{Spec::preprocessorFile(), Spec::decoderFile()};
        if (Spec::hasEncoderVariants && Spec::fp32EncoderFile()) {
            // Either encoder suffices.
            if (!fs::exists(directory / Spec::encoderFile()) && !fs::exists(directory / *Spec::fp32EncoderFile())) {
                return false;
            }
        } else {
            required.push_back(Spec::encoderFile());
        }
        if (Spec::jointFile()) required.push_back(*Spec::jointFile());
        for (const auto& name : required) {
            if (!fs::exists(directory / name)) return false;
        }
        return fs::exists(directory / Spec::vocabularyFile());
    }

    // Makes sure the models are in `to` (default: the repository's folder) through the hub; `force`
    // removes the folder first. Throws the hub's errors and the removal's.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to = std::nullopt,
                                          bool useInt8Encoder = true, bool downloadBothEncoders = false,
                                          bool force = false, ProgressHandler progressHandler = {}) {
        const auto folder = to.value_or(defaultCacheDirectory());
        logger().info("Preparing " + Spec::displayName() + " models at: " + folder.string());
        if (force) {
            ParakeetLanguageModelSupport::removeIfPresent(folder);
        } else if (modelsExist(folder)) {
            logger().info(Spec::displayName() + " models already present at: " + folder.string());
            return folder;
        }
        std::vector<std::string> names{Spec::preprocessorFile(), Spec::decoderFile(), chosenEncoder(useInt8Encoder)};
        if (downloadBothEncoders && Spec::hasEncoderVariants && Spec::fp32EncoderFile()) {
            names.push_back(chosenEncoder(!useInt8Encoder));
        }
        if (Spec::jointFile()) names.push_back(*Spec::jointFile());
        (void)ParakeetLanguageModelSupport::loadFromHub(Spec::repo(), names, folder,
                                                        platform::MLComputeUnits::cpuAndNeuralEngine, progressHandler);
        logger().info("Successfully downloaded " + Spec::displayName() + " models");
        return folder;
    }

    // Loads the set from `directory` through the hub. Throws AsrModelsError loadingFailed for missing
    // models, the vocabulary's errors and the hub's.
    static ParakeetLanguageModels load(const std::filesystem::path& directory, bool useInt8Encoder = true,
                                       const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
                                       ProgressHandler progressHandler = {}) {
        logger().info("Loading " + Spec::displayName() + " models from: " + directory.string());
        ParakeetLanguageModels models;
        models.configuration = configuration.value_or(defaultConfiguration());
        std::vector<std::string> names{Spec::preprocessorFile(), chosenEncoder(useInt8Encoder), Spec::decoderFile()};
        if (Spec::jointFile()) names.push_back(*Spec::jointFile());
        const auto loaded = ParakeetLanguageModelSupport::loadFromHub(Spec::repo(), names, directory,
                                                                      models.configuration.computeUnits, progressHandler);
        models.preprocessor = loaded[0];
        models.encoder = loaded[1];
        models.decoder = loaded[2];
        if (!models.preprocessor || !models.encoder || !models.decoder) {
            throw AsrModelsError::loadingFailed("Failed to load " + Spec::displayName() +
                                                " models (preprocessor, encoder, or decoder missing)");
        }
        if (Spec::jointFile()) {
            models.joint = loaded[3];
            if (!models.joint) throw AsrModelsError::loadingFailed("Failed to load " + Spec::displayName() + " joint model");
        }
        const std::string variant = Spec::hasEncoderVariants ? (useInt8Encoder ? "int8" : "fp32") : "default";
        logger().info("Loaded preprocessor, encoder (" + variant + "), decoder" + (models.joint ? ", and joint" : ""));
        models.vocabulary = ParakeetLanguageModelSupport::loadVocabulary(directory / Spec::vocabularyFile(),
                                                                         Spec::displayName(), logger());
        logger().info("Successfully loaded " + Spec::displayName() + " models with " +
                      std::to_string(models.vocabulary.size()) + " tokens");
        return models;
    }

    static ParakeetLanguageModels downloadAndLoad(const std::optional<std::filesystem::path>& to = std::nullopt,
                                                  bool useInt8Encoder = true,
                                                  const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
                                                  ProgressHandler progressHandler = {}) {
        const auto folder = download(to, useInt8Encoder, false, false, progressHandler);
        return load(folder, useInt8Encoder, configuration, progressHandler);
    }

private:
    static std::string chosenEncoder(bool useInt8Encoder) {
        if (Spec::hasEncoderVariants && !useInt8Encoder && Spec::fp32EncoderFile()) return *Spec::fp32EncoderFile();
        return Spec::encoderFile();
    }
    static AppLogger logger() { return AppLogger(Spec::loggerCategory()); }
};

}  // namespace murmel
