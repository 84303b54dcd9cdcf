/*
 * Runs the end-of-utterance transducer chunk by chunk. appendAudio and injectSilence fill
 * audioBuffer_. runChunkLoop cuts fixed, overlapping chunks from it, and processChunkAndDecode
 * turns each chunk into mel frames, one encoder call and one greedy decode. Only after all of that
 * succeeds does it commit the new encoder caches, tokens, token times and end-of-utterance state.
 * The load path builds the models, the RnntDecoder and the tokenizer, then zeroes the encoder
 * state. Each chunk replaces that state with the encoder's returned caches. operationMutex_ is
 * always taken before stateMutex_, and callbacks run only after stateMutex_ is released.
 */
#include "Murmel/ASR/Streaming/StreamingEouAsrManager.hpp"

#include "Murmel/ASR/Streaming/StreamingModelInputs.hpp"
#include "Murmel/ModelNames.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/Shared/Download/DownloadConfig.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Platform/Environment.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/ML/MLFeatureValue.hpp"
#include "Platform/Paths.hpp"
#include "Platform/PrintableError.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <stdexcept>

namespace murmel {
namespace {

namespace fs = std::filesystem;
using platform::MLMultiArray;

// This optional model is used only when the folder contains it and MURML_EOU_FUSED is exactly "1".
constexpr const char* kFusedFile = "decoder_joint_decision_fused.mlmodelc";

// The encoder's input and output names, made once.
const std::array<std::string, 6> kEouEncoderInputs{"audio_signal", "pre_cache", "cache_last_channel", "cache_last_time",
                                                "cache_last_channel_len", "audio_length"};
// These output names are built once and reused for every chunk's encoder call.
const std::string kEouPreCacheOutput = "new_pre_cache";
const std::string kEouChannelOutput = "new_cache_last_channel";
const std::string kEouTimeOutput = "new_cache_last_time";
const std::string kEouLengthOutput = "new_cache_last_channel_len";
const std::string kEouEncodedOutput = "encoded_output";

Repo repoFor(StreamingChunkSize size) {
    switch (size) {
    case StreamingChunkSize::ms160: return Repo::parakeetEou160;
    case StreamingChunkSize::ms320: return Repo::parakeetEou320;
    case StreamingChunkSize::ms1280: return Repo::parakeetEou1280;
    }
    // Reached only for a value outside the three enumerators; it falls back to the 160 ms
    // repository.
    return Repo::parakeetEou160;
}

std::unique_ptr<AudioMelSpectrogram> defaultMelFrontEnd(int bands) {
    return std::make_unique<AudioMelSpectrogram>(16000, bands, 512, 160, 400, 0.97f, 0, std::pow(2.0f, -24.0f),
                                                 AudioMelSpectrogram::LogFloorMode::additive, false);
}

}  // namespace

// Each table is a function-local static, so the returned reference stays valid for the whole
// program.
const StreamingChunkGeometry& geometry(StreamingChunkSize size) {
    static const StreamingChunkGeometry ms160{2560, 1280, 17, 2, 16, 160, "160ms"};
    static const StreamingChunkGeometry ms320{10080, 5120, 64, 4, 9, 630, "320ms"};
    static const StreamingChunkGeometry ms1280{20480, 20480, 129, 16, 16, 1280, "1280ms"};
    switch (size) {
    case StreamingChunkSize::ms160: return ms160;
    case StreamingChunkSize::ms320: return ms320;
    case StreamingChunkSize::ms1280: return ms1280;
    }
    // As in repoFor, an out-of-range value gets the 160 ms geometry.
    return ms160;
}

// Builds the mel front end once with `melBands` bands. No model is loaded until loadModels runs.
StreamingEouAsrManager::StreamingEouAsrManager(platform::MLModelConfiguration configuration, StreamingChunkSize chunkSize,
                                               std::int64_t eouDebounceMs, bool debugFeatures)
    : chunkSize_(chunkSize),
      debugFeatures_(debugFeatures),
      melProcessor_(defaultMelFrontEnd(static_cast<int>(melBands))),
      configuration_(std::move(configuration)),
      eouDebounceMs_(eouDebounceMs) {
    logger_.info("Initialized with chunk size: " + std::to_string(geometry(chunkSize_).durationMs) +
                 "ms, EOU debounce: " + std::to_string(eouDebounceMs) + "ms");
}

std::string StreamingEouAsrManager::displayName() const {
    return "Parakeet EOU 120M (" + std::to_string(geometry(chunkSize_).durationMs) + "ms)";
}

fs::path StreamingEouAsrManager::defaultCacheDirectory() {
    return platform::Paths::applicationSupportDirectory() / "Murmel" / "Models" / "parakeet-eou-streaming";
}

// Uses the default cache directory, keeps the current configuration, and reports no progress.
void StreamingEouAsrManager::loadModels() { loadModels(std::optional<fs::path>{}); }

void StreamingEouAsrManager::loadModels(const std::optional<fs::path>& to,
                                        const std::optional<platform::MLModelConfiguration>& configuration,
                                        ProgressHandler progressHandler) {
    // The configuration is stored before the download so that the folder loader, which reads
    // configuration(), uses it.
    if (configuration) {
        Lock state(stateMutex_);
        configuration_ = *configuration;
    }
    const fs::path base = to.value_or(defaultCacheDirectory());
    const Repo repo = repoFor(chunkSize_);
    const fs::path folder = base / repo.folderName();
    // The hub is given a loader that reads the repository's folder under `base`.
    ModelHub::loadWithRecovery(repo, base, ModelNames::ParakeetEOU::requiredModels(), std::nullopt,
                               DownloadConfig::defaultConfig(), std::move(progressHandler),
                               [&] { loadModels(folder); });
}

void StreamingEouAsrManager::loadModels(const fs::path& from) {
    // Holding the operation lock stops any chunk from decoding while the models are swapped.
    Lock operation(operationMutex_);
    logger_.info("Loading CoreML models from " + from.string() + "...");
    const auto modelConfiguration = configuration();
    // Everything is loaded before anything is replaced: a folder that lacks one file fails the load and
    // leaves the earlier set whole, never a mixture of the two folders' models.
    auto encoder = platform::MLModel::load(from / ModelNames::ParakeetEOU::encoderFile, modelConfiguration);
    // Every load here runs before any member is assigned. A failure in any of them throws with the
    // old models, decoder and tokenizer untouched.
    auto decoder = platform::MLModel::load(from / ModelNames::ParakeetEOU::decoderFile, modelConfiguration);
    auto joint = platform::MLModel::load(from / ModelNames::ParakeetEOU::jointFile, modelConfiguration);
    auto tokenizer = std::make_shared<const Tokenizer>(from / ModelNames::ParakeetEOU::vocab);

    std::shared_ptr<platform::MLModel> fused;
    // An unset variable, or any value other than "1", keeps the separate decoder and joint path.
    if (platform::Environment::get("MURML_EOU_FUSED") == std::optional<std::string>("1")) {
        if (fs::exists(from / kFusedFile)) {
            fused = platform::MLModel::load(from / kFusedFile, modelConfiguration);
            logger_.info("MURML_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)");
        } else {
            logger_.warning(std::string("MURML_EOU_FUSED=1 set but ") + kFusedFile + " not found in " + from.string() +
                            "; using reference decoder+joint path");
        }
    }
    // Decoder predictions go through the virtual predict, so an override of it sees the decoder's
    // calls as well as the encoder's. The lambda captures `this`, which is safe because the
    // recogniser owns rnntDecoder_.
    auto rnntDecoder = std::make_unique<RnntDecoder>(
        decoder, joint, fused, [this](const platform::MLModel& model, const platform::MLFeatureProvider& input) {
            return predict(model, input);
        });
    streamingEncoder_ = std::move(encoder);
    decoder_ = std::move(decoder);
    joint_ = std::move(joint);
    rnntDecoder_ = std::move(rnntDecoder);
    {
        // The tokenizer is read by getPartialTranscript and finish under stateMutex_, so it is
        // swapped under that lock.
        Lock state(stateMutex_);
        tokenizer_ = std::move(tokenizer);
    }
    // The encoder's caches restart from zeros for the new models, but pending audio, tokens and
    // counters are kept.
    resetStatesLocked();
    // Audio appended before the load stays pending: it is decoded by the next processing call.
    logger_.info("Models loaded successfully.");
}

StreamingEouAsrManager::EncoderState StreamingEouAsrManager::zeroEncoderState() const {
    EncoderState state;
    // The pre-cache shape comes from the geometry. For 160 ms chunks it is {1, 128, 16}.
    state.preCache = EncoderCacheManager::createZeroArray({1, melBands, geometry(chunkSize_).preCacheSize},
                                                          platform::MLMultiArrayDataType::float32);
    const auto caches = EncoderCacheManager::createInitialCaches({channelCacheShape, timeCacheShape, {1}});
    state.channel = caches.channel;
    state.time = caches.time;
    state.len = caches.len;
    return state;
}

void StreamingEouAsrManager::resetStatesLocked() { encoderState_ = zeroEncoderState(); }

void StreamingEouAsrManager::appendAudio(const platform::AVAudioPCMBuffer& buffer) {
    // Conversion runs before the lock is taken, so a slow conversion never blocks readers. A
    // conversion that throws appends nothing.
    auto samples = audioConverter_.resampleBuffer(buffer);
    Lock state(stateMutex_);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

// Any text produced reaches the caller only through the partial callback or getPartialTranscript.
std::string StreamingEouAsrManager::process(const platform::AVAudioPCMBuffer& buffer) {
    appendAudio(buffer);
    processBufferedAudio();
    return "";
}

void StreamingEouAsrManager::processBufferedAudio() { runChunkLoop(false); }

// Every chunk is a copy of up to chunkSamples buffered samples. After each successful chunk the
// buffer drops only shiftSamples, so consecutive chunks overlap. For 160 ms chunks, 2560 samples
// are taken and 1280 dropped.
void StreamingEouAsrManager::runChunkLoop(bool flushTail) {
    Lock operation(operationMutex_);
    const auto& g = geometry(chunkSize_);
    // chunk_ is reused across calls to avoid a fresh allocation per chunk. It is operation state,
    // touched only under operationMutex_.
    std::vector<float>& chunk = chunk_;
    for (;;) {
        {
            Lock state(stateMutex_);
            const auto pending = static_cast<std::int64_t>(audioBuffer_.size());
            // Without a flush, a partial chunk waits for more audio. With a flush, the loop runs
            // until the buffer is empty.
            if (pending == 0 || (pending < g.chunkSamples && !flushTail)) return;
            const std::int64_t take = std::min(pending, g.chunkSamples);
            // The samples are copied and the state lock is released before decoding, so
            // appendAudio can keep adding audio during the encoder call.
            chunk.assign(audioBuffer_.begin(), audioBuffer_.begin() + take);
        }
        // The tail: zeros complete the last chunk, whose valid frames cover the pending samples.
        chunk.resize(static_cast<std::size_t>(g.chunkSamples), 0.0f);
        // If this throws, the erase below is skipped and the chunk's samples stay buffered for a
        // retry.
        processChunkAndDecode(chunk);
        Lock state(stateMutex_);
        // During a flush of 160 ms chunks with 2000 samples pending: the first pass pads to 2560
        // and drops 1280, leaving 720. The second pass pads those 720 and drops them all, leaving
        // the buffer empty.
        const auto drop = std::min<std::size_t>(static_cast<std::size_t>(g.shiftSamples), audioBuffer_.size());
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(drop));
    }
}

void StreamingEouAsrManager::processChunkAndDecode(const std::vector<float>& chunk) {
    // All the models and all four state tensors must be present. This holds after a successful
    // load and fails after cleanup or before any load.
    if (!streamingEncoder_ || !rnntDecoder_ || !encoderState_.preCache || !encoderState_.channel ||
        !encoderState_.time || !encoderState_.len) {
        throw ASRError::notInitialized();
    }
    const auto& g = geometry(chunkSize_);
    const auto mel = melSpectrogram(chunk);
    // The flat mel values are written into the reusable signal array shaped {1, 128, numFrames}.
    // The length array holds the valid mel length.
    std::copy(mel.mel.begin(), mel.mel.end(),
              reusableArray(signal_, {1, melBands, mel.numFrames}, platform::MLMultiArrayDataType::float32).data<float>());
    reusableArray(signalLength_, {1}, platform::MLMultiArrayDataType::int32).data<std::int32_t>()[0] = mel.melLength;
    const auto output = predict(*streamingEncoder_, StreamingModelInputs(kEouEncoderInputs, {signal_, encoderState_.preCache,
                                                                                         encoderState_.channel, encoderState_.time,
                                                                                         encoderState_.len, signalLength_}));
    // The new state is built on a copy, so an exception before the commit leaves encoderState_
    // exactly as it was. Any cache missing from the output keeps its previous tensor.
    EncoderState next = encoderState_;
    if (auto array = outputArray(*output, kEouPreCacheOutput)) next.preCache = array;
    const auto caches = EncoderCacheManager::extractCachesFromOutput(*output, kEouChannelOutput, kEouTimeOutput, kEouLengthOutput);
    if (caches.channel) next.channel = caches.channel;
    if (caches.time) next.time = caches.time;
    if (caches.len) next.len = caches.len;
    const auto encoded = outputArray(*output, kEouEncodedOutput);
    if (!encoded) throw ASRError::processingFailed("Missing encoder output");

    // The decoder advances its own state token by token; a failure puts back the state the chunk began with.
    const auto decoderBefore = rnntDecoder_->state();
    RnntDecoder::DecodeResult result;
    try {
        // Only the first validOutputLen encoder frames are decoded, for example 2 for 160 ms
        // chunks.
        result = rnntDecoder_->decodeWithEOU(*encoded, 0, 0, g.validOutputLen);
    } catch (...) {
        // The decoder is restored to its state before the chunk, then the error is rethrown, so a
        // retry does not decode the chunk twice.
        rnntDecoder_->setState(decoderBefore);
        throw;
    }

    // The whole chunk succeeded: commit the encoder state, tokens, times and counters together.
    encoderState_ = std::move(next);
    const bool hasNewTokens = !result.tokenIds.empty();
    Callback partial, eou;
    std::string partialText, eouText;
    {
        Lock state(stateMutex_);
        // Debug features collect every chunk's flat mel values, including the overlapping parts,
        // and grow until reset.
        if (debugFeatures_) debugFeatureBuffer_.insert(debugFeatureBuffer_.end(), mel.mel.begin(), mel.mel.end());
        accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), result.tokenIds.begin(), result.tokenIds.end());
        // Without a tokenizer the ids are still accumulated but no pieces are recorded. An id the
        // vocabulary lacks is recorded as "<id:N>".
        if (tokenizer_ && hasNewTokens) {
            for (const auto id : result.tokenIds) {
                const auto piece = tokenizer_->piece(id);
                accumulatedRawTokenStrings_.push_back(piece ? *piece : "<id:" + std::to_string(id) + ">");
            }
        }
        if (hasNewTokens) {
            // This is milliseconds per encoder frame: shift time divided by valid frames. For 160
            // ms chunks it is 1280×1000/(2×16000) = 40 ms. The 320 ms and 1280 ms geometries both
            // give 80 ms.
            const float frameMs = static_cast<float>(g.shiftSamples * 1000) / static_cast<float>(g.validOutputLen * 16000);
            const auto frameDurationMs = static_cast<std::int64_t>(std::lround(frameMs));
            // Frames are counted from the start of the stream. With 160 ms chunks, chunk 3's frame
            // 1 is (3×2+1)×40 = 280 ms.
            const auto times = computeTokenTimestampsMs(processedChunks_ * g.validOutputLen, result.tokenFrames, frameDurationMs);
            accumulatedTokenTimestampsMs_.insert(accumulatedTokenTimestampsMs_.end(), times.begin(), times.end());
        }
        // The callback and the whole decoded transcript are captured under the lock but called
        // after it is released. This lets a callback read the recogniser without deadlocking.
        if (partialCallback_ && tokenizer_ && hasNewTokens) {
            partial = partialCallback_;
            partialText = tokenizer_->decode(accumulatedTokenIds_);
        }
        // Time advances by the shift, not the chunk length, including for a zero-padded tail
        // chunk.
        totalSamplesProcessed_ += g.shiftSamples;
        const auto decision = evaluateEouDebounce(hasNewTokens, result.eouDetected, totalSamplesProcessed_,
                                                  eouFirstDetectedAt_, eouDetected_, eouDebounceMs_, 16000);
        // A chunk with new tokens clears the anchor, so the quiet period restarts with the next
        // signalled end of utterance.
        eouFirstDetectedAt_ = decision.anchorSamples;
        if (decision.confirmed) {
            eouDetected_ = true;
            // This is the confirmation time in stream milliseconds. For example, 36480 processed
            // samples give 2280 ms.
            const std::int64_t t = totalSamplesProcessed_ * 1000 / 16000;
            logger_.info("EOU confirmed at chunk " + std::to_string(processedChunks_) + " (" + std::to_string(t) + "ms)");
            accumulatedEouTimestampsMs_.push_back(t);
            if (eouCallback_ && tokenizer_) {
                eou = eouCallback_;
                eouText = tokenizer_->decode(accumulatedTokenIds_);
            }
        }
        // The counter advances only for a committed chunk, which keeps token times aligned after a
        // failed one.
        processedChunks_ += 1;
    }
    if (partial) partial(partialText);
    if (eou) eou(eouText);
}

