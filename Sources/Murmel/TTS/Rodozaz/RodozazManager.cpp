/*
 * Drives Rodozaz synthesis. A shared model store loads the models and vocabulary, and initialize
 * also prepares the English front end once. synthesize splits text into sentences, phonemizes each
 * one with a per-accent phonemizer built lazily from the vocabulary and lexicon, cuts the phonemes
 * into chunks, and runs each chunk through RodozazSynthesizer, appending the samples. mutex_
 * guards the ready flag and the two cached phonemizers. phonemes needs initialize to have finished
 * first. cleanup cancels preparation, unloads the store and drops the phonemizers so they are
 * rebuilt on the next call.
 */
#include "Murmel/TTS/Rodozaz/RodozazManager.hpp"

#include "Murmel/TTS/Shared/TtsCacheDirectory.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"

#include "Murmel/TTS/Text/EnglishTextNormalizer.hpp"
#include "Murmel/TTS/G2P/G2PModel.hpp"
#include "Murmel/TTS/Kokoro/MisakiBritishFallback.hpp"
#include "Murmel/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "Murmel/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "Murmel/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Murmel/TTS/Text/PhonemeChunker.hpp"
#include "Murmel/TTS/Rodozaz/RodozazError.hpp"
#include "Murmel/TTS/Rodozaz/RodozazModelStore.hpp"
#include "Murmel/TTS/Rodozaz/RodozazSynthesizer.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Platform/Text/UnicodeScalar.hpp"

#include <algorithm>
#include <unordered_set>

