#pragma once
// The public entry of the Kokoro engine: one manager speaks one language variant. Text goes through the
// variant's front end (English: the normaliser, the lexicon phonemiser and the neural G2P model for words
// no lexicon knows; Mandarin, Japanese, Spanish, French: the text-normalisation library and the front end
// the model store builds), the phoneme string is cut into chunks of at most 510 phonemes, and each chunk
// runs through the store's model generation with the voice-pack row of its length. Output is 24 kHz mono:
// samples in a detailed result, or a 16-bit PCM WAV file image. A manager is usable right after it is
// made (everything loads on first use; initialize() front-loads it), and all operations may be called
// from several threads at once; the chunks of one request run one after another.
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneVariant.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneComputeUnits.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneSynthesisResult.hpp"
#include "Murmel/TTS/KokoroAne/V3/KokoroAneVersion.hpp"
#include "Murmel/TTS/Shared/LexiconAssetCache.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace murmel {

class G2PModel;
class KokoroAneModelStore;
struct KokoroAneEnglishPhonemizer;

class KokoroAneManager {
public:
    // `defaultVoice`: the voice of requests that name none (none: the variant's, "af_heart", "zf_001",
    // "jf_alpha", "ef_dora" or "ff_siwis"; not checked here). `modelStore`: a store to share; when none,
    // the manager makes its own from `directory` (the models directory; none: the synthesis cache's
    // "Models"), `computeUnits`, the variant and `version`, which are otherwise ignored. Never fails and
    // reads nothing.
    explicit KokoroAneManager(KokoroAneVariant variant = KokoroAneVariant::english,
                              std::optional<std::string> defaultVoice = std::nullopt,
                              std::optional<std::filesystem::path> directory = std::nullopt,
                              KokoroAneComputeUnits computeUnits = KokoroAneComputeUnits::defaultUnits(),
                              std::shared_ptr<KokoroAneModelStore> modelStore = nullptr,
                              KokoroAneVersion version = KokoroAneVersion::legacy);
    ~KokoroAneManager();
    KokoroAneManager(const KokoroAneManager&) = delete;
    KokoroAneManager& operator=(const KokoroAneManager&) = delete;

    // Loads the store's models, then the variant's front-end assets (english: prepareEnglishFrontend();
    // spanish: the exception lexicon; french: the French pipeline and the multilingual G2P files), then
    // the packs of `preloadVoices` in order. The first failure ends the call with its error; what loaded
    // before it stays, and a later call retries the rest.
    void initialize(const std::optional<std::vector<std::string>>& preloadVoices = std::nullopt,
                    const platform::CancellationToken& cancellation = {});
    // The store is loaded.
    bool isAvailable() const;

