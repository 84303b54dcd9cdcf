#pragma once
// A loaded LFM3-Audio model pack: its configuration, token embedding table, tokenizer file, the
// backbone's stage models (prefill widths 13 and 16 deferred to first use) and head, the audio encoder's
// functions for 12, 96 and 375 rows per call and, on request, the speech-output model set; and how the
// pack ("lfm3-audio-2b" below the models root) is downloaded from the model hub with cache recovery.
//
// Loading checks every tensor shape the runners write or read against the configuration (backbone
// stages, head, encoder functions) and the embedding table's width, and rejects a pack that does not
// match with LFM3AudioError::invalidModel; the hub then deletes it and downloads it again.
#include "Murmel/LFM3Audio/LFM3AudioConfig.hpp"
#include "Murmel/LFM3Audio/LFM3AudioEmbeddingTable.hpp"
#include "Murmel/LFM3Audio/LFM3AudioPackConfig.hpp"
#include "Murmel/LFM3Audio/LFM3AudioStageModel.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Platform/ML/MLComputeUnits.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class MLModel;
}  // namespace platform

namespace murmel {

// The speech-output models and tables; defined with the speech output.
struct LFM3AudioSpeechModels;

// The processors each part of the model may use.
struct LFM3AudioComputeUnits {
    platform::MLComputeUnits languageModel = platform::MLComputeUnits::cpuAndGPU;        // stage functions, head
    platform::MLComputeUnits offlineEncoder = platform::MLComputeUnits::cpuAndGPU;       // 96 and 375 rows
    platform::MLComputeUnits liveEncoder = platform::MLComputeUnits::cpuAndNeuralEngine; // 12 rows
    platform::MLComputeUnits depthDecoder = platform::MLComputeUnits::cpuAndGPU;
    platform::MLComputeUnits codec = platform::MLComputeUnits::cpuAndNeuralEngine;

    static LFM3AudioComputeUnits defaultUnits() { return {}; }
    bool operator==(const LFM3AudioComputeUnits&) const = default;
};

struct LFM3AudioModels {
    struct LanguageModel {
        enum class Kind { coreML, coreAI };
        Kind kind = Kind::coreML;
        std::map<std::string, LFM3AudioStageModel> stages;  // coreML: "<stage>:<function>"
        std::shared_ptr<platform::MLModel> head;            // coreML
        std::filesystem::path bundle;                       // coreAI (never produced here)
    };
    // Loads the speech-output model set of a pack folder; installed by the speech output.
    using SpeechLoader = std::function<std::shared_ptr<const LFM3AudioSpeechModels>(
        const std::filesystem::path& packFolder, const LFM3AudioComputeUnits& units)>;

    LFM3AudioBackend backend = LFM3AudioBackend::coreML;
    bool includesSpeech = false;
    LFM3AudioPackConfig config;
    LFM3AudioEmbeddingTable embedding;
    std::filesystem::path tokenizerURL;
    LanguageModel languageModel;
    std::map<int, std::shared_ptr<platform::MLModel>> encoder;  // keys 12, 96, 375
    std::shared_ptr<const LFM3AudioSpeechModels> speech;

    // The hub's load-with-recovery over the pack's required files ("recognition" without speech, all 12
    // files with it), loading with load(). A load that fails for lack of disk space or quota (a system
    // error with that code, or the runtime's error carrying the system's message for it) becomes
    // LFM3AudioError::lowDiskSpace with the free bytes (0 when unknown), which keeps the downloaded files;
    // any other failure lets the hub delete the pack, download it again and load once more. Throws
    // unsupportedPlatform for coreAI (nothing is downloaded), the hub's and the load's errors.
    static LFM3AudioModels downloadAndLoad(LFM3AudioBackend backend, bool includeSpeech,
                                           const LFM3AudioComputeUnits& computeUnits = {},
                                           ProgressHandler progressHandler = {});
    // Loads the pack in `folder` from disk. Throws LFM3AudioError (unsupportedPlatform, modelNotFound,
    // invalidModel: "embedding shape", "stage <j>", shape mismatches), the configuration's and tables'
    // errors, speechNotLoaded when speech is asked for and no speech loader is installed, and the
    // runtime's compile and load errors (platform::MLModelError). `coreAIDirectory` is not used.
    static LFM3AudioModels load(const std::filesystem::path& folder, LFM3AudioBackend backend,
                                const std::optional<std::filesystem::path>& coreAIDirectory, bool includeSpeech,
                                const LFM3AudioComputeUnits& computeUnits);
    // The model `name` of the pack: "coreml/<name>.mlmodelc", else "coreml/<name>.mlpackage" compiled
    // into a temporary folder; `function` picks a function of a multi-function model. Throws
    // modelNotFound ("coreml/<name>.mlmodelc") and the runtime's errors.
    static std::shared_ptr<platform::MLModel> loadModel(const std::string& name, const std::filesystem::path& folder,
                                                        const std::optional<std::string>& function,
                                                        platform::MLComputeUnits units);
    // Does nothing and never fails.
    static void clearCoreAICache(const std::optional<std::filesystem::path>& coreAIDirectory);
    // Logs a warning when a part runs with GPU units and no more than 29999999999 bytes are free.
    static void warnIfLowDisk(const LFM3AudioComputeUnits& units);
    // Installs the loader of the speech-output models (an empty function removes it).
    static void setSpeechLoader(SpeechLoader loader);
    // The models root: application support, "Murmel", "Models".
    static std::filesystem::path modelsRootDirectory();
    // "LFM3AudioModels".
    static const AppLogger& logger();
};

}  // namespace murmel
