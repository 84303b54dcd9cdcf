// The spine of the multilingual recogniser: construction, language and prompt, forced prefix, audio
// intake and chunking, finishing, the three levels of resetting, and the readers.
#include "Murmel/ASR/Streaming/Multilingual/StreamingNemotronMultilingualAsrManager.hpp"

#include "Murmel/Shared/VocabularyText.hpp"
#include "Murmel/ASR/Streaming/EncoderCacheManager.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLFeatureValue.hpp"

#include <algorithm>

namespace murmel {
namespace {

// The decoded samples before the offset are dropped in one move once this many chunks lie before it.
constexpr std::size_t kCompactionChunks = 16;

}  // namespace

// The settings are copied from the process-wide values, so a later useSettings changes only this
// manager. Without a configuration, the default uses all compute units.
StreamingNemotronMultilingualAsrManager::StreamingNemotronMultilingualAsrManager(
    std::optional<platform::MLModelConfiguration> configuration)
    : settings_(processSettings()),
      mlConfiguration_(configuration.value_or(MLModelConfigurationUtils::defaultConfiguration(platform::MLComputeUnits::all))) {
    // Before any load, the decoder continues as if blank had been the last token, and the prompt
    // is the configuration's default one.
    stream_.lastToken = static_cast<std::int32_t>(config_.blankIdx);
    currentPromptId_ = static_cast<std::int32_t>(config_.defaultPromptId);
}

StreamingNemotronMultilingualAsrManager::~StreamingNemotronMultilingualAsrManager() = default;

// Holding operationMutex_ means settings never change while a chunk is being decoded.
void StreamingNemotronMultilingualAsrManager::useSettings(const Settings& settings) {
    Lock operation(operationMutex_);
    settings_ = settings;
}

// Every model call goes through here. With a state, the stateful prediction is used; without one,
// a plain prediction runs.
std::shared_ptr<platform::MLFeatureProvider> StreamingNemotronMultilingualAsrManager::predict(
    const platform::MLModel& model, const platform::MLFeatureProvider& input, const platform::MLPredictionOptions& options,
    platform::MLState* state) {
    if (state) return model.prediction(input, *state, options);
    return model.prediction(input, options);
}

// ---------------------------------------------------------------- settings

void StreamingNemotronMultilingualAsrManager::setPartialCallback(PartialCallback callback) {
    // Only stateMutex_ is held, so the callback can be replaced while a chunk is being decoded.
    Lock state(stateMutex_);
    partialCallback_ = std::move(callback);
}

// The prompt id and the language code are stored together under stateMutex_, so readers never see
// one without the other. Seeding errors are caught and logged, which is why this call never
// throws.
void StreamingNemotronMultilingualAsrManager::setLanguage(const std::optional<std::string>& languageCode) {
    Lock operation(operationMutex_);
    std::int32_t id = 0;
    {
        Lock state(stateMutex_);
        id = static_cast<std::int32_t>(config_.promptId(languageCode));
        currentPromptId_ = id;
        currentLanguageCode_ = languageCode;
    }
    logger_.info("Prompt id set to " + std::to_string(id) + " for language " + languageCode.value_or("auto"));
    if (!useForcedPrefix_) return;
    try {
        applyForcedPrefixIfNeeded();
    } catch (const std::exception& error) {
        logger_.error(std::string("Forced prefix seeding failed: ") + error.what());
    }
}

// Turning the prefix off only clears the flag. A seed already applied to the decoder state stays
// in place.
void StreamingNemotronMultilingualAsrManager::setForcedPrefix(bool on) {
    Lock operation(operationMutex_);
    {
        Lock state(stateMutex_);
        useForcedPrefix_ = on;
    }
    logger_.info(std::string("Forced prefix ") + (on ? "enabled" : "disabled"));
    if (!on) return;
    try {
        applyForcedPrefixIfNeeded();
    } catch (const std::exception& error) {
        logger_.error(std::string("Forced prefix seeding failed: ") + error.what());
    }
}

bool StreamingNemotronMultilingualAsrManager::forcedPrefixEnabled() const {
    Lock state(stateMutex_);
    return useForcedPrefix_;
}

// Only the prompt id changes. currentLanguageCode_ keeps its old value, so the two can disagree
// until the next setLanguage.
void StreamingNemotronMultilingualAsrManager::setPromptId(std::int32_t id) {
    Lock operation(operationMutex_);
    Lock state(stateMutex_);
    currentPromptId_ = id;
}

std::int32_t StreamingNemotronMultilingualAsrManager::promptId() const {
    Lock state(stateMutex_);
    return currentPromptId_;
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::currentLanguageCode() const {
    Lock state(stateMutex_);
    return currentLanguageCode_;
}

// The caller must hold operationMutex_. One bare decoder step runs on the language's tag token,
// and its h and c replace the stream's state. Greedy decoding then continues as if the model had
// emitted the tag. The call returns quietly when the prefix is off, no language is set, or the
// tokenizer, the bare decoder or the LSTM state is missing.
void StreamingNemotronMultilingualAsrManager::applyForcedPrefixIfNeeded() {
    const auto tokenizer = tokenizer_;
    if (!useForcedPrefix_ || !currentLanguageCode_ || !tokenizer || !decoder_ || !stream_.hState || !stream_.cState) return;
    const std::string code = *currentLanguageCode_;
    const auto tag = tokenizer->langTagTokenId(code);
    if (!tag) {
        logger_.info("Forced prefix: no lang-tag token for " + code + "; skipping seed");
        return;
    }
    using platform::MLFeatureValue;
    // The token input is shaped [1, 1] and its length [1], with the value 1: a single tag token.
    const platform::MLDictionaryFeatureProvider input({
        {"token", MLFeatureValue::withMultiArray(int32Array({1, 1}, *tag))},
        {"token_length", MLFeatureValue::withMultiArray(int32Array({1}, 1))},
        {"h_in", MLFeatureValue::withMultiArray(stream_.hState)},
        {"c_in", MLFeatureValue::withMultiArray(stream_.cState)},
    });
    const auto output = predict(*decoder_, input, {}, nullptr);
    const auto h = outputArray(*output, "h_out");
    const auto c = outputArray(*output, "c_out");
    // When either output is missing, the stream keeps its earlier state and last token.
    if (!h || !c) {
        logger_.warning("Forced prefix: decoder did not return h_out/c_out; skipping");
        return;
    }
    stream_.hState = h;
    stream_.cState = c;
    stream_.lastToken = static_cast<std::int32_t>(*tag);
    {
        Lock state(stateMutex_);
        // The forced language is recorded only when none was detected before. Since finish and
        // getPartialTranscript fill firstDetectedLanguage_ only while it is empty, the forced
        // language wins over tags the model emits later.
        if (!firstDetectedLanguage_) firstDetectedLanguage_ = code;
    }
    logger_.info("Forced prefix: seeded decoder with lang-tag token id " + std::to_string(*tag) + " for " + code);
}

// ---------------------------------------------------------------- audio intake

bool StreamingNemotronMultilingualAsrManager::hasDecodePath() const {
    // Any fused decoder arrangement is enough. The bare decoder counts only together with the bare
    // joint, and the batched joint alone never counts.
    return decoderJoint_ || decoderJointNoEncProj_ || decoderJointArgmax_ || (decoder_ && joint_);
}

bool StreamingNemotronMultilingualAsrManager::readyForProcessing() const {
    return melExtractor_ && encoder_ && hasDecodePath();
}

// Resampling runs before the lock is taken, so a conversion error keeps nothing. The samples wait
// for the next process or finish.
void StreamingNemotronMultilingualAsrManager::appendAudio(const platform::AVAudioPCMBuffer& buffer) {
    const auto samples = audioConverter_.resampleBuffer(buffer);
    Lock state(stateMutex_);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

std::string StreamingNemotronMultilingualAsrManager::process(const platform::AVAudioPCMBuffer& buffer) {
    const auto samples = audioConverter_.resampleBuffer(buffer);
    return process(std::span<const float>(samples));
}

std::string StreamingNemotronMultilingualAsrManager::process(std::span<const float> samples) {
    Lock operation(operationMutex_);
    // Checked before the samples are kept, so a manager without models does not grow its buffer.
    if (!readyForProcessing()) throw ASRError::notInitialized();
    {
        Lock state(stateMutex_);
        audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    }
    // Text is never returned here; it comes out through the partial callback, getPartialTranscript
    // or finish.
    runChunkLoop(false);
    return "";
}

// Each chunk, and its look-ahead, is copied under stateMutex_, and the lock is released while
// decoding so appendAudio can keep adding samples. Example with chunkSamples 100 and 250 pending:
// chunk 0–99 with look-ahead 100–199; then chunk 100–199 with no look-ahead (150 < 200); then the
// 50 left wait. When finishing, those 50 are padded to 100 and the buffer is cleared. If
// processChunkTracked throws, the offset is not advanced, so the chunk stays pending.
void StreamingNemotronMultilingualAsrManager::runChunkLoop(bool finishing) {
    const auto chunkSamples = static_cast<std::size_t>(config_.chunkSamples());
    for (;;) {
        std::vector<float> chunk, next;
        bool hasNext = false;
        {
            Lock state(stateMutex_);
            const std::size_t pending = audioBuffer_.size() - audioBufferOffset_;
            // With nothing pending the loop stops even when finishing, so a finish never decodes a
            // chunk made only of padding.
            if (pending == 0 || (pending < chunkSamples && !finishing)) return;
            const auto begin = audioBuffer_.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset_);
            chunk.assign(begin, begin + static_cast<std::ptrdiff_t>(std::min(pending, chunkSamples)));
            if (pending >= 2 * chunkSamples) {
                next.assign(begin + static_cast<std::ptrdiff_t>(chunkSamples), begin + static_cast<std::ptrdiff_t>(2 * chunkSamples));
                hasNext = true;
            }
        }
        // The tail of a finish is padded with zeros to one chunk; it has no look-ahead.
        chunk.resize(chunkSamples, 0.0f);
        processChunkTracked(chunk, hasNext ? std::optional<std::span<const float>>(next) : std::nullopt);
        Lock state(stateMutex_);
        // The clamp keeps the offset inside the buffer after a zero-padded tail shorter than a
        // chunk.
        audioBufferOffset_ = std::min(audioBuffer_.size(), audioBufferOffset_ + chunkSamples);
        if (audioBufferOffset_ == audioBuffer_.size() && finishing) {
            audioBuffer_.clear();
            audioBufferOffset_ = 0;
        } else if (audioBufferOffset_ > kCompactionChunks * chunkSamples) {
            audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset_));
            audioBufferOffset_ = 0;
        }
    }
}