    void setDefaultVoice(std::string voice);
    std::string defaultVoice() const;
    // Caller's English word → finished phoneme string overrides, consulted before the lexicon; the next
    // English request uses them.
    void setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon);
    // Hands a Mandarin custom lexicon to the store, in force from the next Mandarin request on.
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);

    // Makes the English front end ready once: the neural G2P files present and loaded, and the American
    // lexicon fetched when it can be (its absence is no failure). Throws the download's and the G2P
    // model's errors.
    void prepareEnglishFrontend(const platform::CancellationToken& cancellation = {});
    // English text to its phoneme string whatever the variant, after prepareEnglishFrontend().
    std::string englishPhonemes(const std::string& text, const platform::CancellationToken& cancellation = {});
    // The variant's phoneme string for `text`, without synthesis (the English and Mandarin front ends
    // load the store's models on the way).
    std::string phonemes(const std::string& text, const platform::CancellationToken& cancellation = {});

    // `text` spoken with `voice` (none: the default voice) at `speed` (1 neutral; passed to the models
    // as it is). A chunk whose predicted frames pass the cap of one model run (2000, reached at slow
    // speeds) is cut again at a word boundary; only a single word that cannot fit fails, with the chain's
    // frame-cap error. Throws KokoroAneError: inputProcessingFailed (a speed outside 2^-24 … 65504 before the
    // front end runs, see KokoroAneSynthesizer::validateSpeed; "(empty input)" for text without
    // phonemes, "no phoneme of '<phonemes>' is in the vocabulary" when a chunk holds no phoneme the
    // models know, the front ends' own), modelNotLoaded, voiceNotFound, phonemeSequenceTooLong and the
    // chain's errors; the downloads' and front ends' errors; platform::CancellationError when
    // `cancellation` is set before a chunk or between the models of one, and when cleanup() on another
    // thread released the models this request was using.
    KokoroAneSynthesisResult synthesizeDetailed(const std::string& text, const std::optional<std::string>& voice = std::nullopt,
                                                float speed = 1.0f, const platform::CancellationToken& cancellation = {});
    // The same as a WAV file image (16-bit PCM mono at 24000 Hz, samples clamped, not normalised).
    // Throws as synthesizeDetailed, and KokoroAneError::audioConversionFailed when the image cannot be
    // built.
    std::vector<std::uint8_t> synthesize(const std::string& text, const std::optional<std::string>& voice = std::nullopt,
                                         float speed = 1.0f, const platform::CancellationToken& cancellation = {});
    // One model run on a ready phoneme string (at most 510 phonemes, else phonemeSequenceTooLong; blank:
    // inputProcessingFailed("(empty input)"); none the vocabulary knows: inputProcessingFailed); no
    // front end, no chunking.
    KokoroAneSynthesisResult synthesizeFromPhonemesDetailed(const std::string& phonemes,
                                                            const std::optional<std::string>& voice = std::nullopt,
                                                            float speed = 1.0f,
                                                            const platform::CancellationToken& cancellation = {});
    std::vector<std::uint8_t> synthesizeFromPhonemes(const std::string& phonemes,
                                                     const std::optional<std::string>& voice = std::nullopt,
                                                     float speed = 1.0f, const platform::CancellationToken& cancellation = {});

    // Releases the store's models and front ends and the built English phonemiser; the next request
    // loads again. The voice, the custom lexicons and the loaded English lexicon stay.
    void cleanup();

    KokoroAneVariant variant() const noexcept { return variant_; }
    const std::shared_ptr<KokoroAneModelStore>& store() const noexcept { return store_; }

    // `phonemes` when one of its characters is a Unicode letter; else throws
    // KokoroAneError::inputProcessingFailed("G2P produced no phonemes for '<text>'.").
    static std::string nonEmpty(std::string phonemes, std::string_view text);
    // True for a non-empty text whose every scalar is in the IPA-like ranges (ASCII letters, spaces and
    // punctuation, Latin letters with diacritics, IPA extensions, combining marks and Greek, phonetic
    // extensions, general punctuation dashes and quotes, guillemets); ASCII digits are not.
    static bool looksLikePrecomputedJapaneseIPA(std::string_view text);

private:
    struct FrontendResult {
        std::optional<std::string> normalizedText;
        std::string phonemes;
    };

    FrontendResult resolveFrontend(const std::string& text, const platform::CancellationToken& cancellation);
    FrontendResult englishFrontend(const std::string& text, const platform::CancellationToken& cancellation);
    std::shared_ptr<const KokoroAneEnglishPhonemizer> ensureEnglishPhonemizer(const platform::CancellationToken& cancellation);
    std::optional<std::vector<std::string>> englishFallback(const std::string& word,
                                                            const platform::CancellationToken& cancellation);
    KokoroAneSynthesisResult runChain(const std::string& phonemes, const std::optional<std::string>& normalizedText,
                                      const std::optional<std::string>& voice, float speed,
                                      const platform::CancellationToken& cancellation);
    // runChain's work once the phonemes are known not to be blank.
    KokoroAneSynthesisResult runChainLoaded(const std::string& phonemes, const std::optional<std::string>& normalizedText,
                                            const std::optional<std::string>& voice, float speed,
                                            const platform::CancellationToken& cancellation);
    // runChain of one chunk, appended to `parts`; a chunk whose predicted frames pass the cap of one run
    // is cut at the word nearest its middle and its halves run the same way. Only a single word that does
    // not fit fails, with the chain's error.
    void runChainFitting(const std::string& phonemes, const std::optional<std::string>& voice, float speed,
                         const platform::CancellationToken& cancellation, std::vector<KokoroAneSynthesisResult>& parts);

    const KokoroAneVariant variant_;
    const std::shared_ptr<KokoroAneModelStore> store_;
    const std::shared_ptr<G2PModel> englishG2P_;
    LexiconAssetCache englishLexiconCache_;

    mutable std::mutex mutex_;
    std::string defaultVoice_;
    std::shared_ptr<const KokoroAneEnglishPhonemizer> englishPhonemizer_;
    std::unordered_map<std::string, std::string> englishCustomLexicon_;
    bool englishFrontendReady_ = false;
    // Moves on whenever the built phonemiser is discarded, so that one built from older overrides while
    // it moved is not kept.
    std::uint64_t englishPhonemizerGeneration_ = 0;
};

}  // namespace murmel
