/*
 * Runs the batch recogniser. AsrManager keeps the loaded models, vocabulary and punctuation ids
 * behind one mutex and picks a route for each input. Buffers up to one window decode as a single
 * padded window, while longer buffers and large files go through ChunkProcessor. Each window is
 * decoded by the TDT decoder that fits the model version, and the tokens become text, timings and
 * a confidence. Decoding reads a Snapshot of the shared pointers, taken under the lock, so it
 * works on one consistent set even if loadModels or cleanup runs meanwhile. Inputs longer than one
 * window open a progress session, which is finished or failed on every way out.
 */
#include "Murmel/ASR/AsrManager.hpp"

#include "Murmel/ASR/ASRConstants.hpp"
#include "Murmel/ASR/ChunkProcessor.hpp"
#include "Murmel/ASR/TDT/TdtDecoderV2.hpp"
#include "Murmel/ASR/TokenPostProcessing.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/Shared/Audio/ArrayAudioSampleSource.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/Shared/Audio/AudioSourceFactory.hpp"
#include "Platform/AudioIO/AVAudioFile.hpp"
#include "Murmel/Shared/MLArrayCache.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"

#include "Platform/Text/UTF8.hpp"

#include <chrono>
#include <cmath>

namespace murmel {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

// Replaces each "▁" mark, matched as its whole byte sequence, with one space and copies all other
// bytes unchanged, so "▁the▁end" becomes " the end".
std::string replaceWordBoundaries(std::string_view piece) {
    std::string out;
    out.reserve(piece.size());
    const std::string_view mark = ASRConstants::sentencePieceWordBoundary;
    for (std::size_t i = 0; i < piece.size();) {
        if (piece.substr(i).starts_with(mark)) {
            out += ' ';
            // Skipping the mark's full byte length keeps its trailing bytes from being copied on
            // their own.
            i += mark.size();
        } else {
            out += piece[i++];
        }
    }
    return out;
}

}  // namespace

// MARK: - Creation and loading

AsrManager::AsrManager(ASRConfig config, std::optional<AsrModels> models) : config_(std::move(config)) {
    // Until models are adopted, punctuation ids come from the fixed defaults in ASRConstants.
    punctuationTokenIds_ =
        std::make_shared<const TokenIdSet>(ASRConstants::punctuationTokens.begin(), ASRConstants::punctuationTokens.end());
    // The object is still being built, so adoptLocked runs here without taking the mutex.
    if (models) adoptLocked(*models);
    // One window's arrays are ready before the first transcription asks for them.
    sharedMLArrayCache().prewarm({{{1, ASRConstants::maxModelSamples}, MLMultiArrayDataType::float32},
                                  {{1}, MLMultiArrayDataType::int32},
                                  {{2, 1, ASRConstants::decoderHiddenSize}, MLMultiArrayDataType::float32}});
    (void)progressEmitter_->ensureSession();
}

// The caller holds mutex_, or is the constructor. The vocabulary is copied into a new shared
// object and the punctuation ids are recomputed from it. Snapshots taken earlier keep pointing at
// the previous objects.
void AsrManager::adoptLocked(const AsrModels& models) {
    asrModels_ = std::make_shared<const AsrModels>(models);
    preprocessorModel_ = models.preprocessor;
    encoderModel_ = models.encoder;
    encoderLadder_ = models.encoderLadder;
    decoderModel_ = models.decoder;
    jointModel_ = models.joint;
    vocabulary_ = std::make_shared<const TokenVocabulary>(models.vocabulary);
    punctuationTokenIds_ = std::make_shared<const TokenIdSet>(ASRConstants::punctuationTokenIds(*vocabulary_));
}

// The lock covers only the swap, so the two log lines run outside it.
void AsrManager::loadModels(const AsrModels& models) {
    logger_.info("Loading AsrManager with provided models");
    {
        std::lock_guard lock(mutex_);
        adoptLocked(models);
    }
    logger_.info("AsrManager loaded successfully with provided models");
}