std::string StreamingNemotronMultilingualAsrManager::finish() { return finishWithTokenTimings().text; }

StreamingNemotronMultilingualAsrManager::TextWithTimings StreamingNemotronMultilingualAsrManager::finishWithTokenTimings() {
    Lock operation(operationMutex_);
    // The tokenizer is checked separately because process never needs it, but decoding the text
    // here does.
    if (!tokenizer_ || !readyForProcessing()) throw ASRError::notInitialized();
    // Every whole chunk still pending, then the zero-padded tail: nothing appended is ever dropped.
    runChunkLoop(true);
    // An open blank span is closed and possibly rescued before the final text is read, so a loud
    // but empty stretch at the end can still contribute words.
    if (settings_.rescueActive()) {
        if (rescue_.spanOpen) closeSpanAndMaybeRescue();
        publishPartialTranscript(true);
    }
    TextWithTimings result;
    std::optional<std::string> language;
    {
        Lock state(stateMutex_);
        const auto decoded = tokenizer_->decode(accumulatedTokenIds_);
        if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoded.detectedLanguage;
        // processedChunks_ counts from the last reset, not from the last finish, since finish
        // leaves it unchanged.
        lastFinish_ = {static_cast<std::int64_t>(accumulatedTokenIds_.size()), firstDetectedLanguage_, processedChunks_};
        lastFinishTokenTimings_ = accumulatedTokenTimings_;
        // Only the token history is cleared. The audio offset, streaming caches and decoder state
        // carry on, so the next utterance continues the same stream.
        accumulatedTokenIds_.clear();
        accumulatedTokenTimings_.clear();
        result = {decoded.text, lastFinishTokenTimings_};
        language = lastFinish_.detectedLanguage;
        if (appendTerminalPunctuation_) result.text = tidyTerminalPunctuation(result.text, language);
    }
    // Clearing the last delivered text makes the next partial publish even when its text equals
    // the previous one.
    lastDeliveredPartialText_.reset();
    if (vocabularyBias_) vocabularyBias_->resetMatchState();
    return result;
}