std::string StreamingEouAsrManager::finish() {
    // The flush decodes every pending sample before the text is read.
    runChunkLoop(true);
    Lock state(stateMutex_);
    if (!tokenizer_) return "";
    std::string text = tokenizer_->decode(accumulatedTokenIds_);
    // Only the result lists are emptied. Counters, the debounce state and the encoder and decoder
    // states carry on until reset().
    accumulatedTokenIds_.clear();
    accumulatedTokenTimestampsMs_.clear();
    accumulatedRawTokenStrings_.clear();
    accumulatedEouTimestampsMs_.clear();
    return text;
}

void StreamingEouAsrManager::reset() {
    // Taking the operation lock means a reset never runs in the middle of a chunk.
    Lock operation(operationMutex_);
    {
        Lock state(stateMutex_);
        audioBuffer_.clear();
        accumulatedTokenIds_.clear();
        accumulatedTokenTimestampsMs_.clear();
        accumulatedRawTokenStrings_.clear();
        accumulatedEouTimestampsMs_.clear();
        debugFeatureBuffer_.clear();
        processedChunks_ = 0;
        totalSamplesProcessed_ = 0;
        eouDetected_ = false;
        eouFirstDetectedAt_.reset();
    }
    // Zeroing can only build new tensors. If that fails, the previous tensors remain.
    try {
        resetStatesLocked();
    } catch (...) {
        // The earlier tensors stay; the next chunk reports what went wrong.
    }
    // Without a loaded decoder there is no decoder state to clear.
    if (rnntDecoder_) rnntDecoder_->resetState();
}

