// The incremental session: its streams, its generation thread, and a chunk on the explicit-cache path.
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsSession.hpp"

#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/OperatingSystem.hpp"
#include "Platform/PrintableError.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Platform/Text/UnicodeScalar.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace murmel {

namespace {

// The cache length bounds a chunk's token budget (initializeCommon, chunkTextWithMetadata) and the
// frame limit of each chunk in generateChunk.
constexpr std::int64_t sessionCacheLen = PocketTtsConstants::kvCacheMaxLen;

// Whitespace and line breaks trimmed at both ends.
std::string sessionTrimmed(const std::string& text) {
    // The text is decoded to scalars, so the trim tests Unicode whitespace and never cuts inside a
    // multi-byte character.
    std::u32string scalars;
    platform::utf8::decode(text, false, scalars);
    // first and last bound a half-open range. A text made only of whitespace leaves first == last
    // and gives an empty string, which generateLoop skips.
    std::size_t first = 0, last = scalars.size();
    while (first < last && platform::unicode::isWhitespaceOrNewline(scalars[first])) ++first;
    while (last > first && platform::unicode::isWhitespaceOrNewline(scalars[last - 1])) --last;
    std::string trimmed;
    for (std::size_t i = first; i < last; ++i) platform::utf8::append(trimmed, scalars[i]);
    return trimmed;
}

}  // namespace

PocketTtsSession::Channel<PocketTtsSession::AudioFrame> PocketTtsSession::makeFrameChannel(const std::shared_ptr<TerminationSlot>& slot) {
    // This callback runs when the frames' reader cancels its stream. It stops the session through
    // the slot's weak reference, and does nothing once the session is gone or its destructor has
    // cleared the slot.
    auto [stream, continuation] = UpdateStream<AudioFrame>::make([slot] {
        std::shared_ptr<PocketTtsSession> session;
        {
            std::lock_guard lock(slot->mutex);
            session = slot->session.lock();
        }
        // cancel() runs after the slot lock is released. It joins the thread, and the destructor
        // takes the same mutex, so holding the lock here could stall it.
        if (session) session->cancel();
    });
    return {std::move(stream), continuation};
}

PocketTtsSession::Channel<std::string> PocketTtsSession::makeTextChannel() {
    auto [stream, continuation] = UpdateStream<std::string>::make();
    return {std::move(stream), continuation};
}

PocketTtsSession::PocketTtsSession(PocketTtsSynthesizer::KVCacheState voiceKVSnapshot, PocketTtsSynthesizer::MimiState mimiState,
                                   std::shared_ptr<const PocketTtsConstantsBundle> constants, Model condModel, Model condPrefillModel, bool useCondPrefill,
                                   Model stepModel, Model flowModel, Model mimiModel, std::optional<PocketTtsLayerKeys> condLayerKeys,
                                   std::optional<PocketTtsLayerKeys> condPrefillLayerKeys,
                                   std::optional<PocketTtsLayerKeys> flowlmLayerKeys, PocketTtsMimiKeys mimiKeys,
                                   PocketTtsSynthesizer::Array bosEmb, float temperature, std::uint64_t seed, PocketTtsLanguage language,
                                   std::int64_t maxTokensPerChunk)
    : generation_(std::make_shared<Generation>(makeFrameChannel(termination_))) {
    auto& g = *generation_;
    g.condModel_ = std::move(condModel);
    g.condPrefillModel_ = std::move(condPrefillModel);
    g.useCondPrefill_ = useCondPrefill;
    g.stepModel_ = std::move(stepModel);
    g.flowModel_ = std::move(flowModel);
    g.mimiModel_ = std::move(mimiModel);
    g.condLayerKeys_ = std::move(condLayerKeys);
    g.condPrefillLayerKeys_ = std::move(condPrefillLayerKeys);
    g.flowlmLayerKeys_ = std::move(flowlmLayerKeys);
    g.mimiKeys_ = std::move(mimiKeys);
    g.voiceKVSnapshot_ = std::move(voiceKVSnapshot);
    g.constants_ = std::move(constants);
    g.bosEmb_ = std::move(bosEmb);
    g.temperature_ = temperature;
    g.language_ = language;
    g.mimiState_ = std::move(mimiState);
    // The voice's cache position is its first counter; a missing or unusable one cannot place the text.
    const auto& positions = g.voiceKVSnapshot_->positions;
    // A missing first counter, or one that holds no floats, gives an empty list and is rejected by
    // the next check.
    const auto values = positions.empty() || !positions.front() ? std::vector<float>{} : positions.front()->floatValues();
    if (values.empty()) throw PocketTTSError::processingFailed("PocketTTS voice cache state has no position counter");
    const float position = values.front();
    // A NaN, an infinity or a huge float cast to int64 is undefined behaviour. The bound of 1e15
    // keeps the cast well inside the int64 range.
    if (!std::isfinite(position) || std::abs(position) > 1e15f) {
        throw PocketTTSError::processingFailed("PocketTTS voice cache position " + shortestFloatDecimal(position) +
                                               " is not a cache position");
    }
    // The cast truncates toward zero, so a counter of 37.0 places the text at position 37.
    g.voiceCachePosition_ = static_cast<std::int64_t>(position);
    // This must run after voiceCachePosition_ is set, because the token budget depends on it.
    initializeCommon(seed, maxTokensPerChunk);
}

