#pragma once
// The public entry point of the PocketTts engine for one language pack: owns the model store, resolves
// the caller's defaults (voice, temperature), refuses synthesis until initialize() has loaded the pack,
// and runs every synthesis with the store bound as the synthesizer's context. Offers whole-text
// synthesis (WAV data or a detailed result), streaming, incremental sessions, writing a WAV file, and
// voice cloning (from a file or samples; saving and loading cloned voices), which needs no
// initialize(). Calls may come from any thread; concurrent first initialize() calls load once.
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsComputeUnits.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsConstants.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsLanguage.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsVoiceData.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsModelStore.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsSynthesizer.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsModelPlacement.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsPrecision.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace murmel {

class PocketTtsManager {
public:
    // Loads nothing. `directory`: the cache root handed to the downloader (absent: ~/.cache/murmel);
    // `transformerLayers`: the flow LM's layer count (absent: the pack's; small test packs pass theirs).
    explicit PocketTtsManager(std::string defaultVoice = PocketTtsConstants::defaultVoice,
                              PocketTtsLanguage language = PocketTtsLanguage::english,
                              std::optional<std::filesystem::path> directory = std::nullopt,
                              PocketTtsPrecision precision = PocketTtsPrecision::fp16,
                              PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu,
                              PocketTtsComputeUnits computeUnits = {}, std::optional<int> transformerLayers = std::nullopt);
    PocketTtsManager(const PocketTtsManager&) = delete;
    PocketTtsManager& operator=(const PocketTtsManager&) = delete;

    // True after a successful initialize() and before cleanup().
    bool isAvailable() const;
    PocketTtsLanguage language() const noexcept { return language_; }
    const std::shared_ptr<PocketTtsModelStore>& modelStore() const noexcept { return modelStore_; }

    // Downloads and loads the pack (once; quick when loaded). A failure leaves the availability as it
    // was. Throws the store's errors, platform::CancellationError included.
    void initialize(const platform::CancellationToken& cancellation = {});

    // Every synthesis below: an absent temperature is the pack's default (0.3 english, 0.7 others), an
    // absent voice the default voice; before initialize() (or after cleanup()) it throws
    // PocketTTSError::notInitialized("PocketTTS model not initialized"). No seed: a random one per call.
    // `deEss` filters rumble and softens sibilants; `maxTokensPerChunk` is the requested token budget.
    // A cancelled token ends the generation after the frame in progress with platform::CancellationError.

    // 24 kHz 16-bit mono WAV data.
    std::vector<std::uint8_t> synthesize(const std::string& text, std::optional<std::string> voice = std::nullopt,
                                         std::optional<float> temperature = std::nullopt, bool deEss = true,
                                         std::int64_t maxTokensPerChunk = PocketTtsConstants::preferredTokensPerChunk,
                                         const platform::CancellationToken& cancellation = {});
    std::vector<std::uint8_t> synthesize(const std::string& text, const PocketTtsVoiceData& voiceData,
                                         std::optional<float> temperature = std::nullopt, bool deEss = true,
                                         std::int64_t maxTokensPerChunk = PocketTtsConstants::preferredTokensPerChunk,
                                         const platform::CancellationToken& cancellation = {});
    PocketTtsSynthesizer::SynthesisResult synthesizeDetailed(const std::string& text, std::optional<std::string> voice = std::nullopt,
                                                             std::optional<float> temperature = std::nullopt, bool deEss = true,
                                                             std::int64_t maxTokensPerChunk = PocketTtsConstants::preferredTokensPerChunk,
                                                             const platform::CancellationToken& cancellation = {});
    // The streams and sessions by voice name: `cancellation` stops their set-up (a voice fetched first
    // included) with platform::CancellationError; a stream or session then stops through its own cancel().
    PocketTtsFrameStream synthesizeStreaming(const std::string& text, std::optional<std::string> voice = std::nullopt,
                                             std::optional<float> temperature = std::nullopt,
                                             std::int64_t maxTokensPerChunk = PocketTtsConstants::preferredTokensPerChunk,
                                             const platform::CancellationToken& cancellation = {});
    PocketTtsFrameStream synthesizeStreaming(const std::string& text, const PocketTtsVoiceData& voiceData,
                                             std::optional<float> temperature = std::nullopt,
                                             std::int64_t maxTokensPerChunk = PocketTtsConstants::preferredTokensPerChunk);
    std::shared_ptr<PocketTtsSession> makeSession(std::optional<std::string> voice = std::nullopt,
                                                  std::optional<float> temperature = std::nullopt,
                                                  std::optional<std::uint64_t> seed = std::nullopt,
                                                  const platform::CancellationToken& cancellation = {});
    std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData, std::optional<float> temperature = std::nullopt,
                                                  std::optional<std::uint64_t> seed = std::nullopt);
    // Synthesises, then writes the WAV data to `outputURL` atomically: a file already there is replaced
    // only once the new audio is ready, and stays as it was when synthesis or writing fails.
    void synthesizeToFile(const std::string& text, const std::filesystem::path& outputURL, std::optional<std::string> voice = std::nullopt,
                          std::optional<float> temperature = std::nullopt, bool deEss = true,
                          std::int64_t maxTokensPerChunk = PocketTtsConstants::preferredTokensPerChunk,
                          const platform::CancellationToken& cancellation = {});

    // No check that such a voice exists.
    void setDefaultVoice(std::string voice);
    // Marks the manager uninitialised; the store keeps its models, so initialize() is quick again.
    void cleanup();

    // ---- Voice cloning (no initialize() needed: a clone through the shared encoder loads the pack
    // first, since its projection is found through the pack's folder; the load's errors pass through).
    bool isVoiceCloningAvailable() const;
    PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile, const platform::CancellationToken& cancellation = {});
    PocketTtsVoiceData cloneVoice(const std::vector<float>& samples, const platform::CancellationToken& cancellation = {});
    void saveClonedVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& url) const;
    PocketTtsVoiceData cloneVoiceToFile(const std::filesystem::path& audioFile, const std::filesystem::path& voiceURL,
                                        const platform::CancellationToken& cancellation = {});
    PocketTtsVoiceData loadClonedVoice(const std::filesystem::path& url) const;

private:
    struct Resolved {
        float temperature;
        std::string voice;
    };
    // Loads the cloning encoder and, when its frames are re-projected, the pack the projection needs.
    void prepareCloning(const platform::CancellationToken& cancellation);
    // The temperature, then the initialisation check, then the voice, read once at the call's start.
    Resolved resolve(std::optional<float> temperature, const std::optional<std::string>& voice) const;

    AppLogger logger_{"PocketTtsManager"};
    const std::shared_ptr<PocketTtsModelStore> modelStore_;
    const PocketTtsLanguage language_;
    mutable std::mutex mutex_;  // defaultVoice_ and isInitialized_
    std::string defaultVoice_;
    bool isInitialized_ = false;
};

}  // namespace murmel