void StreamingEouAsrManager::cleanup() {
    // reset() takes operationMutex_ itself, and the mutex is not recursive, so reset must run
    // before the lock is taken here.
    reset();
    Lock operation(operationMutex_);
    streamingEncoder_.reset();
    decoder_.reset();
    joint_.reset();
    rnntDecoder_.reset();
    // Empty state tensors make processChunkAndDecode throw notInitialized until the next load.
    encoderState_ = {};
    {
        Lock state(stateMutex_);
        tokenizer_.reset();
    }
    logger_.info("StreamingEouAsrManager resources cleaned up");
}

void StreamingEouAsrManager::injectSilence(double seconds) {
    // NaN, infinities and negative durations are rejected before any conversion to a sample count.
    if (!std::isfinite(seconds) || seconds < 0) {
        throw platform::InvalidArgument("injectSilence needs a finite, non-negative duration in seconds");
    }
    // Only whole samples are appended. For example, 0.55 s gives floor(8800.0) = 8800 zeros.
    const double samples = std::floor(seconds * 16000.0);
    // The cap keeps the size conversion within range and bounds the allocation to 1e10 samples.
    if (samples > 1e10) throw platform::InvalidArgument("injectSilence duration is too long");
    Lock state(stateMutex_);
    audioBuffer_.insert(audioBuffer_.end(), static_cast<std::size_t>(samples), 0.0f);
}