// Decoder and joint are always required. With no AsrModels set, or with tdtCtc110m, the
// preprocessor is the only other model needed; every other version also needs an encoder.
bool AsrManager::isAvailableLocked() const {
    if (!decoderModel_ || !jointModel_) return false;
    if (!asrModels_ || asrModels_->version == AsrModelVersion::tdtCtc110m) return preprocessorModel_ != nullptr;
    return preprocessorModel_ && encoderModel_;
}

bool AsrManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return isAvailableLocked();
}

int AsrManager::decoderLayerCount() const {
    std::lock_guard lock(mutex_);
    // Answers 2 when nothing is loaded.
    return asrModels_ ? decoderLayers(asrModels_->version) : 2;
}

// A config override wins without taking the lock. Otherwise mel context is on when nothing is
// loaded and for v2 and tdtCtc110m, and off for every other version.
bool AsrManager::melChunkContext() const {
    if (config_.melChunkContextOverride) return *config_.melChunkContextOverride;
    std::lock_guard lock(mutex_);
    return !asrModels_ || asrModels_->version == AsrModelVersion::v2 || asrModels_->version == AsrModelVersion::tdtCtc110m;
}

std::optional<AsrModelVersion> AsrManager::modelVersion() const {
    std::lock_guard lock(mutex_);
    return asrModels_ ? std::optional(asrModels_->version) : std::nullopt;
}

std::optional<AsrModels> AsrManager::asrModels() const {
    std::lock_guard lock(mutex_);
    // Hands out a copy of the whole AsrModels, so the caller can use it after the lock is
    // released.
    return asrModels_ ? std::optional<AsrModels>(*asrModels_) : std::nullopt;
}

bool AsrManager::hasEncoderLadder() const {
    std::lock_guard lock(mutex_);
    return !encoderLadder_.empty();
}

std::vector<double> AsrManager::encoderLadderSeconds() const {
    std::lock_guard lock(mutex_);
    std::vector<double> seconds;
    // Seconds of each ladder entry, in ladder order; empty when there is no ladder.
    for (const auto& entry : encoderLadder_) seconds.push_back(entry.seconds);
    return seconds;
}

// Returns a full copy; sharedVocabulary gives the same data without copying it.
TokenVocabulary AsrManager::vocabulary() const { return *sharedVocabulary(); }

std::shared_ptr<const TokenVocabulary> AsrManager::sharedVocabulary() const {
    std::lock_guard lock(mutex_);
    return vocabulary_;
}

TokenIdSet AsrManager::punctuationTokenIds() const {
    std::lock_guard lock(mutex_);
    return *punctuationTokenIds_;
}

AsrManager::Snapshot AsrManager::snapshot() const {
    std::lock_guard lock(mutex_);
    // All eight pointers are read under one lock, so a decode sees models, vocabulary and
    // punctuation from the same adoption.
    return Snapshot{asrModels_,   preprocessorModel_, encoderModel_,        decoderModel_, jointModel_,
                    encoderLadder_, vocabulary_,      punctuationTokenIds_};
}

// MARK: - Input routes

ASRResult AsrManager::transcribe(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                 std::optional<Language> language, const platform::CancellationToken& cancellation) {
    // Only inputs longer than one window (240000 samples) open a progress session. It is finished
    // on success, or failed with the exception, which is then rethrown.
    const bool longInput = samples.size() > static_cast<std::size_t>(ASRConstants::maxModelSamples);
    if (longInput) (void)progressEmitter_->ensureSession();
    try {
        ASRResult result = transcribeWithState(samples, decoderState, language, cancellation);
        if (longInput) progressEmitter_->finishSession();
        return result;
    } catch (...) {
        if (longInput) progressEmitter_->failSession(std::current_exception());
        throw;
    }
}

ASRResult AsrManager::transcribe(const platform::AVAudioPCMBuffer& buffer, TdtDecoderState& decoderState,
                                 std::optional<Language> language, const platform::CancellationToken& cancellation) {
    const AudioConverter converter;
    // The length checks in transcribeWithState apply to the resampled count, not the buffer's own
    // frame count.
    return transcribe(converter.resampleBuffer(buffer), decoderState, language, cancellation);
}