std::string StreamingNemotronMultilingualAsrManager::getPartialTranscript() {
    Lock state(stateMutex_);
    if (!tokenizer_) return "";
    auto decoded = tokenizer_->decode(accumulatedTokenIds_);
    if (!firstDetectedLanguage_ && decoded.detectedLanguage) firstDetectedLanguage_ = decoded.detectedLanguage;
    return decoded.text;
}

std::vector<TokenTiming> StreamingNemotronMultilingualAsrManager::getTokenTimings() const {
    Lock state(stateMutex_);
    return accumulatedTokenTimings_;
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::detectedLanguage() const {
    Lock state(stateMutex_);
    return firstDetectedLanguage_;
}

StreamingNemotronMultilingualAsrManager::DecodeStats StreamingNemotronMultilingualAsrManager::lastDecodeStats() const {
    Lock state(stateMutex_);
    return lastFinish_;
}

// The text is handled as graphemes, so a first character made of several code points is
// upper-cased as a whole. Example: "  hello world " with "en" gives "Hello world.", and "你好" with
// "zh" gives "你好。". Text that is entirely blank comes back untrimmed.
std::string StreamingNemotronMultilingualAsrManager::tidyTerminalPunctuation(const std::string& text,
                                                                             const std::optional<std::string>& language) {
    const auto isBlank = [](char32_t c) { return vocabtext::isWhiteSpaceProperty(c); };
    const auto graphemes = vocabtext::graphemes(text);
    std::size_t first = 0, last = graphemes.size();
    const auto blankGrapheme = [&](const std::string& g) {
        const auto scalars = vocabtext::codePoints(g);
        return !scalars.empty() && std::all_of(scalars.begin(), scalars.end(), isBlank);
    };
    while (first < last && blankGrapheme(graphemes[first])) ++first;
    while (last > first && blankGrapheme(graphemes[last - 1])) --last;
    if (first == last) return text;
    std::string result = vocabtext::uppercased(graphemes[first]);
    for (std::size_t i = first + 1; i < last; ++i) result += graphemes[i];
    static const std::vector<std::string> marks{".", "!", "?", "。", "！", "？", "…"};
    if (std::find(marks.begin(), marks.end(), graphemes[last - 1]) != marks.end()) return result;
    // The prefix test is case-sensitive: "ZH" gets ".".
    const bool cjk = language && (language->starts_with("zh") || language->starts_with("ja"));
    return result + (cjk ? "。" : ".");
}

// ---------------------------------------------------------------- resetting

void StreamingNemotronMultilingualAsrManager::resetStates() {
    lastDeliveredPartialText_.reset();
    resetStatesForRescue();
    resetRescueState();
}

// The utterance, the buffered audio and the frame and chunk counters are cleared. Models,
// settings, language, prompt id and custom vocabulary are kept. The forced prefix is seeded only
// after the streaming state has been reset, so the seed applies to the reset state.
void StreamingNemotronMultilingualAsrManager::reset() {
    Lock operation(operationMutex_);
    {
        Lock state(stateMutex_);
        audioBuffer_.clear();
        audioBufferOffset_ = 0;
        accumulatedTokenIds_.clear();
        accumulatedTokenTimings_.clear();
        lastFinishTokenTimings_.clear();
        firstDetectedLanguage_.reset();
        processedChunks_ = 0;
        absoluteFrameBase_ = 0;
    }
    lastDeliveredPartialText_.reset();
    vadConsecutiveLowChunks_ = 0;
    if (vocabularyBias_) vocabularyBias_->resetMatchState();
    try {
        resetStates();
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to reset states: ") + error.what());
    }
    if (!useForcedPrefix_) return;
    try {
        applyForcedPrefixIfNeeded();
    } catch (const std::exception& error) {
        logger_.error(std::string("Forced prefix seeding failed: ") + error.what());
    }
}

// reset runs first and releases operationMutex_, and clearModelsLocked then runs with the mutex
// taken again.
void StreamingNemotronMultilingualAsrManager::cleanup() {
    reset();
    Lock operation(operationMutex_);
    clearModelsLocked();
    logger_.info("StreamingNemotronMultilingualAsrManager resources cleaned up");
}

// ---------------------------------------------------------------- readers

NemotronMultilingualStreamingConfig StreamingNemotronMultilingualAsrManager::config() const {
    // The readers copy under stateMutex_ alone, so they answer while a chunk is being decoded.
    Lock state(stateMutex_);
    return config_;
}

platform::MLModelConfiguration StreamingNemotronMultilingualAsrManager::mlConfiguration() const {
    Lock state(stateMutex_);
    return mlConfiguration_;
}

bool StreamingNemotronMultilingualAsrManager::appendTerminalPunctuation() const {
    Lock state(stateMutex_);
    return appendTerminalPunctuation_;
}

// Only stateMutex_ is needed because finish reads the flag under it. The change takes effect at
// the next finish.
void StreamingNemotronMultilingualAsrManager::setAppendTerminalPunctuation(bool on) {
    Lock state(stateMutex_);
    appendTerminalPunctuation_ = on;
}

std::int64_t StreamingNemotronMultilingualAsrManager::jointNoEncProjBatchedK() const {
    Lock state(stateMutex_);
    return jointNoEncProjBatchedK_;
}

// vocabularyBias_ is operation state, so this call waits for any chunk that is running.
bool StreamingNemotronMultilingualAsrManager::hasVocabularyBias() const {
    Lock operation(operationMutex_);
    return vocabularyBias_ != nullptr;
}

}  // namespace murmel
