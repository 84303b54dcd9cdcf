#pragma once
// The public face of the LuxTTS engine: English text spoken in the voice of a short prompt recording and
// its transcript, as mono 48 kHz samples. Texts too long for one pass are spoken in balanced spans, each
// prompted by the one before; a pass with more pauses than its punctuation asks for is re-drawn with the
// next seeds. Calls may come from several threads: fields are guarded by one lock that is released across
// loads and model calls; each call works with the store and synthesizer it took at its start.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "Murmel/TTS/Shared/TtsSharedLoad.hpp"
#include <optional>
#include <string>
#include <vector>

#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Murmel/TTS/LuxTts/G2p/LuxTtsG2p.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsContinuation.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsModelStore.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsSynthesizer.hpp"
#include "Platform/ML/MLComputeUnits.hpp"
#include "Platform/Net/CancellationToken.hpp"

namespace murmel {

class LuxTtsManager {
public:
    // `directory`: the models root (none: the synthesis cache's "Models"); `variant`: "gpu" or "ane".
    // Loads nothing.
    explicit LuxTtsManager(std::optional<std::filesystem::path> directory = std::nullopt, std::string variant = "gpu",
                           std::optional<platform::MLComputeUnits> computeUnitsOverride = std::nullopt);
    // A manager whose initialize() has completed; its error is thrown.
    static std::unique_ptr<LuxTtsManager> downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory, std::string variant,
                                                            std::optional<platform::MLComputeUnits> computeUnitsOverride = std::nullopt);

    bool isAvailable() const;
    // Downloads and loads once; concurrent callers share the one load (TtsSharedLoad). Errors as
    // LuxTtsModelStore.
    void initialize(ProgressHandler progressHandler = {}, const platform::CancellationToken& cancellation = {});
    // The English G2P, built from the bundled resources on first need and kept across cleanup().
    std::shared_ptr<const LuxTtsG2p> englishG2p();

    // Text and the prompt's transcript through the G2P; `speed` must be finite and > 0 (greater is
    // faster); `seed` fixes the noise; `maxRedraws` per span (≤ 0: none). Throws LuxTtsError
    // (tokenizerFailed "nothing in the text can be said: ..." when every letter of a text that is not
    // blank was left out by the G2P, likewise for the prompt text) and platform::CancellationError; no
    // partial audio is returned.
    LuxTtsSynthesisResult synthesize(const std::string& text, const std::filesystem::path& promptAudio, const std::string& promptText,
                                     float speed, std::uint64_t seed, int maxRedraws,
                                     const platform::CancellationToken& cancellation = {});
    // Phoneme strings (no G2P); `extraPauseAllowance` extra pauses spread evenly over the text.
    LuxTtsSynthesisResult synthesize(const std::string& phonemes, const std::filesystem::path& promptAudio,
                                     const std::string& promptPhonemes, float speed, std::uint64_t seed, int maxRedraws,
                                     int extraPauseAllowance, const platform::CancellationToken& cancellation = {});
    // Token ids as the text encoder takes them.
    LuxTtsSynthesisResult synthesize(const std::vector<std::int64_t>& tokenIds, const std::filesystem::path& promptAudio,
                                     const std::vector<std::int64_t>& promptTokenIds, float speed, std::uint64_t seed, int maxRedraws,
                                     int extraPauseAllowance, const platform::CancellationToken& cancellation = {});

    // Releases the models, cancelling a load in flight; the G2P stays. Files the hub served may be fetched
    // again (TtsCachedModelLoader).
    void cleanup();

    // The benchmark's view of the last call's model time (seconds), summed over its passes.
    double lastModelSeconds() const;

private:
    struct SpanPass {
        LuxTtsSynthesisResult result;
        LuxTtsContinuation::SpeechRuns speechRuns;
        std::int64_t redraws = 0;
        std::int64_t excessPauses = 0;
    };

    LuxTtsSynthesisResult synthesizeCore(const std::vector<std::int64_t>& tokenIds, const std::filesystem::path& promptAudio,
                                         const std::vector<std::int64_t>& promptTokenIds, float speed, std::uint64_t seed,
                                         int maxRedraws, const std::vector<double>& extraPausePositions,
                                         const platform::CancellationToken& cancellation);
    SpanPass synthesizeSpan(const LuxTtsSynthesizer& synthesizer, const std::vector<std::int64_t>& textTokenIds,
                            const std::vector<std::int64_t>& promptTokenIds, const std::vector<float>& promptAudio24k, float speed,
                            std::uint64_t seed, int maxRedraws, std::int64_t allowedPauses, const std::string& label,
                            const platform::CancellationToken& cancellation, LuxTtsSynthesizer::Timing& timing);
    // The loaded tokenizer of the current store, or notInitialized.
    LuxTtsTokenizer requireTokenizer();

    AppLogger logger_{"LuxTtsManager"};
    std::optional<std::filesystem::path> directory_;
    std::string variant_;
    std::optional<platform::MLComputeUnits> computeUnitsOverride_;
    mutable std::mutex mutex_;
    std::mutex g2pMutex_;
    std::shared_ptr<LuxTtsModelStore> store_;
    std::shared_ptr<const LuxTtsSynthesizer> synthesizer_;
    std::shared_ptr<const LuxTtsG2p> g2p_;
    double lastModelSeconds_ = 0;
    TtsSharedLoad loading_;  // last: its end stops a load before the fields it fills go
};

}  // namespace murmel
