#pragma once
// The public face of the StyleTTS2 engine: English text spoken in the voice of a short reference
// recording, as mono 32-bit float samples at 24000 Hz. initialize() fetches and loads everything (the
// eight models, the neural G2P model and the American lexicon, which may fail to load: words then go to
// the G2P model alone). Text becomes phonemes (StyleTTS2Phonemizer), phonemes longer than 255 characters
// are cut into chunks (PhonemeChunker), each chunk becomes symbol ids with the pad id first and runs
// through the chain (StyleTTS2Synthesizer) with the reference's mel, computed once per request; the
// chunks' audio is joined end to end. Every operation may be called from several threads at once:
// initialize() and cleanup() run one at a time, and synthesis works on the components it found when it
// began.
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2MelExtractor.hpp"
#include "Murmel/TTS/Shared/TtsSharedLoad.hpp"
#include "Platform/ML/MLComputeUnits.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace murmel {

class StyleTTS2ModelStore;
class StyleTTS2Synthesizer;
struct StyleTTS2Phonemizer;

class StyleTTS2Manager {
public:
    // `directory`: the models root ("styletts2" holds the engine's models, "kokoro" the shared G2P model
    // and lexicon); none: the synthesis cache's "Models". Loads nothing and touches no file.
    explicit StyleTTS2Manager(std::optional<std::filesystem::path> directory = std::nullopt,
                              platform::MLComputeUnits computeUnits = platform::MLComputeUnits::all);
    ~StyleTTS2Manager();
    StyleTTS2Manager(const StyleTTS2Manager&) = delete;
    StyleTTS2Manager& operator=(const StyleTTS2Manager&) = delete;

    // A manager for `cacheDirectory`, initialised; initialize()'s error passes on.
    static std::unique_ptr<StyleTTS2Manager> downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory,
                                                               platform::MLComputeUnits computeUnits,
                                                               const platform::CancellationToken& cancellation = {});

    bool isAvailable() const;

    // Downloads (when missing) and loads the models, the G2P model and the lexicon; returns at once when
    // initialised. Concurrent calls share one load (TtsSharedLoad); cached files that do not load are
    // mended as TtsCachedModelLoader mends them. Throws StyleTTS2Error (downloadFailed, modelFileNotFound,
    // corruptedModel), the G2P model's load error, the models root's file error,
    // platform::CancellationError. A lexicon that does not load is kept as it is: a warning is logged and
    // the G2P model serves every word.
    void initialize(const platform::CancellationToken& cancellation = {});

    // `text` in the voice of `referenceAudioURL` (any audio file; converted to 24 kHz mono). `alpha` and
    // `beta` weigh the sampled style in the acoustic and prosodic halves; `noiseSeed` fixes the noise,
    // the same for every chunk. Throws StyleTTS2Error: notInitialized; phonemizationFailed for text with
    // nothing to speak (blank, or no symbol the model knows) and from the phonemizer;
    // unsupportedReferenceAudio for a recording that cannot be read or holds no samples; the chain's
    // errors; platform::CancellationError.
    std::vector<float> synthesize(const std::string& text, const std::filesystem::path& referenceAudioURL,
                                  float alpha = StyleTTS2Constants::defaultAlpha,
                                  float beta = StyleTTS2Constants::defaultBeta, std::uint64_t noiseSeed = 0,
                                  const platform::CancellationToken& cancellation = {});
    // A ready phoneme string in the symbols of StyleTTS2TextCleaner, encoded whole with the pad id first
    // (not chunked: more than 256 ids fail in the chain). Throws as synthesize, with phonemizationFailed
    // when the string holds no known symbol.
    std::vector<float> synthesizeIPA(const std::string& ipa, const std::filesystem::path& referenceAudioURL,
                                     float alpha = StyleTTS2Constants::defaultAlpha,
                                     float beta = StyleTTS2Constants::defaultBeta, std::uint64_t noiseSeed = 0,
                                     const platform::CancellationToken& cancellation = {});
    // Ids as they go to the text encoder (the caller adds the pad id when wanted).
    std::vector<float> synthesize(const std::vector<std::int32_t>& tokenIds, const std::filesystem::path& referenceAudioURL,
                                  float alpha = StyleTTS2Constants::defaultAlpha,
                                  float beta = StyleTTS2Constants::defaultBeta, std::uint64_t noiseSeed = 0,
                                  const platform::CancellationToken& cancellation = {});
    // Ids and a reference mel computed before (80 × referenceMelFrames values, band-major, as
    // referenceMel gives it); the chain checks the mel.
    std::vector<float> synthesize(const std::vector<std::int32_t>& tokenIds, const std::vector<float>& referenceMel,
                                  std::int64_t referenceMelFrames, float alpha = StyleTTS2Constants::defaultAlpha,
                                  float beta = StyleTTS2Constants::defaultBeta, std::uint64_t noiseSeed = 0,
                                  const platform::CancellationToken& cancellation = {});

    // The reference mel of a recording, to compute a voice once and reuse it. Throws notInitialized and
    // unsupportedReferenceAudio as synthesize.
    StyleTTS2MelExtractor::Result referenceMel(const std::filesystem::path& url) const;

    // Unloads the models, drops every component and cancels a load in flight; the manager may be
    // initialised again. Files stay; files the hub served may be fetched again (TtsCachedModelLoader).
    void cleanup();

    // The components while initialised; null otherwise.
    std::shared_ptr<StyleTTS2ModelStore> store() const;
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer() const;
    std::shared_ptr<const StyleTTS2MelExtractor> melExtractor() const;
    std::shared_ptr<const StyleTTS2Synthesizer> synthesizer() const;

    const std::optional<std::filesystem::path>& directory() const noexcept { return directory_; }
    platform::MLComputeUnits computeUnits() const noexcept { return computeUnits_; }

private:
    void load(const platform::CancellationToken& cancellation);
    std::vector<float> loadReferenceAudio(const std::filesystem::path& url) const;
    StyleTTS2MelExtractor::Result referenceMelChecked(const StyleTTS2MelExtractor& extractor,
                                                      const std::filesystem::path& url) const;
    std::vector<float> synthesizeChunked(const std::vector<std::string>& chunks, const std::filesystem::path& referenceAudioURL,
                                         float alpha, float beta, std::uint64_t noiseSeed,
                                         const platform::CancellationToken& cancellation);

    AppLogger logger_{"StyleTTS2Manager"};
    const std::optional<std::filesystem::path> directory_;
    const platform::MLComputeUnits computeUnits_;

    mutable std::mutex mutex_;
    std::shared_ptr<StyleTTS2ModelStore> store_;
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer_;
    std::shared_ptr<const StyleTTS2MelExtractor> melExtractor_;
    std::shared_ptr<const StyleTTS2Synthesizer> synthesizer_;
    TtsSharedLoad loading_;  // last: its end stops a load before the fields it fills go
};

}  // namespace murmel