ASRResult AsrManager::transcribe(const std::filesystem::path& url, TdtDecoderState& decoderState,
                                 std::optional<Language> language, const platform::CancellationToken& cancellation) {
    // With streaming off, every file is resampled completely into memory.
    if (config_.streamingEnabled) {
        // The length is the one the file declares or, for containers that only time their packets, an
        // estimate from the timestamps. A file whose length cannot be told at all may be hours long, so
        // it is served from disk too, where memory stays bounded whatever its length.
        std::optional<std::int64_t> estimate;
        {
            // The file object lives only in this scope, so it is destroyed before either route
            // reads the file again.
            const platform::AVAudioFile file(url);
            const double rate = file.processingFormat().sampleRate();
            if (file.length() > 0) {
                // Scales the length to the config rate: 441000 frames at 44100 Hz give about
                // 160000 samples. That is below the default threshold of 480000, so such a file is
                // read into memory.
                estimate = static_cast<std::int64_t>(
                    std::ceil(static_cast<double>(config_.sampleRate) / rate * static_cast<double>(file.length())));
            }
        }
        // A file with no usable length, or one above streamingThreshold, goes to the disk-backed
        // route. The caller's decoderState is not passed on there.
        if (!estimate || *estimate > config_.streamingThreshold) return transcribeDiskBacked(url, language, cancellation);
    }
    const AudioConverter converter;
    return transcribe(converter.resampleAudioFile(url), decoderState, language, cancellation);
}

ASRResult AsrManager::transcribeDiskBacked(const std::filesystem::path& url, std::optional<Language> language,
                                           const platform::CancellationToken& cancellation) {
    // Availability is checked before the factory runs, so an unloaded recogniser never converts
    // the file.
    if (!isAvailable()) throw ASRError::notInitialized();
    const auto started = std::chrono::steady_clock::now();
    // Depending on the file, the factory maps its samples in place or writes a converted temporary
    // float file, whose path is temporaryFileURL.
    auto made = AudioSourceFactory().makeDiskBackedSource(url, config_.sampleRate);
    // The converted sample file (when one was made) is removed on every way out, including a failure
    // before the chunks are processed.
    struct TemporaryFileCleanup {
        std::optional<std::filesystem::path> path;
        // Removal errors are swallowed, so this destructor never throws, even during unwinding.
        ~TemporaryFileCleanup() {
            std::error_code ignored;
            if (path) std::filesystem::remove(*path, ignored);
        }
    } temporaryFile{made.source.temporaryFileURL};
    // temporaryFile copied the path before this move, so cleanup still knows which file to remove
    // once the source has moved.
    const auto source = std::make_shared<DiskBackedAudioSampleSource>(std::move(made.source));
    const std::int64_t count = source->sampleCount();
    // Too-short input (below 4800 samples at 16 kHz) is refused here, and the guard still removes
    // any temporary file.
    if (count < static_cast<std::int64_t>(ASRConstants::minimumRequiredSamples(config_.sampleRate))) {
        throw ASRError::invalidAudioData();
    }
    const bool longInput = count > ASRConstants::maxModelSamples;
    if (longInput) (void)progressEmitter_->ensureSession();
    try {
        const ChunkProcessor processor(source, count);
        // The chunk processor calls back into this recogniser for each window and reports through
        // the weak progress handler.
        ASRResult result = processor.process(*this, started, progressHandler(), language, cancellation);
        if (longInput) progressEmitter_->finishSession();
        return result;
    } catch (...) {
        if (longInput) progressEmitter_->failSession(std::current_exception());
        throw;
    }
}

std::function<void(double)> AsrManager::progressHandler() {
    // The emitter is held weakly, as a handler must not keep a finished recogniser's stream alive.
    std::weak_ptr<ProgressEmitter> emitter = progressEmitter_;
    return [emitter](double fraction) {
        // Reports that arrive after the emitter is gone are dropped without error.
        if (const auto alive = emitter.lock()) alive->report(fraction);
    };
}

