#pragma once
// The public face of the Supertonic-3 engine: multilingual text-to-speech by flow matching (32
// language codes, ten built-in voice styles). A caller creates a manager for a base folder, compute
// units and a vector-estimator option, initialises it once (which downloads what is missing and loads
// the models and the character table), and then asks for speech: mono 32-bit float samples at the
// repository configuration's rate (44100 Hz unless "tts.json" says otherwise) with their duration.
// Calls may come from any thread. Initialisations run one at a time (concurrent first calls load
// once); syntheses run concurrently on the shared models; a cleanup during a synthesis makes it fail
// with notInitialized at its next model call.
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3ModelStore.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Synthesizer.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3VectorEstimator.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"
#include "Platform/ML/MLComputeUnits.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "Murmel/TTS/Shared/TtsSharedLoad.hpp"
#include <optional>
#include <string>

namespace murmel {

class Supertonic3Manager {
public:
    using Result = Supertonic3Synthesizer::Result;

    // `directory`: the base folder of the model repository, handed to the store (none: the synthesis
    // cache's "Models"). `randomSource`: see Supertonic3Synthesizer (none: the system's generator). No
    // file or network access.
    explicit Supertonic3Manager(std::optional<std::filesystem::path> directory = std::nullopt,
                                platform::MLComputeUnits computeUnits = platform::MLComputeUnits::all,
                                Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultOption(),
                                Supertonic3Synthesizer::RandomSourceFactory randomSource = {});
    Supertonic3Manager(const Supertonic3Manager&) = delete;
    Supertonic3Manager& operator=(const Supertonic3Manager&) = delete;

    // A manager for `cacheDirectory`, initialised. Throws what initialize() throws.
    static std::unique_ptr<Supertonic3Manager> downloadAndCreate(
        std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
        platform::MLComputeUnits computeUnits = platform::MLComputeUnits::all,
        Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultOption(),
        const platform::CancellationToken& cancellation = {});

    // True after a successful initialize() and before cleanup().
    bool isAvailable() const;

    // Downloads what is missing, loads the models and "unicode_indexer.json", builds the synthesizer;
    // does nothing when ready. Concurrent calls share one load (TtsSharedLoad). A failure leaves the
    // manager uninitialised with nothing half-built, and the next call starts again. Throws Supertonic3Error (the store's downloadFailed,
    // modelFileNotFound, corruptedModel; notInitialized when the store has no folder;
    // unicodeIndexerLoadFailed), platform::CancellationError and the file system's errors.
    void initialize(const platform::CancellationToken& cancellation = {});

    // Speaks `text` (see Supertonic3Synthesizer::synthesize for the arguments and errors). Throws
    // notInitialized before initialize() and after cleanup().
    Result synthesize(const std::string& text, const std::string& language, const Supertonic3VoiceStyle& style,
                      std::int64_t totalSteps = Supertonic3Constants::defaultTotalSteps,
                      float speed = Supertonic3Constants::defaultSpeed,
                      float silenceDuration = Supertonic3Constants::defaultSilenceDuration,
                      const platform::CancellationToken& cancellation = {}) const;

    // Unloads the models and returns to the uninitialised state, cancelling a load in flight; never fails.
    // Nothing on disk is deleted; files the hub served may be fetched again (TtsCachedModelLoader).
    void cleanup();

    // "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine", or "unknown".
    static std::string computeUnitsName(platform::MLComputeUnits units);

private:
    AppLogger logger_{"Supertonic3Manager"};
    std::optional<std::filesystem::path> directory_;
    platform::MLComputeUnits computeUnits_;
    Supertonic3VectorEstimator vectorEstimatorOption_;
    Supertonic3Synthesizer::RandomSourceFactory randomSource_;

    mutable std::mutex mutex_;  // guards store_ and synthesizer_
    std::shared_ptr<Supertonic3ModelStore> store_;
    std::optional<Supertonic3Synthesizer> synthesizer_;
    TtsSharedLoad loading_;  // last: its end stops a load before the fields it fills go
};

}  // namespace murmel
