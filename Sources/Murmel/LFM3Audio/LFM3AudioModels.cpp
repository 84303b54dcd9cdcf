/*
 * Builds an LFM3-Audio model pack from a folder and connects it to the model hub's download with
 * recovery. load reads the pack configuration and maps the embedding table. It then walks the
 * configuration's call plans to load or defer each backbone stage function, loads the head and the
 * encoder functions, and finally calls the installed speech loader. downloadAndLoad runs load
 * inside the hub's recovery and turns a failure caused by lack of disk space into lowDiskSpace, so
 * the downloaded files stay. The speech loader is process-wide state, guarded by one mutex that
 * setSpeechLoader and load share.
 */
#include "Murmel/LFM3Audio/LFM3AudioModels.hpp"

#include "Murmel/LFM3Audio/LFM3AudioCoreMLBackbone.hpp"
#include "Murmel/LFM3Audio/LFM3AudioCoreMLEncoder.hpp"
#include "Murmel/LFM3Audio/LFM3AudioError.hpp"
#include "Murmel/ModelNames.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLModelError.hpp"

#include <cerrno>
#include <exception>
#include <mutex>
#include <system_error>

namespace murmel {
namespace {

// Just under the 30 GB the warning text names; warnIfLowDisk warns at or below this count.
constexpr std::int64_t lowDiskLimit = 29999999999;
constexpr const char* modelsCoreAIMessage = "The LFM3-Audio Core AI backend needs macOS 27 / iOS 27 (Core AI); use .coreML";

// Guards speechLoader() both for setSpeechLoader and for the copy that load takes.
std::mutex speechLoaderMutex;
LFM3AudioModels::SpeechLoader& speechLoader() {
    // A function-local static, built on first call.
    static LFM3AudioModels::SpeechLoader loader;
    return loader;
}

// The name of a package without its extension: the last "." of the last path component and what follows.
std::string withoutExtension(const std::string& package) {
    // Example: "stage0.mlpackage" gives "stage0", while "v1.2/model" keeps its name because its
    // only dot lies before the last slash.
    const auto slash = package.find_last_of('/');
    const auto dot = package.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return package;
    return package.substr(0, dot);
}

bool usesGPU(platform::MLComputeUnits units) {
    // Only these two unit choices can put work on the GPU, which is what the low-disk warning is
    // about.
    return units == platform::MLComputeUnits::cpuAndGPU || units == platform::MLComputeUnits::all;
}

bool lfm3IsSpaceErrorCode(const std::error_code& code) {
    // ENOSPC goes through the standard errc comparison, while EDQUOT is compared by value in the
    // generic and system categories alike.
    return code == std::errc::no_space_on_device || ((code.category() == std::generic_category() || code.category() == std::system_category()) &&
                                                     code.value() == EDQUOT);
}

// Whether the failure (or one it was raised from) is the disk running out of space or quota: a system
// error with that code, or a runtime error whose text carries the system's own words for it (the
// runtime reports a failed copy or write by the system's message).
bool lfm3IsLackOfSpace(const std::exception_ptr& failure) {
    try {
        // Rethrowing is how the stored exception's dynamic type is tested against the catch
        // clauses.
        std::rethrow_exception(failure);
    } catch (const std::system_error& error) {
        // A system error whose code doesn't match is checked only through the exception nested in
        // it, never by its text.
        if (lfm3IsSpaceErrorCode(error.code())) return true;
        try {
            std::rethrow_if_nested(error);
        } catch (...) {
            // The recursion follows the chain of nested exceptions until one matches or the chain
            // ends.
            return lfm3IsLackOfSpace(std::current_exception());
        }
    } catch (const std::exception& error) {
        const std::string text = error.what();
        // Looks for the generic category's messages for ENOSPC and EDQUOT, so it matches only when
        // the runtime's text contains those exact words.
        for (const int code : {ENOSPC, EDQUOT}) {
            if (text.find(std::generic_category().message(code)) != std::string::npos) return true;
        }
        try {
            std::rethrow_if_nested(error);
        } catch (...) {
            return lfm3IsLackOfSpace(std::current_exception());
        }
    } catch (...) {
    }
    // Reached for failures that aren't a std::exception and for chains in which nothing matched.
    return false;
}

}  // namespace

const AppLogger& LFM3AudioModels::logger() {
    static const AppLogger logger("LFM3AudioModels");
    return logger;
}

std::filesystem::path LFM3AudioModels::modelsRootDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

void LFM3AudioModels::setSpeechLoader(SpeechLoader loader) {
    std::lock_guard lock(speechLoaderMutex);
    // Replaced under the lock; load copies the loader under the same lock, so a load already in
    // progress keeps the loader it copied.
    speechLoader() = std::move(loader);
}

void LFM3AudioModels::clearCoreAICache(const std::optional<std::filesystem::path>&) {}

void LFM3AudioModels::warnIfLowDisk(const LFM3AudioComputeUnits& units) {
    // Silent when none of these three parts uses the GPU; the live encoder and codec units are not
    // consulted.
    if (!usesGPU(units.languageModel) && !usesGPU(units.offlineEncoder) && !usesGPU(units.depthDecoder)) return;
    const auto free = LFM3AudioConfig::freeDiskBytes();
    // An unknown free size (an empty optional) also produces no warning.
    if (!free || *free > lowDiskLimit) return;
    // Integer division reports whole decimal gigabytes, so 29999999999 bytes prints as 29.
    logger().warning("Only " + std::to_string(*free / 1000000000) +
                     " GB free disk. A first LFM3-Audio load compiles several GB of GPU kernels into the Core ML "
                     "cache, and below 30 GB free the system can purge them mid-load (load errors, or an "
                     "MPSGraphTensorData abort on the first prediction). Free up disk space if that happens.");
}

std::shared_ptr<platform::MLModel> LFM3AudioModels::loadModel(const std::string& name, const std::filesystem::path& folder,
                                                              const std::optional<std::string>& function,
                                                              platform::MLComputeUnits units) {
    namespace fs = std::filesystem;
    // The package path is the compiled path with its extension swapped, so both lookups share one
    // base name.
    const fs::path compiled = folder / ModelNames::LFM3Audio::compiledModelFile(name);
    fs::path package = compiled;
    package.replace_extension("mlpackage");
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    if (function) configuration.functionName = *function;
    std::error_code error;
    // A compiled model wins over a package when both exist. An error from exists counts as absent
    // and can end in modelNotFound.
    if (fs::exists(compiled, error)) return platform::MLModel::load(compiled, configuration);
    if (fs::exists(package, error)) return platform::MLModel::compileAndLoad(package, configuration);
    // The error names the compiled file even though the package was looked for as well.
    throw LFM3AudioError::modelNotFound(ModelNames::LFM3Audio::compiledModelFile(name));
}

LFM3AudioModels LFM3AudioModels::load(const std::filesystem::path& folder, LFM3AudioBackend backend,
                                      const std::optional<std::filesystem::path>&, bool includeSpeech,
                                      const LFM3AudioComputeUnits& units) {
    // Rejected before the disk is checked or anything is loaded.
    if (backend == LFM3AudioBackend::coreAI) throw LFM3AudioError::unsupportedPlatform(modelsCoreAIMessage);
    warnIfLowDisk(units);
    LFM3AudioModels pack;
    pack.config = LFM3AudioPackConfig::load(folder / ModelNames::LFM3Audio::packConfigFile);
    const auto& shape = pack.config.embedding.shape;
    if (shape.size() != 2) throw LFM3AudioError::invalidModel("embedding shape");
    // The table is written row by row at the configuration's width; a product past 64 bits is no shape.
    if (shape[0] < 0 || shape[1] != pack.config.hiddenSize ||
        (shape[0] > 0 && shape[1] > INT64_MAX / 2 / shape[0])) {
        throw LFM3AudioError::invalidModel("embedding shape");
    }
    pack.embedding.vocab = shape[0];
    pack.embedding.hidden = shape[1];
    // The mapped byte count is vocab × hidden × 2, two bytes per value; the check above keeps this
    // product within int64.
    pack.embedding.data = LFM3AudioTables::mapped(folder / ModelNames::LFM3Audio::embeddingFile, shape[0] * shape[1] * 2);
    pack.tokenizerURL = folder / ModelNames::LFM3Audio::tokenizerFile;
    std::error_code error;
    if (!std::filesystem::exists(pack.tokenizerURL, error)) {
        throw LFM3AudioError::modelNotFound(ModelNames::LFM3Audio::tokenizerFile);
    }

    // Plans whose q is in this set get stages that load on first use instead of during this call.
    const auto& deferredRows = LFM3AudioConfig::deferredPrefillRows();
    for (const auto& plan : pack.config.callPlans()) {
        const bool deferred = deferredRows.contains(static_cast<int>(plan.q));
        for (std::size_t j = 0; j < plan.calls.size(); ++j) {
            const std::string& function = plan.calls[j];
            // Keys pair the stage index with the function: the call list ["p1","p16"] gives "0:p1"
            // and "1:p16". A key already filled by an earlier plan is loaded once and shared.
            const std::string key = std::to_string(j) + ":" + function;
            if (pack.languageModel.stages.contains(key)) continue;
            // A call list longer than the configured stage list would name a stage that has no
            // package.
            if (j >= pack.config.stages.size()) throw LFM3AudioError::invalidModel("stage " + std::to_string(j));
            const std::string name = withoutExtension(pack.config.stages[j].package);
            const auto languageUnits = units.languageModel;
            if (deferred) {
                // The deferred loader copies the configuration, name, function, index, plan and
                // folder, so it can run after load has returned and pack has been moved out.
                const auto config = pack.config;
                pack.languageModel.stages[key] = LFM3AudioStageModel::deferred([=] {
                    logger().info("Loading backbone " + name + " " + function + " on first use");
                    auto model = loadModel(name, folder, function, languageUnits);
                    // Validation runs inside the deferred loader, so a shape mismatch for a
                    // deferred stage surfaces on first use rather than here.
                    LFM3AudioCoreMLBackbone::validateStage(*model, j, plan.q, plan.span, config);
                    return model;
                });
            } else {
                auto model = loadModel(name, folder, function, languageUnits);
                LFM3AudioCoreMLBackbone::validateStage(*model, j, plan.q, plan.span, pack.config);
                pack.languageModel.stages[key] = LFM3AudioStageModel::loaded(std::move(model));
            }
        }
    }
    // The head is loaded without a function name and runs on the language model's units.
    pack.languageModel.head = loadModel(withoutExtension(pack.config.head.package), folder, std::nullopt, units.languageModel);
    LFM3AudioCoreMLBackbone::validateHead(*pack.languageModel.head, pack.config);

    // Captures pack by reference; each call stores the validated model under its token count.
    const auto encoderFunction = [&](int tokens, platform::MLComputeUnits encoderUnits) {
        auto model = loadModel(ModelNames::LFM3Audio::encoder, folder, "n" + std::to_string(tokens), encoderUnits);
        LFM3AudioCoreMLEncoder::validate(*model, tokens);
        pack.encoder[tokens] = std::move(model);
    };
    // The 12-row live function runs on the live units, and every offline token count runs on the
    // offline units.
    encoderFunction(12, units.liveEncoder);
    for (const int tokens : LFM3AudioConfig::offlineEncoderTokens()) encoderFunction(tokens, units.offlineEncoder);

    if (includeSpeech) {
        SpeechLoader loader;
        {
            std::lock_guard lock(speechLoaderMutex);
            // The loader is copied under the lock and called outside it, so a slow speech load
            // never blocks setSpeechLoader.
            loader = speechLoader();
        }
        if (!loader) throw LFM3AudioError::speechNotLoaded();
        pack.speech = loader(folder, units);
    }
    // Derived from the pointer, so a loader that returns null leaves includesSpeech false without
    // raising an error.
    pack.includesSpeech = pack.speech != nullptr;
    pack.backend = LFM3AudioBackend::coreML;
    logger().info(std::string("Loaded LFM3-Audio-2B (coreml, speech: ") + (pack.includesSpeech ? "true" : "false") + ")");
    return pack;
}

LFM3AudioModels LFM3AudioModels::downloadAndLoad(LFM3AudioBackend backend, bool includeSpeech,
                                                 const LFM3AudioComputeUnits& computeUnits,
                                                 ProgressHandler progressHandler) {
    if (backend == LFM3AudioBackend::coreAI) throw LFM3AudioError::unsupportedPlatform(modelsCoreAIMessage);
    const auto root = modelsRootDirectory();
    const auto folder = root / Repo(Repo::lfm3Audio).folderName();
    const auto coreAIFolder = root / Repo(Repo::lfm3AudioCoreAI).folderName();
    // Without speech, the "recognition" variant narrows the required files; with speech, no
    // variant is passed.
    const std::optional<std::string> variant = includeSpeech ? std::nullopt : std::optional<std::string>("recognition");
    const auto required = ModelNames::LFM3Audio::requiredModels(variant);
    // The closure is the hub's load step, and whatever it throws decides whether the hub deletes
    // the pack and downloads it again.
    return ModelHub::loadWithRecovery(
        Repo::lfm3Audio, root, std::set<std::string>(required.begin(), required.end()), variant,
        DownloadConfig::defaultConfig(), std::move(progressHandler), [&] {
            try {
                // Always asks for the coreML backend; coreAIFolder is passed on, but load ignores
                // it.
                return load(folder, LFM3AudioBackend::coreML, coreAIFolder, includeSpeech, computeUnits);
            } catch (const std::exception& error) {
                // Only a load that failed for lack of space keeps the downloaded pack: fetching it again
                // would fill the same disk. A pack that fails for any other reason (a missing or
                // unreadable graph, a corrupt table) is deleted and fetched again by the hub, however
                // little space is free.
                if (!lfm3IsLackOfSpace(std::current_exception())) throw;
                // The free byte count reads 0 when it cannot be found, and the caught error's text
                // is carried along.
                throw LFM3AudioError::lowDiskSpace(LFM3AudioConfig::freeDiskBytes().value_or(0), error.what());
            }
        });
}

}  // namespace murmel
