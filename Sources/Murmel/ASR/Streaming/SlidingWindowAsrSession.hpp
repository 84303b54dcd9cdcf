#pragma once
// Several live audio sources over one loaded batch model set: one sliding-window recogniser per source,
// all sharing the set, and optionally one catalogue recogniser per source (which loads its own models).
// One mutex guards the registries; it is released while models load or a recogniser is driven.
#include "Murmel/ASR/AsrModels.hpp"
#include "Murmel/ASR/Streaming/SlidingWindowAsrConfig.hpp"
#include "Murmel/ASR/Streaming/SlidingWindowAsrManager.hpp"
#include "Murmel/ASR/Streaming/StreamingAsrManager.hpp"
#include "Murmel/ASR/Streaming/StreamingModelVariant.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/AudioSource.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace murmel {

class SlidingWindowAsrSession {
public:
    // Loads the batch set: v3, int8, the default folder. Replaceable so a session can load from elsewhere.
    using ModelLoader = std::function<AsrModels()>;

    explicit SlidingWindowAsrSession(ModelLoader loader = {});

    // Loads the shared set unless it is loaded. Throws the loader's error.
    void loadModels();
    // The source's recogniser, or a new one given the shared set and started for the source. Throws the
    // loader's error, SlidingWindowAsrError modelsNotLoaded, or the recogniser's start error.
    std::shared_ptr<SlidingWindowAsrManager> createStream(AudioSource source, const SlidingWindowAsrConfig& config);
    // The source's catalogue recogniser, or a new one that has loaded its models.
    std::shared_ptr<StreamingAsrManager> createEngine(StreamingModelVariant variant, AudioSource source);
    // Cancels every stream, resets every engine (ignoring failures) and drops the model set.
    void cleanup();

    std::shared_ptr<SlidingWindowAsrManager> getStream(AudioSource source) const;
    void removeStream(AudioSource source);
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> activeStreams() const;
    std::shared_ptr<StreamingAsrManager> getEngine(AudioSource source) const;
    void removeEngine(AudioSource source);
    bool hasLoadedModels() const;

private:
    AppLogger logger_{"SlidingWindowSession"};
    ModelLoader loader_;
    mutable std::mutex mutex_;
    std::optional<AsrModels> loadedModels_;
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> streams_;
    std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines_;
};

}  // namespace murmel