namespace murmel {

namespace fs = std::filesystem;

namespace {

// Decodes the whole grapheme cluster and keeps only its first scalar; '\0' when nothing decodes.
char32_t rodozazFirstScalar(std::string_view character) {
    std::u32string scalars;
    platform::utf8::decode(character, false, scalars);
    return scalars.empty() ? U'\0' : scalars.front();
}

// LF, VT, FF, CR, NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR.
bool rodozazIsLineBreak(char32_t c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

void rodozazReplaceAll(std::string& text, std::string_view what, std::string_view with) {
    // The search resumes after the inserted text, so a replacement is never scanned again.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

}  // namespace

RodozazManager::RodozazManager(RodozazVersion version, RodozazVariant variant, std::optional<fs::path> directory,
                               platform::MLComputeUnits computeUnits)
    : store_(std::make_shared<RodozazModelStore>(version, variant, directory, computeUnits)),
      englishG2P_(G2PModel::shared(directory)),
      version_(version) {}

RodozazManager::~RodozazManager() = default;

void RodozazManager::initialize(const platform::CancellationToken& cancellation) {
    // The models load first; a failure there ends the call before any front-end work.
    store_->loadIfNeeded(cancellation);
    if (englishFrontendReady()) return;
    // Callers arriving together share the one preparation of the front end.
    frontEndLoading_.run(
        [this](const platform::CancellationToken& token) {
            // Checked again inside the shared run, because a caller that waited may find the work
            // already done.
            if (englishFrontendReady()) return;
            // The lexicon is fetched ahead of use; without it the G2P model speaks every word. The British
            // file waits for the first British voice.
            KokoroAneResourceDownloader::prepareEnglishFrontEnd(store_->directory(), *englishG2P_, token);
            std::lock_guard lock(mutex_);
            // The cancellation check comes after the download and before the flag is set, so a
            // cancelled preparation leaves the front end marked not ready.
            token.throwIfCancelled();
            englishFrontendReady_ = true;
        },
        cancellation);
}

bool RodozazManager::isAvailable() const { return store_->hasModels(); }

bool RodozazManager::englishFrontendReady() const {
    std::lock_guard lock(mutex_);
    return englishFrontendReady_;
}

bool RodozazManager::hasPhonemizer(bool british) const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(british ? britishPhonemizer_ : americanPhonemizer_);
}

void RodozazManager::checkVoice(RodozazVoice voice) const {
    // Version 1.0 offers only afHeart, so bfIsabella on 1.0 throws with text "bf_isabella" and
    // version "1.0".
    const auto offered = RodozazVersions::voices(version_);
    if (std::find(offered.begin(), offered.end(), voice) == offered.end()) {
        throw RodozazError::unsupportedVoice(RodozazVoices::rawValue(voice), RodozazVersions::rawValue(version_));
    }
}

// Walks grapheme clusters. A sentence ends at any line break, or at whitespace after a terminator,
// and the run of whitespace that follows is skipped. Example: "Hi. There!\nOk" gives "Hi.",
// "There!", "Ok". "3.5" stays whole because "5" is not whitespace, but "Mr. X" splits after "Mr.".
// Blank lines leave empty pieces that the final trim drops, and empty text gives no sentences.
std::vector<std::string> RodozazManager::sentences(std::string_view text) {
    const auto bounds = platform::unicode::graphemeBoundaries(text);
    std::vector<std::string> raw;
    std::string current;
    // Whether the last character kept is a whole ".", "!", "?" or "…" (one with a combining mark is not).
    bool afterTerminator = false;
    bool skippingWhitespace = false;
    const auto endSentence = [&] {
        raw.push_back(std::move(current));
        current.clear();
        afterTerminator = false;
        skippingWhitespace = true;
    };
    // Consecutive boundaries delimit one cluster, hence k + 1.
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        const std::string_view character = text.substr(bounds[k], bounds[k + 1] - bounds[k]);
        const char32_t first = rodozazFirstScalar(character);
        const bool whitespace = platform::unicode::isWhiteSpace(first);
        if (skippingWhitespace) {
            if (whitespace) continue;
            skippingWhitespace = false;
        }
        // The line break or space that ends a sentence is dropped, not appended.
        if (rodozazIsLineBreak(first) || (whitespace && afterTerminator)) {
            endSentence();
        } else {
            current.append(character);
            afterTerminator = character == "." || character == "!" || character == "?" || character == "\u2026";
        }
    }
    // Whatever remains becomes the last sentence, even without a terminator.
    raw.push_back(std::move(current));
    std::vector<std::string> result;
    for (const auto& sentence : raw) {
        // Trimming removes pieces that were only horizontal space.
        auto trimmed = platform::utf8::trimHorizontalSpace(sentence);
        if (!trimmed.empty()) result.push_back(std::move(trimmed));
    }
    return result;
}

std::shared_ptr<const KokoroAneEnglishPhonemizer> RodozazManager::fallbackPhonemizer(
    bool british, std::vector<std::string> allowedPunctuation) const {
    // This phonemizer has no lexicon tables, so every word goes to the G2P callback. It is never
    // cached, so a later call tries the lexicon again.
    auto phonemizer = std::make_shared<KokoroAneEnglishPhonemizer>();
    phonemizer->allowedPunctuation.insert(allowedPunctuation.begin(), allowedPunctuation.end());
    phonemizer->british = british;
    return phonemizer;
}

std::shared_ptr<const KokoroAneEnglishPhonemizer> RodozazManager::ensurePhonemizer(
    bool british, const platform::CancellationToken& cancellation) {
    {
        std::lock_guard lock(mutex_);
        // The lock is released before the slow work, so two callers may build at once; the later
        // assignment wins.
        if (const auto& kept = british ? britishPhonemizer_ : americanPhonemizer_) return kept;
    }
    const std::string accent = british ? "British" : "American";
    const auto warn = [&](const std::string& reason) {
        logger_.warning(accent + " English lexicon unavailable (" + reason + "); using BART G2P only");
    };
    const auto vocab = store_->vocabularyIfLoaded();
    // The vocabulary is not loaded yet, so the fallback gets no allowed punctuation.
    if (!vocab) {
        warn(RodozazError::notInitialized().what());
        return fallbackPhonemizer(british, {});
    }
    std::vector<std::string> allowedPunctuation;
    std::unordered_set<std::string> allowedTokens;
    // Every vocabulary symbol is an allowed lexicon token. Symbols whose first scalar is not a
    // letter, number or whitespace count as punctuation the phonemizer may pass through.
    for (const auto& [symbol, id] : vocab->map) {
        allowedTokens.insert(symbol);
        const char32_t c = rodozazFirstScalar(symbol);
        if (!platform::unicode::isLetter(c) && !platform::unicode::isNumberCategory(c) &&
            !platform::unicode::isWhiteSpace(c)) {
            allowedPunctuation.push_back(symbol);
        }
    }
    const auto folder = KokoroAneResourceDownloader::ensureEnglishLexicon(store_->directory(), british, cancellation);
    // No lexicon folder: fall back, but keep the punctuation learned from the vocabulary.
    if (!folder) return fallbackPhonemizer(british, std::move(allowedPunctuation));
    auto& cache = british ? britishLexiconCache_ : americanLexiconCache_;
    const std::string fileName = LexiconAssetCache::englishFileName(british);
    try {
        cache.ensureLoaded(*folder, allowedTokens, fileName);
    } catch (const std::exception& error) {
        // The shared lexicon rule: a file that does not load stays as it is and is not fetched again.
        warn(error.what());
        return fallbackPhonemizer(british, std::move(allowedPunctuation));
    }
    auto lexicons = cache.lexicons();
    auto phonemizer = std::make_shared<KokoroAneEnglishPhonemizer>();
    phonemizer->wordToPhonemes = std::move(lexicons.word);
    phonemizer->caseSensitiveWordToPhonemes = std::move(lexicons.caseSensitive);
    phonemizer->allowedPunctuation.insert(allowedPunctuation.begin(), allowedPunctuation.end());
    phonemizer->british = british;
    // Only a lexicon-backed phonemizer is cached; both fallback paths return without storing.
    std::lock_guard lock(mutex_);
    (british ? britishPhonemizer_ : americanPhonemizer_) = phonemizer;
    return phonemizer;
}

std::string RodozazManager::phonemes(const std::string& text, RodozazVoice voice,
                                     const platform::CancellationToken& cancellation) {
    // Requires initialize to have finished; otherwise notInitialized is thrown before any
    // phonemizer is built.
    if (!englishFrontendReady()) throw RodozazError::notInitialized();
    const bool british = RodozazVoices::isBritish(voice);
    const auto phonemizer = ensurePhonemizer(british, cancellation);
    const std::string normalized = EnglishTextNormalizer::normalizeForFrontend(text);
    // The callback captures its own copy of the shared pointer, so the G2P model lives as long as
    // the callback.
    const auto g2p = englishG2P_;
    std::string result = phonemizer->phonemize(
        normalized, [g2p, british](const std::string& word) -> std::optional<std::vector<std::string>> {
            auto tokens = g2p->phonemize(word);
            // For British voices the G2P tokens are joined and converted into one British string,
            // returned as a single token.
            if (!british || !tokens) return tokens;
            std::string joined;
            for (const auto& token : *tokens) joined += token;
            return std::vector<std::string>{MisakiBritishFallback::fromAmerican(joined)};
        });
    // The models know the flap and the glottal stop only as "T" and "t".
    rodozazReplaceAll(result, "\u027E", "T");
    rodozazReplaceAll(result, "\u0294", "t");
    return result;
}

void RodozazManager::appendChunks(const std::string& phonemes, std::vector<std::string>& chunks) const {
    // Each chunk holds at most 510 scalars and is split at the default boundary punctuation.
    auto pieces = PhonemeChunker::chunk(phonemes, RodozazConstants::maxPhonemeLength,
                                        PhonemeChunker::defaultBoundaryPunctuation(), true);
    for (auto& piece : pieces) chunks.push_back(std::move(piece));
}

std::vector<float> RodozazManager::synthesize(const std::string& text, RodozazVoice voice, float speed,
                                              std::uint64_t noiseSeed, const platform::CancellationToken& cancellation) {
    // The voice, the models, the vocabulary and the speed are all checked before any text work.
    checkVoice(voice);
    // Without the models the call cannot succeed: fail before the front end runs the G2P model for nothing.
    store_->models();
    store_->vocabulary();
    RodozazSynthesizer::validateSpeed(speed);
    std::vector<std::string> chunks;
    // A sentence never shares a chunk with the next one.
    for (const auto& sentence : sentences(text)) {
        cancellation.throwIfCancelled();
        std::string spoken;
        try {
            spoken = phonemes(sentence, voice, cancellation);
        } catch (const KokoroAneError& error) {
            // The phonemiser's refusal of a sentence that yields no phoneme ("---", "•"): that sentence is
            // left out rather than the whole text. When none is left, the chunks below say so in this
            // engine's own words.
            if (error.code() != KokoroAneError::Code::inputProcessingFailed) throw;
            // Drops only this sentence; any other error aborts the whole call.
            continue;
        }
        appendChunks(spoken, chunks);
    }
    // When every sentence was dropped, chunks is empty and synthesizeChunks throws
    // inputProcessingFailed.
    return synthesizeChunks(chunks, voice, speed, noiseSeed, cancellation);
}

// Takes phonemes as given: no sentence splitting, no front end and no initialize requirement.
std::vector<float> RodozazManager::synthesizePhonemes(const std::string& phonemes, RodozazVoice voice, float speed,
                                                      std::uint64_t noiseSeed,
                                                      const platform::CancellationToken& cancellation) {
    checkVoice(voice);
    RodozazSynthesizer::validateSpeed(speed);
    std::vector<std::string> chunks;
    appendChunks(phonemes, chunks);
    return synthesizeChunks(chunks, voice, speed, noiseSeed, cancellation);
}

std::vector<float> RodozazManager::synthesizeChunks(const std::vector<std::string>& chunks, RodozazVoice voice,
                                                    float speed, std::uint64_t noiseSeed,
                                                    const platform::CancellationToken& cancellation) {
    const auto models = store_->models();
    const auto vocab = store_->vocabulary();
    std::optional<std::int32_t> voiceId;
    // Version 1.0 passes no voice id; version 1.2 passes the voice's position 0…3.
    if (RodozazVersions::takesVoiceId(version_)) voiceId = RodozazVoices::ordinal(voice);
    std::vector<float> samples;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        cancellation.throwIfCancelled();
        const auto ids = vocab->encode(chunks[i]);
        if (ids.size() < static_cast<std::size_t>(RodozazConstants::minTokens)) continue;  // no known symbol; the position still counts for the seed
        // Each chunk's seed is noiseSeed plus its index, so the same input and seed reproduce the
        // same audio. Example: with seed 7, chunks 0, 1 and 2 use 7, 8 and 9.
        const auto chunk = RodozazSynthesizer::synthesize(ids, voiceId, speed, noiseSeed + i, *models.text,
                                                          *models.acoustic, cancellation);
        samples.insert(samples.end(), chunk.begin(), chunk.end());
    }
    // Raised when every chunk had fewer than three ids or there were no chunks at all.
    if (samples.empty()) throw RodozazError::inputProcessingFailed("no speakable phonemes in input");
    return samples;
}

void RodozazManager::cleanup() {
    // Preparation is cancelled first, so a run still in flight does not finish against an unloaded
    // store. The cached fetches are forgotten so later loads fetch again, and the phonemizers are
    // dropped so the next call rebuilds them.
    frontEndLoading_.cancel();
    store_->unload();
    TtsCachedModelLoader::forgetFetches(TtsCacheDirectory::modelsLocation(store_->directory()));
    std::lock_guard lock(mutex_);
    americanPhonemizer_.reset();
    britishPhonemizer_.reset();
}

}  // namespace murmel
