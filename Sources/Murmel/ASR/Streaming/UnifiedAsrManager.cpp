/*
 * Transcribes whole recordings offline. The samples are cut into overlapping windows planned by
 * UnifiedBatchLayout; each window becomes log-mel features, is encoded, and is greedily decoded
 * from a fresh decoder state, and ChunkProcessor merges the token streams at the seams. The merged
 * tokens are sorted by frame, seam duplicates are collapsed, and the result is decoded to text,
 * which an optional vocabulary boosting session then rescores. loadModels must succeed first;
 * until then decode and finish throw notInitialized. operationMutex_ guards the models and is held
 * across predictions, while stateMutex_ guards the buffered samples, vocabulary, transcript,
 * callback, configuration and session, and is taken after operationMutex_ wherever both are held.
 */
#include "Murmel/ASR/Streaming/UnifiedAsrManager.hpp"

#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CtcVocabularyBoostingSession.hpp"

#include "Murmel/ASR/ChunkProcessor.hpp"
#include "Murmel/ASR/Streaming/EncoderCacheManager.hpp"
#include "Murmel/ASR/Streaming/StreamingAsrUtils.hpp"
#include "Murmel/ASR/Streaming/UnifiedEncoderLoader.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/Shared/Audio/ArrayAudioSampleSource.hpp"
#include "Murmel/Shared/Download/DownloadConfig.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/PrintableError.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <stdexcept>

namespace murmel {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kOfflineWindowSeconds = 15;

}  // namespace

// Window starts in samples are 0, then every multiple of the stride whose remaining audio exceeds
// the overlap. Example with stride 10 and overlap 3 over 22 samples: 10 is kept (13 < 22) and 20
// is dropped (23 ≥ 22), giving {0, 10}. A total below one sample gives no windows; a stride at
// least the total gives only {0}.
std::vector<std::int64_t> UnifiedBatchLayout::chunkStarts(std::int64_t totalSamples) const {
    if (totalSamples < 1) return {};
    std::vector<std::int64_t> starts{0};
    const std::int64_t stride = strideSamples();
    if (stride >= totalSamples) return starts;
    for (std::int64_t s = stride; s < totalSamples; s += stride) {
        if (s + overlapSamples() < totalSamples) starts.push_back(s);
    }
    return starts;
}

// Without a configuration the models use the default configuration for CPU and Neural Engine; the
// geometry is checked before any model exists.
UnifiedAsrManager::UnifiedAsrManager(std::optional<platform::MLModelConfiguration> configuration, UnifiedConfig config,
                                     UnifiedEncoderPrecision encoderPrecision)
    : config_(std::move(config)),
      encoderPrecision_(encoderPrecision),
      layout_{config_},
      mlConfiguration_(
          configuration.value_or(MLModelConfigurationUtils::defaultConfiguration(platform::MLComputeUnits::cpuAndNeuralEngine))) {
    // A window that does not advance would be cut again and again, and a frame of no samples divides by zero.
    if (const auto problem = config_.geometryProblem(); !problem.empty()) {
        throw ASRError::processingFailed("Invalid unified geometry: " + problem);
    }
}

// Copied under the state lock, because loadModels can replace it from another thread.
platform::MLModelConfiguration UnifiedAsrManager::mlConfiguration() const {
    Lock state(stateMutex_);
    return mlConfiguration_;
}

std::string UnifiedAsrManager::displayName() const { return config_.family.displayName() + " (offline 15s batch)"; }

void UnifiedAsrManager::loadModels() { loadModels(std::optional<fs::path>{}); }

