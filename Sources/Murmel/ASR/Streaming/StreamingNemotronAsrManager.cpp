/*
 * Runs streaming recognition with a Nemotron model set: it loads the encoder, decoder, joint, an
 * optional fused decoder-joint and the tokenizer from a folder, with ModelHub fetching the
 * required files. It then probes the encoder once and cuts resampled audio into fixed-size chunks
 * for `processChunk`. `finish` drains the buffer, padding the last chunk with zeros, and decodes
 * the accumulated token ids. `operationMutex_` serialises loading, chunk processing, reset and
 * release. `stateMutex_` guards the config, tokenizer, audio buffer, accumulated tokens and
 * callback. Where both are held, operation is taken before state. Nothing can be processed or
 * finished until a load succeeds; before that, calls throw notInitialized.
 */
#include "Murmel/ASR/Streaming/StreamingNemotronAsrManager.hpp"

#include "Murmel/ASR/Streaming/EncoderCacheManager.hpp"
#include "Murmel/ModelNames.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/Shared/Download/DownloadConfig.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLFeatureValue.hpp"

#include <algorithm>
#include <set>

namespace murmel {
namespace {

namespace fs = std::filesystem;

}  // namespace

// With no configuration given, CPU plus Neural Engine is the default.
StreamingNemotronAsrManager::StreamingNemotronAsrManager(std::optional<platform::MLModelConfiguration> configuration,
                                                         std::optional<NemotronChunkSize> requestedChunkSize)
    : requestedChunkSize_(requestedChunkSize),
      mlConfiguration_(
          configuration.value_or(MLModelConfigurationUtils::defaultConfiguration(platform::MLComputeUnits::cpuAndNeuralEngine))) {
    // A load replaces this with the config's blank index through `resetStatesLocked`.
    stream_.lastToken = 1024;
}

std::string StreamingNemotronAsrManager::displayName() const {
    // Before a load this reports the default config's chunk length.
    return "Nemotron 0.6B (" + std::to_string(config().chunkMs) + "ms)";
}

NemotronStreamingConfig StreamingNemotronAsrManager::config() const {
    Lock state(stateMutex_);
    return config_;
}

platform::MLModelConfiguration StreamingNemotronAsrManager::mlConfiguration() const {
    Lock state(stateMutex_);
    return mlConfiguration_;
}

void StreamingNemotronAsrManager::loadModels() { loadModels(std::optional<fs::path>{}); }

void StreamingNemotronAsrManager::loadModels(const std::optional<fs::path>& to,
                                             const std::optional<platform::MLModelConfiguration>& configuration,
                                             ProgressHandler progressHandler) {
    // The new configuration is stored before loading and stays even when the load then fails.
    if (configuration) {
        Lock state(stateMutex_);
        mlConfiguration_ = *configuration;
    }
    const fs::path base = to.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    // Without a requested size, the 2240 ms repository is used.
    const Repo repo = NemotronChunkSizes::repo(requestedChunkSize_.value_or(NemotronChunkSize::ms2240));
    const fs::path folder = base / repo.folderName();
    // Only these files are required; metadata and the fused decoder-joint are optional and are
    // checked for in the folder load.
    const std::set<std::string> required{ModelNames::NemotronStreaming::encoderInt8File,
                                         ModelNames::NemotronStreaming::decoderFile,
                                         ModelNames::NemotronStreaming::jointFile,
                                         ModelNames::NemotronStreaming::tokenizer};
    ModelHub::loadWithRecovery(repo, base, required, std::nullopt, DownloadConfig::defaultConfig(),
                               std::move(progressHandler), [&] { loadModels(folder); });
}

void StreamingNemotronAsrManager::loadModels(const fs::path& from) {
    // Held for the whole load, so no chunk loop, reset or release runs against half-replaced
    // models.
    Lock operation(operationMutex_);
    logger_.info("Loading Nemotron CoreML models from " + from.string() + "...");
    // Everything is loaded before anything is replaced: a folder that lacks one file (or holds a bad
    // geometry) fails the load and leaves the earlier configuration and models whole, never a mixture of
    // the two folders'.
    NemotronStreamingConfig loadedConfig = config();
    // Without metadata the current config is kept, so the geometry stays whatever the last load
    // (or the default) gave.
    if (fs::exists(from / ModelNames::NemotronStreaming::metadata)) {
        loadedConfig = NemotronStreamingConfig::fromFile(from / ModelNames::NemotronStreaming::metadata);
        // A non-empty problem text marks an invalid geometry; it is reported before any model is
        // touched.
        if (const auto problem = loadedConfig.geometryProblem(); !problem.empty()) {
            throw ASRError::processingFailed("Invalid metadata.json geometry: " + problem);
        }
        logger_.info("Loaded config: " + std::to_string(loadedConfig.chunkMs) + "ms chunks, " +
                     std::to_string(loadedConfig.chunkMelFrames) + " mel frames");
    }
    const auto configuration = mlConfiguration();
    auto melExtractor = NemotronMelExtractor::make(loadedConfig.melFeatures);
    auto encoder = platform::MLModel::load(from / ModelNames::NemotronStreaming::encoderInt8File, configuration);
    auto decoder = platform::MLModel::load(from / ModelNames::NemotronStreaming::decoderFile, configuration);
    auto joint = platform::MLModel::load(from / ModelNames::NemotronStreaming::jointFile, configuration);
    // A folder without the fused model must not keep one loaded from another folder.
    std::shared_ptr<platform::MLModel> decoderJoint;
    if (fs::exists(from / ModelNames::NemotronStreaming::decoderJointFile)) {
        decoderJoint = platform::MLModel::load(from / ModelNames::NemotronStreaming::decoderJointFile, configuration);
        logger_.info("Loaded fused decoder_joint (B1) — merged inner-loop path enabled");
    }
    auto tokenizer = std::make_shared<const Tokenizer>(from / ModelNames::NemotronStreaming::tokenizer);
    // All loads above have succeeded by now, so the members are replaced together.
    melExtractor_ = std::move(melExtractor);
    encoder_ = std::move(encoder);
    decoder_ = std::move(decoder);
    joint_ = std::move(joint);
    decoderJoint_ = std::move(decoderJoint);
    {
        Lock state(stateMutex_);
        config_ = std::move(loadedConfig);
        tokenizer_ = std::move(tokenizer);
    }
    // The probe needs `stream_`'s caches, so fresh state for the new config must exist first.
    resetStatesLocked();
    bool usable = false;
    try {
        usable = encoderProducesNonZeroOutput();
    } catch (...) {
        // A probe that throws leaves the manager unloaded rather than half usable.
        releaseModelsLocked();
        throw;
    }
    if (!usable) {
        // An encoder that answers only zeros cannot decode: the manager must not look loaded.
        releaseModelsLocked();
        throw ASRError::encoderInstantiationFailed(
            "Nemotron int8 encoder returned all-zero output on a load-time probe — the ANE program did not "
            "instantiate (see CoreML ANEProgramProcessRequestDirect status=0x12). This is the iPadOS cold-start "
            "failure; re-download or update the encoder model.");
    }
    // Fresh state again after the probe call, so streaming does not start from whatever state the
    // probe left.
    resetStatesLocked();
    logger_.info("Nemotron models loaded successfully (" + std::to_string(config().chunkMs) + "ms chunks).");
}

// The caller holds `operationMutex_`. The config is kept, so the last token resets to its blank
// index, and only the tokenizer needs the state lock.
void StreamingNemotronAsrManager::releaseModelsLocked() {
    melExtractor_.reset();
    encoder_.reset();
    decoder_.reset();
    joint_.reset();
    decoderJoint_.reset();
    stream_ = {};
    stream_.lastToken = static_cast<std::int32_t>(config().blankIdx);
    Lock state(stateMutex_);
    tokenizer_.reset();
}

StreamingNemotronAsrManager::StreamState StreamingNemotronAsrManager::freshState(const NemotronStreamingConfig& config) const {
    StreamState state;
    // Encoder caches are shaped by the config; the decoder LSTM-style states are zero float32
    // arrays of {decoderLayers, 1, decoderHidden}.
    const auto caches = EncoderCacheManager::createInitialCaches({config.cacheChannelShape, config.cacheTimeShape, {1}});
    state.cacheChannel = caches.channel;
    state.cacheTime = caches.time;
    state.cacheLen = caches.len;
    state.cacheLen->setValue(0, 1);
    const std::vector<std::int64_t> decoderShape{config.decoderLayers, 1, config.decoderHidden};
    state.hState = EncoderCacheManager::createZeroArray(decoderShape, platform::MLMultiArrayDataType::float32);
    state.cState = EncoderCacheManager::createZeroArray(decoderShape, platform::MLMultiArrayDataType::float32);
    state.lastToken = static_cast<std::int32_t>(config.blankIdx);
    return state;
}

void StreamingNemotronAsrManager::resetStatesLocked() { stream_ = freshState(config()); }

// Throws notInitialized when the encoder or any cache is missing; otherwise it runs one encoder
// call on synthetic input.
bool StreamingNemotronAsrManager::encoderProducesNonZeroOutput() {
    if (!encoder_ || !stream_.cacheChannel || !stream_.cacheTime || !stream_.cacheLen) throw ASRError::notInitialized();
    const auto config = this->config();
    auto mel = platform::MLMultiArray::make({1, config.melFeatures, config.totalMelFrames},
                                            platform::MLMultiArrayDataType::float32);
    float* values = mel->data<float>();
    // The pattern cycles through 0.1 to 0.26 in steps of 0.01 and is never zero, so a working
    // encoder should not answer only zeros; its length is melFeatures × totalMelFrames.
    for (std::int64_t i = 0; i < mel->count(); ++i) values[i] = static_cast<float>(i % 17) * 0.01f + 0.1f;
    const platform::MLDictionaryFeatureProvider input({
        {"mel", platform::MLFeatureValue::withMultiArray(mel)},
        {"mel_length", platform::MLFeatureValue::withMultiArray(int32Array({1}, config.totalMelFrames))},
        {"cache_channel", platform::MLFeatureValue::withMultiArray(stream_.cacheChannel)},
        {"cache_time", platform::MLFeatureValue::withMultiArray(stream_.cacheTime)},
        {"cache_len", platform::MLFeatureValue::withMultiArray(stream_.cacheLen)},
    });
    const auto output = predict(*encoder_, input);
    const auto encoded = outputArray(*output, "encoded");
    if (!encoded) throw ASRError::processingFailed("Encoder probe produced no `encoded` output");
    const auto floats = encoded->floatValues();
    // True as soon as one element of `encoded` is non-zero.
    return std::any_of(floats.begin(), floats.end(), [](float v) { return v != 0.0f; });
}

// The fused decoder-joint and the tokenizer are not required for this test.
bool StreamingNemotronAsrManager::modelsLoaded() const { return melExtractor_ && encoder_ && decoder_ && joint_; }

void StreamingNemotronAsrManager::appendAudio(const platform::AVAudioPCMBuffer& buffer) {
    // Resampling runs outside the lock; only the append is guarded, so audio can be appended while
    // a chunk loop runs.
    auto samples = audioConverter_.resampleBuffer(buffer);
    Lock state(stateMutex_);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

// The load check releases the operation lock before appending, since `runChunkLoop` takes it
// again. The text is always empty; transcripts come from the partial getters and `finish`.
std::string StreamingNemotronAsrManager::process(const platform::AVAudioPCMBuffer& buffer) {
    {
        Lock operation(operationMutex_);
        if (!modelsLoaded()) throw ASRError::notInitialized();
    }
    appendAudio(buffer);
    runChunkLoop(false);
    return "";
}

void StreamingNemotronAsrManager::processBufferedAudio() { runChunkLoop(false); }

// With 1000-sample chunks and 2500 pending samples, a normal pass processes two chunks and leaves
// 500. A flush then processes the 500 padded with 500 zeros, and the loop stops at an empty
// buffer.
void StreamingNemotronAsrManager::runChunkLoop(bool flushTail) {
    Lock operation(operationMutex_);
    if (!modelsLoaded()) throw ASRError::notInitialized();
    const std::int64_t chunkSamples = config().chunkSamples();
    std::vector<float>& chunk = chunk_;
    for (;;) {
        {
            Lock state(stateMutex_);
            const auto pending = static_cast<std::int64_t>(audioBuffer_.size());
            if (pending == 0 || (pending < chunkSamples && !flushTail)) return;
            // The samples are copied out under the state lock and processed without it, so
            // `appendAudio` is not blocked during model calls; `chunk_` is reused across chunks.
            chunk.assign(audioBuffer_.begin(), audioBuffer_.begin() + std::min(pending, chunkSamples));
        }
        chunk.resize(static_cast<std::size_t>(chunkSamples), 0.0f);
        processChunk(chunk);
        Lock state(stateMutex_);
        // The buffer can only have grown meanwhile, because reset needs `operationMutex_`, which
        // this loop holds; the min caps the drop at what is buffered.
        const auto drop = std::min(audioBuffer_.size(), static_cast<std::size_t>(chunkSamples));
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(drop));
    }
}

std::string StreamingNemotronAsrManager::finish() { return finishWithTokenTimings().text; }

// Both locks are released after the check because `runChunkLoop` takes the operation lock itself.
StreamingNemotronAsrManager::TextWithTimings StreamingNemotronAsrManager::finishWithTokenTimings() {
    {
        Lock operation(operationMutex_);
        Lock state(stateMutex_);
        if (!tokenizer_ || !modelsLoaded()) throw ASRError::notInitialized();
    }
    runChunkLoop(true);
    Lock state(stateMutex_);
    // The tokenizer is checked again because the locks were dropped during the flush. The stream
    // caches and `processedChunks_` are not reset here; `reset()` does that.
    TextWithTimings result{tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : "", accumulatedTokenTimings_};
    lastFinishTokenTimings_ = accumulatedTokenTimings_;
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    return result;
}

// Buffers and counters are cleared under the state lock, then the model state is rebuilt; a
// failure there is logged, not thrown.
void StreamingNemotronAsrManager::reset() {
    Lock operation(operationMutex_);
    {
        Lock state(stateMutex_);
        audioBuffer_.clear();
        accumulatedTokenIds_.clear();
        accumulatedTokenTimings_.clear();
        lastFinishTokenTimings_.clear();
        processedChunks_ = 0;
        absoluteFrameBase_ = 0;
    }
    try {
        resetStatesLocked();
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to reset states: ") + error.what());
    }
}

// After this `modelsLoaded()` is false, and a new load is needed before processing.
void StreamingNemotronAsrManager::cleanup() {
    reset();
    Lock operation(operationMutex_);
    releaseModelsLocked();
    logger_.info("StreamingNemotronAsrManager resources cleaned up");
}

void StreamingNemotronAsrManager::setPartialCallback(PartialTranscriptCallback callback) {
    Lock state(stateMutex_);
    partialCallback_ = std::move(callback);
}

std::string StreamingNemotronAsrManager::getPartialTranscript() const {
    Lock state(stateMutex_);
    // Empty until a tokenizer is loaded.
    return tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : "";
}

std::vector<TokenTiming> StreamingNemotronAsrManager::getTokenTimings() const {
    Lock state(stateMutex_);
    return accumulatedTokenTimings_;
}

std::int64_t StreamingNemotronAsrManager::processedChunks() const {
    Lock state(stateMutex_);
    return processedChunks_;
}

// `melExtractor_` is dereferenced unchecked, so this must only run after a successful load.
std::shared_ptr<platform::MLMultiArray> StreamingNemotronAsrManager::melSpectrogram(std::span<const float> chunk) {
    return melExtractor_->melSpectrogram(chunk);
}

// A plain prediction with default options.
std::shared_ptr<platform::MLFeatureProvider> StreamingNemotronAsrManager::predict(const platform::MLModel& model,
                                                                                  const platform::MLFeatureProvider& input) {
    return model.prediction(input);
}

}  // namespace murmel
