/*
 * Turns text into speech for one language variant. resolveFrontend picks the variant's front end,
 * which yields the normalised text and a phoneme string. synthesizeDetailed cuts that string into
 * chunks and hands each to runChainFitting, which halves a chunk at a word whenever it passes the
 * frame cap. runChain and runChainLoaded encode one piece, pick its voice-pack row and run either
 * the v3 store path or the legacy synthesiser. The English phonemiser is built lazily, cached
 * under mutex_, and thrown away when the overrides change or cleanup() runs;
 * englishPhonemizerGeneration_ keeps a build that was started before such a change from being
 * cached.
 */
#include "Murmel/TTS/KokoroAne/KokoroAneManager.hpp"

#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/AudioWAV.hpp"
#include "Murmel/TTS/Text/EnglishTextNormalizer.hpp"
#include "Murmel/TTS/G2P/G2PModel.hpp"
#include "Murmel/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "Murmel/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "Murmel/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"
#include "Murmel/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"
#include "Murmel/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneModelStore.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.hpp"
#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3Error.hpp"
#include "Murmel/TTS/Text/NemoTextNormalizer.hpp"
#include "Murmel/TTS/Text/PhonemeChunker.hpp"
#include "Murmel/TTS/Shared/TTSError.hpp"
#include "Platform/OperatingSystem.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Platform/Text/UnicodeScalar.hpp"

#include <unordered_set>