void UnifiedAsrManager::loadModels(const std::optional<fs::path>& to,
                                   const std::optional<platform::MLModelConfiguration>& configuration,
                                   ProgressHandler progressHandler) {
    // The new configuration is stored before the download, so the encoder loaded by the callback
    // picks it up through mlConfiguration().
    if (configuration) {
        Lock state(stateMutex_);
        mlConfiguration_ = *configuration;
    }
    const fs::path base = to.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const Repo repo = config_.family.repo();
    // The encoder file depends on the precision, and fp16 fetches a different variant; the
    // decoder, joint decision and vocabulary are always required.
    const std::set<std::string> required{config_.family.offlineEncoderFile(encoderPrecision_), config_.family.decoderFile(),
                                         config_.family.jointDecisionFile(), UnifiedModelFamily::vocab};
    const std::string variant = encoderPrecision_ == UnifiedEncoderPrecision::fp16 ? "offline-fp16" : "offline";
    ModelHub::loadWithRecovery(repo, base, required, variant, DownloadConfig::defaultConfig(), std::move(progressHandler),
                               [&] { loadModels(base / repo.folderName()); });
}

void UnifiedAsrManager::loadModels(const fs::path& from) {
    Lock operation(operationMutex_);
    logger_.info("Loading " + config_.family.displayName() + " offline CoreML models from " + from.string() + "...");
    // The decoder and joint decision run on CPU only whatever the configuration; only the encoder
    // follows mlConfiguration(), which takes the state lock while the operation lock is held.
    platform::MLModelConfiguration cpuOnly;
    cpuOnly.computeUnits = platform::MLComputeUnits::cpuOnly;
    // Everything is loaded before anything is replaced: a folder that lacks one file fails the load and
    // leaves the earlier set whole, never a mixture of the two folders' models.
    auto encoder = loadUnifiedEncoder(from / config_.family.offlineEncoderFile(encoderPrecision_), encoderPrecision_,
                                      mlConfiguration(), logger_);
    auto decoder = platform::MLModel::load(from / config_.family.decoderFile(), cpuOnly);
    auto jointDecision = platform::MLModel::load(from / config_.family.jointDecisionFile(), cpuOnly);
    auto vocabulary = std::make_shared<MergeVocabulary>();
    vocabulary->tokenizer = std::make_shared<const Tokenizer>(from / UnifiedModelFamily::vocab);
    // Token ids are narrowed to int for the merge vocabulary that ChunkProcessor uses; the
    // tokenizer keeps the 64-bit ids for decoding text.
    for (const auto& [id, piece] : vocabulary->tokenizer->vocabulary()) vocabulary->vocabulary.emplace(static_cast<int>(id), piece);
    vocabulary->spliceSafeTokenIds = ChunkProcessor::spliceSafeTokenIds(vocabulary->vocabulary);
    vocabulary->caseVariantIds = ChunkProcessor::caseVariantCanonicalIds(vocabulary->vocabulary);
    const auto prompt = config_.family.promptId();
    // A family without a prompt id passes no prompt array to the encoder inputs.
    auto promptIdArray = prompt ? int32Array({1}, *prompt) : nullptr;
    auto rnntDecoder = std::make_unique<UnifiedRnntDecoder>(
        decoder, jointDecision, config_,
        [this](const platform::MLModel& model, const platform::MLFeatureProvider& input) { return predict(model, input); });
    // The mel extractor is sized for a 15 s window at the configured sample rate; its
    // windowSamples fixes the window buffer length in transcribeWindow.
    auto melExtractor = UnifiedMelExtractor::make(config_.melFeatures, kOfflineWindowSeconds * config_.sampleRate);
    encoder_ = std::move(encoder);
    decoder_ = std::move(decoder);
    jointDecision_ = std::move(jointDecision);
    promptIdArray_ = std::move(promptIdArray);
    rnntDecoder_ = std::move(rnntDecoder);
    melExtractor_ = std::move(melExtractor);
    {
        Lock state(stateMutex_);
        // The vocabulary is replaced under the state lock because decode, finish and cleanup read
        // or drop it there.
        vocabulary_ = std::move(vocabulary);
    }
    logger_.info(config_.family.displayName() + " offline models loaded (15 s window, 2 s overlap).");
}