void StreamingEouAsrManager::setEouCallback(Callback callback) {
    Lock state(stateMutex_);
    eouCallback_ = std::move(callback);
}

void StreamingEouAsrManager::setPartialCallback(Callback callback) {
    Lock state(stateMutex_);
    partialCallback_ = std::move(callback);
}

// This reads the committed tokens only and decodes no audio. It returns "" while no tokenizer is
// loaded.
std::string StreamingEouAsrManager::getPartialTranscript() const {
    Lock state(stateMutex_);
    return tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : "";
}

std::vector<std::int64_t> StreamingEouAsrManager::getTokenTimestampsMs() const {
    Lock state(stateMutex_);
    return accumulatedTokenTimestampsMs_;
}

std::vector<std::string> StreamingEouAsrManager::getRawTokenStrings() const {
    Lock state(stateMutex_);
    return accumulatedRawTokenStrings_;
}

std::vector<std::int64_t> StreamingEouAsrManager::getEouTimestampsMs() const {
    Lock state(stateMutex_);
    return accumulatedEouTimestampsMs_;
}

// The buffer is copied under the lock, and the file is written after the lock is released.
void StreamingEouAsrManager::saveDebugFeatures(const fs::path& url) const {
    nlohmann::json document;
    std::size_t count = 0;
    {
        Lock state(stateMutex_);
        document["mel_features"] = debugFeatureBuffer_;
        count = debugFeatureBuffer_.size();
    }
    document["count"] = count;
    std::ofstream out(url, std::ios::binary | std::ios::trunc);
    if (!out) throw platform::RuntimeError("Cannot write debug features to " + url.string());
    out << platform::dumpJSON(document, 2);
    out.close();
    // Checking again after close catches a write that failed only when the data was flushed.
    if (!out) throw platform::RuntimeError("Cannot write debug features to " + url.string());
    logger_.info("Dumped " + std::to_string(count) + " features to " + url.string());
}

