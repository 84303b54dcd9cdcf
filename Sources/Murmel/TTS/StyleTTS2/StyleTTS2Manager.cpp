/*
 * Owns the StyleTTS2 engine's loaded parts and turns text, IPA or token ids plus a reference
 * recording into audio samples. load builds the model store and fetches G2P and lexicon assets. It
 * then creates the phonemizer, mel extractor and synthesizer and publishes them under mutex_.
 * Every accessor copies a shared_ptr under that lock, so a running synthesis keeps the parts it
 * fetched even while cleanup clears the members. Synthesis needs initialize first: text is
 * phonemized, encoded and chunked when long, and each piece goes to the synthesizer with the
 * reference audio's mel.
 */
#include "Murmel/TTS/StyleTTS2/StyleTTS2Manager.hpp"

#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/TTS/Shared/FiniteValues.hpp"
#include "Murmel/TTS/G2P/G2PModel.hpp"
#include "Murmel/TTS/Shared/LexiconAssetCache.hpp"
#include "Murmel/TTS/Text/PhonemeChunker.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2ModelStore.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2Phonemizer.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2ResourceDownloader.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2Synthesizer.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2TextCleaner.hpp"
#include "Murmel/TTS/Shared/TtsCacheDirectory.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"

#include <unordered_set>