// The constructor already called ensureSession once, so a stream is available before any
// transcription starts.
ProgressEmitter::Stream AsrManager::transcriptionProgressStream() { return progressEmitter_->ensureSession(); }

// MARK: - Window reports and workers

void AsrManager::setWindowHandler(WindowHandler handler) {
    std::lock_guard lock(mutex_);
    // Written under the lock, and reportWindow reads it under the same lock.
    windowHandler_ = std::move(handler);
}

void AsrManager::reportWindow(int index, int windowCount, int startFrame, int endFrame,
                              const std::vector<int>& tokenIds) {
    // The handler is copied under the lock and called outside it. This matters because
    // convertTokensToText takes the lock again, and the handler may itself call locked methods.
    WindowHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = windowHandler_;
    }
    if (!handler) return;
    // Frames become seconds at 0.08 s each, so frames 25 to 100 are reported as 2.0 to 8.0 s.
    handler(WindowProgress{index, windowCount, startFrame * ASRConstants::secondsPerEncoderFrame,
                           endFrame * ASRConstants::secondsPerEncoderFrame, convertTokensToText(tokenIds)});
}

std::shared_ptr<AsrManager> AsrManager::makeWorkerClone() const {
    // Gives nullptr when nothing is loaded; otherwise builds a separate recogniser from a copy of
    // the models and the same config.
    const auto models = asrModels();
    if (!models) return nullptr;
    return std::make_shared<AsrManager>(config_, models);
}

// Only clears the shared array cache; the models stay loaded.
void AsrManager::reset() { sharedMLArrayCache().clear(); }

// Drops the models and the ladder but keeps vocabulary_ and punctuationTokenIds_, so text
// conversion still works afterwards. isAvailable reports false from then on.
void AsrManager::cleanup() {
    {
        std::lock_guard lock(mutex_);
        asrModels_.reset();
        preprocessorModel_.reset();
        encoderModel_.reset();
        decoderModel_.reset();
        jointModel_.reset();
        encoderLadder_.clear();
    }
    // The cache is cleared after the lock has been released.
    sharedMLArrayCache().clear();
    logger_.info("AsrManager resources cleaned up");
}

// MARK: - Text

std::string AsrManager::textOf(const TokenVocabulary& vocabulary, const std::vector<int>& tokenIds) const {
    // Skips ids missing from the vocabulary, empty pieces and "<unk>", joins the rest, turns marks
    // into spaces and trims both ends. For example, "▁hello", "<unk>" and "▁world" give "hello
    // world".
    if (tokenIds.empty()) return "";
    std::string joined;
    for (int id : tokenIds) {
        const auto found = vocabulary.find(id);
        if (found == vocabulary.end() || found->second.empty() ||
            found->second == ASRConstants::sentencePieceUnknownToken) {
            continue;
        }
        joined += found->second;
    }
    return platform::utf8::trimHorizontalSpace(replaceWordBoundaries(joined));
}

std::string AsrManager::convertTokensToText(const std::vector<int>& tokenIds) const {
    std::lock_guard lock(mutex_);
    return textOf(*vocabulary_, tokenIds);
}

// Unlike textOf, nothing is dropped or trimmed here: "▁the" becomes " the".
std::string AsrManager::normalizedTimingToken(std::string_view piece) { return replaceWordBoundaries(piece); }

// MARK: - Small builders

std::shared_ptr<MLMultiArray> AsrManager::createScalarArray(int value, const std::vector<std::int64_t>& shape,
                                                            MLMultiArrayDataType dataType) {
    auto array = MLMultiArray::make(shape, dataType);
    // Only element 0 is set explicitly.
    array->setValue(0, value);
    return array;
}

std::shared_ptr<platform::MLFeatureProvider> AsrManager::createFeatureProvider(
    const std::vector<std::pair<std::string, std::shared_ptr<MLMultiArray>>>& features) {
    platform::MLFeatureDictionary dictionary;
    for (const auto& [name, array] : features) dictionary[name] = platform::MLFeatureValue(array);
    return std::make_shared<platform::MLDictionaryFeatureProvider>(std::move(dictionary));
}

