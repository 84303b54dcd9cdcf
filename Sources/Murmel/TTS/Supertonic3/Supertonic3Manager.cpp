/*
 * Holds at most one Supertonic-3 synthesizer behind a mutex. initialize runs through the shared
 * load (loading_): it builds a fresh model store, loads the models and the character table without
 * the lock, then publishes the store and the synthesizer together under the lock. synthesize
 * copies the synthesizer out under the lock and runs without holding it. cleanup cancels the load,
 * clears both fields under the lock and unloads the store after releasing it. The synthesizer is
 * built on the same store, so that unload also reaches syntheses already running.
 */
#include "Murmel/TTS/Supertonic3/Supertonic3Manager.hpp"

#include "Murmel/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3ResourceDownloader.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3UnicodeProcessor.hpp"
#include "Murmel/TTS/Shared/TtsCacheDirectory.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"

#include <limits>

namespace murmel {

Supertonic3Manager::Supertonic3Manager(std::optional<std::filesystem::path> directory, platform::MLComputeUnits computeUnits,
                                       Supertonic3VectorEstimator vectorEstimator,
                                       Supertonic3Synthesizer::RandomSourceFactory randomSource)
    : directory_(std::move(directory)),
      computeUnits_(computeUnits),
      vectorEstimatorOption_(vectorEstimator),
      randomSource_(std::move(randomSource)) {}

std::unique_ptr<Supertonic3Manager> Supertonic3Manager::downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory,
                                                                          platform::MLComputeUnits computeUnits,
                                                                          Supertonic3VectorEstimator vectorEstimator,
                                                                          const platform::CancellationToken& cancellation) {
    // No random source is passed, so the synthesizer uses the system generator.
    auto manager = std::make_unique<Supertonic3Manager>(std::move(cacheDirectory), computeUnits, vectorEstimator);
    manager->initialize(cancellation);
    return manager;
}

std::string Supertonic3Manager::computeUnitsName(platform::MLComputeUnits units) {
    switch (units) {
        case platform::MLComputeUnits::cpuOnly: return "cpuOnly";
        case platform::MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
        case platform::MLComputeUnits::all: return "all";
        case platform::MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    // Reached only for a value outside the four listed enumerators.
    return "unknown";
}

bool Supertonic3Manager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return synthesizer_.has_value();
}

void Supertonic3Manager::initialize(const platform::CancellationToken& cancellation) {
    // Fast path that skips the shared load. The check repeats inside because another caller may
    // finish loading while this one waits.
    if (isAvailable()) return;
    loading_.run(
        [this](const platform::CancellationToken& token) {
            if (isAvailable()) return;
            // Each attempt starts on a new store, so a failed attempt leaves store_ and
            // synthesizer_ as they were.
            auto store = std::make_shared<Supertonic3ModelStore>(directory_, computeUnits_, vectorEstimatorOption_);
            store->loadIfNeeded(token);
            // Read before the lock is taken, since it touches the file system; it throws
            // notInitialized when the store has no repository folder.
            const auto table = Supertonic3ResourceDownloader::readUnicodeIndexer(store->unicodeIndexerURL());
            {
                std::lock_guard lock(mutex_);
                // Checked under the lock cleanup() takes: a load it cancelled never lands after it.
                token.throwIfCancelled();
                store_ = store;
                synthesizer_.emplace(AppLogger("Supertonic3Synthesizer"), store, Supertonic3UnicodeProcessor(table), randomSource_);
            }
            // Logged after the lock is released.
            logger_.info("Supertonic-3 ready (compute units: " + computeUnitsName(computeUnits_) + ")");
        },
        cancellation);
}

Supertonic3Manager::Result Supertonic3Manager::synthesize(const std::string& text, const std::string& language,
                                                          const Supertonic3VoiceStyle& style, std::int64_t totalSteps,
                                                          float speed, float silenceDuration,
                                                          const platform::CancellationToken& cancellation) const {
    std::optional<Supertonic3Synthesizer> synthesizer;
    {
        std::lock_guard lock(mutex_);
        // The optional is copied so the synthesis runs unlocked. A later cleanup resets the
        // manager's copy, not this one, and this copy's model calls then fail at the unloaded
        // store.
        synthesizer = synthesizer_;
    }
    if (!synthesizer) throw Supertonic3Error::notInitialized();
    return synthesizer->synthesize(text, language, style, totalSteps, speed, silenceDuration, cancellation);
}

void Supertonic3Manager::cleanup() {
    // Cancelled before the fields are cleared; initialize's check under mutex_ relies on this
    // order.
    loading_.cancel();
    // Forgets the remembered fetches for the models folder, so a later initialize looks at the
    // files again.
    TtsCachedModelLoader::forgetFetches(TtsCacheDirectory::modelsLocation(directory_));
    std::shared_ptr<Supertonic3ModelStore> store;
    {
        std::lock_guard lock(mutex_);
        store = std::move(store_);
        store_.reset();
        synthesizer_.reset();
    }
    // Unloaded outside mutex_. Running syntheses still hold the store, but they find its models
    // gone.
    if (store) store->unload();
}

}  // namespace murmel