PocketTtsSession::PocketTtsSession(PocketTtsStateModels stateModels, PocketTtsVoiceData voiceData, PocketTtsSynthesizer::MimiState mimiState,
                                   std::shared_ptr<const PocketTtsConstantsBundle> constants, Model mimiModel, PocketTtsMimiKeys mimiKeys,
                                   PocketTtsSynthesizer::Array bosEmb, float temperature, std::uint64_t seed, PocketTtsLanguage language,
                                   std::int64_t maxTokensPerChunk, std::optional<int> transformerLayers)
    : generation_(std::make_shared<Generation>(makeFrameChannel(termination_))) {
    auto& g = *generation_;
    g.mimiModel_ = std::move(mimiModel);
    g.mimiKeys_ = std::move(mimiKeys);
    g.constants_ = std::move(constants);
    g.bosEmb_ = std::move(bosEmb);
    g.temperature_ = temperature;
    g.language_ = language;
    g.voiceCachePosition_ = PocketTtsSynthesizer::voiceCachePosition(voiceData);
    g.mimiState_ = std::move(mimiState);
    g.stateModels_ = std::move(stateModels);
    g.stateVoiceData_ = std::move(voiceData);
    // The layer count given by the caller wins. Without one, the language's count is used.
    g.stateLayers_ = transformerLayers.value_or(PocketTtsLanguages::transformerLayers(language));
    // A cloned voice's prompt is prefilled row by row; one shorter than its declared frames would be
    // read past its end.
    const auto& voice = *g.stateVoiceData_;
    const std::int64_t width = PocketTtsConstants::embeddingDim;
    // Only a voice without a cache snapshot is prefilled from its prompt. The integer division
    // counts whole rows, so a prompt holding two and a half rows has 2 rows, and a promptLength of
    // 3 throws.
    if (!voice.cacheSnapshot && voice.promptLength > static_cast<std::int64_t>(voice.audioPrompt.size()) / width) {
        throw PocketTTSError::processingFailed("PocketTTS voice prompt holds " + std::to_string(voice.audioPrompt.size()) +
                                               " floats, expected " + std::to_string(voice.promptLength) + " frames of " +
                                               std::to_string(width));
    }
    initializeCommon(seed, maxTokensPerChunk);
}

void PocketTtsSession::initializeCommon(std::uint64_t seed, std::int64_t requestedMaxTokens) {
    auto& g = *generation_;
    // The budget comes from the requested tokens, the voice's position and the cache length. Its
    // errors pass through before the checks below run.
    g.maxTokensPerChunk_ = PocketTtsSynthesizer::effectiveMaxTokensPerChunk(requestedMaxTokens, g.voiceCachePosition_, sessionCacheLen);
    // The generator is seeded once and runs on across every chunk and utterance, so one seed gives
    // one reproducible stream.
    g.rng_ = SeededRNG(seed);
    if (!g.mimiModel_) throw platform::InvalidArgument("PocketTtsSession needs a Mimi decoder");
    if (!g.constants_ || !g.constants_->tokenizer) throw PocketTTSError::processingFailed("PocketTTS constants hold no tokenizer");
}

