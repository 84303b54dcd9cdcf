/*
 * Holds one shared, read-only model set behind a mutex and lends it to syntheses. initialize()
 * sends every load through the TtsSharedLoad member. A load publishes the set under the mutex only
 * if its token was not cancelled. synthesize() takes a shared-pointer copy of the set, loading on
 * demand, and runs a ChatterboxSynthesizer over that copy, so a cleanup() during a synthesis only
 * drops the manager's own reference. cleanup() cancels the load first, then forgets hub fetches,
 * then clears the set under the same mutex.
 */
#include "Murmel/TTS/Chatterbox/ChatterboxManager.hpp"

#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/TTS/Chatterbox/ChatterboxError.hpp"
#include "Murmel/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"
#include "Murmel/TTS/Shared/TtsCacheDirectory.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"

namespace murmel {

namespace {

// A function-local static, built on first use; C++ makes that first construction thread-safe.
const AppLogger& chatterboxManagerLogger() {
    static const AppLogger logger("ChatterboxManager");
    return logger;
}

// Truncates toward zero rather than rounding: 0.0129 s gives "12".
std::string chatterboxManagerMilliseconds(double seconds) { return std::to_string(static_cast<long long>(seconds * 1000.0)); }

}  // namespace

ChatterboxManager::ChatterboxManager(std::optional<std::filesystem::path> directory, ChatterboxModelDimensions dimensions)
    : directory_(std::move(directory)), dimensions_(dimensions) {}

// Checked before loading_ so that a loaded manager returns without touching the shared load.
void ChatterboxManager::initialize(ProgressHandler progressHandler, const platform::CancellationToken& cancellation) {
    if (isLoaded()) return;
    loading_.run(
        [this, progressHandler](const platform::CancellationToken& token) {
            // Checked again inside the load, because another call may have published the set
            // between the check above and this load starting.
            if (isLoaded()) return;
            // The slow download and model load run outside the mutex, so isLoaded() and
            // loadedModels() are not blocked for its length.
            auto loaded = std::make_shared<const ChatterboxModels>(ChatterboxModels::load(directory_, progressHandler, dimensions_, token));
            {
                std::lock_guard lock(mutex_);
                // Checked under the lock cleanup() takes: a load it cancelled never lands after it.
                token.throwIfCancelled();
                models_ = std::move(loaded);
            }
            // Logged only after the set is actually published; a cancelled or failing load throws
            // before this.
            chatterboxManagerLogger().info("Chatterbox Multilingual models ready");
        },
        cancellation);
}

// Returns a copy of the pointer taken under the lock; the caller's copy keeps the set alive even
// if cleanup() resets models_ right after.
std::shared_ptr<const ChatterboxModels> ChatterboxManager::loadedModels() {
    std::lock_guard lock(mutex_);
    return models_;
}

ChatterboxManager::Audio ChatterboxManager::synthesize(const std::string& text, const std::string& language, float cfgWeight,
                                                      float temperature, float repetitionPenalty, float minP, float topP,
                                                      std::uint64_t seed, const platform::CancellationToken& cancellation) {
    // Before a load spends its time on a request that cannot succeed.
    ChatterboxSynthesizer::validateSettings(cfgWeight, temperature, repetitionPenalty, minP, topP);
    auto models = loadedModels();
    // No set yet: load one without progress reports; a failing or cancelled load throws out of
    // initialize().
    if (!models) {
        initialize({}, cancellation);
        models = loadedModels();
    }
    // Still null when a cleanup() reset the set between initialize() returning and the second
    // read.
    if (!models) throw ChatterboxError::processingFailed("models unavailable");
    // The synthesizer works on *models, which the local shared pointer keeps alive for the whole
    // call.
    const ChatterboxSynthesizer synthesizer(*models);
    auto result = synthesizer.synthesize(text, language, cfgWeight, temperature, repetitionPenalty, minP, topP, seed, cancellation);
    chatterboxManagerLogger().info(timingLine(result.samples.size(), result.speechTokenCount, result.prefillSeconds, result.decodeSeconds,
                                              result.tokenCount, result.flowSeconds, result.vocoderSeconds));
    return Audio{std::move(result.samples), ChatterboxConstants::sampleRate};
}

// Cancelling first matters: a load in flight checks its token under mutex_ before publishing, so
// after this it cannot land behind the reset below.
void ChatterboxManager::cleanup() {
    loading_.cancel();
    // Lets the next load fetch files the hub already served in this process.
    TtsCachedModelLoader::forgetFetches(TtsCacheDirectory::modelsLocation(directory_));
    std::lock_guard lock(mutex_);
    models_.reset();
}

bool ChatterboxManager::isLoaded() const {
    std::lock_guard lock(mutex_);
    return models_ != nullptr;
}

std::string ChatterboxManager::timingLine(std::size_t sampleCount, int speechTokenCount, double prefillSeconds, double decodeSeconds,
                                          int tokenCount, double flowSeconds, double vocoderSeconds) {
    // Example: 72000 samples at 24000 per second give "3.00s"; 0.675 s of decode over 150 tokens
    // give "4.5ms/token". A tokenCount of 0 divides by 1 instead.
    return "Synthesized " + fixedDecimal(static_cast<double>(sampleCount) / ChatterboxConstants::sampleRate, 2) + "s (" +
           std::to_string(speechTokenCount) + " tokens): prefill " + chatterboxManagerMilliseconds(prefillSeconds) + "ms, decode " +
           fixedDecimal(decodeSeconds * 1000.0 / std::max(tokenCount, 1), 1) + "ms/token, flow " +
           chatterboxManagerMilliseconds(flowSeconds) + "ms, vocoder " + chatterboxManagerMilliseconds(vocoderSeconds) + "ms";
}

}  // namespace murmel