namespace murmel {

namespace fs = std::filesystem;

namespace {

// A function-local static is built once, on first call, and that start is safe even when several
// threads reach it together.
const AppLogger& kokoroManagerLogger() {
    static const AppLogger logger("KokoroAneManager");
    return logger;
}

std::u32string kokoroManagerScalars(std::string_view text) {
    std::u32string scalars;
    platform::utf8::decode(text, false, scalars);
    return scalars;
}

// True when the text holds nothing but white space and line breaks: no phoneme can come of it.
bool kokoroIsBlank(std::string_view text) {
    for (const char32_t c : kokoroManagerScalars(text)) {
        if (!platform::unicode::isWhitespaceOrNewline(c)) return false;
    }
    return true;
}

// Every range is inclusive, and the gap 0x30–0x39 leaves out the ASCII digits. So "a1" is refused,
// while "a-b" and "ɕa" pass.
bool kokoroIsIPALike(char32_t c) {
    return (c >= 0x20 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A) ||
           (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E) || c == 0xAB || c == 0xBB || (c >= 0xC0 && c <= 0x2FF) ||
           (c >= 0x300 && c <= 0x3FF) || (c >= 0x1D00 && c <= 0x1DBF) || (c >= 0x2010 && c <= 0x2027) ||
           (c >= 0x2039 && c <= 0x203A);
}

// Whether a chain run failed because its predicted frames passed the cap of one run (the seven-model
// chain's acousticFramesExceedCap; the bucketed pipeline's frame-limit refusal, which with at least three
// ids of one frame each can only mean too many).
bool kokoroExceedsFrameCap(const std::exception& error) {
    // The seven-model chain reports the cap with its own error code, so no message text is needed
    // on this path.
    if (const auto* kokoro = dynamic_cast<const KokoroAneError*>(&error)) {
        return kokoro->code() == KokoroAneError::Code::acousticFramesExceedCap;
    }
    if (const auto* bucketed = dynamic_cast<const KokoroAneV3Error*>(&error)) {
        // The refusal is matched on its exact message text: if the bucketed pipeline rewords it,
        // chunks that are too long stop being split and fail outright.
        return bucketed->code() == KokoroAneV3Error::Code::invalidInput && bucketed->text() == "Audio exceeds 2000-frame limit";
    }
    return false;
}

// The phoneme string cut at the white space nearest its middle (in scalars), both halves trimmed; nothing
// for a single word.
std::optional<std::pair<std::string, std::string>> kokoroHalvesAtWord(std::string_view phonemes) {
    // Distances are counted in scalars, not bytes, so multi-byte IPA symbols weigh one each.
    const auto scalars = kokoroManagerScalars(phonemes);
    const std::size_t middle = scalars.size() / 2;
    std::optional<std::size_t> cut;
    for (std::size_t k = 0; k < scalars.size(); ++k) {
        if (!platform::unicode::isWhitespaceOrNewline(scalars[k])) continue;
        const auto distance = [&](std::size_t at) { return at > middle ? at - middle : middle - at; };
        // A strict "<" keeps the earlier of two spaces at equal distance. Example: "ab cd ef" has
        // 8 scalars and middle 4; the spaces at 2 and 5 are 2 and 1 away, so the cut is at 5,
        // giving "ab cd" and "ef".
        if (!cut || distance(k) < distance(*cut)) cut = k;
    }
    if (!cut) return std::nullopt;
    const auto trimmed = [&](std::size_t begin, std::size_t end) {
        while (begin < end && platform::unicode::isWhitespaceOrNewline(scalars[begin])) ++begin;
        while (end > begin && platform::unicode::isWhitespaceOrNewline(scalars[end - 1])) --end;
        std::string out;
        for (std::size_t k = begin; k < end; ++k) platform::utf8::append(out, scalars[k]);
        return out;
    };
    auto first = trimmed(0, *cut);
    auto second = trimmed(*cut + 1, scalars.size());
    // White space only at one end, as in "abc " (cut at 3, nothing after it), leaves one half
    // empty. That counts as a single word, so nothing can be split.
    if (first.empty() || second.empty()) return std::nullopt;
    return std::make_pair(std::move(first), std::move(second));
}

// Every "ɾ" (the flap) as "T", the symbol the models read for it.
std::string kokoroFlapAsT(std::string phonemes) {
    static const std::string flap = "\u027E";
    // The flap takes two bytes in UTF-8 and "T" takes one. So after a replacement, the search
    // resumes just past the inserted "T", and the new text is never scanned again.
    for (std::size_t at = phonemes.find(flap); at != std::string::npos; at = phonemes.find(flap, at + 1)) {
        phonemes.replace(at, flap.size(), "T");
    }
    return phonemes;
}

}  // namespace

// store_ is declared before englishG2P_, so it is already set when store_->directory() is read
// here. Swapping the two member declarations would read a null store.
KokoroAneManager::KokoroAneManager(KokoroAneVariant variant, std::optional<std::string> defaultVoice,
                                   std::optional<fs::path> directory, KokoroAneComputeUnits computeUnits,
                                   std::shared_ptr<KokoroAneModelStore> modelStore, KokoroAneVersion version)
    : variant_(variant),
      store_(modelStore ? std::move(modelStore)
                        : std::make_shared<KokoroAneModelStore>(std::move(directory), computeUnits, variant, version)),
      englishG2P_(G2PModel::shared(store_->directory())),
      defaultVoice_(defaultVoice ? std::move(*defaultVoice) : kokoro_ane_variant::defaultVoice(variant)) {}

KokoroAneManager::~KokoroAneManager() = default;

void KokoroAneManager::initialize(const std::optional<std::vector<std::string>>& preloadVoices,
                                  const platform::CancellationToken& cancellation) {
    const auto system = platform::OperatingSystem::version();
    // Only a warning: synthesis goes ahead on these builds as on any other.
    if (system.majorVersion == 26 && (system.minorVersion == 4 || system.minorVersion == 5)) {
        kokoroManagerLogger().warning(
            "This OS build has a known Apple BNNS bug that can intermittently crash Kokoro synthesis (EXC_BAD_ACCESS "
            "in libBNNS) regardless of compute-unit routing. macOS 26.6 fixes it; on iOS the 26.6 line still crashes.");
    }
    // The models load before any front-end asset, so a failure here leaves the front ends
    // untouched.
    store_->loadIfNeeded(cancellation);
    switch (variant_) {
        case KokoroAneVariant::english: prepareEnglishFrontend(cancellation); break;
        case KokoroAneVariant::spanish: store_->spanishLexicon(cancellation); break;
        case KokoroAneVariant::french:
            store_->frenchG2PPipeline(cancellation);
            KokoroAneResourceDownloader::ensureMultilingualG2PAssets(store_->directory(), {}, cancellation);
            break;
        case KokoroAneVariant::mandarin:
        // Mandarin and Japanese build their pipelines on their first request, through
        // resolveFrontend.
        case KokoroAneVariant::japanese: break;
    }
    if (preloadVoices) {
        for (const auto& voice : *preloadVoices) {
            // Cancellation is checked before each voice, so packs that loaded before a cancel stay
            // loaded.
            cancellation.throwIfCancelled();
            store_->voicePack(voice, cancellation);
        }
    }
}

// No lock is taken: the answer comes from the store alone.
bool KokoroAneManager::isAvailable() const { return store_->isLoaded(); }

void KokoroAneManager::setDefaultVoice(std::string voice) {
    std::lock_guard lock(mutex_);
    defaultVoice_ = std::move(voice);
}

std::string KokoroAneManager::defaultVoice() const {
    std::lock_guard lock(mutex_);
    return defaultVoice_;
}

void KokoroAneManager::setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon) {
    std::lock_guard lock(mutex_);
    englishCustomLexicon_ = std::move(lexicon);
    // The cached phonemiser holds a copy of the old overrides, so it must be dropped. Bumping the
    // generation also stops a build already under way from caching a copy of those old overrides.
    englishPhonemizer_.reset();
    ++englishPhonemizerGeneration_;
}