std::shared_ptr<MLMultiArray> AsrManager::extractFeatureValue(const platform::MLFeatureProvider& provider,
                                                              const std::string& key, const std::string& errorMessage) {
    const auto value = provider.featureValue(key);
    // A feature that is missing, or is not a multi-array, throws processingFailed with the
    // caller's message.
    if (!value || !value->multiArrayValue()) throw ASRError::processingFailed(errorMessage);
    return value->multiArrayValue();
}

// MARK: - Decoding one window

TdtHypothesis AsrManager::tdtDecodeWithTimings(const std::shared_ptr<MLMultiArray>& encoderOutput,
                                               int encoderSequenceLength, int actualAudioFrames,
                                               TdtDecoderState& decoderState, int contextFrameAdjustment,
                                               bool isLastChunk, int globalFrameOffset, std::optional<Language> language,
                                               std::optional<int> emitTokensAfterGlobalFrame,
                                               std::optional<int> initialTimeIndexOverride,
                                               const platform::CancellationToken& cancellation) {
    // Takes a fresh Snapshot for each window, so every decode works on one consistent set of
    // models.
    return decode(snapshot(), encoderOutput, encoderSequenceLength, actualAudioFrames, decoderState,
                  contextFrameAdjustment, isLastChunk, globalFrameOffset, language, emitTokensAfterGlobalFrame,
                  initialTimeIndexOverride, cancellation);
}

TdtHypothesis AsrManager::decode(const Snapshot& loaded, const std::shared_ptr<MLMultiArray>& encoderOutput,
                                 int encoderSequenceLength, int actualAudioFrames, TdtDecoderState& decoderState,
                                 int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset,
                                 std::optional<Language> language, std::optional<int> emitTokensAfterGlobalFrame,
                                 std::optional<int> initialTimeIndexOverride,
                                 const platform::CancellationToken& cancellation) const {
    // The snapshot is checked, not the live members, so a cleanup after the snapshot was taken
    // does not stop this decode.
    if (!loaded.models || !loaded.decoder || !loaded.joint) throw ASRError::notInitialized();
    const AsrModelVersion version = loaded.models->version;
    const int blank = blankId(version);
    const int hidden = encoderHiddenSize(version);
    ASRConfig decoding = config_;
    // The blank id and hidden size come from the model version, not from the config. Only when
    // they differ is a new config built through the full constructor, which applies its clamps
    // again.
    if (decoding.tdtConfig.blankId != blank || decoding.encoderHiddenSize != hidden) {
        TdtConfig tdt = decoding.tdtConfig;
        tdt.blankId = blank;
        decoding = ASRConfig(config_.sampleRate, tdt, hidden, config_.parallelChunkConcurrency, config_.streamingEnabled,
                             config_.streamingThreshold, config_.melChunkContextOverride, config_.dualDecodeArbitration,
                             config_.seamGapRepair, config_.seamGapRepairMinGapSeconds, config_.seamTimingRealignment);
    }
    // v2 and tdtCtc110m use the V2 decoder, which takes no language and no vocabulary, so a hint
    // is only logged and then ignored.
    if (version == AsrModelVersion::v2 || version == AsrModelVersion::tdtCtc110m) {
        if (language) {
            logger_.debug(std::string("Ignoring `language` hint: script filtering requires the v3 joint decoder; "
                                      "loaded model is ") +
                          caseName(version) + ".");
        }
        return TdtDecoderV2(decoding).decodeWithTimings(
            encoderOutput, encoderSequenceLength, actualAudioFrames, *loaded.decoder, *loaded.joint, decoderState,
            contextFrameAdjustment, isLastChunk, globalFrameOffset, loaded.punctuation.get(), emitTokensAfterGlobalFrame,
            initialTimeIndexOverride, cancellation);
    }
    // For tdtJa the V3 decoder gets neither the language nor the vocabulary, so no script
    // filtering happens. Every other version passes both.
    const bool japanese = version == AsrModelVersion::tdtJa;
    if (japanese && language) {
        logger_.debug("Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports Latin/Cyrillic only; "
                      "Japanese output is always kept.");
    }
    // A new decoder is built for each call, so no decoder state is carried between windows except
    // decoderState.
    TdtDecoderV3 decoder(AppLogger("TDT"), decoding, TdtModelInference(platform::MLPredictionOptions{}));
    return decoder.decodeWithTimings(encoderOutput, encoderSequenceLength, actualAudioFrames, *loaded.decoder,
                                     *loaded.joint, decoderState, contextFrameAdjustment, isLastChunk,
                                     globalFrameOffset, japanese ? std::nullopt : language,
                                     japanese ? nullptr : loaded.vocabulary.get(), loaded.punctuation.get(),
                                     emitTokensAfterGlobalFrame, initialTimeIndexOverride, cancellation);
}