std::pair<std::shared_ptr<platform::MLMultiArray>, std::shared_ptr<platform::MLMultiArray>> UnifiedAsrManager::melFeatures(
    std::span<const float> window, std::int64_t validCount) {
    // Precondition: melExtractor_ is loaded; transcribeWindow checks this before calling.
    return melExtractor_->features(window, validCount);
}

void UnifiedAsrManager::configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                                    const std::optional<VocabularyRescorer::Config>& config,
                                                    VocabularyBoostingSession::Thresholds thresholds) {
    // The session is built before storeVocabularyBoosting runs, so a constructor that throws
    // leaves the earlier session in place.
    storeVocabularyBoosting(std::make_shared<CtcVocabularyBoostingSession>(
                                vocabulary, ctcModels, config.value_or(CtcVocabularyBoostingSession::itnDefaultConfig()), thresholds),
                            vocabulary.terms.size());
}

void UnifiedAsrManager::configureVocabularyBoosting(std::shared_ptr<VocabularyBoostingSession> session) {
    if (!session) throw platform::InvalidArgument("configureVocabularyBoosting needs a session");
    // The term count is read for the log before the pointer is moved out.
    const std::size_t terms = session->termCount();
    storeVocabularyBoosting(std::move(session), terms);
}

void UnifiedAsrManager::storeVocabularyBoosting(std::shared_ptr<VocabularyBoostingSession> session, std::size_t terms) {
    {
        Lock state(stateMutex_);
        vocabularyBoosting_ = std::move(session);
    }
    logger_.info("Vocabulary boosting configured with " + std::to_string(terms) + " terms");
}

std::shared_ptr<VocabularyBoostingSession> UnifiedAsrManager::vocabularyBoosting() const {
    Lock state(stateMutex_);
    return vocabularyBoosting_;
}

std::vector<TimedToken> UnifiedAsrManager::transcribeWindow(const std::vector<float>& samples, std::int64_t chunkStart,
                                                            std::int64_t chunkEnd) {
    // A missing model means loadModels has not succeeded since construction or the last cleanup.
    if (!melExtractor_ || !encoder_ || !rnntDecoder_) throw ASRError::notInitialized();
    // One window buffer for every window of every transcription: the samples, then zeros.
    std::vector<float>& window = windowBuffer_;
    window.resize(static_cast<std::size_t>(melExtractor_->windowSamples));
    // Example: a final window of 5 s in a 15 s buffer copies 5 s of samples and zero-fills the
    // rest; validCount tells the extractor where the real audio ends.
    const auto filled = std::copy(samples.begin() + chunkStart, samples.begin() + chunkEnd, window.begin());
    std::fill(filled, window.end(), 0.0f);
    const auto [mel, length] = melFeatures(window, chunkEnd - chunkStart);
    const auto output = predict(*encoder_, unifiedEncoderInputs(mel, length, promptIdArray_));
    const auto encoded = outputArray(*output, "encoder");
    const auto encodedLength = outputArray(*output, "encoder_length");
    if (!encoded || !encodedLength) throw ASRError::processingFailed("Unified encoder failed to produce output");
    // Every window decodes from scratch, without context from the window before.
    rnntDecoder_->reset();
    // Only frames the encoder reports as valid are decoded, capped by the output's frame axis so a
    // larger reported length cannot read past it.
    const auto valid = std::min(static_cast<std::int64_t>(encodedLength->value(0)), encoded->shape().at(2));
    std::vector<TimedToken> tokens;
    // The offset chunkStart / frameSamples is passed along with the frames; emission frames become
    // token timestamps, which tokenTimings later reads as frames of the whole recording.
    for (const auto& emission : rnntDecoder_->decode(*encoded, 0, valid, chunkStart / config_.frameSamples)) {
        tokens.push_back({static_cast<int>(emission.token), static_cast<int>(emission.frame), emission.prob, 0});
    }
    return tokens;
}

