/*
 * Implements the manager as a thin layer over the shared model store and the synthesizer. Each
 * synthesis, stream and session path first calls resolve, which defaults the temperature, checks
 * the initialisation flag and copies the voice under the mutex, then runs the synthesizer inside
 * withModelStore. initialize() and cleanup() only move the flag around the store's loading and the
 * loader's fetch records; the store keeps its models. Cloning goes through prepareCloning, which
 * loads what a clone needs without touching the flag. The mutex guards only defaultVoice_ and
 * isInitialized_, so downloads and loads run without holding it.
 */
#include "Murmel/TTS/PocketTts/PocketTtsManager.hpp"

#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"

#include "Murmel/TTS/PocketTts/Assets/PocketTtsResourceDownloader.hpp"

#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsSession.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsVoiceCloner.hpp"
#include "Murmel/TTS/Shared/SynthesisAudioFile.hpp"

namespace murmel {

namespace fs = std::filesystem;

PocketTtsManager::PocketTtsManager(std::string defaultVoice, PocketTtsLanguage language, std::optional<fs::path> directory,
                                   PocketTtsPrecision precision, PocketTtsModelPlacement placement, PocketTtsComputeUnits computeUnits,
                                   std::optional<int> transformerLayers)
    : modelStore_(std::make_shared<PocketTtsModelStore>(language, std::move(directory), precision, placement, computeUnits,
                                                        transformerLayers)),
      language_(language),
      defaultVoice_(std::move(defaultVoice)) {}

bool PocketTtsManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return isInitialized_;
}

// The load runs outside the mutex, so isAvailable and resolve on other threads are not blocked
// during a download. If loadIfNeeded throws, the flag is never set.
void PocketTtsManager::initialize(const platform::CancellationToken& cancellation) {
    modelStore_->loadIfNeeded(cancellation);
    {
        std::lock_guard lock(mutex_);
        isInitialized_ = true;
    }
    logger_.notice("PocketTtsManager initialized");
}