// This flag is set by the first confirmation and cleared only by reset, so it stays true for the
// rest of the stream.
bool StreamingEouAsrManager::eouDetected() const {
    Lock state(stateMutex_);
    return eouDetected_;
}

std::int64_t StreamingEouAsrManager::eouDebounceMs() const {
    Lock state(stateMutex_);
    return eouDebounceMs_;
}

// The new value applies from the next chunk's debounce check.
void StreamingEouAsrManager::setEouDebounceMs(std::int64_t milliseconds) {
    Lock state(stateMutex_);
    eouDebounceMs_ = milliseconds;
}

// Returned by value, so a caller's copy is unaffected by a later load that replaces it.
platform::MLModelConfiguration StreamingEouAsrManager::configuration() const {
    Lock state(stateMutex_);
    return configuration_;
}

std::int64_t StreamingEouAsrManager::processedChunks() const {
    Lock state(stateMutex_);
    return processedChunks_;
}

// This is a static, pure function with no rounding, so it can be checked without models.
std::vector<std::int64_t> StreamingEouAsrManager::computeTokenTimestampsMs(std::int64_t baseFrame,
                                                                           const std::vector<std::int64_t>& tokenFrames,
                                                                           std::int64_t frameDurationMs) {
    std::vector<std::int64_t> times;
    times.reserve(tokenFrames.size());
    for (const auto frame : tokenFrames) times.push_back((baseFrame + frame) * frameDurationMs);
    return times;
}

