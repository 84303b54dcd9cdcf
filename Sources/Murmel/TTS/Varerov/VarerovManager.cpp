/*
 * Owns one Varerov size's models and English front end and turns text or IPA into samples.
 * initialize() runs load() through the shared load; load() builds a model store, a synthesizer
 * over it and a phonemizer, then publishes them together under mutex_, and cleanup() cancels that
 * load and drops them. synthesize() phonemizes text and passes the phonemes to synthesizeIPA().
 * synthesizeIPA() cuts them into encoder-sized chunks, synthesizes each chunk with its own seed
 * and joins them with pauses chosen by how each chunk ends.
 */
#include "Murmel/TTS/Varerov/VarerovManager.hpp"

#include "Murmel/TTS/G2P/G2PModel.hpp"
#include "Murmel/TTS/Shared/LexiconAssetCache.hpp"
#include "Murmel/TTS/Shared/TtsCacheDirectory.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Murmel/TTS/Text/PhonemeChunker.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2Phonemizer.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2ResourceDownloader.hpp"
#include "Murmel/TTS/Varerov/VarerovError.hpp"
#include "Murmel/TTS/Varerov/VarerovModelStore.hpp"
#include "Murmel/TTS/Varerov/VarerovSymbols.hpp"
#include "Murmel/TTS/Varerov/VarerovSynthesizer.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Platform/Text/UnicodeScalar.hpp"

#include <unordered_set>

namespace murmel {
namespace {

namespace fs = std::filesystem;

}  // namespace

VarerovManager::VarerovManager(VarerovVariant variant, std::optional<fs::path> directory,
                               platform::MLComputeUnits computeUnits, float noiseScale, float speed)
    : variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits), noiseScale_(noiseScale), speed_(speed) {}

VarerovManager::~VarerovManager() = default;

std::unique_ptr<VarerovManager> VarerovManager::downloadAndCreate(VarerovVariant variant, std::optional<fs::path> directory,
                                                                  platform::MLComputeUnits computeUnits,
                                                                  const platform::CancellationToken& cancellation) {
    // Uses the default noise scale and speed. When initialize() throws, the manager is destroyed
    // and the error propagates.
    auto manager = std::make_unique<VarerovManager>(variant, std::move(directory), computeUnits,
                                                    VarerovConstants::defaultNoiseScale, VarerovConstants::defaultSpeed);
    manager->initialize(cancellation);
    return manager;
}

bool VarerovManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    // Availability rests on the synthesizer alone, because load() publishes it in the same locked
    // step as the store; the phonemizer may still be null.
    return synthesizer_ != nullptr;
}

// Each accessor copies the pointer under the lock, so the caller keeps the object alive even if
// cleanup() drops it meanwhile.
std::shared_ptr<VarerovModelStore> VarerovManager::store() const {
    std::lock_guard lock(mutex_);
    return store_;
}

std::shared_ptr<const VarerovSynthesizer> VarerovManager::synthesizer() const {
    std::lock_guard lock(mutex_);
    return synthesizer_;
}

std::shared_ptr<const StyleTTS2Phonemizer> VarerovManager::phonemizer() const {
    std::lock_guard lock(mutex_);
    return phonemizer_;
}

std::shared_ptr<const StyleTTS2Phonemizer> VarerovManager::englishFrontEnd(const platform::CancellationToken& cancellation) const {
    // The G2P assets and then the lexicon cache are ensured, and the token is checked after each,
    // so a cancelled set-up stops before the next step.
    StyleTTS2ResourceDownloader::ensureG2PAssets(directory_, {}, cancellation);
    cancellation.throwIfCancelled();
    const fs::path lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache(directory_, cancellation);
    cancellation.throwIfCancelled();
    auto g2p = G2PModel::shared(directory_);
    // The refetch given to loadIfNeeded fetches the G2P assets again with the token it is handed.
    g2p->loadIfNeeded(
        [this](const platform::CancellationToken& token) { StyleTTS2ResourceDownloader::ensureG2PAssets(directory_, {}, token); },
        cancellation);
    std::unordered_set<std::string> allowedTokens;
    std::string utf8;
    // Each symbol of the table becomes its own UTF-8 string, and the set is passed to the lexicon
    // cache as its allowed tokens.
    for (const char32_t symbol : VarerovSymbols::symbols()) {
        utf8.clear();
        platform::utf8::append(utf8, symbol);
        allowedTokens.insert(utf8);
    }
    LexiconAssetCache cache;
    cache.ensureLoaded(lexiconFolder, allowedTokens, StyleTTS2ResourceDownloader::lexiconFileName);
    auto lexicons = cache.lexicons();
    // The entries are counted before the word lexicon is moved into the phonemizer.
    const std::size_t entries = lexicons.word.size();
    auto phonemizer = std::make_shared<const StyleTTS2Phonemizer>(AppLogger("StyleTTS2Phonemizer"), std::move(lexicons.word),
                                                                  std::move(lexicons.caseSensitive), std::move(g2p));
    logger_.info("Varerov " + VarerovVariants::rawValue(variant_) + " ready \u2014 lexicon " + std::to_string(entries) +
                 " entries, compute " + platform::computeUnitsName(computeUnits_));
    return phonemizer;
}

