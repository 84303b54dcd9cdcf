#pragma once
// The public face of the Chatterbox multilingual engine: loads the model set once and speaks texts with
// it. Calls may come from several threads: the first calls share one load (later callers wait for it
// rather than loading the same folder again), and syntheses run side by side over the read-only set.
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Murmel/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "Murmel/TTS/Chatterbox/ChatterboxModels.hpp"
#include "Murmel/TTS/Shared/TtsSharedLoad.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace murmel {

class ChatterboxManager {
public:
    struct Audio {
        std::vector<float> samples;                       // mono, as the vocoder made them
        int sampleRate = ChatterboxConstants::sampleRate;  // always 24000
    };

    // An unloaded manager. `directory`: the cache root of the model folder (none: the synthesis cache's
    // "Models"); `dimensions`: the model sizes the set is checked against (the shipped models' by default).
    explicit ChatterboxManager(std::optional<std::filesystem::path> directory = std::nullopt, ChatterboxModelDimensions dimensions = {});

    // Loads the model set unless it is loaded (then returns at once, logging nothing). While another call
    // loads it, shares that load instead of starting a second one (TtsSharedLoad); `cancellation` ends
    // this call's wait. `progressHandler` receives the download's progress. Throws the load's errors (the
    // manager stays unloaded; the next call tries again) and platform::CancellationError.
    void initialize(ProgressHandler progressHandler = {}, const platform::CancellationToken& cancellation = {});

    // Speaks `text` (initialising first when needed, without progress reports). Arguments as
    // ChatterboxSynthesizer::synthesize; the defaults are the engine's sampling settings, English and seed
    // 0. Throws the load's and the synthesis's errors unchanged.
    Audio synthesize(const std::string& text, const std::string& language = ChatterboxConstants::defaultLanguage,
                     float cfgWeight = ChatterboxConstants::cfgWeight, float temperature = ChatterboxConstants::temperature,
                     float repetitionPenalty = ChatterboxConstants::repetitionPenalty, float minP = ChatterboxConstants::minP,
                     float topP = ChatterboxConstants::topP, std::uint64_t seed = 0,
                     const platform::CancellationToken& cancellation = {});

    // Drops the loaded model set (syntheses running keep theirs until they end) and cancels a load in
    // flight; the next call loads again, and files the hub served may be fetched again.
    void cleanup();

    bool isLoaded() const;

    // "Synthesized 3.00s (150 tokens): prefill 12ms, decode 4.5ms/token, flow 30ms, vocoder 40ms".
    static std::string timingLine(std::size_t sampleCount, int speechTokenCount, double prefillSeconds, double decodeSeconds,
                                  int tokenCount, double flowSeconds, double vocoderSeconds);

private:
    std::shared_ptr<const ChatterboxModels> loadedModels();

    std::optional<std::filesystem::path> directory_;
    ChatterboxModelDimensions dimensions_;
    mutable std::mutex mutex_;
    std::shared_ptr<const ChatterboxModels> models_;
    TtsSharedLoad loading_;  // last: its end stops a load before the fields it fills go
};

}  // namespace murmel
