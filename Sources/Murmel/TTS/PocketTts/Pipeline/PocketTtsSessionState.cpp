// A session chunk on the state placement: the cache lives in the stateful model, restored from the
// voice's half-precision snapshot at the start of every chunk, and one model call per frame runs both
// the flow-LM step and the flow decoder.
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsSession.hpp"

#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Platform/ML/MLModel.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace murmel {

namespace {

// Width of one embedding row; the prompt checks and the flat prefill buffers below count floats in
// rows of this many.
constexpr int stateEmbeddingWidth = PocketTtsConstants::embeddingDim;

// A state position as a whole cache position; one that is not a finite number in range is refused.
std::int64_t stateCachePosition(float position) {
    // The magnitude bound keeps the cast to int64 within range, and NaN and infinities fail
    // isfinite first; a finite position such as 37.9 is truncated to 37.
    if (!std::isfinite(position) || std::abs(position) > 1e15f) {
        throw PocketTTSError::processingFailed("PocketTTS state position " + shortestFloatDecimal(position) + " is not a cache position");
    }
    return static_cast<std::int64_t>(position);
}

}  // namespace

// Builds the engine on first use and keeps it, so every later chunk of this generation reuses the
// same model state and position; each chunk restores that state from the voice snapshot.
PocketTtsStateEngine& PocketTtsSession::Generation::stateEngine() {
    if (stateEngineRef_) return *stateEngineRef_;
    if (!stateModels_) throw PocketTTSError::processingFailed("PocketTTS state session missing multifunction models");
    stateEngineRef_ = std::make_unique<PocketTtsStateEngine>(*stateModels_, stateLayers_);
    return *stateEngineRef_;
}

// Computes the voice-only cache once and keeps it for every chunk. There are three sources: a
// stored cache snapshot converted to half precision, the zeroed cache when there are no prompt
// frames, or a prefill of bos_before_voice followed by the prompt frames. The last two paths
// overwrite the engine's current state.
const PocketTtsStateEngine::Fp16Snapshot& PocketTtsSession::Generation::stateVoiceFp16Snapshot(PocketTtsStateEngine& engine) {
    if (stateVoiceSnapshotRef_) return *stateVoiceSnapshotRef_;
    if (!stateVoiceData_) throw PocketTTSError::processingFailed("PocketTTS state session missing voice data");
    const auto& voice = *stateVoiceData_;
    PocketTtsStateEngine::Fp16Snapshot snapshot;
    if (voice.cacheSnapshot) {
        snapshot = PocketTtsStateEngine::fp16Snapshot(*voice.cacheSnapshot, stateLayers_);
    } else if (voice.promptLength < 1) {
        engine.resetToZero();
        snapshot = engine.captureSnapshot();
    } else {
        const auto& bosBeforeVoice = constants_->bosBeforeVoice;
        if (!bosBeforeVoice) {
            throw PocketTTSError::processingFailed(
                "PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download the language pack to get "
                "constants_bin/bos_before_voice.bin");
        }
        if (bosBeforeVoice->size() != static_cast<std::size_t>(stateEmbeddingWidth)) {
            throw PocketTTSError::processingFailed("bos_before_voice has " + std::to_string(bosBeforeVoice->size()) +
                                                   " floats, expected " + std::to_string(stateEmbeddingWidth));
        }
        // A prompt shorter than its declared frames would be read past its end.
        const std::int64_t rows = voice.promptLength;
        // Integer division counts only whole frames, so a prompt holding two and a half frames of
        // floats counts as two, and a promptLength of 3 is refused.
        if (rows > static_cast<std::int64_t>(voice.audioPrompt.size()) / stateEmbeddingWidth) {
            throw PocketTTSError::processingFailed("PocketTTS voice prompt holds " + std::to_string(voice.audioPrompt.size()) +
                                                   " floats, expected " + std::to_string(rows) + " frames of " +
                                                   std::to_string(stateEmbeddingWidth));
        }
        // The prefill input is bos_before_voice as the first row, then the first `rows` prompt
        // frames, which makes rows + 1 tokens. Any floats after promptLength frames are left out.
        std::vector<float> flat;
        flat.reserve(static_cast<std::size_t>((rows + 1) * stateEmbeddingWidth));
        flat.insert(flat.end(), bosBeforeVoice->begin(), bosBeforeVoice->end());
        flat.insert(flat.end(), voice.audioPrompt.begin(), voice.audioPrompt.begin() + rows * stateEmbeddingWidth);
        engine.resetToZero();
        engine.prefill(flat, rows + 1);
        snapshot = engine.captureSnapshot();
    }
    // The position is converted before the snapshot is stored. A snapshot with an unusable
    // position therefore throws and is not cached, and the next call builds it again.
    const std::int64_t position = stateCachePosition(snapshot.position);
    stateVoiceSnapshotRef_ = std::move(snapshot);
    logger_.info("Session state voice snapshot ready at position " + std::to_string(position));
    return *stateVoiceSnapshotRef_;
}

