/*
 * Keeps one lazily loaded batch model set and two registries keyed by audio source, one of
 * sliding-window recognisers and one of catalogue engines, all behind one mutex. createStream
 * fetches the set through loadModels on first need, then builds, loads and starts a recogniser
 * before registering it; createEngine builds an engine that loads its own models. The mutex is
 * held only for registry and set access, never while the loader runs or a recogniser is loaded,
 * started, cancelled or reset. cleanup tears everything down so the next createStream loads the
 * set again.
 */
#include "Murmel/ASR/Streaming/SlidingWindowAsrSession.hpp"

#include "Murmel/ASR/Streaming/SlidingWindowAsrError.hpp"

namespace murmel {

// An empty loader is replaced by the default, so loader_ is always callable from here on.
SlidingWindowAsrSession::SlidingWindowAsrSession(ModelLoader loader) : loader_(std::move(loader)) {
    if (!loader_) {
        loader_ = [] {
            return AsrModels::downloadAndLoad(std::nullopt, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
        };
    }
    logger_.info("Created new SlidingWindowAsrSession");
}

// The set is checked and stored under the lock, but the loader runs unlocked; two callers that
// both find no set each run the loader, and the later store is the one kept.
void SlidingWindowAsrSession::loadModels() {
    {
        std::lock_guard lock(mutex_);
        if (loadedModels_) {
            logger_.info("Models already loaded, skipping initialization");
            return;
        }
    }
    logger_.info("Loading ASR models for session...");
    // If the loader throws, loadedModels_ stays as it was and the error propagates to the caller.
    auto models = loader_();
    std::lock_guard lock(mutex_);
    loadedModels_ = std::move(models);
    logger_.info("ASR models loaded successfully");
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::createStream(AudioSource source,
                                                                               const SlidingWindowAsrConfig& config) {
    const std::string name(toString(source));
    std::optional<AsrModels> models;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = streams_.find(source); found != streams_.end()) {
            logger_.warning("Stream already exists for source: " + name + ". Returning existing stream.");
            return found->second;
        }
        models = loadedModels_;
    }
    // A second read after loading is needed because cleanup may reset the set between loadModels
    // and here; in that case modelsNotLoaded is thrown.
    if (!models) {
        loadModels();
        std::lock_guard lock(mutex_);
        models = loadedModels_;
    }
    if (!models) throw SlidingWindowAsrError::modelsNotLoaded();
    logger_.info("Creating new stream for source: " + name);
    auto manager = std::make_shared<SlidingWindowAsrManager>(config);
    // The models are given before startStreaming; if either call throws, the manager is never
    // registered and is released on unwinding.
    manager->loadModels(*models);
    manager->startStreaming(source);
    std::lock_guard lock(mutex_);
    // operator[] overwrites any entry another caller stored for the source while this one was
    // unlocked.
    streams_[source] = manager;
    return manager;
}

// An existing engine is returned for the source whatever variant is asked for; the variant only
// matters when a new engine is built.
std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::createEngine(StreamingModelVariant variant, AudioSource source) {
    const std::string name(toString(source));
    {
        std::lock_guard lock(mutex_);
        if (const auto found = engines_.find(source); found != engines_.end()) {
            logger_.warning("Engine already exists for source: " + name + ". Returning existing engine.");
            return found->second;
        }
    }
    logger_.info("Creating " + std::string(variant.displayName()) + " engine for source: " + name);
    auto engine = variant.createManager();
    engine->loadModels();
    std::lock_guard lock(mutex_);
    engines_[source] = engine;
    return engine;
}

void SlidingWindowAsrSession::cleanup() {
    logger_.info("Cleaning up SlidingWindowAsrSession...");
    // The registries are copied under the lock and driven from the copies, so cancel and reset run
    // without the mutex held.
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> streams;
    {
        std::lock_guard lock(mutex_);
        streams = streams_;
    }
    for (const auto& [source, stream] : streams) {
        stream->cancel();
        logger_.info("Cancelled stream for source: " + std::string(toString(source)));
    }
    std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines;
    {
        std::lock_guard lock(mutex_);
        engines = engines_;
    }
    for (const auto& [source, engine] : engines) {
        try {
            engine->reset();
        } catch (...) {
            // A failed reset must not keep the session from cleaning up.
        }
        logger_.info("Reset engine for source: " + std::string(toString(source)));
    }
    {
        // Entries registered while the copies were being driven are dropped here too, without
        // being cancelled or reset.
        std::lock_guard lock(mutex_);
        streams_.clear();
        engines_.clear();
        loadedModels_.reset();
    }
    logger_.info("SlidingWindowAsrSession cleanup complete");
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::getStream(AudioSource source) const {
    std::lock_guard lock(mutex_);
    const auto found = streams_.find(source);
    return found == streams_.end() ? nullptr : found->second;
}

// Only the registry's reference is dropped; the stream is not cancelled, and holders of the
// pointer keep it alive.
void SlidingWindowAsrSession::removeStream(AudioSource source) {
    std::lock_guard lock(mutex_);
    if (streams_.erase(source) > 0) logger_.info("Removed stream for source: " + std::string(toString(source)));
}

// Returns the map by value: later registry changes do not show in it, but its pointers are the
// registry's own managers.
std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> SlidingWindowAsrSession::activeStreams() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::getEngine(AudioSource source) const {
    std::lock_guard lock(mutex_);
    const auto found = engines_.find(source);
    return found == engines_.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeEngine(AudioSource source) {
    std::lock_guard lock(mutex_);
    if (engines_.erase(source) > 0) logger_.info("Removed engine for source: " + std::string(toString(source)));
}

bool SlidingWindowAsrSession::hasLoadedModels() const {
    std::lock_guard lock(mutex_);
    return loadedModels_.has_value();
}

}  // namespace murmel