void KokoroAneManager::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    // Not under mutex_: the lexicon lives in the store, which takes it over.
    store_->setMandarinCustomLexicon(std::move(lexicon));
}

void KokoroAneManager::prepareEnglishFrontend(const platform::CancellationToken& cancellation) {
    {
        std::lock_guard lock(mutex_);
        // The flag is checked and later set under two separate locks, so two threads may both run
        // the preparation. The flag is set only after success, so a failed preparation is tried
        // again on the next call.
        if (englishFrontendReady_) return;
    }
    KokoroAneResourceDownloader::prepareEnglishFrontEnd(store_->directory(), *englishG2P_, cancellation);
    std::lock_guard lock(mutex_);
    englishFrontendReady_ = true;
}

std::string KokoroAneManager::englishPhonemes(const std::string& text, const platform::CancellationToken& cancellation) {
    prepareEnglishFrontend(cancellation);
    // englishFrontend works whatever the variant is, so this gives English phonemes even from a
    // manager for another language.
    return englishFrontend(text, cancellation).phonemes;
}

std::string KokoroAneManager::phonemes(const std::string& text, const platform::CancellationToken& cancellation) {
    return resolveFrontend(text, cancellation).phonemes;
}

std::optional<std::vector<std::string>> KokoroAneManager::englishFallback(const std::string& word,
                                                                         const platform::CancellationToken& cancellation) {
    bool ready = false;
    {
        std::lock_guard lock(mutex_);
        // The flag is copied out so the lock is not held across the download or the neural model.
        ready = englishFrontendReady_;
    }
    // A request that did not go through initialize() still reaches the neural model: its files are
    // fetched on the first word that needs them, as the French front end fetches its model's.
    if (!ready) KokoroAneResourceDownloader::ensureG2PAssets(store_->directory(), {}, cancellation);
    // Called once for each word the phonemiser's tables and overrides do not cover.
    return englishG2P_->phonemize(word);
}