namespace murmel {
namespace {

namespace fs = std::filesystem;

// Names used in the ready log; "unknown" covers a value outside the four cases.
std::string styleManagerUnitsName(platform::MLComputeUnits units) {
    switch (units) {
        case platform::MLComputeUnits::cpuOnly: return "cpuOnly";
        case platform::MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
        case platform::MLComputeUnits::all: return "all";
        case platform::MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    return "unknown";
}

// Ids that are the pad alone carry nothing to speak: the chain would make sound out of padding.
bool styleManagerHasSymbols(const std::vector<std::int32_t>& idsWithPad) { return idsWithPad.size() > 1; }

}  // namespace

// Stores settings only; nothing loads until initialize.
StyleTTS2Manager::StyleTTS2Manager(std::optional<fs::path> directory, platform::MLComputeUnits computeUnits)
    : directory_(std::move(directory)), computeUnits_(computeUnits) {}

StyleTTS2Manager::~StyleTTS2Manager() = default;

// Returns only a loaded manager. An error or cancellation from initialize propagates, and the
// half-built manager is destroyed with its unique_ptr.
std::unique_ptr<StyleTTS2Manager> StyleTTS2Manager::downloadAndCreate(std::optional<fs::path> cacheDirectory,
                                                                      platform::MLComputeUnits computeUnits,
                                                                      const platform::CancellationToken& cancellation) {
    auto manager = std::make_unique<StyleTTS2Manager>(std::move(cacheDirectory), computeUnits);
    manager->initialize(cancellation);
    return manager;
}

bool StyleTTS2Manager::isAvailable() const {
    std::lock_guard lock(mutex_);
    // The synthesizer is published in the same locked block as the phonemizer and extractor, so it
    // stands for all three.
    return synthesizer_ != nullptr;
}

// The pointer copy, taken under the lock, stays valid for the caller after cleanup resets the
// member; the same holds for the accessors below. store_ is published earlier in load than the
// others, so it can be set while isAvailable is false.
std::shared_ptr<StyleTTS2ModelStore> StyleTTS2Manager::store() const {
    std::lock_guard lock(mutex_);
    return store_;
}

std::shared_ptr<const StyleTTS2Phonemizer> StyleTTS2Manager::phonemizer() const {
    std::lock_guard lock(mutex_);
    return phonemizer_;
}

std::shared_ptr<const StyleTTS2MelExtractor> StyleTTS2Manager::melExtractor() const {
    std::lock_guard lock(mutex_);
    return melExtractor_;
}

std::shared_ptr<const StyleTTS2Synthesizer> StyleTTS2Manager::synthesizer() const {
    std::lock_guard lock(mutex_);
    return synthesizer_;
}

void StyleTTS2Manager::initialize(const platform::CancellationToken& cancellation) {
    // A loaded manager skips loading_. load checks again because another call may finish loading
    // between this check and its run.
    if (isAvailable()) return;
    loading_.run([this](const platform::CancellationToken& token) { load(token); }, cancellation);
}

void StyleTTS2Manager::load(const platform::CancellationToken& cancellation) {
    if (isAvailable()) return;
    logger_.info("StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first, BART G2P CoreML for OOV. "
                 "Pass IPA directly via synthesize(ipa:...) when you have a higher-quality phonemizer.");

    auto store = std::make_shared<StyleTTS2ModelStore>(directory_, computeUnits_);
    // Loaded outside the lock, so accessors are not blocked during loading; it is published before
    // the assets below are fetched.
    store->loadIfNeeded(cancellation);
    {
        std::lock_guard lock(mutex_);
        store_ = store;
    }
    cancellation.throwIfCancelled();
    // Cancellation is checked between steps, so a cancelled load stops before the next download.
    StyleTTS2ResourceDownloader::ensureG2PAssets(directory_, {}, cancellation);
    cancellation.throwIfCancelled();
    const fs::path lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache(directory_, cancellation);

    auto g2p = G2PModel::shared(directory_);
    // The callback lets the G2P model fetch its assets through the downloader, using the token it
    // is given.
    g2p->loadIfNeeded(
        [this](const platform::CancellationToken& token) { StyleTTS2ResourceDownloader::ensureG2PAssets(directory_, {}, token); },
        cancellation);

    std::unordered_set<std::string> allowedTokens;
    // The cleaner's symbol table is passed to the cache as the allowed tokens.
    for (const auto& symbol : StyleTTS2TextCleaner::symbols()) allowedTokens.insert(symbol);
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
    try {
        // The shared lexicon rule: a file that does not load stays as it is and is not fetched again.
        LexiconAssetCache cache;
        cache.ensureLoaded(lexiconFolder, allowedTokens, StyleTTS2ResourceDownloader::lexiconFileName);
        auto lexicons = cache.lexicons();
        logger_.info("Loaded Misaki lexicon cache: " + std::to_string(lexicons.word.size()) + " lower entries, " +
                     std::to_string(lexicons.caseSensitive.size()) + " case-sensitive entries");
        phonemizer = std::make_shared<const StyleTTS2Phonemizer>(AppLogger("StyleTTS2Phonemizer"), std::move(lexicons.word),
                                                                 std::move(lexicons.caseSensitive), g2p);
    } catch (const std::exception& error) {
        // Any std::exception from the cache still yields a phonemizer, but with two empty
        // lexicons, so words go to the G2P model as the warning says.
        logger_.warning(std::string("Lexicon cache load failed (") + error.what() + "); falling back to G2P-only path");
        phonemizer = std::make_shared<const StyleTTS2Phonemizer>(AppLogger("StyleTTS2Phonemizer"),
                                                                 LexiconAssetCache::Lexicon{}, LexiconAssetCache::Lexicon{}, g2p);
    }
    // All mel settings come from StyleTTS2Constants; the extractor is built once and shared by
    // every synthesis.
    auto extractor = std::make_shared<const StyleTTS2MelExtractor>(
        StyleTTS2Constants::melNFFT, StyleTTS2Constants::melWinLength, StyleTTS2Constants::melHopLength,
        StyleTTS2Constants::melNMels, StyleTTS2Constants::melFilterSampleRate, StyleTTS2Constants::melLogMean,
        StyleTTS2Constants::melLogStd, StyleTTS2Constants::melLogEpsilon);
    // The synthesizer shares the same store that is published in store_.
    auto synthesizer = std::make_shared<const StyleTTS2Synthesizer>(store);
    {
        std::lock_guard lock(mutex_);
        // Checked under the lock cleanup() takes: a load it cancelled never lands after it.
        cancellation.throwIfCancelled();
        // All three are set in one locked block, so a reader sees either none of them or all of
        // them.
        phonemizer_ = std::move(phonemizer);
        melExtractor_ = std::move(extractor);
        synthesizer_ = std::move(synthesizer);
    }
    logger_.info("StyleTTS2 ready (compute units: " + styleManagerUnitsName(computeUnits_) + ")");
}

std::vector<float> StyleTTS2Manager::synthesize(const std::string& text, const fs::path& referenceAudioURL, float alpha,
                                                float beta, std::uint64_t noiseSeed,
                                                const platform::CancellationToken& cancellation) {
    const auto phonemizer = this->phonemizer();
    if (!phonemizer) throw StyleTTS2Error::notInitialized();
    // Before the front end runs its model for a request that cannot succeed.
    StyleTTS2Synthesizer::validateSettings(alpha, beta);
    const std::string phonemes = phonemizer->phonemize(text, cancellation);
    // The whole text is encoded only to check that it holds a speakable symbol; the chunked path
    // encodes each chunk again.
    const auto ids = StyleTTS2TextCleaner::encode(phonemes, true);
    if (!styleManagerHasSymbols(ids)) {
        // The message tells an empty phonemization apart from one whose phonemes all fall outside
        // the table.
        throw StyleTTS2Error::phonemizationFailed(phonemes.empty() ? "the text is empty or holds only white space"
                                                                   : "no phoneme of '" + phonemes + "' is in the symbol table");
    }
    // PhonemeChunker splits the phonemes using the maxPhonemeChunkChars limit and the default
    // boundary punctuation. Two or more chunks take the chunked path; otherwise the full id list
    // built above is used.
    const auto chunks = PhonemeChunker::chunk(phonemes, StyleTTS2Constants::maxPhonemeChunkChars(),
                                              PhonemeChunker::defaultBoundaryPunctuation(), false);
    if (chunks.size() >= 2) return synthesizeChunked(chunks, referenceAudioURL, alpha, beta, noiseSeed, cancellation);
    return synthesize(ids, referenceAudioURL, alpha, beta, noiseSeed, cancellation);
}

std::vector<float> StyleTTS2Manager::synthesizeChunked(const std::vector<std::string>& chunks, const fs::path& referenceAudioURL,
                                                       float alpha, float beta, std::uint64_t noiseSeed,
                                                       const platform::CancellationToken& cancellation) {
    const auto extractor = melExtractor();
    if (!extractor) throw StyleTTS2Error::notInitialized();
    cancellation.throwIfCancelled();
    // The reference mel is computed once and reused by every chunk.
    const auto mel = referenceMelChecked(*extractor, referenceAudioURL);
    std::vector<float> samples;
    for (const auto& chunk : chunks) {
        const auto ids = StyleTTS2TextCleaner::encode(chunk, true);
        if (!styleManagerHasSymbols(ids)) continue;  // nothing of it can be spoken
        // The synthesizer is fetched again for each chunk, so a cleanup between chunks ends the
        // loop with notInitialized.
        const auto synthesizer = this->synthesizer();
        if (!synthesizer) throw StyleTTS2Error::notInitialized();
        // Every chunk gets the same alpha, beta and noiseSeed. Parts are appended back to back
        // with no gap, and the result is empty if every chunk was skipped.
        const auto part = synthesizer->synthesize(ids, mel.mel, mel.frames, alpha, beta, noiseSeed, cancellation);
        samples.insert(samples.end(), part.begin(), part.end());
    }
    return samples;
}

std::vector<float> StyleTTS2Manager::synthesizeIPA(const std::string& ipa, const fs::path& referenceAudioURL, float alpha,
                                                   float beta, std::uint64_t noiseSeed,
                                                   const platform::CancellationToken& cancellation) {
    const auto ids = StyleTTS2TextCleaner::encode(ipa, true);
    if (!isAvailable()) throw StyleTTS2Error::notInitialized();
    // Checks run in this order: loaded, then settings, then symbols. An IPA string with no table
    // symbol fails only after the first two checks pass.
    StyleTTS2Synthesizer::validateSettings(alpha, beta);
    if (!styleManagerHasSymbols(ids)) {
        throw StyleTTS2Error::phonemizationFailed("the IPA string '" + ipa + "' holds no symbol of the symbol table");
    }
    return synthesize(ids, referenceAudioURL, alpha, beta, noiseSeed, cancellation);
}

std::vector<float> StyleTTS2Manager::synthesize(const std::vector<std::int32_t>& tokenIds, const fs::path& referenceAudioURL,
                                                float alpha, float beta, std::uint64_t noiseSeed,
                                                const platform::CancellationToken& cancellation) {
    const auto extractor = melExtractor();
    const auto synthesizer = this->synthesizer();
    if (!extractor || !synthesizer) throw StyleTTS2Error::notInitialized();
    // Checked here as well, so this path refuses bad settings even for ids that did not come
    // through the text or IPA path.
    StyleTTS2Synthesizer::validateSettings(alpha, beta);
    cancellation.throwIfCancelled();
    // The reference audio is loaded and checked only after the settings pass and cancellation has
    // been checked.
    const auto mel = referenceMelChecked(*extractor, referenceAudioURL);
    return synthesizer->synthesize(tokenIds, mel.mel, mel.frames, alpha, beta, noiseSeed, cancellation);
}

std::vector<float> StyleTTS2Manager::synthesize(const std::vector<std::int32_t>& tokenIds, const std::vector<float>& referenceMel,
                                                std::int64_t referenceMelFrames, float alpha, float beta,
                                                std::uint64_t noiseSeed, const platform::CancellationToken& cancellation) {
    const auto synthesizer = this->synthesizer();
    // Only the loaded state is checked here; the mel, its frame count and the settings go to the
    // synthesizer unchanged.
    if (!synthesizer) throw StyleTTS2Error::notInitialized();
    return synthesizer->synthesize(tokenIds, referenceMel, referenceMelFrames, alpha, beta, noiseSeed, cancellation);
}

StyleTTS2MelExtractor::Result StyleTTS2Manager::referenceMel(const fs::path& url) const {
    const auto extractor = melExtractor();
    if (!extractor) throw StyleTTS2Error::notInitialized();
    // Unlike referenceMelChecked, this returns a result with 0 frames as it is.
    return extractor->compute(loadReferenceAudio(url));
}

StyleTTS2MelExtractor::Result StyleTTS2Manager::referenceMelChecked(const StyleTTS2MelExtractor& extractor,
                                                                    const fs::path& url) const {
    auto mel = extractor.compute(loadReferenceAudio(url));
    // A mel with no frame is refused here; the message names only the file name, not the full
    // path.
    if (mel.frames < 1) {
        throw StyleTTS2Error::unsupportedReferenceAudio("reference audio at " + url.filename().string() +
                                                        " yielded 0 mel frames");
    }
    return mel;
}

std::vector<float> StyleTTS2Manager::loadReferenceAudio(const fs::path& url) const {
    std::vector<float> samples;
    try {
        // Resamples to the model's sample rate; any converter failure is rewrapped as
        // unsupportedReferenceAudio with its message.
        samples = AudioConverter(static_cast<double>(StyleTTS2Constants::sampleRate), false).resampleAudioFile(url);
    } catch (const std::exception& error) {
        throw StyleTTS2Error::unsupportedReferenceAudio(error.what());
    }
    // Silence would still give a mel frame, and a voice made of nothing.
    if (samples.empty()) {
        throw StyleTTS2Error::unsupportedReferenceAudio("reference audio at " + url.filename().string() +
                                                        " holds no samples");
    }
    // A sample that is not a number would reach every stage through the reference style; it is the
    // recording's fault, not the duration stage's that would first meet it.
    if (const auto fault = FiniteValues::tableFault(samples, "samples")) {
        throw StyleTTS2Error::unsupportedReferenceAudio("reference audio at " + url.filename().string() + " " + *fault);
    }
    return samples;
}

void StyleTTS2Manager::cleanup() {
    // Cancelled first, so an in-flight load throws at its check under mutex_ instead of publishing
    // its parts after this reset.
    loading_.cancel();
    // Drops the fetches recorded for the models location.
    TtsCachedModelLoader::forgetFetches(TtsCacheDirectory::modelsLocation(directory_));
    std::shared_ptr<StyleTTS2ModelStore> store;
    {
        std::lock_guard lock(mutex_);
        // The store is moved out under the lock and unloaded after the lock is released, so
        // accessors are not blocked while it unloads.
        store = std::move(store_);
        store_.reset();
        phonemizer_.reset();
        melExtractor_.reset();
        synthesizer_.reset();
    }
    if (store) store->unload();
}

}  // namespace murmel
