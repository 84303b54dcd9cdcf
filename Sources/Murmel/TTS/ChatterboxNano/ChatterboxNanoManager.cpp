#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoManager.hpp"

#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/TTS/Chatterbox/ChatterboxError.hpp"
#include "Murmel/TTS/Chatterbox/ChatterboxManager.hpp"
#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoSynthesizer.hpp"

namespace murmel {

namespace {

const AppLogger& chatterboxNanoManagerLogger() {
    static const AppLogger logger("ChatterboxNanoManager");
    return logger;
}

}  // namespace

ChatterboxNanoManager::ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity, std::optional<std::filesystem::path> directory,
                                             ChatterboxNanoModelDimensions dimensions)
    : outputCapacity_(outputCapacity),
      loader_([outputCapacity, directory = std::move(directory), dimensions](ProgressHandler progress,
                                                                             const platform::CancellationToken& cancellation) {
          return ChatterboxNanoModels::load(directory, outputCapacity, std::move(progress), dimensions, cancellation);
      }) {}

ChatterboxNanoManager::ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity, Loader loader)
    : outputCapacity_(outputCapacity), loader_(std::move(loader)) {}

bool ChatterboxNanoManager::isLoaded() const { return loadedModels() != nullptr; }

std::shared_ptr<const ChatterboxNanoModels> ChatterboxNanoManager::loadedModels() const {
    std::lock_guard lock(mutex_);
    return models_;
}

void ChatterboxNanoManager::initialize(ProgressHandler progressHandler, const platform::CancellationToken& cancellation) {
    {
        // A caller that finds a load in flight waits for it; a cancellation wakes it. Registered before the
        // lock is taken, and so released after it is given up: the handler takes the lock itself.
        const auto wake = cancellation.onCancel([this] {
            std::lock_guard guard(mutex_);
            loadEnded_.notify_all();
        });
        std::unique_lock lock(mutex_);
        while (true) {
            if (models_) return;
            cancellation.throwIfCancelled();
            if (!loading_) break;
            loadEnded_.wait(lock);
        }
        loading_ = true;
    }
    std::shared_ptr<const ChatterboxNanoModels> loaded;
    try {
        auto set = loader_(std::move(progressHandler), cancellation);
        // A set without its models or tokenizer would fail later on a null model: it counts as none.
        if (set.prefill && set.decode && set.flow && set.vocoder && set.tokenizer) {
            loaded = std::make_shared<const ChatterboxNanoModels>(std::move(set));
        }
    } catch (...) {
        std::lock_guard lock(mutex_);
        loading_ = false;
        loadEnded_.notify_all();
        throw;
    }
    {
        std::lock_guard lock(mutex_);
        if (loaded) models_ = loaded;
        loading_ = false;
        loadEnded_.notify_all();
    }
    if (loaded) {
        chatterboxNanoManagerLogger().info("Chatterbox Nano models ready (" + std::string(rawValue(outputCapacity_)) + " capacity)");
    }
}

ChatterboxNanoManager::Audio ChatterboxNanoManager::synthesize(const std::string& text, float temperature, std::int64_t topK, float topP,
                                                              float repetitionPenalty, std::uint64_t seed,
                                                              const platform::CancellationToken& cancellation) {
    // Before a load spends its time on a request that cannot succeed.
    ChatterboxNanoSynthesizer::validateSettings(temperature, topP, repetitionPenalty);
    auto models = loadedModels();
    if (!models) {
        initialize({}, cancellation);
        models = loadedModels();
    }
    if (!models) throw ChatterboxError::processingFailed("models unavailable");
    const ChatterboxNanoSynthesizer synthesizer(*models);
    auto result = synthesizer.synthesize(text, temperature, topK, topP, repetitionPenalty, seed, cancellation);
    chatterboxNanoManagerLogger().info(ChatterboxManager::timingLine(result.samples.size(), result.speechTokenCount, result.prefillSeconds,
                                                                     result.decodeSeconds, result.decodeSteps, result.flowSeconds,
                                                                     result.vocoderSeconds));
    return Audio{std::move(result.samples), static_cast<int>(ChatterboxNanoConstants::sampleRate)};
}

void ChatterboxNanoManager::cleanup() {
    std::lock_guard lock(mutex_);
    models_.reset();
}

}  // namespace murmel
