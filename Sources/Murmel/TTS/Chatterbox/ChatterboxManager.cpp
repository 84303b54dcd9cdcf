#include "Murmel/TTS/Chatterbox/ChatterboxManager.hpp"

#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/TTS/Chatterbox/ChatterboxError.hpp"
#include "Murmel/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"

namespace murmel {

namespace {

const AppLogger& chatterboxManagerLogger() {
    static const AppLogger logger("ChatterboxManager");
    return logger;
}

std::string chatterboxManagerMilliseconds(double seconds) { return std::to_string(static_cast<long long>(seconds * 1000.0)); }

}  // namespace

ChatterboxManager::ChatterboxManager(std::optional<std::filesystem::path> directory, ChatterboxModelDimensions dimensions)
    : directory_(std::move(directory)), dimensions_(dimensions) {}

void ChatterboxManager::initialize(ProgressHandler progressHandler, const platform::CancellationToken& cancellation) {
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
    std::shared_ptr<const ChatterboxModels> loaded;
    try {
        loaded = std::make_shared<const ChatterboxModels>(ChatterboxModels::load(directory_, std::move(progressHandler), dimensions_, cancellation));
    } catch (...) {
        std::lock_guard lock(mutex_);
        loading_ = false;
        loadEnded_.notify_all();
        throw;
    }
    {
        std::lock_guard lock(mutex_);
        models_ = std::move(loaded);
        loading_ = false;
        loadEnded_.notify_all();
    }
    chatterboxManagerLogger().info("Chatterbox Multilingual models ready");
}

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
    if (!models) {
        initialize({}, cancellation);
        models = loadedModels();
    }
    if (!models) throw ChatterboxError::processingFailed("models unavailable");
    const ChatterboxSynthesizer synthesizer(*models);
    auto result = synthesizer.synthesize(text, language, cfgWeight, temperature, repetitionPenalty, minP, topP, seed, cancellation);
    chatterboxManagerLogger().info(timingLine(result.samples.size(), result.speechTokenCount, result.prefillSeconds, result.decodeSeconds,
                                              result.tokenCount, result.flowSeconds, result.vocoderSeconds));
    return Audio{std::move(result.samples), ChatterboxConstants::sampleRate};
}

void ChatterboxManager::cleanup() {
    std::lock_guard lock(mutex_);
    models_.reset();
}

bool ChatterboxManager::isLoaded() const {
    std::lock_guard lock(mutex_);
    return models_ != nullptr;
}

std::string ChatterboxManager::timingLine(std::size_t sampleCount, int speechTokenCount, double prefillSeconds, double decodeSeconds,
                                          int tokenCount, double flowSeconds, double vocoderSeconds) {
    return "Synthesized " + fixedDecimal(static_cast<double>(sampleCount) / ChatterboxConstants::sampleRate, 2) + "s (" +
           std::to_string(speechTokenCount) + " tokens): prefill " + chatterboxManagerMilliseconds(prefillSeconds) + "ms, decode " +
           fixedDecimal(decodeSeconds * 1000.0 / std::max(tokenCount, 1), 1) + "ms/token, flow " +
           chatterboxManagerMilliseconds(flowSeconds) + "ms, vocoder " + chatterboxManagerMilliseconds(vocoderSeconds) + "ms";
}

}  // namespace murmel