void VarerovManager::initialize(const platform::CancellationToken& cancellation) {
    // Fast path when already loaded; load() checks again because a shared load started by another
    // caller may have finished first.
    if (isAvailable()) return;
    // The load runs with the shared load's own token; the caller's token only ends this caller's
    // wait.
    loading_.run([this](const platform::CancellationToken& token) { load(token); }, cancellation);
}

void VarerovManager::load(const platform::CancellationToken& cancellation) {
    if (isAvailable()) return;
    // Each load builds a fresh store, and nothing is published until the end, so a failure leaves
    // the manager's fields as they were.
    auto store = std::make_shared<VarerovModelStore>(variant_, directory_, computeUnits_);
    store->loadIfNeeded(cancellation);
    auto synthesizer = std::make_shared<const VarerovSynthesizer>(store, variant_);

    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
    std::string frontEndError;
    try {
        phonemizer = englishFrontEnd(cancellation);
    } catch (const platform::CancellationError&) {
        // The caller stopped the set-up: nothing of it is kept, so the next initialize() starts afresh.
        store->unload();
        throw;
    } catch (const std::exception& error) {
        // Any other error once the token is cancelled is reported as a cancellation, with the
        // store unloaded as above.
        if (cancellation.isCancelled()) {
            store->unload();
            throw platform::CancellationError();
        }
        logger_.warning(std::string("English frontend load failed (") + error.what() +
                        "); text synthesis unavailable, use synthesize(ipa:). Detail: " + error.what());
        // Text then rests on the neural G2P model alone, and it must be this manager's own one, loaded:
        // an unloaded or foreign model would pass words on as their Latin letters, which the symbol table
        // takes, and speak them without any error.
        try {
            auto g2p = G2PModel::shared(directory_);
            // Called without the token, unlike the G2P load in englishFrontEnd().
            g2p->loadIfNeeded();
            phonemizer = std::make_shared<const StyleTTS2Phonemizer>(
                AppLogger("StyleTTS2Phonemizer"), LexiconAssetCache::Lexicon{}, LexiconAssetCache::Lexicon{}, std::move(g2p));
        } catch (const std::exception& g2pError) {
            // With no phonemizer published, synthesize() later throws phonemizationFailed with
            // this text, while synthesizeIPA() still works.
            frontEndError = std::string("English front end unavailable: ") + g2pError.what();
            logger_.warning("Varerov text synthesis unavailable (" + std::string(g2pError.what()) +
                            "); only IPA input can be synthesised");
        }
    }
    std::lock_guard lock(mutex_);
    // Checked under the lock cleanup() takes: a load it cancelled never lands after it.
    if (cancellation.isCancelled()) {
        store->unload();
        throw platform::CancellationError();
    }
    // All four fields change together under the lock, so readers see either the old set or the new
    // one.
    store_ = std::move(store);
    synthesizer_ = std::move(synthesizer);
    phonemizer_ = std::move(phonemizer);
    frontEndError_ = std::move(frontEndError);
}

std::vector<float> VarerovManager::synthesize(const std::string& text, std::uint64_t noiseSeed,
                                              const platform::CancellationToken& cancellation) {
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
    {
        std::lock_guard lock(mutex_);
        if (!synthesizer_) throw VarerovError::notInitialized();
        if (!phonemizer_) throw VarerovError::phonemizationFailed(frontEndError_);
        // The copy lets phonemizing run without holding mutex_, and a concurrent cleanup() cannot
        // free the phonemizer.
        phonemizer = phonemizer_;
    }
    // Settings that cannot work are refused before the front end runs its model.
    VarerovSynthesizer::validateSettings(noiseScale_, speed_);
    std::string phonemes;
    try {
        // A cancellation passes on unchanged; any other failure of the phonemizer is wrapped as
        // phonemizationFailed.
        phonemes = phonemizer->phonemize(text, cancellation);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw VarerovError::phonemizationFailed(error.what());
    }
    return synthesizeIPA(phonemes, noiseSeed, cancellation);
}