PocketTtsSession::~PocketTtsSession() {
    {
        // The slot is cleared before cancelling, so a reader's callback arriving now finds no
        // session and does not cancel a session that is being destroyed.
        std::lock_guard lock(termination_->mutex);
        termination_->session.reset();
    }
    cancel();
}

void PocketTtsSession::start() {
    // A second call returns here and leaves the running thread alone.
    if (generationTask_.started()) return;
    {
        std::lock_guard slotLock(termination_->mutex);
        // weak_from_this is empty when the session is not owned by a shared_ptr. In that case
        // stopping the reader cannot cancel it.
        termination_->session = weak_from_this();
    }
    // The thread captures the Generation by shared ownership, not `this`, so it can outlive the
    // session.
    generationTask_.start([generation = generation_] { generation->generateLoop(); });
}

void PocketTtsSession::enqueue(std::string text) { generation_->text_.continuation.yield(std::move(text)); }

void PocketTtsSession::finish() { generation_->text_.continuation.finish(); }

void PocketTtsSession::cancel() {
    // The token is set first, so the loop sees it as soon as the blocked next() returns. Finishing
    // the input wakes that next() with no text.
    generation_->cancellation_.cancel();
    generation_->text_.continuation.finish();
    // On the generation thread itself (a reader there stopped reading) this returns at once.
    generationTask_.join();
}

void PocketTtsSession::Generation::emit(std::vector<float> samples, std::int64_t frameIndex, std::int64_t chunkIndex,
                                        std::int64_t chunkCount, std::int64_t utteranceIndex) {
    frames_.continuation.yield(AudioFrame{std::move(samples), frameIndex, chunkIndex, chunkCount, utteranceIndex});
}

void PocketTtsSession::Generation::generateLoop() {
    // The counter advances only for texts that reach chunking. Empty trimmed texts are skipped
    // before the increment.
    std::int64_t utterance = 0;
    try {
        while (!cancellation_.isCancelled()) {
            // This blocks until text arrives. It returns nothing once the input has ended.
            const auto text = text_.stream.next();
            if (!text || cancellation_.isCancelled()) break;
            const std::string trimmed = sessionTrimmed(*text);
            if (trimmed.empty()) continue;
            // The hard budget is maxTokensPerChunk_. The preferred size is the smaller of that
            // budget and preferredTokensPerChunk.
            const auto chunks = PocketTtsSynthesizer::chunkTextWithMetadata(
                trimmed, *constants_->tokenizer, maxTokensPerChunk_,
                std::min<std::int64_t>(maxTokensPerChunk_, PocketTtsConstants::preferredTokensPerChunk), voiceCachePosition_, language_,
                sessionCacheLen);
            const auto count = static_cast<std::int64_t>(chunks.size());
            logger_.info("Session enqueued '" + trimmed + "', " + std::to_string(count) + " chunk(s)");
            // Cancellation is checked before each chunk, so a cancelled utterance stops between
            // chunks.
            for (std::int64_t i = 0; i < count && !cancellation_.isCancelled(); ++i) {
                const auto& chunk = chunks[static_cast<std::size_t>(i)];
                generateChunk(chunk.text, chunk.isMidSentence, i, count, utterance);
            }
            ++utterance;
        }
    } catch (...) {
        // Any error fails the frames and closes the input, so later text is dropped. The return
        // skips the normal ending.
        frames_.continuation.fail(std::current_exception());
        text_.continuation.finish();
        return;
    }
    // A normal end or a cancellation both end the frames without an error.
    frames_.continuation.finish();
    text_.continuation.finish();
}