UnifiedAsrManager::Decoded UnifiedAsrManager::decode(const std::vector<float>& samples) {
    Decoded decoded;
    {
        Lock state(stateMutex_);
        // The vocabulary travels in the result, so timingsOf and rescoring use the same one that
        // decoded the text.
        decoded.vocabulary = vocabulary_;
    }
    if (!decoded.vocabulary) throw ASRError::notInitialized();
    // No audio gives empty text and no tokens, without any model call.
    if (samples.empty()) return decoded;
    const auto total = static_cast<std::int64_t>(samples.size());
    // The processor only merges token streams here and never reads audio: it is given none, rather than
    // a copy of the whole recording.
    static const auto noAudio = std::make_shared<const ArrayAudioSampleSource>(std::vector<float>{});
    const ChunkProcessor processor(noAudio, total, 2.0, 1280, 0);
    const auto& vocabulary = decoded.vocabulary->vocabulary;
    const auto& spliceSafe = decoded.vocabulary->spliceSafeTokenIds;
    const auto& caseVariants = decoded.vocabulary->caseVariantIds;
    const std::int64_t window = layout_.windowSamples();
    const std::int64_t fs = config_.frameSamples;
    std::optional<std::int64_t> previousStart, previousEnd;
    for (const auto start : layout_.chunkStarts(total)) {
        const std::int64_t end = std::min(start + window, total);
        auto tokens = transcribeWindow(samples, start, end);
        // The first window's tokens are taken as they are; each later window is merged into
        // everything merged so far.
        if (decoded.merged.empty()) {
            decoded.merged = std::move(tokens);
        } else {
            std::optional<ChunkProcessor::SeamWindows> seam;
            // With seam realignment on, the previous and current window bounds are handed to
            // mergeChunks in frames, that is, sample bounds divided by frameSamples.
            if (config_.seamTimingRealignment && previousStart) {
                seam = ChunkProcessor::SeamWindows{{static_cast<int>(*previousStart / fs), static_cast<int>(*previousEnd / fs)},
                                                   {static_cast<int>(start / fs), static_cast<int>(end / fs)}};
            }
            decoded.merged = processor.mergeChunks(decoded.merged, tokens, spliceSafe, caseVariants, seam);
        }
        previousStart = start;
        previousEnd = end;
    }
    // Tokens are sorted by frame before the duplicates are collapsed; the sort is stable, so
    // tokens sharing a frame keep their merged order.
    std::stable_sort(decoded.merged.begin(), decoded.merged.end(),
                     [](const TimedToken& a, const TimedToken& b) { return a.timestamp < b.timestamp; });
    decoded.merged = processor.collapseSeamWordDuplicates(decoded.merged, vocabulary);
    std::vector<std::int64_t> ids;
    for (const auto& token : decoded.merged) ids.push_back(token.token);
    decoded.text = decoded.vocabulary->tokenizer->decode(ids);
    return decoded;
}

std::vector<TokenTiming> UnifiedAsrManager::timingsOf(const Decoded& decoded, std::size_t sampleCount) const {
    // Seconds per frame is frameSamples / sampleRate; for example, 640 samples at 16000 Hz gives
    // 0.04 s. The recording length in seconds clips the last token.
    const double rate = static_cast<double>(config_.sampleRate);
    return tokenTimings(decoded.merged, static_cast<double>(config_.frameSamples) / rate,
                        decoded.vocabulary->tokenizer->vocabulary(), static_cast<double>(sampleCount) / rate);
}

std::optional<VocabularyBoostingSession::RescoreOutput> UnifiedAsrManager::rescoreIfConfigured(const Decoded& decoded,
                                                                                               const std::vector<float>& samples) {
    std::shared_ptr<VocabularyBoostingSession> session;
    {
        Lock state(stateMutex_);
        session = vocabularyBoosting_;
    }
    // Returns nothing when no session is configured, so callers keep the decoded text.
    if (!session || !decoded.vocabulary) return std::nullopt;
    return session->rescore(decoded.text, timingsOf(decoded, samples.size()), samples);
}

std::string UnifiedAsrManager::transcribe(const std::vector<float>& samples) {
    Lock operation(operationMutex_);
    // transcribeHeld expects operationMutex_ to be held; finish calls it while holding that lock
    // itself.
    return transcribeHeld(samples);
}