// This is a pure function. The returned anchor replaces the stored one on every chunk.
StreamingEouAsrManager::EouDebounceDecision StreamingEouAsrManager::evaluateEouDebounce(
    bool hasNewTokens, bool eouSignal, std::int64_t totalSamplesProcessed, std::optional<std::int64_t> anchorSamples,
    bool alreadyConfirmed, std::int64_t debounceMs, std::int64_t sampleRate) {
    // New tokens mean speech went on, so any pending end of utterance is dropped.
    if (hasNewTokens) return {std::nullopt, false};
    if (!anchorSamples && !eouSignal) return {std::nullopt, false};
    // The first signal anchors the quiet period at the current sample count. Later chunks keep
    // that anchor even when they carry no signal.
    const std::int64_t anchor = anchorSamples.value_or(totalSamplesProcessed);
    // Once confirmed, the anchor is kept but no second confirmation is reported. So eouDetected_,
    // which is cleared only by reset, limits each stream to one confirmation.
    if (alreadyConfirmed) return {anchor, false};
    // Example with a debounce of 1280 ms: anchored at 16000 samples, sixteen quiet 1280-sample
    // chunks later the total is 36480. The gap is 20480×1000/16000 = 1280 ms, so the end of
    // utterance is confirmed.
    return {anchor, (totalSamplesProcessed - anchor) * 1000 / sampleRate >= debounceMs};
}

AudioMelSpectrogram::FlatResult StreamingEouAsrManager::melSpectrogram(std::span<const float> chunk) {
    return melProcessor_->computeFlat(chunk, 0.0f);
}

// The default implementation is the model's own prediction. Overrides see every encoder and
// decoder call.
std::shared_ptr<platform::MLFeatureProvider> StreamingEouAsrManager::predict(const platform::MLModel& model,
                                                                             const platform::MLFeatureProvider& input) {
    return model.prediction(input);
}

}  // namespace murmel