PocketTtsManager::Resolved PocketTtsManager::resolve(std::optional<float> temperature, const std::optional<std::string>& voice) const {
    // The default depends only on language_, so it needs no lock. For an english manager given no
    // temperature, this resolves to 0.3.
    const float resolvedTemperature = temperature.value_or(PocketTtsLanguages::defaultTemperature(language_));
    // Validation comes before the initialisation check, so its outcome is reported first, even on
    // an uninitialised manager.
    PocketTtsSynthesizer::validateTemperature(resolvedTemperature);
    std::lock_guard lock(mutex_);
    if (!isInitialized_) throw PocketTTSError::notInitialized("PocketTTS model not initialized");
    // The default voice is copied while the lock is held, so a setDefaultVoice on another thread
    // cannot change the voice partway through a call.
    return {resolvedTemperature, voice.value_or(defaultVoice_)};
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(const std::string& text, std::optional<std::string> voice,
                                                       std::optional<float> temperature, bool deEss, std::int64_t maxTokensPerChunk,
                                                       const platform::CancellationToken& cancellation) {
    // Delegates to synthesizeDetailed and keeps only the WAV bytes of its result.
    return synthesizeDetailed(text, std::move(voice), temperature, deEss, maxTokensPerChunk, cancellation).audio;
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(const std::string& text, const PocketTtsVoiceData& voiceData,
                                                       std::optional<float> temperature, bool deEss, std::int64_t maxTokensPerChunk,
                                                       const platform::CancellationToken& cancellation) {
    // No voice is passed: voiceData supplies the voice. resolve is still called for the default
    // temperature and the initialisation check.
    const auto resolved = resolve(temperature, std::nullopt);
    // withModelStore runs the lambda with this manager's store as the synthesizer's context and
    // returns the lambda's result. The lambda reads `resolved` and the arguments by reference.
    return PocketTtsSynthesizer::withModelStore(modelStore_, [&] {
               return PocketTtsSynthesizer::synthesize(text, voiceData, resolved.temperature, std::nullopt, deEss, maxTokensPerChunk,
                                                       language_, cancellation);
           })
        .audio;
}

PocketTtsSynthesizer::SynthesisResult PocketTtsManager::synthesizeDetailed(const std::string& text, std::optional<std::string> voice,
                                                                           std::optional<float> temperature, bool deEss,
                                                                           std::int64_t maxTokensPerChunk,
                                                                           const platform::CancellationToken& cancellation) {
    const auto resolved = resolve(temperature, voice);
    return PocketTtsSynthesizer::withModelStore(modelStore_, [&] {
        // The std::nullopt is the seed argument, so whole-text and streaming synthesis always get
        // a random seed. Only makeSession forwards a caller's seed.
        return PocketTtsSynthesizer::synthesize(text, resolved.voice, resolved.temperature, std::nullopt, deEss, maxTokensPerChunk,
                                                language_, cancellation);
    });
}

PocketTtsFrameStream PocketTtsManager::synthesizeStreaming(const std::string& text, std::optional<std::string> voice,
                                                           std::optional<float> temperature, std::int64_t maxTokensPerChunk,
                                                           const platform::CancellationToken& cancellation) {
    const auto resolved = resolve(temperature, voice);
    return PocketTtsSynthesizer::withModelStore(modelStore_, [&] {
        return PocketTtsSynthesizer::synthesizeStreaming(text, resolved.voice, resolved.temperature, std::nullopt, maxTokensPerChunk,
                                                         language_, cancellation);
    });
}

PocketTtsFrameStream PocketTtsManager::synthesizeStreaming(const std::string& text, const PocketTtsVoiceData& voiceData,
                                                           std::optional<float> temperature, std::int64_t maxTokensPerChunk) {
    const auto resolved = resolve(temperature, std::nullopt);
    return PocketTtsSynthesizer::withModelStore(modelStore_, [&] {
        // This overload takes no cancellation token and passes none on, so its set-up cannot be
        // cancelled.
        return PocketTtsSynthesizer::synthesizeStreaming(text, voiceData, resolved.temperature, std::nullopt, maxTokensPerChunk, language_);
    });
}

std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(std::optional<std::string> voice, std::optional<float> temperature,
                                                                std::optional<std::uint64_t> seed,
                                                                const platform::CancellationToken& cancellation) {
    const auto resolved = resolve(temperature, voice);
    // The named voice is fetched through the store before the session is built, so `cancellation`
    // covers that fetch. The session receives the fetched data, not the name.
    const auto voiceData = modelStore_->voiceData(resolved.voice, cancellation);
    return PocketTtsSynthesizer::withModelStore(
        modelStore_, [&] { return PocketTtsSynthesizer::makeSession(voiceData, resolved.temperature, seed, language_); });
}

std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(const PocketTtsVoiceData& voiceData, std::optional<float> temperature,
                                                                std::optional<std::uint64_t> seed) {
    const auto resolved = resolve(temperature, std::nullopt);
    return PocketTtsSynthesizer::withModelStore(
        modelStore_, [&] { return PocketTtsSynthesizer::makeSession(voiceData, resolved.temperature, seed, language_); });
}

void PocketTtsManager::synthesizeToFile(const std::string& text, const fs::path& outputURL, std::optional<std::string> voice,
                                        std::optional<float> temperature, bool deEss, std::int64_t maxTokensPerChunk,
                                        const platform::CancellationToken& cancellation) {
    // Resolved here and then passed on as a concrete value; synthesize would pick the same default
    // if given none.
    const float resolvedTemperature = temperature.value_or(PocketTtsLanguages::defaultTemperature(language_));
    // The old file stays until the new audio is complete and moves into its place in one step.
    const auto audio = synthesize(text, std::move(voice), resolvedTemperature, deEss, maxTokensPerChunk, cancellation);
    SynthesisAudioFile::writeAtomically(audio, outputURL);
    // Only the file name is logged, not the full path.
    logger_.notice("Saved synthesized audio to: " + outputURL.filename().string());
}

void PocketTtsManager::setDefaultVoice(std::string voice) {
    std::lock_guard lock(mutex_);
    defaultVoice_ = std::move(voice);
}

void PocketTtsManager::cleanup() {
    // Clears the cached loader's fetch records under this store's models root before the flag is
    // cleared. A synthesis that starts in between can still pass resolve.
    TtsCachedModelLoader::forgetFetches(PocketTtsResourceDownloader::modelsRoot(modelStore_->directory()));
    std::lock_guard lock(mutex_);
    isInitialized_ = false;
}

// Depends only on the store, not on isInitialized_.
bool PocketTtsManager::isVoiceCloningAvailable() const { return modelStore_->isMimiEncoderAvailable(); }

void PocketTtsManager::prepareCloning(const platform::CancellationToken& cancellation) {
    modelStore_->loadMimiEncoderIfNeeded(cancellation);
    // The shared encoder's frames are re-projected with matrices found through the pack's folder, which
    // only a load of the pack makes known: cloned before it, a voice would silently come out unprojected
    // and differ from the same clone made afterwards. english2026Apr uses no projection.
    if (!modelStore_->mimiEncoderIsPackLocal() && language_ != PocketTtsLanguage::english2026Apr) {
        // This load does not set isInitialized_, so synthesis stays refused until initialize() is
        // called.
        modelStore_->loadIfNeeded(cancellation);
    }
}

PocketTtsVoiceData PocketTtsManager::cloneVoice(const fs::path& audioFile, const platform::CancellationToken& cancellation) {
    // Runs on every clone; both loads go through the store's IfNeeded calls. The clone step itself
    // gets no token, so cancellation only stops the loading.
    prepareCloning(cancellation);
    return modelStore_->cloneVoice(audioFile);
}

PocketTtsVoiceData PocketTtsManager::cloneVoice(const std::vector<float>& samples, const platform::CancellationToken& cancellation) {
    prepareCloning(cancellation);
    return modelStore_->cloneVoice(samples);
}

void PocketTtsManager::saveClonedVoice(const PocketTtsVoiceData& voice, const fs::path& url) const {
    PocketTtsVoiceCloner::saveVoice(voice, url);
}

PocketTtsVoiceData PocketTtsManager::cloneVoiceToFile(const fs::path& audioFile, const fs::path& voiceURL,
                                                      const platform::CancellationToken& cancellation) {
    // If saving throws, the clone is lost with the exception and nothing is returned.
    auto voice = cloneVoice(audioFile, cancellation);
    PocketTtsVoiceCloner::saveVoice(voice, voiceURL);
    return voice;
}

// Only reads the file through the cloner; neither the encoder nor initialize() is involved.
PocketTtsVoiceData PocketTtsManager::loadClonedVoice(const fs::path& url) const { return PocketTtsVoiceCloner::loadVoice(url); }

}  // namespace murmel
