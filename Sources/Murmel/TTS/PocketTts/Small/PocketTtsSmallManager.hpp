#pragma once
// The public entry point of the small PocketTts family, for one pack: makes sure the pack is on disk,
// loads its constants and models once, keeps one voice snapshot per voice name, and opens sessions (each
// with an engine and model state of its own) for incremental or whole-text synthesis at 24000 Hz mono.
// Every operation may be called from any thread; loading and the voice cache are guarded, and work
// that waits (downloads, voice prefill, frames) runs without the manager's lock held.
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsFrameStream.hpp"
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallSession.hpp"
#include "Platform/ML/MLComputeUnits.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "Murmel/TTS/Shared/TtsSharedLoad.hpp"
#include <optional>
#include <string>
#include <vector>

namespace murmel {

class PocketTtsSmallManager {
public:
    static constexpr int sampleRate = 24000;

    // `defaultVoice` absent: the pack's ("alba", "default" for ruradu31m). Touches no file.
    explicit PocketTtsSmallManager(PocketTtsSmallModel model, std::optional<std::string> defaultVoice = std::nullopt,
                                   platform::MLComputeUnits computeUnits = platform::MLComputeUnits::all,
                                   PocketTtsSmallMimiPrecision mimiPrecision = PocketTtsSmallMimiPrecision::fp16Fused);

    PocketTtsSmallModel model() const noexcept { return model_; }
    platform::MLComputeUnits computeUnits() const noexcept { return computeUnits_; }
    PocketTtsSmallMimiPrecision mimiPrecision() const noexcept { return mimiPrecision_; }
    std::string defaultVoice() const;
    std::shared_ptr<const PocketTtsSmallConstants> constants() const;
    std::shared_ptr<const PocketTtsSmallModels> models() const;
    std::optional<std::filesystem::path> packDirectory() const;
    std::map<std::string, PocketTtsSmallEngine::Fp16Snapshot> voiceCache() const;
    bool isInitialized() const;
    std::optional<PocketTtsSmallArch> arch() const;

    // ensurePack (`directory` absent: the synthesis cache), then load(from:) unless that folder is loaded
    // already (concurrent first calls share one load, TtsSharedLoad; a pack that does not load is mended
    // as TtsCachedModelLoader mends cached files). Throws what they throw, and platform::CancellationError.
    void initialize(const std::optional<std::filesystem::path>& directory = std::nullopt, ProgressHandler progressHandler = {},
                    const platform::CancellationToken& cancellation = {});
    // Loads a complete pack folder: constants, then models; stores them and empties the voice cache.
    // Nothing is stored when either step fails.
    void load(const std::filesystem::path& folder);
    void setDefaultVoice(std::string voice);
    // The voices of the loaded pack, sorted. Throws PocketTTSError::notInitialized("PocketTTS small model
    // not initialized") before loading.
    std::vector<std::string> availableVoices() const;

    // A started session on a new engine, with the voice's snapshot (made once per name: from its
    // KV-cache file, else by prefilling its conditioning rows). `seed` absent: a fresh random one.
    std::shared_ptr<PocketTtsSmallSession> makeSession(const std::optional<std::string>& voice = std::nullopt,
                                                       std::optional<float> temperature = std::nullopt,
                                                       std::optional<std::uint64_t> seed = std::nullopt);
    // The whole text as one piece of a new session; the stream keeps the session.
    PocketTtsFrameStream synthesizeStreaming(const std::string& text, const std::optional<std::string>& voice = std::nullopt,
                                             std::optional<float> temperature = std::nullopt,
                                             std::optional<std::uint64_t> seed = std::nullopt);
    // Every frame's samples joined; with `deEss` the rumble filter (80 Hz) and a 3 dB cut above 6 kHz.
    // A cancellation stops after the frame in progress and throws platform::CancellationError.
    std::vector<float> synthesizeSamples(const std::string& text, const std::optional<std::string>& voice = std::nullopt,
                                         std::optional<float> temperature = std::nullopt, std::optional<std::uint64_t> seed = std::nullopt,
                                         bool deEss = false, const platform::CancellationToken& cancellation = {});
    // synthesizeSamples as a 24000 Hz WAV, peak-normalised.
    std::vector<std::uint8_t> synthesize(const std::string& text, const std::optional<std::string>& voice = std::nullopt,
                                         std::optional<float> temperature = std::nullopt, std::optional<std::uint64_t> seed = std::nullopt,
                                         bool deEss = false, const platform::CancellationToken& cancellation = {});
    // synthesize with de-essing, written to `outputURL` whole or not at all (an old file stays on failure).
    void synthesizeToFile(const std::string& text, const std::filesystem::path& outputURL,
                          const std::optional<std::string>& voice = std::nullopt, std::optional<float> temperature = std::nullopt,
                          std::optional<std::uint64_t> seed = std::nullopt, const platform::CancellationToken& cancellation = {});

private:
    AppLogger logger_{"PocketTtsSmallManager"};
    const PocketTtsSmallModel model_;
    const platform::MLComputeUnits computeUnits_;
    const PocketTtsSmallMimiPrecision mimiPrecision_;

    mutable std::mutex mutex_;
    std::string defaultVoice_;
    std::shared_ptr<const PocketTtsSmallConstants> constants_;
    std::shared_ptr<const PocketTtsSmallModels> models_;
    std::optional<std::filesystem::path> packDirectory_;
    std::map<std::string, PocketTtsSmallEngine::Fp16Snapshot> voiceCache_;
    // Bumped by every load, so a snapshot made from an older pack is not cached for the new one.
    std::uint64_t generation_ = 0;
    // One load at a time, without blocking the readers of the loaded state; last: its end stops a load
    // before the fields it fills go.
    TtsSharedLoad loading_;
};

}  // namespace murmel