std::shared_ptr<const KokoroAneEnglishPhonemizer> KokoroAneManager::ensureEnglishPhonemizer(
    const platform::CancellationToken& cancellation) {
    std::unordered_map<std::string, std::string> customLexicon;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        // A cached phonemiser is shared, immutable, by every concurrent request.
        if (englishPhonemizer_) return englishPhonemizer_;
        customLexicon = englishCustomLexicon_;
        // The overrides and generation are copied under the lock, so the build below runs without
        // holding mutex_.
        generation = englishPhonemizerGeneration_;
    }
    // Fallback A: neither tables nor kept punctuation; the neural model and the overrides alone.
    const auto fallbackPhonemizer = [&](const std::string& reason, std::unordered_set<std::string> allowedPunctuation) {
        // Nothing on a fallback path is cached, so each later request tries the vocabulary and
        // lexicon again.
        kokoroManagerLogger().warning("English lexicon unavailable (" + reason + "); using BART G2P only");
        auto phonemizer = std::make_shared<KokoroAneEnglishPhonemizer>();
        phonemizer->customLexicon = customLexicon;
        phonemizer->allowedPunctuation = std::move(allowedPunctuation);
        return std::shared_ptr<const KokoroAneEnglishPhonemizer>(std::move(phonemizer));
    };
    std::shared_ptr<const KokoroAneVocab> vocab;
    try {
        store_->loadIfNeeded(cancellation);
        vocab = store_->vocabulary();
    } catch (const platform::CancellationError&) {
        // Cancellation must reach the caller, not be turned into a degraded phonemiser.
        throw;
    } catch (const std::exception& error) {
        return fallbackPhonemizer(error.what(), {});
    }
    std::unordered_set<std::string> allowedPunctuation;
    std::unordered_set<std::string> allowedTokens;
    for (const auto& [symbol, id] : vocab->map) {
        // Every vocabulary symbol, even an empty one, is an allowed token for the lexicon load.
        // Only non-empty symbols are sorted by their first scalar below.
        allowedTokens.insert(symbol);
        const auto scalars = kokoroManagerScalars(symbol);
        if (scalars.empty()) continue;
        const char32_t c = scalars.front();
        // A symbol counts as punctuation when its first scalar is not a letter, a number or white
        // space. Example: "," and "«" count, while "a" and "ʃ" do not.
        if (!platform::unicode::isLetter(c) && !platform::unicode::isNumberCategory(c) &&
            !platform::unicode::isWhitespaceOrNewline(c)) {
            allowedPunctuation.insert(symbol);
        }
    }
    const auto folder = KokoroAneResourceDownloader::ensureEnglishLexicon(store_->directory(), false, cancellation);
    if (!folder) {
        // Not kept: the next request asks the downloader again.
        auto phonemizer = std::make_shared<KokoroAneEnglishPhonemizer>();
        phonemizer->customLexicon = customLexicon;
        phonemizer->allowedPunctuation = allowedPunctuation;
        return phonemizer;
    }
    const std::string fileName = LexiconAssetCache::englishFileName(false);
    try {
        // allowedTokens is passed so the lexicon cache is loaded against this vocabulary's
        // symbols.
        englishLexiconCache_.ensureLoaded(*folder, allowedTokens, fileName);
    } catch (const std::exception& error) {
        // The shared lexicon rule: a file that does not load stays as it is and is not fetched again.
        return fallbackPhonemizer(error.what(), std::move(allowedPunctuation));
    }
    auto lexicons = englishLexiconCache_.lexicons();
    auto phonemizer = std::make_shared<KokoroAneEnglishPhonemizer>();
    phonemizer->wordToPhonemes = std::move(lexicons.word);
    phonemizer->caseSensitiveWordToPhonemes = std::move(lexicons.caseSensitive);
    phonemizer->customLexicon = std::move(customLexicon);
    phonemizer->allowedPunctuation = std::move(allowedPunctuation);
    std::lock_guard lock(mutex_);
    // If setEnglishCustomLexicon or cleanup ran during the build, the generation has moved (say
    // from 3 to 4). This phonemiser still serves the current request, but it is not cached.
    if (generation == englishPhonemizerGeneration_) englishPhonemizer_ = phonemizer;
    return phonemizer;
}