std::string UnifiedAsrManager::transcribeHeld(const std::vector<float>& samples) {
    const auto decoded = decode(samples);
    const auto rescored = rescoreIfConfigured(decoded, samples);
    return rescored ? rescored->text : decoded.text;
}

UnifiedAsrManager::TranscriptionWithTimings UnifiedAsrManager::transcribeWithTimings(const std::vector<float>& samples) {
    Lock operation(operationMutex_);
    const auto decoded = decode(samples);
    // Timings come from the unrescored decoding, so they describe the tokens before any
    // replacement.
    auto timings = timingsOf(decoded, samples.size());
    const auto rescored = rescoreIfConfigured(decoded, samples);
    return {rescored ? rescored->text : decoded.text, std::move(timings)};
}

ASRResult UnifiedAsrManager::transcribeDetailed(const std::vector<float>& samples) {
    // The clock starts before the lock, so processingTime includes any wait for another operation.
    const auto started = std::chrono::steady_clock::now();
    Lock operation(operationMutex_);
    const auto decoded = decode(samples);
    ASRResult result;
    result.text = decoded.text;
    // Confidence is 0.1 for blank text and 0.5 for text without merged tokens; otherwise it is the
    // mean token confidence clamped to [0.1, 1]. For example, 0.9 and 0.7 give 0.8.
    const bool blank = decoded.text.find_first_not_of(" \t\r\n") == std::string::npos;
    if (blank) {
        result.confidence = 0.1f;
    } else if (decoded.merged.empty()) {
        result.confidence = 0.5f;
    } else {
        float sum = 0;
        for (const auto& token : decoded.merged) sum += token.confidence;
        result.confidence = std::clamp(sum / static_cast<float>(decoded.merged.size()), 0.1f, 1.0f);
    }
    result.duration = static_cast<double>(samples.size()) / static_cast<double>(config_.sampleRate);
    result.tokenTimings = timingsOf(decoded, samples.size());
    const auto rescored = rescoreIfConfigured(decoded, samples);
    result.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // When a rescoring ran, applying folds its accepted replacements and detected terms into the
    // result.
    return rescored ? applying(*rescored, result) : result;
}

std::string UnifiedAsrManager::transcribe(const platform::AVAudioPCMBuffer& buffer) {
    return transcribe(audioConverter_.resampleBuffer(buffer));
}

void UnifiedAsrManager::appendAudio(const platform::AVAudioPCMBuffer& buffer) {
    // Resampling happens before the lock, so a slow conversion does not hold up other readers of
    // the state.
    const auto samples = audioConverter_.resampleBuffer(buffer);
    Lock state(stateMutex_);
    bufferedSamples_.insert(bufferedSamples_.end(), samples.begin(), samples.end());
}

std::string UnifiedAsrManager::finish() {
    // One operation from taking the samples to removing them: a reset or another finish waits, so the
    // samples decoded here are still the buffer's front when they are removed, and none is decoded twice.
    Lock operation(operationMutex_);
    // The samples are swapped out of the buffer rather than copied, into a vector kept from the last
    // finish (its memory stays with the manager: fresh pages for every stream cost more than the copy).
    // Audio appended while the transcription runs goes to the emptied buffer and stays for the next finish.
    std::vector<float>& samples = finishSamples_;
    samples.clear();
    {
        Lock state(stateMutex_);
        // Checked under the state lock: without a vocabulary the buffer is left untouched and
        // notInitialized is thrown.
        if (!vocabulary_) throw ASRError::notInitialized();
        samples.swap(bufferedSamples_);
    }
    std::string text;
    try {
        text = transcribeHeld(samples);
    } catch (...) {
        // A failed transcription leaves the buffer as it was: its samples go back in front.
        Lock state(stateMutex_);
        // Example: buffer A was taken and B arrived during the failed run; the samples become A
        // then B and are swapped back in, so the audio keeps its order.
        samples.insert(samples.end(), bufferedSamples_.begin(), bufferedSamples_.end());
        bufferedSamples_.swap(samples);
        samples.clear();
        throw;
    }
    samples.clear();
    PartialTranscriptCallback callback;
    {
        Lock state(stateMutex_);
        lastTranscript_ = text;
        callback = partialCallback_;
    }
    // The callback runs with no lock held, so it may call getPartialTranscript or append audio
    // without deadlocking.
    operation.unlock();
    if (callback) callback(text);
    return text;
}

