#pragma once
// The public face of the Chatterbox Nano engine: created for one output capacity, loads the model set once
// on demand and speaks texts with its default voice as 24 kHz mono samples, logging one line per request.
// Calls may come from several threads: the first calls share one load (later callers wait for it rather
// than loading the same folder again), and syntheses run side by side over the read-only set.
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoModels.hpp"
#include "Murmel/TTS/Shared/TtsSharedLoad.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace murmel {

class ChatterboxNanoManager {
public:
    struct Audio {
        std::vector<float> samples;
        int sampleRate = static_cast<int>(ChatterboxNanoConstants::sampleRate);  // always 24000
    };
    // Produces a complete model set or throws; a set without its models or tokenizer counts as none.
    using Loader = std::function<ChatterboxNanoModels(ProgressHandler, const platform::CancellationToken&)>;

    // An unloaded manager for `outputCapacity`. `directory`: the cache root of the model folder (none: the
    // synthesis cache's "Models"); `dimensions`: the model sizes the set is checked against.
    explicit ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity = ChatterboxNanoOutputCapacity::standard,
                                   std::optional<std::filesystem::path> directory = std::nullopt,
                                   ChatterboxNanoModelDimensions dimensions = {});
    // A manager loading with `loader` (for tests and tools).
    ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity, Loader loader);
    ChatterboxNanoManager(const ChatterboxNanoManager&) = delete;
    ChatterboxNanoManager& operator=(const ChatterboxNanoManager&) = delete;

    ChatterboxNanoOutputCapacity outputCapacity() const noexcept { return outputCapacity_; }
    bool isLoaded() const;

    // Loads the model set unless it is loaded (then returns at once, logging nothing). While another call
    // loads it, shares that load instead of starting a second one (TtsSharedLoad); `cancellation` ends
    // this call's wait. Logs "Chatterbox Nano models ready (<capacity> capacity)" after a load. Throws the
    // load's errors (the manager stays unloaded; the next call tries again) and
    // platform::CancellationError.
    void initialize(ProgressHandler progressHandler = {}, const platform::CancellationToken& cancellation = {});

    // Speaks `text` (initialising first when needed, without progress reports) with the caller's sampling
    // settings (the engine's recommended ones are ChatterboxNanoConstants' temperature, topK, topP and
    // repetitionPenalty). Throws the load's errors, ChatterboxError::processingFailed("models
    // unavailable") when a load ended without a set, and the synthesizer's errors unchanged.
    Audio synthesize(const std::string& text, float temperature = ChatterboxNanoConstants::temperature,
                     std::int64_t topK = ChatterboxNanoConstants::topK, float topP = ChatterboxNanoConstants::topP,
                     float repetitionPenalty = ChatterboxNanoConstants::repetitionPenalty, std::uint64_t seed = 0,
                     const platform::CancellationToken& cancellation = {});

    // Drops the loaded model set (syntheses running keep theirs until they end) and cancels a load in
    // flight; the next call loads again, and files the hub served may be fetched again.
    void cleanup();

private:
    std::shared_ptr<const ChatterboxNanoModels> loadedModels() const;

    ChatterboxNanoOutputCapacity outputCapacity_;
    std::optional<std::filesystem::path> directory_;  // the cache root (none: the default; or a loader's)
    Loader loader_;
    mutable std::mutex mutex_;
    std::shared_ptr<const ChatterboxNanoModels> models_;
    TtsSharedLoad loading_;  // last: its end stops a load before the fields it fills go
};

}  // namespace murmel