KokoroAneManager::FrontendResult KokoroAneManager::englishFrontend(const std::string& text,
                                                                   const platform::CancellationToken& cancellation) {
    std::string normalized = EnglishTextNormalizer::normalizeForFrontend(text);
    const auto phonemizer = ensureEnglishPhonemizer(cancellation);
    // Words the phonemiser cannot resolve go to englishFallback, with this request's cancellation
    // token.
    const auto phonemes =
        phonemizer->phonemize(normalized, [this, &cancellation](const std::string& word) { return englishFallback(word, cancellation); });
    // The normalised text is returned as it is, and the flap is rewritten only in the phonemes.
    return {std::move(normalized), kokoroFlapAsT(phonemes)};
}

KokoroAneManager::FrontendResult KokoroAneManager::resolveFrontend(const std::string& text,
                                                                   const platform::CancellationToken& cancellation) {
    switch (variant_) {
        case KokoroAneVariant::english: return englishFrontend(text, cancellation);
        case KokoroAneVariant::mandarin: {
            // The models are loaded first, so the store's Mandarin pipeline is built against a
            // loaded store.
            store_->loadIfNeeded(cancellation);
            const std::string normalized = NemoTextNormalizer::normalize(text, NemoTextNormalizer::Language::mandarin);
            if (!MandarinG2P::looksLikeHanzi(normalized)) {
                // Text without ideographs is taken as phonemes already; blank text is none.
                if (kokoroIsBlank(normalized)) throw KokoroAneError::inputProcessingFailed("(empty input)");
                return {std::nullopt, normalized};
            }
            return {normalized, store_->mandarinG2PPipeline(cancellation)->phonemize(normalized)};
        }
        case KokoroAneVariant::japanese: {
            // This test runs on the raw text, before half-width folding and normalisation, so IPA
            // passes through untouched. Empty text fails the test and goes to the Japanese
            // pipeline.
            if (looksLikePrecomputedJapaneseIPA(text)) {
                // Spaces pass the test too: white space alone holds no phoneme.
                if (kokoroIsBlank(text)) throw KokoroAneError::inputProcessingFailed("(empty input)");
                return {std::nullopt, text};
            }
            const std::string folded = JapaneseCutlet::foldingHalfWidthForms(text);
            const std::string normalized = NemoTextNormalizer::normalize(folded, NemoTextNormalizer::Language::japanese);
            return {normalized, store_->japaneseG2PPipeline(cancellation)->phonemize(normalized)};
        }
        case KokoroAneVariant::spanish: {
            const std::string normalized = NemoTextNormalizer::normalize(text, NemoTextNormalizer::Language::spanish);
            const auto lexicon = store_->spanishLexicon(cancellation);
            // The error message names the caller's original text, not the normalised one.
            return {normalized, nonEmpty(SpanishG2P::phonemize(normalized, *lexicon), text)};
        }
        case KokoroAneVariant::french: {
            const std::string normalized = NemoTextNormalizer::normalize(text, NemoTextNormalizer::Language::french);
            return {normalized, nonEmpty(store_->frenchG2PPipeline(cancellation)->phonemize(normalized, cancellation), text)};
        }
    }
    // Reached only if variant_ holds a value outside the cases above.
    throw KokoroAneError::inputProcessingFailed("unknown variant");
}

KokoroAneSynthesisResult KokoroAneManager::runChain(const std::string& phonemes, const std::optional<std::string>& normalizedText,
                                                    const std::optional<std::string>& voice, float speed,
                                                    const platform::CancellationToken& cancellation) {
    // Token ids 0, 0 alone would run the models on nothing and report that as speech.
    if (kokoroIsBlank(phonemes)) throw KokoroAneError::inputProcessingFailed("(empty input)");
    cancellation.throwIfCancelled();
    // The store's generation is read before the run, so a cleanup() during the run shows as a
    // changed number.
    const std::uint64_t generation = store_->generation();
    try {
        return runChainLoaded(phonemes, normalizedText, voice, speed, cancellation);
    } catch (const KokoroAneError& error) {
        // A model, the vocabulary or the voice gone from the store mid-request means that cleanup() ran
        // meanwhile: the request was stopped by it, which "Call initialize() first" would not say.
        if (error.code() == KokoroAneError::Code::modelNotLoaded && store_->generation() != generation) {
            // A modelNotLoaded with an unchanged generation means the models were never loaded,
            // and it is rethrown as it is.
            throw platform::CancellationError();
        }
        throw;
    }
}