// Runs one chunk. It normalizes and tokenizes the text, restores the voice cache, and prefills the
// text embeddings. Then one engine call per step yields a latent and an end-of-speech logit, and
// each kept latent is decoded to audio and emitted, until the tail after EOS, the frame limit or
// cancellation ends the loop.
void PocketTtsSession::Generation::generateChunkStateful(const std::string& text, bool isMidSentence, std::int64_t chunkIndex,
                                                         std::int64_t chunkCount, std::int64_t utteranceIndex) {
    auto& engine = stateEngine();
    const auto& voiceSnapshot = stateVoiceFp16Snapshot(engine);
    const auto normalized = PocketTtsSynthesizer::normalizeText(text, isMidSentence, language_);
    logger_.info("Session chunk " + std::to_string(chunkIndex) + " (state): '" + normalized.text + "'");
    const auto ids = constants_->tokenizer->encode(normalized.text);
    // The cache bounds the text: a chunk that cannot fit is refused before its embeddings are built.
    PocketTtsSynthesizer::validateKVCacheCapacity(stateCachePosition(voiceSnapshot.position), static_cast<std::int64_t>(ids.size()));
    const auto rows = PocketTtsSynthesizer::embedTokens(std::vector<std::int64_t>(ids.begin(), ids.end()), *constants_);
    std::vector<float> flat;
    flat.reserve(rows.size() * stateEmbeddingWidth);
    for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());

    // Every chunk starts from the voice-only cache.
    engine.reset(voiceSnapshot);
    engine.prefill(flat, static_cast<std::int64_t>(rows.size()));
    const std::int64_t position = stateCachePosition(engine.position());
    logger_.info("State KV prefilled to position " + std::to_string(position));
    // Frames are bounded by the free cache slots (never negative) and by the estimate for the raw
    // text. With 512 slots and position 140, at most 372 frames are made, or fewer if the estimate
    // is lower.
    const std::int64_t frameLimit =
        std::min(std::max<std::int64_t>(PocketTtsConstants::kvCacheMaxLen - position, 0), PocketTtsSynthesizer::estimateMaxFrames(text));
    // Number of steps still emitted after the step that first crossed the EOS threshold.
    const std::int64_t tail = normalized.framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
    if (constants_->bosEmbedding.size() < static_cast<std::size_t>(PocketTtsConstants::latentDim)) {
        throw PocketTTSError::processingFailed("PocketTTS bos_emb holds " + std::to_string(constants_->bosEmbedding.size()) +
                                               " values, expected " + std::to_string(PocketTtsConstants::latentDim));
    }
    // The first step is fed the leading latentDim values of bos_emb; every later step is fed the
    // previous frame's latent.
    std::array<float, PocketTtsConstants::latentDim> sequence{};
    std::copy_n(constants_->bosEmbedding.begin(), sequence.size(), sequence.begin());
    std::array<float, PocketTtsConstants::latentDim> noise{};
    std::vector<float> latent(PocketTtsConstants::latentDim);

    std::optional<std::int64_t> eosStep;
    if (frameLimit > 0 && !cancellation_.isCancelled()) {
        for (std::int64_t step = 0;; ++step) {
            // The noise is drawn before the step, so the generator also advances for a step whose frame
            // is dropped after the tail.
            rng_.fillGaussian(noise.data(), noise.size(), temperature_);
            const auto frame = engine.generateFrame(sequence.data(), sequence.size(), noise.data(), noise.size());
            // Only the first crossing is recorded; later logits above the threshold do not move
            // eosStep.
            if (frame.eosLogit > PocketTtsConstants::eosThreshold && !eosStep) {
                eosStep = step;
                logger_.info("Session chunk " + std::to_string(chunkIndex) + " (state) EOS at step " + std::to_string(step));
            }
            // With EOS at step 40 and a tail of 3, steps 40 to 42 are emitted and step 43 stops
            // before decoding.
            if (eosStep && step >= *eosStep + tail) break;
            std::copy(frame.latent.begin(), frame.latent.end(), latent.begin());
            emit(PocketTtsSynthesizer::runMimiDecoder(latent, mimiState_, *mimiModel_, mimiKeys_), step, chunkIndex, chunkCount,
                 utteranceIndex);
            sequence = frame.latent;
            // Reached after emitting frameLimit frames: with frameLimit 5, the loop ends after
            // step 4.
            if (step + 1 == frameLimit || cancellation_.isCancelled()) break;
        }
    }
    // A cancelled chunk returns without the completion check, so stopping early is not judged as
    // an incomplete generation.
    if (cancellation_.isCancelled()) return;
    // Judges the finished loop from the frame limit, the prefilled position, the EOS step, the
    // tail and the cache length.
    PocketTtsSynthesizer::validateGenerationCompleted(frameLimit, position, eosStep, tail, PocketTtsConstants::kvCacheMaxLen);
}

}  // namespace murmel
