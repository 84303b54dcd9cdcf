/*
 * Turns appended audio into a live transcript one window at a time. appendAudio resamples and adds
 * samples to a shared buffer whose first element sits at samplesGlobalStart_. runWindows, under
 * operationMutex_, plans each window on a copy of the windower; processWindow computes log-mel
 * features, runs the encoder and decodes only the frames not decoded before. Only after a window
 * succeeds are the windower and the buffer trim committed. Without vocabulary boosting, tokens go
 * straight into transcriptCache_; with it, they wait in vocabTimings_ beside vocabAudio_ until
 * maybeRescoreSegment rescores a run of whole words. stateMutex_ guards buffers, transcripts and
 * the callback, which always runs after that lock is released.
 */
#include "Murmel/ASR/Streaming/StreamingUnifiedAsrManager.hpp"

#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CtcVocabularyBoostingSession.hpp"

#include "Murmel/ASR/Streaming/EncoderCacheManager.hpp"
#include "Murmel/ASR/Streaming/StreamingAsrUtils.hpp"
#include "Murmel/ASR/Streaming/UnifiedEncoderLoader.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/Shared/Download/DownloadConfig.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/PrintableError.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

namespace murmel {
namespace {

namespace fs = std::filesystem;

// Pulls the last timing's end back to `start` when it reaches past it (never before its own start).
void clipAndAppend(std::vector<TokenTiming>& timings, TokenTiming timing) {
    // Example: the last timing spans 1.00–1.08 and the new one starts at 1.04, so the last ends at
    // 1.04. If the new one started at 0.96, the end would stop at the last timing's own start,
    // 1.00.
    if (!timings.empty() && timings.back().endTime > timing.startTime) {
        timings.back().endTime = std::max(timings.back().startTime, timing.startTime);
    }
    timings.push_back(std::move(timing));
}

// Only spaces and tabs are stripped, not newlines: "  hi\t" gives "hi", and a string of only
// blanks gives "".
std::string trimmedSpacesAndTabs(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

// Without a configuration, the encoder runs on CPU and Neural Engine. The geometry is checked once
// every member is built, and a failure throws with the problem text.
StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(std::optional<platform::MLModelConfiguration> configuration,
                                                       UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision)
    : config_(std::move(config)),
      encoderPrecision_(encoderPrecision),
      windower_{config_},
      mlConfiguration_(
          configuration.value_or(MLModelConfigurationUtils::defaultConfiguration(platform::MLComputeUnits::cpuAndNeuralEngine))) {
    // A window that does not advance would be cut again and again, and a frame of no samples divides by zero.
    if (const auto problem = config_.geometryProblem(); !problem.empty()) {
        throw ASRError::processingFailed("Invalid unified geometry: " + problem);
    }
}

std::string StreamingUnifiedAsrManager::displayName() const {
    return config_.family.displayName() + " (" + std::to_string(config_.latencyMs()) + "ms)";
}

platform::MLModelConfiguration StreamingUnifiedAsrManager::mlConfiguration() const {
    Lock state(stateMutex_);
    return mlConfiguration_;
}

std::shared_ptr<VocabularyBoostingSession> StreamingUnifiedAsrManager::vocabularyBoosting() const {
    Lock state(stateMutex_);
    return vocabularyBoosting_;
}

// No folder given, so the default models directory is used.
void StreamingUnifiedAsrManager::loadModels() { loadModels(std::optional<fs::path>{}); }

void StreamingUnifiedAsrManager::loadModels(const std::optional<fs::path>& to,
                                            const std::optional<platform::MLModelConfiguration>& configuration,
                                            ProgressHandler progressHandler) {
    // Stored before the download so that the nested loadModels(folder) reads it through
    // mlConfiguration() for the encoder. The decoder and joint ignore it.
    if (configuration) {
        Lock state(stateMutex_);
        mlConfiguration_ = *configuration;
    }
    const fs::path root = to.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const Repo repo = config_.family.repo();
    const fs::path folder = root / repo.folderName();
    // The files the hub must provide: the encoder for this precision and context suffix, the
    // decoder, the joint and the vocabulary. The "fp16" variant is asked for only with fp16
    // precision.
    const std::set<std::string> required{config_.family.streamingEncoderFile(encoderPrecision_, config_.contextSuffix()),
                                         config_.family.decoderFile(), config_.family.jointDecisionFile(),
                                         UnifiedModelFamily::vocab};
    const std::optional<std::string> variant =
        encoderPrecision_ == UnifiedEncoderPrecision::fp16 ? std::optional<std::string>("fp16") : std::nullopt;
    ModelHub::loadWithRecovery(repo, root, required, variant, DownloadConfig::defaultConfig(), std::move(progressHandler),
                               [&] { loadModels(folder); });
}

void StreamingUnifiedAsrManager::loadModels(const fs::path& from) {
    Lock operation(operationMutex_);
    logger_.info("Loading " + config_.family.displayName() + " CoreML models from " + from.string() + "...");
    // The decoder and joint always run on the CPU, whatever configuration was given.
    platform::MLModelConfiguration cpuOnly;
    cpuOnly.computeUnits = platform::MLComputeUnits::cpuOnly;
    // Everything is loaded before anything is replaced: a folder that lacks one file fails the load and
    // leaves the earlier set whole, never a mixture of the two folders' models.
    auto encoder = loadUnifiedEncoder(from / config_.family.streamingEncoderFile(encoderPrecision_, config_.contextSuffix()),
                                      encoderPrecision_, mlConfiguration(), logger_);
    auto decoder = platform::MLModel::load(from / config_.family.decoderFile(), cpuOnly);
    auto jointDecision = platform::MLModel::load(from / config_.family.jointDecisionFile(), cpuOnly);
    auto tokenizer = std::make_shared<const Tokenizer>(from / UnifiedModelFamily::vocab);
    const auto prompt = config_.family.promptId();
    // Left null for a family without a prompt id; it is passed as is to unifiedEncoderInputs.
    auto promptIdArray = prompt ? int32Array({1}, *prompt) : nullptr;
    // Decoder predictions go through this object's predict, so an override of predict sees them as
    // well.
    auto rnntDecoder = std::make_unique<UnifiedRnntDecoder>(
        decoder, jointDecision, config_,
        [this](const platform::MLModel& model, const platform::MLFeatureProvider& input) { return predict(model, input); });
    auto melExtractor = UnifiedMelExtractor::make(config_.melFeatures, config_.windowSamples());
    encoder_ = std::move(encoder);
    decoder_ = std::move(decoder);
    jointDecision_ = std::move(jointDecision);
    promptIdArray_ = std::move(promptIdArray);
    rnntDecoder_ = std::move(rnntDecoder);
    melExtractor_ = std::move(melExtractor);
    {
        // The tokenizer is swapped under the state lock because processWindow reads tokenizer_
        // under that lock too.
        Lock state(stateMutex_);
        tokenizer_ = std::move(tokenizer);
    }
    logger_.info(config_.family.displayName() + " models loaded (latency " + std::to_string(config_.latencyMs()) + "ms).");
}

// Callers check melExtractor_ first. Returns the features and their length array, and validCount
// tells the extractor how much of the window is real audio.
std::pair<std::shared_ptr<platform::MLMultiArray>, std::shared_ptr<platform::MLMultiArray>> StreamingUnifiedAsrManager::melFeatures(
    std::span<const float> window, std::int64_t validCount) {
    return melExtractor_->features(window, validCount);
}

void StreamingUnifiedAsrManager::configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                                             const std::optional<VocabularyRescorer::Config>& config,
                                                             VocabularyBoostingSession::Thresholds thresholds) {
    // Without an explicit rescorer config, the session uses
    // CtcVocabularyBoostingSession::itnDefaultConfig().
    storeVocabularyBoosting(std::make_shared<CtcVocabularyBoostingSession>(
                                vocabulary, ctcModels, config.value_or(CtcVocabularyBoostingSession::itnDefaultConfig()), thresholds),
                            vocabulary.terms.size());
}

void StreamingUnifiedAsrManager::configureVocabularyBoosting(std::shared_ptr<VocabularyBoostingSession> session) {
    // A null session is rejected before any state changes.
    if (!session) throw platform::InvalidArgument("configureVocabularyBoosting needs a session");
    const std::size_t terms = session->termCount();
    storeVocabularyBoosting(std::move(session), terms);
}

void StreamingUnifiedAsrManager::storeVocabularyBoosting(std::shared_ptr<VocabularyBoostingSession> session, std::size_t terms) {
    {
        Lock state(stateMutex_);
        vocabularyBoosting_ = std::move(session);
        // The new session's audio starts at the current end of the sample buffer. Text not
        // rescored so far is folded into rescoredTranscript_, so it is shown as it stands and
        // never rescored.
        vocabAudio_.clear();
        vocabAudioGlobalStart_ = samplesGlobalStart_ + static_cast<std::int64_t>(samples_->size());
        rescoredTranscript_ += transcriptCache_;
        transcriptCache_.clear();
    }
    logger_.info("Vocabulary boosting configured with " + std::to_string(terms) + " terms");
}

void StreamingUnifiedAsrManager::appendAudio(const platform::AVAudioPCMBuffer& buffer) {
    // Resampling runs before the state lock is taken, so readers are not held up by it.
    const auto converted = audioConverter_.resampleBuffer(buffer);
    Lock state(stateMutex_);
    // A use count above one means processWindow holds the vector. Growing it in place would move
    // the samples under that reader, so they are copied to a new vector instead. Example: size
    // 1000, 200 incoming, capacity 1100 gives a new vector with room for 2400.
    if (samples_.use_count() > 1 && samples_->size() + converted.size() > samples_->capacity()) {
        // A window is reading these samples where they are: they stay there for it, and the buffer goes
        // on in a new vector.
        auto grown = std::make_shared<std::vector<float>>();
        grown->reserve(2 * (samples_->size() + converted.size()));
        grown->assign(samples_->begin(), samples_->end());
        samples_ = std::move(grown);
    }
    samples_->insert(samples_->end(), converted.begin(), converted.end());
    // vocabAudio_ grows only while a boosting session is set, and it mirrors the audio the session
    // will rescore.
    if (vocabularyBoosting_) vocabAudio_.insert(vocabAudio_.end(), converted.begin(), converted.end());
}

void StreamingUnifiedAsrManager::processBufferedAudio() { runWindows(false); }

// Decodes everything pending and returns the transcript; buffers and transcript are not cleared.
std::string StreamingUnifiedAsrManager::finish() {
    runWindows(true);
    Lock state(stateMutex_);
    return currentTranscriptLocked();
}

void StreamingUnifiedAsrManager::runWindows(bool isFinal) {
    Lock operation(operationMutex_);
    // Only the final run needs the tokenizer. The state lock is held just long enough to test it.
    const bool needsTokenizer = isFinal && [&] {
        Lock state(stateMutex_);
        return !tokenizer_;
    }();
    if (!melExtractor_ || !encoder_ || !decoder_ || !jointDecision_ || needsTokenizer) throw ASRError::notInitialized();
    // Each pass handles one window. When processWindow throws, windower_ keeps its old value, so a
    // later call plans and decodes the same window again.
    for (;;) {
        std::int64_t total = 0;
        {
            Lock state(stateMutex_);
            // The global sample count: samples already trimmed plus those still held.
            total = samplesGlobalStart_ + static_cast<std::int64_t>(samples_->size());
        }
        // Planned on a copy: the windower moves on only with a window that succeeded.
        UnifiedStreamingWindower windower = windower_;
        const auto plan = windower.nextWindow(total, isFinal);
        if (!plan) break;
        processWindow(*plan, windower);
        windower_ = windower;
        Lock state(stateMutex_);
        // The buffer is trimmed after every committed window, based on how far the windower has
        // consumed.
        trimSamplesLocked(windower_.consumedSamples);
    }
    // Runs after all windows. It is forced on the final run, so the whole pending segment is
    // rescored.
    maybeRescoreSegment(isFinal);
}

void StreamingUnifiedAsrManager::processWindow(const UnifiedStreamingWindower::WindowPlan& plan,
                                               UnifiedStreamingWindower& windower) {
    if (!melExtractor_ || !encoder_) throw ASRError::notInitialized();
    // A whole window is read where the buffer holds it, outside the state lock: the buffer is shared
    // with appendAudio, which never moves the samples of a vector a window holds. A shorter window (the
    // first ones, the last) is copied into a buffer kept from window to window, zeros after it.
    struct HeldSamples {
        std::mutex& mutex;
        std::shared_ptr<const std::vector<float>> samples;
        // Let go under the lock, also when the log-mel step throws: appendAudio tells by the count
        // whether a window still reads the samples.
        void release() {
            if (!samples) return;
            Lock state(mutex);
            samples.reset();
        }
        ~HeldSamples() { release(); }
    } held{stateMutex_, nullptr};
    std::span<const float> window;
    std::int64_t validCount = 0;
    {
        Lock state(stateMutex_);
        // Plan positions are global. Example: samplesGlobalStart_ 32000 and a plan of 40000..56000
        // give local 8000..24000. A start already trimmed away, an end past the buffer, or an
        // overlong window throws instead.
        const std::int64_t localStart = plan.startSample - samplesGlobalStart_;
        const std::int64_t localEnd = plan.endSample - samplesGlobalStart_;
        if (localStart < 0 || localEnd > static_cast<std::int64_t>(samples_->size()) ||
            localEnd - localStart > config_.windowSamples()) {
            throw ASRError::processingFailed("Streaming window out of range (trimmed too aggressively)");
        }
        held.samples = samples_;
        validCount = localEnd - localStart;
        window = std::span<const float>(held.samples->data() + localStart, static_cast<std::size_t>(validCount));
    }
    // Short windows, such as the first ones and the last, are zero-padded to full length, while
    // validCount still gives the real sample count.
    if (validCount < config_.windowSamples()) {
        windowBuffer_.resize(static_cast<std::size_t>(config_.windowSamples()));
        const auto end = std::copy(window.begin(), window.end(), windowBuffer_.begin());
        std::fill(end, windowBuffer_.end(), 0.0f);
        window = windowBuffer_;
    }
    const auto [mel, length] = melFeatures(window, validCount);
    // The features no longer read the samples, so the hold is dropped before the encoder call and
    // appendAudio may append in place again.
    held.release();
    const auto output = predict(*encoder_, unifiedEncoderInputs(mel, length, promptIdArray_));
    const auto encoded = outputArray(*output, "encoder");
    const auto encodedLength = outputArray(*output, "encoder_length");
    if (!encoded || !encodedLength) throw ASRError::processingFailed("Unified encoder failed to produce output");
    // encoder_length gives the number of valid output frames.
    const auto valid = static_cast<std::int64_t>(encodedLength->value(0));
    // from and to are frames relative to the window start. Example: startFrame 100, decodedFrames
    // 130, 50 valid frames and 10 right-context frames give from 30 and to 40. That decodes frames
    // 30..39 and sets decodedFrames to 140.
    const std::int64_t from = windower.decodedFrames - plan.startFrame;
    const std::int64_t to = std::min(encoded->shape().at(2), valid) - plan.rightContextFrames;
    // Nothing new to decode, so decodedFrames stays, though the caller still commits the windower.
    if (from < 0 || from >= to || !rnntDecoder_) return;
    windower.decodedFrames = plan.startFrame + to;
    const auto emissions = rnntDecoder_->decode(*encoded, from, to, plan.startFrame);

    PartialTranscriptCallback callback;
    std::string transcript;
    {
        Lock state(stateMutex_);
        // Seconds per encoder frame. For instance, 1280 samples at 16000 Hz is 0.08 s.
        const double frameSeconds = static_cast<double>(config_.frameSamples) / static_cast<double>(config_.sampleRate);
        for (const auto& emission : emissions) {
            // Tokens the tokenizer cannot map to a piece are dropped without a timing.
            const auto piece = tokenizer_ ? tokenizer_->piece(emission.token) : std::nullopt;
            if (!piece) continue;
            TokenTiming timing;
            timing.token = StreamingAsrUtils::pieceText(*piece);
            timing.tokenId = static_cast<int>(emission.token);
            timing.startTime = frameSeconds * static_cast<double>(emission.frame);
            timing.endTime = timing.startTime + frameSeconds;
            timing.confidence = emission.prob;
            clipAndAppend(pendingTokenTimings_, timing);
            // With boosting, the text waits in vocabTimings_ until rescoring; without it, the text
            // is final at once.
            if (vocabularyBoosting_) {
                clipAndAppend(vocabTimings_, timing);
            } else {
                transcriptCache_ += timing.token;
            }
        }
        // The callback is called only when this window emitted something, and only after the state
        // lock is released.
        if (!emissions.empty() && partialCallback_) {
            callback = partialCallback_;
            transcript = currentTranscriptLocked();
        }
    }
    if (callback) callback(transcript);
}

// keepFrom keeps one window's worth of samples behind the consumed point. Example: windowSamples
// 16000, consumed 80000 and start 32000 give keepFrom 64000. That drops 32000 samples and moves
// the start to 64000; smaller gaps wait, so erasing stays rare.
void StreamingUnifiedAsrManager::trimSamplesLocked(std::int64_t consumedSamples) {
    // No later window reads before keepFrom. The samples before it go once they are a window's worth:
    // dropped after every window, the samples kept (a window and what is pending) moved each time.
    const std::int64_t keepFrom = consumedSamples - config_.windowSamples();
    // No window reads the samples here (windows run one at a time, and this one is through).
    if (keepFrom - samplesGlobalStart_ >= config_.windowSamples() &&
        static_cast<std::int64_t>(samples_->size()) >= keepFrom - samplesGlobalStart_) {
        samples_->erase(samples_->begin(), samples_->begin() + (keepFrom - samplesGlobalStart_));
        samplesGlobalStart_ = keepFrom;
    }
}

std::string StreamingUnifiedAsrManager::currentTranscriptLocked() const {
    // Without boosting this is the raw decoded text. With boosting it is the rescored segments
    // followed by the tokens still waiting.
    if (!vocabularyBoosting_) return trimmedSpacesAndTabs(transcriptCache_);
    std::string text = rescoredTranscript_;
    for (const auto& timing : vocabTimings_) text += timing.token;
    return trimmedSpacesAndTabs(text);
}

// When forced, every token is cut. Otherwise the cut falls at the last token, from index 1 on,
// that starts with a space, so the last word, which may still be unfinished, waits. Example: "
// the", " cat", " s", "at" cut at 2, giving " the cat". A single word gives no cut.
std::optional<std::size_t> StreamingUnifiedAsrManager::vocabSegmentCut(const std::vector<TokenTiming>& timings, bool force) {
    if (timings.empty()) return std::nullopt;
    if (force) return timings.size();
    for (std::size_t k = timings.size(); k-- > 1;) {
        if (timings[k].token.starts_with(' ')) return k;
    }
    return std::nullopt;
}

std::vector<TokenTiming> StreamingUnifiedAsrManager::segmentLocalTimings(const std::vector<TokenTiming>& timings,
                                                                         double segmentStartSeconds) {
    // Timings before the segment start are dropped. The rest are shifted to segment time, with
    // ends clamped at zero.
    std::vector<TokenTiming> local;
    for (const auto& timing : timings) {
        if (timing.startTime < segmentStartSeconds) continue;
        TokenTiming moved = timing;
        moved.startTime = timing.startTime - segmentStartSeconds;
        moved.endTime = std::max(timing.endTime - segmentStartSeconds, 0.0);
        local.push_back(std::move(moved));
    }
    return local;
}

void StreamingUnifiedAsrManager::maybeRescoreSegment(bool force) {
    std::shared_ptr<VocabularyBoostingSession> session;
    std::string segmentText;
    std::vector<TokenTiming> localTimings;
    std::vector<float> audio;
    std::size_t cut = 0;
    {
        Lock state(stateMutex_);
        session = vocabularyBoosting_;
        if (!session) return;
        const auto windowSamples = static_cast<std::size_t>(config_.windowSamples());
        // With no tokens pending, only the last window's worth of audio is kept, and its global
        // start moves forward by what is dropped.
        if (vocabTimings_.empty()) {
            if (vocabAudio_.size() > windowSamples) {
                const std::size_t drop = vocabAudio_.size() - windowSamples;
                vocabAudio_.erase(vocabAudio_.begin(), vocabAudio_.begin() + static_cast<std::ptrdiff_t>(drop));
                vocabAudioGlobalStart_ += static_cast<std::int64_t>(drop);
            }
            return;
        }
        // Unforced rescoring waits for vocabSegmentSeconds of audio. For instance, 16000 Hz and 5
        // s give 80000 samples.
        if (!force && static_cast<double>(vocabAudio_.size()) < std::floor(static_cast<double>(config_.sampleRate) * vocabSegmentSeconds)) return;
        const auto found = vocabSegmentCut(vocabTimings_, force);
        if (!found) return;
        cut = *found;
        const std::vector<TokenTiming> segment(vocabTimings_.begin(), vocabTimings_.begin() + static_cast<std::ptrdiff_t>(cut));
        for (const auto& timing : segment) segmentText += timing.token;
        localTimings = segmentLocalTimings(segment, static_cast<double>(vocabAudioGlobalStart_) / static_cast<double>(config_.sampleRate));
        // The audio is copied so the session can run without the state lock.
        audio = vocabAudio_;
    }
    std::string finalText = segmentText;
    std::vector<RescoringResult> replacements;
    // A size mismatch means some token started before the buffered audio. The segment is then
    // committed unrescored but still consumed.
    if (localTimings.size() == cut) {
        if (const auto result = session->rescore(segmentText, localTimings, audio)) {
            // The rescored text drops the segment's leading space, so it is put back to keep word
            // separation with the text before it.
            if (result->wasModified) finalText = (segmentText.starts_with(' ') ? " " : "") + result->text;
            for (const auto& replacement : result->replacements) {
                if (replacement.shouldReplace) replacements.push_back(replacement);
            }
        }
    }
    PartialTranscriptCallback callback;
    std::string transcript;
    {
        Lock state(stateMutex_);
        pendingVocabReplacements_.insert(pendingVocabReplacements_.end(), replacements.begin(), replacements.end());
        rescoredTranscript_ += finalText;
        // The rescored tokens leave the queue, and audio is kept from vocabPreRollSeconds before
        // the next pending token. With none pending, all audio goes and its start moves to the
        // end.
        vocabTimings_.erase(vocabTimings_.begin(), vocabTimings_.begin() + static_cast<std::ptrdiff_t>(cut));
        if (!vocabTimings_.empty()) {
            const auto keepFrom = static_cast<std::int64_t>((vocabTimings_.front().startTime - vocabPreRollSeconds) *
                                                            static_cast<double>(config_.sampleRate));
            if (vocabAudioGlobalStart_ < keepFrom) {
                const auto drop = std::min<std::int64_t>(static_cast<std::int64_t>(vocabAudio_.size()), keepFrom - vocabAudioGlobalStart_);
                vocabAudio_.erase(vocabAudio_.begin(), vocabAudio_.begin() + drop);
                vocabAudioGlobalStart_ += drop;
            }
        } else {
            vocabAudioGlobalStart_ += static_cast<std::int64_t>(vocabAudio_.size());
            vocabAudio_.clear();
        }
        // The callback is called only when rescoring changed the text, since unchanged text was
        // already reported by processWindow.
        if (finalText != segmentText && partialCallback_) {
            callback = partialCallback_;
            transcript = currentTranscriptLocked();
        }
    }
    if (callback) callback(transcript);
}

std::string StreamingUnifiedAsrManager::getPartialTranscript() const {
    Lock state(stateMutex_);
    return currentTranscriptLocked();
}

std::vector<TokenTiming> StreamingUnifiedAsrManager::consumeTokenTimings() {
    Lock state(stateMutex_);
    // Exchanged with an empty vector, so each timing is returned by one call only.
    return std::exchange(pendingTokenTimings_, {});
}

std::vector<WordTiming> StreamingUnifiedAsrManager::consumeWordTimings() { return buildWordTimings(consumeTokenTimings()); }

std::vector<RescoringResult> StreamingUnifiedAsrManager::consumeVocabularyReplacements() {
    Lock state(stateMutex_);
    return std::exchange(pendingVocabReplacements_, {});
}

// Clears audio, transcripts and timings, restarts the windower and decoder state. Models,
// tokenizer and the boosting session stay loaded.
void StreamingUnifiedAsrManager::reset() {
    Lock operation(operationMutex_);
    {
        Lock state(stateMutex_);
        samples_->clear();
        samplesGlobalStart_ = 0;
        transcriptCache_.clear();
        pendingTokenTimings_.clear();
        rescoredTranscript_.clear();
        vocabTimings_.clear();
        vocabAudio_.clear();
        vocabAudioGlobalStart_ = 0;
        pendingVocabReplacements_.clear();
    }
    windower_ = UnifiedStreamingWindower{config_};
    if (rnntDecoder_) rnntDecoder_->reset();
}

void StreamingUnifiedAsrManager::cleanup() {
    // Errors from reset are swallowed so the models are released anyway.
    try {
        reset();
    } catch (...) {
    }
    Lock operation(operationMutex_);
    encoder_.reset();
    decoder_.reset();
    jointDecision_.reset();
    rnntDecoder_.reset();
    melExtractor_.reset();
    {
        Lock state(stateMutex_);
        tokenizer_.reset();
    }
    logger_.info("StreamingUnifiedAsrManager resources cleaned up");
}

void StreamingUnifiedAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    Lock state(stateMutex_);
    partialCallback_ = std::move(callback);
}

std::shared_ptr<platform::MLFeatureProvider> StreamingUnifiedAsrManager::predict(const platform::MLModel& model,
                                                                                 const platform::MLFeatureProvider& input) {
    // Forwards straight to the model, and every prediction of this class passes through here.
    return model.prediction(input);
}

}  // namespace murmel
