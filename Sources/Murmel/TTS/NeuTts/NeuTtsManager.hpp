#pragma once
// The public face of the NeuTTS engine: loads the model set once, on the first call that needs it, and
// speaks texts with one of four preset speakers and seven emotions as 24 kHz mono samples. Calls may
// come from any thread; one load is in flight at a time (concurrent first calls share it, TtsSharedLoad,
// and each may give up its wait) and syntheses share the read-only model set.
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsSynthesizer.hpp"
#include "Murmel/TTS/Shared/TtsSharedLoad.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <functional>
#include <mutex>
#include <optional>

namespace murmel {

class NeuTtsManager {
public:
    struct Audio {
        std::vector<float> samples;
        std::int64_t sampleRate = NeuTtsConstants::sampleRate;  // always 24000
    };
    // Produces a complete model set or throws; a set without its models or tokenizer counts as none.
    using Loader = std::function<NeuTtsModels(ProgressHandler, const platform::CancellationToken&)>;

    // `directory`: the cache root (none: the synthesis cache's "Models"). No file or network access.
    explicit NeuTtsManager(std::optional<std::filesystem::path> directory = std::nullopt);
    // A manager loading with `loader` and models of `shape` (for tests and tools); `directory`, when given,
    // is the cache root the loader fetches into, whose record of what the hub served cleanup() forgets.
    NeuTtsManager(Loader loader, NeuTtsModelShape shape, NeuTtsSynthesizer::Clock clock = {},
                  std::optional<std::filesystem::path> directory = std::nullopt);
    NeuTtsManager(const NeuTtsManager&) = delete;
    NeuTtsManager& operator=(const NeuTtsManager&) = delete;

    bool isLoaded() const;
    // Loads the model set unless loaded; logs "NeuTTS-2E models ready" after a load. A failure leaves
    // the manager unloaded (the next call tries again). Throws the loader's errors.
    void initialize(ProgressHandler progressHandler = {}, const platform::CancellationToken& cancellation = {});
    // Loads on demand, then speaks `text`. Throws the load's errors,
    // NeuTtsPrompt::PromptError::missingSpecialToken("models unavailable") when a load ended without a
    // usable set, and the synthesizer's errors. Logs one summary line.
    Audio synthesize(const std::string& text, const std::string& speaker = std::string(NeuTtsConstants::defaultSpeaker),
                     const std::string& emotion = std::string(NeuTtsConstants::defaultEmotion),
                     float temperature = NeuTtsConstants::temperature, std::int64_t topK = NeuTtsConstants::topK,
                     std::uint64_t seed = 0, const platform::CancellationToken& cancellation = {});
    // Drops the model set and cancels a load in flight; the next call loads again, and a file the hub
    // served damaged, or served refused, may be fetched again. Never fails; files stay on disk.
    void cleanup();

    // "Synthesized 2.00s (100 codes): prefill 12ms, decode 24.8ms/token, codec 250ms" for a result.
    static std::string summaryLine(const NeuTtsSynthesizer::Result& result);

private:
    std::optional<NeuTtsModels> currentModels() const;

    AppLogger logger_{"NeuTtsManager"};
    Loader loader_;
    NeuTtsModelShape shape_;
    NeuTtsSynthesizer::Clock clock_;
    mutable std::mutex modelsMutex_;
    std::optional<NeuTtsModels> models_;
    // The models root the manager's own loader fetches into (none for a loader of the caller's).
    std::optional<std::filesystem::path> modelsRoot_;
    TtsSharedLoad loading_;  // last: its end stops a load before the fields it fills go
};

}  // namespace murmel
