/*
 * Streams audio for a list of text chunks using separate conditioning, flow-LM step, flow decoder
 * and Mimi models. For each chunk it normalizes and tokenizes the text, then builds a fresh
 * key/value cache from the voice and the chunk's embeddings. Each step runs the flow-LM step, the
 * flow decoder and the Mimi decoder, and yields the samples to the continuation. The Mimi state
 * and the random generator come from the configuration and carry across chunks. generate ends the
 * stream with finish, or with fail on any exception.
 */
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsStreamingGenerator.hpp"

#include "Murmel/Shared/AppLogger.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/PrintableError.hpp"

#include <algorithm>
#include <stdexcept>

namespace murmel {

namespace {

// Created once on first use and shared by every generator.
const AppLogger& generatorLogger() {
    static const AppLogger logger("PocketTtsSynthesizer");
    return logger;
}

// The next flow-LM input holds the latent just made; the chunk's one sequence array is refilled in place.
void generatorRefillSequence(const PocketTtsSynthesizer::Array& sequence, const std::vector<float>& latent) {
    std::copy_n(latent.begin(), PocketTtsConstants::latentDim, sequence->data<float>());
}

std::vector<std::int64_t> generatorIds(const std::vector<int>& ids) { return {ids.begin(), ids.end()}; }

}  // namespace

PocketTtsStreamingGenerator::PocketTtsStreamingGenerator(Configuration configuration) : c_(std::move(configuration)) {
    // Every model, the constants and the tokenizer are required up front, so generation never
    // meets a missing one.
    if (!c_.condModel || !c_.condPrefillModel || !c_.stepModel || !c_.flowModel || !c_.mimiModel || !c_.constants || !c_.constants->tokenizer) {
        throw platform::InvalidArgument("PocketTtsStreamingGenerator needs every model and the tokenizer");
    }
    chunkCount_ = static_cast<std::int64_t>(c_.chunks.size());
}

void PocketTtsStreamingGenerator::generate(const UpdateStream<PocketTtsAudioFrame>::Continuation& continuation,
                                           const platform::CancellationToken& cancellation) {
    // Any exception, including one from finish, ends the stream through fail. Cancellation stops
    // after the current chunk and still finishes the stream normally.
    try {
        for (std::size_t i = 0; i < c_.chunks.size(); ++i) {
            generateChunk(i, continuation, cancellation);
            if (cancellation.isCancelled()) break;
        }
        continuation.finish();
    } catch (...) {
        continuation.fail(std::current_exception());
    }
}

void PocketTtsStreamingGenerator::generateChunk(std::size_t index, const UpdateStream<PocketTtsAudioFrame>::Continuation& continuation,
                                                const platform::CancellationToken& cancellation) {
    const auto& chunk = c_.chunks[index];
    const auto chunkIndex = static_cast<std::int64_t>(index);
    const auto normalized = PocketTtsSynthesizer::normalizeText(chunk.text, chunk.isMidSentence, c_.language);
    generatorLogger().info("Stream chunk " + std::to_string(chunkIndex + 1) + "/" + std::to_string(chunkCount_) + ": '" +
                           normalized.text + "'");
    // The capacity check uses the voice's cache position, because the text is conditioned on top
    // of the voice below.
    const auto ids = generatorIds(c_.constants->tokenizer->encode(normalized.text));
    // The cache bounds the text: a chunk that cannot fit is refused before its embeddings are built (4 KB
    // a token, twice) and before the voice is conditioned again.
    PocketTtsSynthesizer::validateKVCacheCapacity(PocketTtsSynthesizer::voiceCachePosition(c_.voiceData),
                                                  static_cast<std::int64_t>(ids.size()));
    const auto embeddings = PocketTtsSynthesizer::embedTokens(ids, *c_.constants);
    // The cache is rebuilt from the voice for every chunk, so no text from earlier chunks stays in
    // it. The prefill layer keys are passed only when present.
    auto state = PocketTtsSynthesizer::prefillKVCache(c_.voiceData, embeddings, c_.constants->bosBeforeVoice, *c_.condModel,
                                                      c_.condLayerKeys, c_.condPrefillModel.get(),
                                                      c_.condPrefillLayerKeys ? &*c_.condPrefillLayerKeys : nullptr, c_.useCondPrefill);
    const std::int64_t cacheLen = PocketTtsConstants::kvCacheMaxLen;
    const std::int64_t cachePosition = PocketTtsSynthesizer::kvCachePosition(state);
    const std::int64_t frameLimit =
        std::min(std::max<std::int64_t>(cacheLen - cachePosition, 0), PocketTtsSynthesizer::estimateMaxFrames(chunk.text));
    // The first step's input is bos_emb when the step model has v-cache keys, and the NaN sequence
    // otherwise.
    const auto sequence = c_.flowlmLayerKeys.vCacheKeys ? PocketTtsSynthesizer::createSequenceFromLatent(c_.constants->bosEmbedding)
                                                        : PocketTtsSynthesizer::createNaNSequence();
    const std::int64_t tail = normalized.framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;

    std::optional<std::int64_t> eosStep;
    if (frameLimit > 0 && !cancellation.isCancelled()) {
        for (std::int64_t step = 0;; ++step) {
            const auto output = PocketTtsSynthesizer::runFlowLMStep(sequence, c_.bosEmb, state, *c_.stepModel, c_.flowlmLayerKeys);
            if (output.eosLogit > PocketTtsConstants::eosThreshold && !eosStep) {
                eosStep = step;
                generatorLogger().info("Stream chunk " + std::to_string(chunkIndex + 1) + " EOS at step " + std::to_string(step));
            }
            // The tail is complete: this step's outputs are not used.
            if (eosStep && step >= *eosStep + tail) break;
            const auto latent = PocketTtsSynthesizer::flowDecode(*output.transformerOut, c_.temperature, *c_.flowModel, c_.rng);
            auto samples = PocketTtsSynthesizer::runMimiDecoder(latent, c_.mimiState, *c_.mimiModel, c_.mimiKeys);
            // chunkIndex is 0-based, while the log lines show it counting from 1.
            continuation.yield(PocketTtsAudioFrame{std::move(samples), step, chunkIndex, chunkCount_, std::nullopt});
            generatorRefillSequence(sequence, latent);
            if (step + 1 == frameLimit || cancellation.isCancelled()) break;
        }
    }
    // A cancelled chunk skips the completion check, so stopping early is not judged as an
    // incomplete generation.
    if (cancellation.isCancelled()) return;
    PocketTtsSynthesizer::validateGenerationCompleted(frameLimit, cachePosition, eosStep, tail, cacheLen);
}

}  // namespace murmel
