// One chunk of the English Nemotron recogniser: mel frames with the previous chunk's last frames in
// front, the cache-aware encoder, and the greedy transducer continuing from the previous chunk's state.
#include "Murmel/ASR/Streaming/EncoderCacheManager.hpp"
#include "Murmel/ASR/Streaming/RnntDecoder.hpp"
#include "Murmel/ASR/Streaming/StreamingNemotronAsrManager.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLFeatureValue.hpp"

#include <algorithm>

namespace murmel {
namespace {

using platform::MLFeatureValue;
using platform::MLMultiArray;

constexpr int kMaxSymbolsPerFrame = 10;
constexpr double kEncoderSecondsPerFrame = 0.08;

}  // namespace

void StreamingNemotronAsrManager::processChunk(const std::vector<float>& chunk) {
    if (!melExtractor_ || !encoder_ || !decoder_ || !joint_ || !stream_.cacheChannel || !stream_.cacheTime ||
        !stream_.cacheLen || !stream_.hState || !stream_.cState) {
        throw ASRError::notInitialized();
    }
    const NemotronStreamingConfig config = this->config();
    std::shared_ptr<const Tokenizer> tokenizer;
    {
        Lock state(stateMutex_);
        tokenizer = tokenizer_;
    }

    // The encoder input: the cached frames, then the chunk's first frames from position P on.
    const auto mel = melSpectrogram(chunk);
    const std::int64_t frames = mel->shape()[2];
    const std::int64_t total = config.totalMelFrames;
    const std::int64_t cached = config.preEncodeCache;
    auto input = MLMultiArray::make({1, config.melFeatures, total}, platform::MLMultiArrayDataType::float32);
    if (stream_.melCache) copyMelFrames(*stream_.melCache, 0, *input, 0, std::min(stream_.melCache->shape()[2], cached));
    copyMelFrames(*mel, 0, *input, cached, std::min(total - cached, frames));

    const platform::MLDictionaryFeatureProvider encoderInput({
        {"mel", MLFeatureValue::withMultiArray(input)},
        {"mel_length", MLFeatureValue::withMultiArray(int32Array({1}, total))},
        {"cache_channel", MLFeatureValue::withMultiArray(stream_.cacheChannel)},
        {"cache_time", MLFeatureValue::withMultiArray(stream_.cacheTime)},
        {"cache_len", MLFeatureValue::withMultiArray(stream_.cacheLen)},
    });
    const auto output = predict(*encoder_, encoderInput);
    StreamState next = stream_;
    const auto caches = EncoderCacheManager::extractCachesFromOutput(*output, "cache_channel_out", "cache_time_out", "cache_len_out");
    if (caches.channel) next.cacheChannel = caches.channel;
    if (caches.time) next.cacheTime = caches.time;
    if (caches.len) next.cacheLen = caches.len;
    const auto encoded = outputArray(*output, "encoded");
    if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
    const std::int64_t keep = std::min(frames, cached);
    next.melCache = MLMultiArray::make({1, config.melFeatures, keep}, platform::MLMultiArrayDataType::float32);
    copyMelFrames(*mel, frames - keep, *next.melCache, 0, keep);

    // Greedy decoding on local state: nothing of the stream changes until the chunk is through.
    const std::int64_t encoderFrames = encoded->shape().at(2);
    std::vector<std::int64_t> tokens, tokenFrames;
    // The length input never changes; the models only read their inputs.
    const auto lengthInput = MLFeatureValue::withMultiArray(int32Array({1}, 1));
    for (std::int64_t t = 0; t < encoderFrames; ++t) {
        const auto step = encoderFrame(*encoded, t);
        for (int emitted = 0; emitted < kMaxSymbolsPerFrame;) {
            const auto tokenInput = MLFeatureValue::withMultiArray(int32Array({1, 1}, next.lastToken));
            std::shared_ptr<MLMultiArray> logits, hOut, cOut;
            if (decoderJoint_) {
                const auto fused = predict(*decoderJoint_, platform::MLDictionaryFeatureProvider({
                                                               {"token", tokenInput},
                                                               {"token_length", lengthInput},
                                                               {"h_in", MLFeatureValue::withMultiArray(next.hState)},
                                                               {"c_in", MLFeatureValue::withMultiArray(next.cState)},
                                                               {"encoder", MLFeatureValue::withMultiArray(step)},
                                                           }));
                logits = outputArray(*fused, "logits");
                hOut = outputArray(*fused, "h_out");
                cOut = outputArray(*fused, "c_out");
                if (!logits || !hOut || !cOut) throw ASRError::processingFailed("Fused decoder_joint failed");
            } else {
                const auto decoded = predict(*decoder_, platform::MLDictionaryFeatureProvider({
                                                            {"token", tokenInput},
                                                            {"token_length", lengthInput},
                                                            {"h_in", MLFeatureValue::withMultiArray(next.hState)},
                                                            {"c_in", MLFeatureValue::withMultiArray(next.cState)},
                                                        }));
                const auto decoderOut = outputArray(*decoded, "decoder_out");
                hOut = outputArray(*decoded, "h_out");
                cOut = outputArray(*decoded, "c_out");
                if (!decoderOut || !hOut || !cOut) throw ASRError::processingFailed("Decoder failed");
                const auto joint = predict(*joint_, platform::MLDictionaryFeatureProvider({
                                                        {"encoder", MLFeatureValue::withMultiArray(step)},
                                                        {"decoder", MLFeatureValue::withMultiArray(firstTimeStep(*decoderOut))},
                                                    }));
                logits = outputArray(*joint, "logits");
                if (!logits) throw ASRError::processingFailed("Joint failed");
            }
            const std::int64_t k = largestElementIndex(*logits);
            if (k == config.blankIdx) break;
            tokens.push_back(k);
            tokenFrames.push_back(t);
            next.hState = hOut;
            next.cState = cOut;
            next.lastToken = static_cast<std::int32_t>(k);
            ++emitted;
        }
    }

    // The whole chunk succeeded: commit it.
    stream_ = std::move(next);
    PartialTranscriptCallback callback;
    std::string text;
    {
        Lock state(stateMutex_);
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            TokenTiming timing;
            timing.token = tokenizer ? tokenizer->rawToken(tokens[i]).value_or("") : "";
            timing.tokenId = static_cast<int>(tokens[i]);
            timing.startTime = kEncoderSecondsPerFrame * static_cast<double>(tokenFrames[i] + absoluteFrameBase_);
            timing.endTime = timing.startTime + kEncoderSecondsPerFrame;
            timing.confidence = 1.0f;
            accumulatedTokenIds_.push_back(tokens[i]);
            accumulatedTokenTimings_.push_back(std::move(timing));
        }
        absoluteFrameBase_ += encoderFrames;
        processedChunks_ += 1;
        if (!tokens.empty() && partialCallback_ && tokenizer_) {
            callback = partialCallback_;
            text = tokenizer_->decode(accumulatedTokenIds_);
        }
    }
    if (callback) callback(text);
}

}  // namespace murmel