void PocketTtsSession::Generation::generateChunk(const std::string& text, bool isMidSentence, std::int64_t chunkIndex,
                                                 std::int64_t chunkCount, std::int64_t utteranceIndex) {
    if (stateModels_) {
        // The state path checks the OS version on every chunk, so an unsupported system fails the
        // first chunk.
        if (platform::OperatingSystem::version() < platform::OperatingSystemVersion{15, 0, 0}) {
            throw PocketTTSError::processingFailed("PocketTTS `.aneState` placement requires macOS 15+/iOS 18+");
        }
        generateChunkStateful(text, isMidSentence, chunkIndex, chunkCount, utteranceIndex);
        return;
    }
    // A missing model, key set or snapshot is reported here, on the first chunk, not by the
    // constructor.
    if (!condModel_ || !stepModel_ || !flowModel_ || !condLayerKeys_ || !flowlmLayerKeys_ || !voiceKVSnapshot_) {
        throw PocketTTSError::processingFailed("PocketTTS session misconfigured: IO models missing");
    }
    const auto normalized = PocketTtsSynthesizer::normalizeText(text, isMidSentence, language_);
    logger_.info("Session chunk " + std::to_string(chunkIndex) + ": '" + normalized.text + "'");
    const auto ids = constants_->tokenizer->encode(normalized.text);
    // The cache bounds the text: a chunk that cannot fit is refused before its embeddings are built.
    PocketTtsSynthesizer::validateKVCacheCapacity(voiceCachePosition_, static_cast<std::int64_t>(ids.size()));
    const auto embeddings = PocketTtsSynthesizer::embedTokens(std::vector<std::int64_t>(ids.begin(), ids.end()), *constants_);

    // Every chunk starts from the voice-only cache.
    auto cache = PocketTtsSynthesizer::cloneKVCacheState(*voiceKVSnapshot_);
    // Without a separate prefill model, the conditioning model serves for the prefill too.
    const auto& prefillModel = condPrefillModel_ ? condPrefillModel_ : condModel_;
    PocketTtsSynthesizer::prefillKVCacheText(cache, embeddings, *condModel_, *condLayerKeys_, prefillModel.get(),
                                             condPrefillLayerKeys_ ? &*condPrefillLayerKeys_ : nullptr, useCondPrefill_);
    const std::int64_t position = PocketTtsSynthesizer::kvCachePosition(cache);
    // For example, 512 positions with 300 taken leave 212, and an estimate of 150 frames gives a
    // limit of 150. A position past the end clamps the limit to 0, and no step runs.
    const std::int64_t frameLimit =
        std::min(std::max<std::int64_t>(sessionCacheLen - position, 0), PocketTtsSynthesizer::estimateMaxFrames(text));
    const std::int64_t tail = normalized.framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
    // One sequence array is made per chunk and is overwritten with each new latent. It starts from
    // the BOS latent when the step model has v-cache keys, and from NaN otherwise.
    const auto sequence = flowlmLayerKeys_->vCacheKeys ? PocketTtsSynthesizer::createSequenceFromLatent(constants_->bosEmbedding)
                                                       : PocketTtsSynthesizer::createNaNSequence();

    std::optional<std::int64_t> eosStep;
    if (frameLimit > 0 && !cancellation_.isCancelled()) {
        for (std::int64_t step = 0;; ++step) {
            const auto output = PocketTtsSynthesizer::runFlowLMStep(sequence, bosEmb_, cache, *stepModel_, *flowlmLayerKeys_);
            // Only the first EOS is recorded. Later logits above the threshold change nothing.
            if (output.eosLogit > PocketTtsConstants::eosThreshold && !eosStep) {
                eosStep = step;
                logger_.info("Session chunk " + std::to_string(chunkIndex) + " EOS at step " + std::to_string(step));
            }
            // With EOS at step 10 and a tail of 3, steps 10 to 12 still emit frames, and step 13
            // breaks before decoding.
            if (eosStep && step >= *eosStep + tail) break;
            const auto latent = PocketTtsSynthesizer::flowDecode(*output.transformerOut, temperature_, *flowModel_, rng_);
            // mimiState_ carries over from the previous frame, chunk and utterance, so the audio
            // joins without a seam.
            emit(PocketTtsSynthesizer::runMimiDecoder(latent, mimiState_, *mimiModel_, mimiKeys_), step, chunkIndex, chunkCount,
                 utteranceIndex);
            // The next input is the latent just made, written into the chunk's one sequence array.
            std::copy_n(latent.begin(), PocketTtsConstants::latentDim, sequence->data<float>());
            // Ending at step + 1 == frameLimit yields exactly frameLimit frames when no EOS cuts
            // it short.
            if (step + 1 == frameLimit || cancellation_.isCancelled()) break;
        }
    }
    // A cancelled chunk skips the completion check, so a cancel never turns into an error.
    if (cancellation_.isCancelled()) return;
    // An error from this check fails the frames through generateLoop's catch.
    PocketTtsSynthesizer::validateGenerationCompleted(frameLimit, position, eosStep, tail, sessionCacheLen);
}

}  // namespace murmel