// MARK: - Whole buffer

ASRResult AsrManager::transcribeWithState(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                          std::optional<Language> language,
                                          const platform::CancellationToken& cancellation) {
    // Checks run in order: availability, then minimum length, then the choice of route.
    if (!isAvailable()) throw ASRError::notInitialized();
    if (samples.size() < static_cast<std::size_t>(ASRConstants::minimumRequiredSamples(config_.sampleRate))) {
        throw ASRError::invalidAudioData();
    }
    const auto started = std::chrono::steady_clock::now();
    // Above 240000 samples, the buffer goes to ChunkProcessor as an in-memory source, and the
    // caller's decoderState is not used.
    if (samples.size() > static_cast<std::size_t>(ASRConstants::maxModelSamples)) {
        const auto count = static_cast<std::int64_t>(samples.size());
        const ChunkProcessor processor(std::make_shared<ArrayAudioSampleSource>(samples), count);
        return processor.process(*this, started, progressHandler(), language, cancellation);
    }
    int alignedLength = 0;
    // paddedWindow reports the window's real length through alignedLength.
    const std::vector<float>& padded = paddedWindow(samples, true, alignedLength);
    const auto inference = executeMLInferenceWithTimings(padded, alignedLength, std::nullopt, decoderState, 0, true, 0,
                                                         language, std::nullopt, std::nullopt, cancellation);
    const auto& hypothesis = inference.hypothesis;
    // The elapsed time counts from the start of the call, after the checks.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return processTranscriptionResult(hypothesis.tokenIds, hypothesis.timestamps, hypothesis.confidences,
                                      hypothesis.tokenDurations, inference.encoderSequenceLength,
                                      static_cast<int>(samples.size()), elapsed);
}

// Unknown tokens are removed together with their timestamps, confidences and durations first, so
// text, timings and confidence all use the same kept lists.
ASRResult AsrManager::processTranscriptionResult(const std::vector<int>& tokenIds, const std::vector<int>& timestamps,
                                                 const std::vector<float>& confidences,
                                                 const std::vector<int>& tokenDurations, int /*encoderSequenceLength*/,
                                                 std::int64_t audioSampleCount, double processingTime) const {
    const auto shared = sharedVocabulary();
    const TokenVocabulary& vocabulary = *shared;
    const auto kept = TokenPostProcessing::droppingUnknownTokens(tokenIds, timestamps, confidences, tokenDurations, vocabulary);
    ASRResult result;
    result.text = textOf(vocabulary, kept.tokenIds);
    result.tokenTimings = TokenPostProcessing::createTokenTimings(kept.tokenIds, kept.timestamps, kept.confidences,
                                                                  kept.tokenDurations, vocabulary);
    // Text made only of ASCII white space, or empty text, counts as blank for the confidence
    // calculation.
    bool blank = true;
    for (char c : result.text) {
        if (!std::isspace(static_cast<unsigned char>(c))) blank = false;
    }
    result.confidence = TokenPostProcessing::calculateConfidence(static_cast<int>(kept.tokenIds.size()), blank,
                                                                kept.confidences, logger_);
    // Duration comes from the sample count: 480000 samples at 16000 Hz give 30.0 s.
    result.duration = static_cast<double>(audioSampleCount) / static_cast<double>(config_.sampleRate);
    result.processingTime = processingTime;
    return result;
}

}  // namespace murmel