KokoroAneSynthesisResult KokoroAneManager::runChainLoaded(const std::string& phonemes,
                                                          const std::optional<std::string>& normalizedText,
                                                          const std::optional<std::string>& voice, float speed,
                                                          const platform::CancellationToken& cancellation) {
    store_->loadIfNeeded(cancellation);
    const auto vocab = store_->vocabulary();
    // defaultVoice() takes mutex_, so a concurrent setDefaultVoice is seen either entirely or not
    // at all.
    const std::string voiceName = voice ? *voice : defaultVoice();
    const auto pack = store_->voicePack(voiceName, cancellation);
    const auto ids = vocab->encode(phonemes);
    // Scalars the vocabulary does not know are dropped: with none left the models would run on the two
    // pad ids alone and return that as speech.
    if (ids.size() <= 2) {
        throw KokoroAneError::inputProcessingFailed("no phoneme of '" + phonemes + "' is in the vocabulary");
    }
    // The voice pack's style row is chosen by the phoneme length of this piece, not by its token
    // count.
    const auto style = pack.slice(KokoroAneVocab::phonemeLength(phonemes));
    // Stores of version v3 synthesise themselves; every other version goes through
    // KokoroAneSynthesizer.
    auto result = store_->version() == KokoroAneVersion::v3
                      ? store_->synthesizeV3(ids, style.styleS, style.styleTimbre, speed, cancellation)
                      : KokoroAneSynthesizer::synthesize(ids, style.styleS, style.styleTimbre, speed, *store_, cancellation);
    // These fields are set on each piece; synthesizeDetailed overwrites them on the joined result.
    result.normalizedText = normalizedText;
    result.phonemes = phonemes;
    return result;
}

void KokoroAneManager::runChainFitting(const std::string& phonemes, const std::optional<std::string>& voice, float speed,
                                       const platform::CancellationToken& cancellation,
                                       std::vector<KokoroAneSynthesisResult>& parts) {
    std::optional<std::pair<std::string, std::string>> halves;
    try {
        // Parts are appended in speaking order. On a successful run the method returns at once, so
        // nothing is split.
        parts.push_back(runChain(phonemes, std::nullopt, voice, speed, cancellation));
        return;
    } catch (const std::exception& error) {
        // Any error other than the frame cap, cancellation included, goes straight to the caller.
        // Parts already appended are then dropped along with the request.
        if (!kokoroExceedsFrameCap(error)) throw;
        halves = kokoroHalvesAtWord(phonemes);
        // A single word that needs more frames than one model run holds cannot be cut any further.
        if (!halves) throw;
    }
    // The first half runs fully, with any further splits, before the second, which keeps the audio
    // in order. Each split roughly halves the words, so the recursion ends at single words.
    for (const auto& half : {halves->first, halves->second}) {
        cancellation.throwIfCancelled();
        runChainFitting(half, voice, speed, cancellation, parts);
    }
}