std::vector<float> VarerovManager::synthesizeIPA(const std::string& ipa, std::uint64_t noiseSeed,
                                                 const platform::CancellationToken& cancellation) {
    const auto synthesizer = this->synthesizer();
    if (!synthesizer) throw VarerovError::notInitialized();
    VarerovSynthesizer::validateSettings(noiseScale_, speed_);
    const auto chunks = encoderSizedChunks(ipa);
    if (chunks.empty()) throw VarerovError::inputProcessingFailed("no speakable phonemes in input");
    std::vector<float> samples;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        cancellation.throwIfCancelled();
        // intersperse sets a blank before, between and after the known symbols, so n symbols give
        // 2n + 1 ids, and a single id means none.
        const auto ids = VarerovSymbols::intersperse(VarerovSymbols::sequence(chunks[i]));
        if (ids.size() <= 1) continue;  // nothing of it is in the table: no audio and no silence
        // The pause before chunk i depends on how chunk i - 1 ends; after a chunk ending in "?" it
        // is 6720 zero samples. The pause is added even when chunk i - 1 was skipped.
        if (i > 0) samples.insert(samples.end(), static_cast<std::size_t>(pauseSamples(chunks[i - 1])), 0.0f);
        // Unsigned addition wraps modulo 2^64, as the seeds of later chunks must.
        const std::uint64_t seed = noiseSeed + static_cast<std::uint64_t>(i);
        // Chunk i gets seed noiseSeed + i, so the same noiseSeed gives each chunk the same noise
        // again.
        const auto part = synthesizer->synthesize(ids, noiseScale_, speed_, seed, cancellation);
        samples.insert(samples.end(), part.begin(), part.end());
    }
    // Input that yields chunks, none of which holds a known symbol, ends here with samples still
    // empty.
    if (samples.empty()) throw VarerovError::inputProcessingFailed("synthesis produced no audio");
    return samples;
}

void VarerovManager::cleanup() {
    // The load in flight is cancelled first. load() checks its token under mutex_ before it
    // publishes, so it cannot refill the fields after they are cleared here.
    loading_.cancel();
    TtsCachedModelLoader::forgetFetches(TtsCacheDirectory::modelsLocation(directory_));
    std::shared_ptr<VarerovModelStore> store;
    {
        std::lock_guard lock(mutex_);
        // The store is moved out under the lock and unloaded after the lock is released, so
        // unload() runs without holding mutex_.
        store = std::move(store_);
        store_.reset();
        synthesizer_.reset();
        phonemizer_.reset();
        frontEndError_.clear();
    }
    if (store) store->unload();
}

std::vector<std::string> VarerovManager::encoderSizedChunks(std::string_view ipa) {
    // The chunker counts characters, but the encoder counts the symbols it knows with a blank between and
    // around them: 2n + 1 ids for n symbols. A character may hold several symbols ("n̩" is two), so a chunk
    // of 240 characters can need more ids than the encoder has; such a chunk is cut again by scalars, of
    // which it then holds at most 255 (2 × 255 + 1 = 511 ids).
    constexpr int maxSymbols = (VarerovConstants::encoderTokens - 1) / 2;
    std::vector<std::string> chunks;
    // The first pass cuts at most 240 characters at the default boundary punctuation; a chunk
    // within 255 symbols is kept as it is.
    for (auto& chunk : PhonemeChunker::chunk(ipa, VarerovConstants::maxPhonemeChunkChars, PhonemeChunker::defaultBoundaryPunctuation(),
                                             false)) {
        if (VarerovSymbols::sequence(chunk).size() <= static_cast<std::size_t>(maxSymbols)) {
            chunks.push_back(std::move(chunk));
            continue;
        }
        for (auto& piece : PhonemeChunker::chunk(chunk, maxSymbols, PhonemeChunker::defaultBoundaryPunctuation(), true)) {
            chunks.push_back(std::move(piece));
        }
    }
    return chunks;
}

int VarerovManager::pauseSamples(std::string_view afterChunk) {
    // Horizontal space is trimmed first, so "kæt. " still counts as ending in ".".
    const std::string trimmed = platform::utf8::trimHorizontalSpace(afterChunk);
    if (trimmed.empty()) return 1920;
    const auto bounds = platform::unicode::graphemeBoundaries(trimmed);
    // bounds holds each character's start and the text's end, so its next-to-last entry starts the
    // last character; with fewer than two entries, the whole text is taken.
    const std::size_t lastStart = bounds.size() >= 2 ? bounds[bounds.size() - 2] : 0;
    const std::string_view last = std::string_view(trimmed).substr(lastStart);
    // At 24000 Hz these pauses are 280 ms for "?", 240 for "!", 220 for ".", 160 for ";", 130 for
    // ":" and 90 for ","; an empty chunk or any other last character gets 1920 samples, which is
    // 80 ms.
    if (last == "?") return 6720;
    if (last == "!") return 5760;
    if (last == ".") return 5280;
    if (last == ";") return 3840;
    if (last == ":") return 3120;
    if (last == ",") return 2160;
    return 1920;
}

}  // namespace murmel
