/*
 * Owns the model set for one output capacity. A loader, either built from directory, capacity and
 * dimensions or supplied by the caller, fills models_ once through the shared load loading_. Each
 * synthesis copies the shared_ptr to that set under mutex_ and runs a synthesizer over it, loading
 * on demand first. cleanup() cancels the load, forgets fetch records and drops the set, while
 * syntheses holding the old pointer finish on it.
 */
#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoManager.hpp"

#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/TTS/Chatterbox/ChatterboxError.hpp"
#include "Murmel/TTS/Chatterbox/ChatterboxManager.hpp"
#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoSynthesizer.hpp"
#include "Murmel/TTS/Shared/TtsCacheDirectory.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"

namespace murmel {

namespace {

// Function-local static, so one logger is created on first use and shared by every manager.
const AppLogger& chatterboxNanoManagerLogger() {
    static const AppLogger logger("ChatterboxNanoManager");
    return logger;
}

}  // namespace

ChatterboxNanoManager::ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity, std::optional<std::filesystem::path> directory,
                                             ChatterboxNanoModelDimensions dimensions)
    : outputCapacity_(outputCapacity),
      directory_(directory),
      loader_([outputCapacity, directory = std::move(directory), dimensions](ProgressHandler progress,
                                                                             const platform::CancellationToken& cancellation) {
          return ChatterboxNanoModels::load(directory, outputCapacity, std::move(progress), dimensions, cancellation);
      }) {}

ChatterboxNanoManager::ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity, Loader loader)
    : outputCapacity_(outputCapacity), loader_(std::move(loader)) {}

bool ChatterboxNanoManager::isLoaded() const { return loadedModels() != nullptr; }

// The copy is taken under the lock, so the caller holds its own reference that outlives a later
// reset in cleanup().
std::shared_ptr<const ChatterboxNanoModels> ChatterboxNanoManager::loadedModels() const {
    std::lock_guard lock(mutex_);
    return models_;
}

void ChatterboxNanoManager::initialize(ProgressHandler progressHandler, const platform::CancellationToken& cancellation) {
    if (isLoaded()) return;
    loading_.run(
        [this, progressHandler](const platform::CancellationToken& token) {
            // Checked again, because another call may have finished a load between the check above
            // and this run.
            if (isLoaded()) return;
            auto set = loader_(progressHandler, token);
            // A set without its models or tokenizer would fail later on a null model: it counts as none.
            if (!set.prefill || !set.decode || !set.flow || !set.vocoder || !set.tokenizer) return;
            {
                std::lock_guard lock(mutex_);
                // Checked under the lock cleanup() takes: a load it cancelled never lands after it.
                token.throwIfCancelled();
                models_ = std::make_shared<const ChatterboxNanoModels>(std::move(set));
            }
            chatterboxNanoManagerLogger().info("Chatterbox Nano models ready (" + std::string(rawValue(outputCapacity_)) + " capacity)");
        },
        cancellation);
}

ChatterboxNanoManager::Audio ChatterboxNanoManager::synthesize(const std::string& text, float temperature, std::int64_t topK, float topP,
                                                              float repetitionPenalty, std::uint64_t seed,
                                                              const platform::CancellationToken& cancellation) {
    // Before a load spends its time on a request that cannot succeed.
    ChatterboxNanoSynthesizer::validateSettings(temperature, topP, repetitionPenalty);
    // The set is taken once, so this whole request uses that pointer even if cleanup() runs
    // meanwhile.
    auto models = loadedModels();
    if (!models) {
        initialize({}, cancellation);
        models = loadedModels();
    }
    // Reached when the loader returned a set missing a model or the tokenizer, which initialize()
    // drops without throwing.
    if (!models) throw ChatterboxError::processingFailed("models unavailable");
    const ChatterboxNanoSynthesizer synthesizer(*models);
    auto result = synthesizer.synthesize(text, temperature, topK, topP, repetitionPenalty, seed, cancellation);
    chatterboxNanoManagerLogger().info(ChatterboxManager::timingLine(result.samples.size(), result.speechTokenCount, result.prefillSeconds,
                                                                     result.decodeSeconds, result.decodeSteps, result.flowSeconds,
                                                                     result.vocoderSeconds));
    return Audio{std::move(result.samples), static_cast<int>(ChatterboxNanoConstants::sampleRate)};
}

void ChatterboxNanoManager::cleanup() {
    // Cancels before taking the lock, so a load already past its lock stores its set and is then
    // reset below, while a later one throws inside the lock instead.
    loading_.cancel();
    // directory_ stays empty for a manager built with a custom loader, so none is passed in that
    // case.
    TtsCachedModelLoader::forgetFetches(TtsCacheDirectory::modelsLocation(directory_));
    std::lock_guard lock(mutex_);
    models_.reset();
}

}  // namespace murmel