void UnifiedAsrManager::reset() {
    // Clears only the buffered audio and the last transcript; the models, vocabulary and boosting
    // session stay in place.
    Lock operation(operationMutex_);
    {
        Lock state(stateMutex_);
        bufferedSamples_.clear();
        lastTranscript_.clear();
    }
    // The decoder state is reset as well, although each window also resets it before decoding.
    if (rnntDecoder_) rnntDecoder_->reset();
}

void UnifiedAsrManager::cleanup() {
    // A failing reset is ignored so that the models are released regardless.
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
        // With the vocabulary gone, decode and finish throw notInitialized until the next load;
        // the boosting session is kept.
        vocabulary_.reset();
    }
    logger_.info("UnifiedAsrManager resources cleaned up");
}

void UnifiedAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    Lock state(stateMutex_);
    partialCallback_ = std::move(callback);
}

std::string UnifiedAsrManager::getPartialTranscript() const {
    Lock state(stateMutex_);
    return lastTranscript_;
}

std::vector<TokenTiming> UnifiedAsrManager::tokenTimings(const std::vector<TimedToken>& tokens, double secondsPerFrame,
                                                         const std::unordered_map<std::int64_t, std::string>& vocabulary,
                                                         std::optional<double> clipDuration) {
    // Each known token spans one frame from its frame start, and unknown ids are dropped. When a
    // token starts before the previous one ends, the previous end is pulled back to this start,
    // but never before its own start. Example at 0.04 s per frame: two tokens on frame 10 give
    // 0.40–0.40 and 0.40–0.44.
    std::vector<TokenTiming> timings;
    for (const auto& token : tokens) {
        const auto found = vocabulary.find(token.token);
        if (found == vocabulary.end()) continue;
        const double start = static_cast<double>(token.timestamp) * secondsPerFrame;
        if (!timings.empty() && timings.back().endTime > start) timings.back().endTime = std::max(start, timings.back().startTime);
        timings.push_back({StreamingAsrUtils::pieceText(found->second), token.token, start, start + secondsPerFrame, token.confidence});
    }
    // The last end is clipped to the clip duration, again never before its start.
    if (clipDuration && !timings.empty() && timings.back().endTime > *clipDuration) {
        timings.back().endTime = std::max(*clipDuration, timings.back().startTime);
    }
    return timings;
}

ASRResult UnifiedAsrManager::applying(const VocabularyBoostingSession::RescoreOutput& output, const ASRResult& result) {
    std::vector<RescoringResult> replacements;
    std::vector<std::string> applied;
    for (const auto& replacement : output.replacements) {
        // Only replacements marked to apply are reported. One without a replacement word counts
        // among the replacements but adds no applied word, and empty lists become nothing.
        if (!replacement.shouldReplace) continue;
        replacements.push_back(replacement);
        if (replacement.replacementWord) applied.push_back(*replacement.replacementWord);
    }
    return result.withRescoring(output.text, output.detectedTerms,
                                applied.empty() ? std::nullopt : std::optional(applied),
                                replacements.empty() ? std::nullopt : std::optional(replacements));
}

std::shared_ptr<platform::MLFeatureProvider> UnifiedAsrManager::predict(const platform::MLModel& model,
                                                                        const platform::MLFeatureProvider& input) {
    // A direct prediction; overriding this method redirects encoder, decoder and joint calls
    // alike.
    return model.prediction(input);
}

}  // namespace murmel
