#pragma once
// The public face of the Varerov engine: English text, or a ready IPA phoneme string, to mono 32-bit float
// samples at 24000 Hz with one model size. initialize() fetches and loads the encoder and sets up the
// English front end (lexicon first, the neural G2P model of the manager's models root for the rest). The
// phoneme string is cut into chunks of at most 240 characters; each chunk is synthesised on its own with
// the seed noiseSeed + its position, and the chunks are joined with a silence that depends on how the
// previous chunk ends. Every operation may be called from several threads at once: concurrent
// initialize() calls share one load (TtsSharedLoad), and a synthesis works on the components it found
// when it began.
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/TTS/Varerov/VarerovConstants.hpp"
#include "Platform/ML/MLComputeUnits.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "Murmel/TTS/Shared/TtsSharedLoad.hpp"
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

class VarerovModelStore;
class VarerovSynthesizer;
struct StyleTTS2Phonemizer;

class VarerovManager {
public:
    // `directory`: the models root shared by the Varerov files ("varerov-v2-coreml/<size>") and the English
    // front end ("kokoro"); none: the synthesis cache's "Models". Stores the values; checks and loads
    // nothing (a noise scale that is not finite or a speed that is not a finite number > 0 is refused by
    // each synthesis, before any model runs).
    explicit VarerovManager(VarerovVariant variant, std::optional<std::filesystem::path> directory = std::nullopt,
                            platform::MLComputeUnits computeUnits = platform::MLComputeUnits::all,
                            float noiseScale = VarerovConstants::defaultNoiseScale,
                            float speed = VarerovConstants::defaultSpeed);
    ~VarerovManager();
    VarerovManager(const VarerovManager&) = delete;
    VarerovManager& operator=(const VarerovManager&) = delete;

    // A manager with the default noise scale and speed, initialised; initialize()'s error passes on.
    static std::unique_ptr<VarerovManager> downloadAndCreate(VarerovVariant variant,
                                                             std::optional<std::filesystem::path> directory,
                                                             platform::MLComputeUnits computeUnits,
                                                             const platform::CancellationToken& cancellation = {});

    static constexpr int sampleRate() noexcept { return VarerovConstants::sampleRate; }
    bool isAvailable() const;

    // Downloads what is missing, loads the encoder and sets up the English front end; returns at once when
    // ready. The store's errors (VarerovError downloadFailed, modelFileNotFound, corruptedModel, the root's
    // file error) and platform::CancellationError leave the manager as it was before. A front end that
    // does not set up is no failure: a warning is logged and text goes to the G2P model of this manager's
    // models root alone; when that model does not load either, text synthesis fails with
    // phonemizationFailed naming the load error, and IPA synthesis still works.
    void initialize(const platform::CancellationToken& cancellation = {});

    // English text to samples. Throws VarerovError notInitialized, phonemizationFailed (the phonemizer's
    // error, or the front end's load error), then what synthesizeIPA throws.
    std::vector<float> synthesize(const std::string& text, std::uint64_t noiseSeed,
                                  const platform::CancellationToken& cancellation = {});
    // An IPA string in the engine's symbol set to samples, skipping the phonemizer. Throws VarerovError
    // notInitialized; inputProcessingFailed "no speakable phonemes in input" (no chunk) or "synthesis
    // produced no audio" (no chunk holds a known symbol); the synthesizer's errors for the first chunk that
    // fails (no partial audio); platform::CancellationError.
    std::vector<float> synthesizeIPA(const std::string& ipa, std::uint64_t noiseSeed,
                                     const platform::CancellationToken& cancellation = {});

    // Releases the models and the front end, cancelling a load in flight; the files stay, and initialize()
    // may be called again. Files the hub served may then be fetched again (TtsCachedModelLoader).
    void cleanup();

    // Zero samples after a chunk, by its last character once spaces and tabs are trimmed: "?" 6720, "!"
    // 5760, "." 5280, ";" 3840, ":" 3120, "," 2160, anything else (or nothing) 1920.
    static int pauseSamples(std::string_view afterChunk);
    // The chunks synthesizeIPA speaks: at most 240 characters each, preferably cut after punctuation or
    // at a blank, and cut again by scalars where a chunk holds more than the 255 known symbols the
    // encoder's 512 ids can take with their blanks.
    static std::vector<std::string> encoderSizedChunks(std::string_view ipa);

    // The components while initialised; null otherwise.
    std::shared_ptr<VarerovModelStore> store() const;
    std::shared_ptr<const VarerovSynthesizer> synthesizer() const;
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer() const;

    VarerovVariant variant() const noexcept { return variant_; }
    const std::optional<std::filesystem::path>& directory() const noexcept { return directory_; }
    platform::MLComputeUnits computeUnits() const noexcept { return computeUnits_; }
    float noiseScale() const noexcept { return noiseScale_; }
    float speed() const noexcept { return speed_; }

private:
    // The phonemizer with the lexicon and the G2P model; throws what any step throws.
    std::shared_ptr<const StyleTTS2Phonemizer> englishFrontEnd(const platform::CancellationToken& cancellation) const;
    void load(const platform::CancellationToken& cancellation);

    AppLogger logger_{"VarerovManager"};
    const VarerovVariant variant_;
    const std::optional<std::filesystem::path> directory_;
    const platform::MLComputeUnits computeUnits_;
    const float noiseScale_;
    const float speed_;

    mutable std::mutex mutex_;
    std::shared_ptr<VarerovModelStore> store_;
    std::shared_ptr<const VarerovSynthesizer> synthesizer_;
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer_;
    // Why text cannot be phonemised while ready (the G2P model did not load); empty otherwise.
    std::string frontEndError_;
    TtsSharedLoad loading_;  // last: its end stops a load before the fields it fills go
};

}  // namespace murmel
