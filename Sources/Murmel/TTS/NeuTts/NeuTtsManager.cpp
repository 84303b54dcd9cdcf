/*
 * Owns the NeuTTS model set for the process: loads it once on demand through the loader, hands a
 * copy to a fresh NeuTtsSynthesizer for each request, and drops it on cleanup. models_ is read and
 * written only under modelsMutex_. loading_ shares one load among concurrent callers, and cleanup
 * cancels that load before clearing, so a cancelled load cannot land afterwards.
 */
#include "Murmel/TTS/NeuTts/NeuTtsManager.hpp"

#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsModelSet.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "Murmel/TTS/Shared/TtsCacheDirectory.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"

namespace murmel {

NeuTtsManager::NeuTtsManager(std::optional<std::filesystem::path> directory)
    : loader_([directory](ProgressHandler progress, const platform::CancellationToken& cancellation) {
          return NeuTtsModelSet::load(directory, std::move(progress), cancellation);
      }),
      modelsRoot_(TtsCacheDirectory::modelsLocation(directory)) {}

NeuTtsManager::NeuTtsManager(Loader loader, NeuTtsModelShape shape, NeuTtsSynthesizer::Clock clock,
                             std::optional<std::filesystem::path> directory)
    : loader_(std::move(loader)), shape_(shape), clock_(std::move(clock)) {
    // Without a directory modelsRoot_ stays empty and cleanup forgets only the fetches of a loaded
    // set's repository.
    if (directory) modelsRoot_ = TtsCacheDirectory::modelsLocation(directory);
}

bool NeuTtsManager::isLoaded() const { return currentModels().has_value(); }

std::optional<NeuTtsModels> NeuTtsManager::currentModels() const {
    std::lock_guard guard(modelsMutex_);
    return models_;
}

void NeuTtsManager::initialize(ProgressHandler progressHandler, const platform::CancellationToken& cancellation) {
    // Fast path that skips joining or starting a load when models are already there.
    if (isLoaded()) return;
    // Concurrent first calls share the one load in flight; each may give up its wait.
    loading_.run(
        [this, progressHandler](const platform::CancellationToken& token) {
            // Rechecked inside the shared run, since a load that finished between the outer check
            // and this run would otherwise run again.
            if (isLoaded()) return;
            NeuTtsModels loaded = loader_(progressHandler, token);
            // An incomplete set is dropped without an error; synthesize then fails at its models
            // check.
            if (!loaded.prefill || !loaded.decode || !loaded.codec || !loaded.tokenizer) return;
            {
                std::lock_guard guard(modelsMutex_);
                // Checked under the lock cleanup() takes: a load it cancelled never lands after it.
                token.throwIfCancelled();
                models_ = std::move(loaded);
            }
            logger_.info("NeuTTS-2E models ready");
        },
        cancellation);
}

void NeuTtsManager::cleanup() {
    // Cancelled before taking the lock, so a load waiting for the lock to store its models sees
    // the cancellation there and throws.
    loading_.cancel();
    std::lock_guard guard(modelsMutex_);
    // What the hub served in this process that did not read, or was refused, is fetched again after this,
    // whether or not a load ever succeeded.
    if (modelsRoot_) TtsCachedModelLoader::forgetFetches(*modelsRoot_);
    if (models_) TtsCachedModelLoader::forgetFetches(models_->repoDir);
    models_.reset();
}

NeuTtsManager::Audio NeuTtsManager::synthesize(const std::string& text, const std::string& speaker, const std::string& emotion,
                                               float temperature, std::int64_t topK, std::uint64_t seed,
                                               const platform::CancellationToken& cancellation) {
    // Before a load or any model call spends time on a request that cannot succeed.
    NeuTtsSynthesizer::validateSettings(temperature, topK);
    if (!isLoaded()) initialize({}, cancellation);
    auto models = currentModels();
    // Reached when initialize returned without storing a complete set, or a cleanup ran in
    // between.
    if (!models) throw NeuTtsPrompt::PromptError::missingSpecialToken("models unavailable");
    // The synthesizer works on the copied set outside the lock, so cleanup never waits for a
    // synthesis to finish.
    const auto result = NeuTtsSynthesizer(std::move(*models), shape_, clock_).synthesize(text, speaker, emotion, temperature, topK, seed, cancellation);
    logger_.info(summaryLine(result));
    return Audio{result.samples, NeuTtsConstants::sampleRate};
}

std::string NeuTtsManager::summaryLine(const NeuTtsSynthesizer::Result& result) {
    // Truncates toward zero: 0.1239 s gives "123".
    const auto wholeMs = [](double seconds) { return std::to_string(static_cast<long long>(seconds * 1000.0)); };
    // Seconds of audio to two decimals, e.g. 48000 samples at 24000 Hz gives "2.00".
    const std::string duration = fixedDecimal(static_cast<double>(result.samples.size()) / NeuTtsConstants::sampleRate, 2);
    const std::string perToken =
        fixedDecimal(result.decodeSeconds * 1000.0 / static_cast<double>(std::max<std::int64_t>(result.tokenCount, 1)), 1);
    return "Synthesized " + duration + "s (" + std::to_string(result.codeCount) + " codes): prefill " +
           wholeMs(result.prefillSeconds) + "ms, decode " + perToken + "ms/token, codec " + wholeMs(result.codecSeconds) + "ms";
}

}  // namespace murmel