KokoroAneSynthesisResult KokoroAneManager::synthesizeDetailed(const std::string& text, const std::optional<std::string>& voice,
                                                              float speed, const platform::CancellationToken& cancellation) {
    // Before the front end runs its models for a request that cannot succeed.
    KokoroAneSynthesizer::validateSpeed(speed);
    // The frame-cap check depends on speed as well as on the phonemes, so no chunking here can
    // avoid a later split.
    auto [normalizedText, phonemes] = resolveFrontend(text, cancellation);
    // The chunker's trimmed chunks, not the whole string: spaces around 510 phonemes must not push a lone
    // chunk over the limit of one model run. A blank string gives none and is refused by the chain.
    auto chunks = PhonemeChunker::chunk(phonemes, static_cast<int>(KokoroAneConstants::maxPhonemeLength),
                                        PhonemeChunker::defaultBoundaryPunctuation(), true);
    // A blank phoneme string gives no chunks. It is sent as one chunk so runChain throws "(empty
    // input)" rather than the result being silence.
    if (chunks.empty()) chunks.push_back(phonemes);
    std::vector<KokoroAneSynthesisResult> parts;
    parts.reserve(chunks.size());
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        // The first chunk's check is done inside runChain, so only later chunks check here.
        if (k > 0) cancellation.throwIfCancelled();
        runChainFitting(chunks[k], voice, speed, cancellation, parts);
    }
    // A single part is moved out without being concatenated. Several parts, from chunks or
    // frame-cap splits, are joined in order.
    auto joined = parts.size() == 1 ? std::move(parts.front()) : KokoroAneSynthesisResult::concatenating(parts);
    joined.normalizedText = std::move(normalizedText);
    // Each part only held its own piece, so the whole phoneme string and the normalised text
    // replace them on the result.
    joined.phonemes = std::move(phonemes);
    return joined;
}

KokoroAneSynthesisResult KokoroAneManager::synthesizeFromPhonemesDetailed(const std::string& phonemes,
                                                                          const std::optional<std::string>& voice,
                                                                          float speed,
                                                                          const platform::CancellationToken& cancellation) {
    KokoroAneSynthesizer::validateSpeed(speed);
    // No chunking and no frame-cap splitting here: a string that is too long or too slow fails
    // with the chain's error.
    return runChain(phonemes, std::nullopt, voice, speed, cancellation);
}

namespace {

std::vector<std::uint8_t> kokoroWAV(const KokoroAneSynthesisResult& result) {
    try {
        // Every failure to build the image, whatever its kind, is reported as
        // audioConversionFailed, with the underlying message.
        return AudioWAV::data(result.samples, static_cast<double>(result.sampleRate), false);
    } catch (const std::exception& error) {
        throw KokoroAneError::audioConversionFailed(error.what());
    }
}

}  // namespace

std::vector<std::uint8_t> KokoroAneManager::synthesize(const std::string& text, const std::optional<std::string>& voice,
                                                       float speed, const platform::CancellationToken& cancellation) {
    return kokoroWAV(synthesizeDetailed(text, voice, speed, cancellation));
}

std::vector<std::uint8_t> KokoroAneManager::synthesizeFromPhonemes(const std::string& phonemes,
                                                                   const std::optional<std::string>& voice, float speed,
                                                                   const platform::CancellationToken& cancellation) {
    return kokoroWAV(synthesizeFromPhonemesDetailed(phonemes, voice, speed, cancellation));
}

void KokoroAneManager::cleanup() {
    // The store is cleared first, so a request that rebuilds the phonemiser afterwards finds the
    // models unloaded and loads them again.
    store_->cleanup();
    std::lock_guard lock(mutex_);
    englishPhonemizer_.reset();
    // englishFrontendReady_ and the loaded lexicon cache are not reset, so the English assets are
    // not prepared again.
    ++englishPhonemizerGeneration_;
}

std::string KokoroAneManager::nonEmpty(std::string phonemes, std::string_view text) {
    // A letter is required, not just any non-blank text. Output made only of punctuation or stress
    // marks, such as "ˈ ,", is refused.
    for (const char32_t c : kokoroManagerScalars(phonemes)) {
        if (platform::unicode::isLetter(c)) return phonemes;
    }
    throw KokoroAneError::inputProcessingFailed("G2P produced no phonemes for '" + std::string(text) + "'.");
}

bool KokoroAneManager::looksLikePrecomputedJapaneseIPA(std::string_view text) {
    const auto scalars = kokoroManagerScalars(text);
    // Empty text is not taken as IPA; it goes through the Japanese pipeline instead.
    if (scalars.empty()) return false;
    for (const char32_t c : scalars) {
        if (!kokoroIsIPALike(c)) return false;
    }
    return true;
}

}  // namespace murmel
