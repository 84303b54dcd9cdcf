#pragma once
// The Rodozaz engine for clients of the library: English text, or a ready phoneme string, to mono 32-bit
// float samples at 24000 Hz in one of the version's voices. Text is split into sentences, normalised and
// phonemised with the voice's accent (a lexicon per accent, the shared neural G2P model for unknown
// words, converted to British for British voices), cut into chunks of at most 510 phoneme scalars and
// synthesised chunk by chunk; the chunks' audio is joined end to end.
//
// Calling order: the constructor, initialize(), any number of synthesis and phoneme calls, cleanup();
// initialize() may be called again after cleanup(). Every operation may be called from several threads
// at once; model runs and downloads happen outside the manager's lock.
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/TTS/Shared/LexiconAssetCache.hpp"
#include "Murmel/TTS/Rodozaz/RodozazConstants.hpp"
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

class G2PModel;
class RodozazModelStore;
struct KokoroAneEnglishPhonemizer;

class RodozazManager {
public:
    // No file or network access and no check of the compute units (the first load refuses GPU units).
    // `directory` is the models root shared by the engine's models, the G2P model and the lexicons;
    // none means the synthesis cache's "Models" folder.
    RodozazManager(RodozazVersion version = RodozazVersion::v12, RodozazVariant variant = RodozazVariant::int8,
                   std::optional<std::filesystem::path> directory = std::nullopt,
                   platform::MLComputeUnits computeUnits = platform::MLComputeUnits::cpuAndNeuralEngine);
    ~RodozazManager();
    RodozazManager(const RodozazManager&) = delete;
    RodozazManager& operator=(const RodozazManager&) = delete;

    RodozazVersion version() const noexcept { return version_; }
    // Hz of every output: 24000.
    int sampleRate() const noexcept { return RodozazConstants::sampleRate; }
    // The voices of the version: afHeart for 1.0, all four for 1.2.
    std::vector<RodozazVoice> voices() const { return RodozazVersions::voices(version_); }

    // Downloads what is missing and loads the models, the vocabulary and (once) the English front end:
    // the G2P files and model, and the American lexicon file (its failure is not an error here). Throws
    // the store's RodozazError, the G2P download's and load's errors, platform::CancellationError.
    void initialize(const platform::CancellationToken& cancellation = {});
    // True when both models are loaded.
    bool isAvailable() const;

    // Samples of `text` (English) in `voice`. `speed` > 0 divides the predicted durations (2 speaks twice
    // as fast); chunk i is seeded with noiseSeed + i (wrapping), so equal inputs give equal samples.
    // Throws RodozazError: unsupportedVoice (before any other work), notInitialized (front end, models or
    // vocabulary not loaded), inputProcessingFailed("no speakable phonemes in input") when nothing
    // speakable is left (a sentence without phonemes, such as "---", is left out; only a text of none but
    // such sentences fails), and the synthesizer's errors; the G2P's and vocabulary's errors pass
    // through; platform::CancellationError between chunks (finished chunks are dropped) and while the
    // voice's lexicon is fetched.
    std::vector<float> synthesize(const std::string& text, RodozazVoice voice,
                                  float speed = RodozazConstants::defaultSpeed, std::uint64_t noiseSeed = 0,
                                  const platform::CancellationToken& cancellation = {});
    // The same for a phoneme string in the models' symbol set: no front end, no normalisation.
    std::vector<float> synthesizePhonemes(const std::string& phonemes, RodozazVoice voice,
                                          float speed = RodozazConstants::defaultSpeed, std::uint64_t noiseSeed = 0,
                                          const platform::CancellationToken& cancellation = {});
    // The phoneme string the engine speaks for `text` in the voice's accent ("ɾ" as "T", "ʔ" as "t"). The
    // voice is not checked against the version. Throws RodozazError::notInitialized before initialize();
    // the phonemiser's and G2P's errors pass through, and platform::CancellationError when `cancellation`
    // fires while the accent's lexicon is fetched.
    std::string phonemes(const std::string& text, RodozazVoice voice, const platform::CancellationToken& cancellation = {});
    // Releases the models, the vocabulary and the phonemisers, cancelling a load in flight; the front end
    // stays prepared. Files the hub served may then be fetched again (TtsCachedModelLoader).
    void cleanup();

    // The sentences of `text`: a sentence ends at a line break, or at white space right after ".", "!",
    // "?" or "…"; each is trimmed of horizontal white space, and empty ones are dropped.
    static std::vector<std::string> sentences(std::string_view text);

    // Inspection for tests.
    bool englishFrontendReady() const;
    bool hasPhonemizer(bool british) const;
    const LexiconAssetCache& lexiconCache(bool british) const { return british ? britishLexiconCache_ : americanLexiconCache_; }

private:
    void checkVoice(RodozazVoice voice) const;
    std::vector<float> synthesizeChunks(const std::vector<std::string>& chunks, RodozazVoice voice, float speed,
                                        std::uint64_t noiseSeed, const platform::CancellationToken& cancellation);
    std::shared_ptr<const KokoroAneEnglishPhonemizer> ensurePhonemizer(bool british,
                                                                      const platform::CancellationToken& cancellation);
    std::shared_ptr<const KokoroAneEnglishPhonemizer> fallbackPhonemizer(bool british,
                                                                        std::vector<std::string> allowedPunctuation) const;
    void appendChunks(const std::string& phonemes, std::vector<std::string>& chunks) const;

    AppLogger logger_{"RodozazManager"};
    std::shared_ptr<RodozazModelStore> store_;
    std::shared_ptr<G2PModel> englishG2P_;
    LexiconAssetCache americanLexiconCache_;
    LexiconAssetCache britishLexiconCache_;
    mutable std::mutex mutex_;
    std::shared_ptr<const KokoroAneEnglishPhonemizer> americanPhonemizer_;
    std::shared_ptr<const KokoroAneEnglishPhonemizer> britishPhonemizer_;
    bool englishFrontendReady_ = false;
    RodozazVersion version_;
    TtsSharedLoad frontEndLoading_;  // last: its end stops a preparation before the fields it fills go
};

}  // namespace murmel
