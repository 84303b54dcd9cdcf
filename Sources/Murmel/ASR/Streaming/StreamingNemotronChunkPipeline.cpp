// One chunk of the English Nemotron recogniser: mel frames with the previous chunk's last frames in
// front, the cache-aware encoder, and the greedy transducer continuing from the previous chunk's state.
#include "Murmel/ASR/Streaming/EncoderCacheManager.hpp"
#include "Murmel/ASR/Streaming/RnntDecoder.hpp"
#include "Murmel/ASR/Streaming/StreamingModelInputs.hpp"
#include "Murmel/ASR/Streaming/StreamingNemotronAsrManager.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Platform/ML/MLFeatureValue.hpp"

#include <algorithm>
#include <array>

namespace murmel {
namespace {

using platform::MLMultiArray;

constexpr int kMaxSymbolsPerFrame = 10;
constexpr double kEncoderSecondsPerFrame = 0.08;

// The models' input and output names, made once.
const std::array<std::string, 5> kNemotronEncoderInputs{"mel", "mel_length", "cache_channel", "cache_time", "cache_len"};
const std::array<std::string, 5> kNemotronFusedInputs{"token", "token_length", "h_in", "c_in", "encoder"};
const std::array<std::string, 4> kNemotronDecoderInputs{"token", "token_length", "h_in", "c_in"};
const std::array<std::string, 2> kNemotronJointInputs{"encoder", "decoder"};
const std::string kNemotronChannelOut = "cache_channel_out";
const std::string kNemotronTimeOut = "cache_time_out";
const std::string kNemotronLengthOut = "cache_len_out";
const std::string kNemotronEncodedOut = "encoded";
const std::string kNemotronLogitsOut = "logits";
const std::string kNemotronHiddenOut = "h_out";
const std::string kNemotronCellOut = "c_out";
const std::string kNemotronDecoderOut = "decoder_out";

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
    // Frames neither the cache nor the chunk fills stay zero, as in a fresh array.
    MLMultiArray& input = reusableArray(encoderMel_, {1, config.melFeatures, total}, platform::MLMultiArrayDataType::float32);
    std::fill_n(input.data<float>(), input.count(), 0.0f);
    if (stream_.melCache) copyMelFrames(*stream_.melCache, 0, input, 0, std::min(stream_.melCache->shape()[2], cached));
    copyMelFrames(*mel, 0, input, cached, std::min(total - cached, frames));
    reusableArray(melLength_, {1}, platform::MLMultiArrayDataType::int32).data<std::int32_t>()[0] = static_cast<std::int32_t>(total);

    const auto output = predict(*encoder_, StreamingModelInputs(kNemotronEncoderInputs, {encoderMel_, melLength_, stream_.cacheChannel,
                                                                                         stream_.cacheTime, stream_.cacheLen}));
    StreamState next = stream_;
    const auto caches = EncoderCacheManager::extractCachesFromOutput(*output, kNemotronChannelOut, kNemotronTimeOut, kNemotronLengthOut);
    if (caches.channel) next.cacheChannel = caches.channel;
    if (caches.time) next.cacheTime = caches.time;
    if (caches.len) next.cacheLen = caches.len;
    const auto encoded = outputArray(*output, kNemotronEncodedOut);
    if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
    const std::int64_t keep = std::min(frames, cached);
    // Written into the array the chunk before last kept, which nothing holds now: the stream's own
    // stays as it was until this chunk succeeds.
    copyMelFrames(*mel, frames - keep, reusableArray(spareMelCache_, {1, config.melFeatures, keep}, platform::MLMultiArrayDataType::float32),
                  0, keep);
    next.melCache = spareMelCache_;

    // Greedy decoding on local state: nothing of the stream changes until the chunk is through.
    const std::int64_t encoderFrames = encoded->shape().at(2);
    std::vector<std::int64_t> tokens, tokenFrames;
    // The length input never changes; the models only read their inputs.
    reusableArray(tokenLength_, {1}, platform::MLMultiArrayDataType::int32).data<std::int32_t>()[0] = 1;
    for (std::int64_t t = 0; t < encoderFrames; ++t) {
        const auto step = encoderFrame(*encoded, t, frame_);
        for (int emitted = 0; emitted < kMaxSymbolsPerFrame;) {
            reusableArray(token_, {1, 1}, platform::MLMultiArrayDataType::int32).data<std::int32_t>()[0] = next.lastToken;
            std::shared_ptr<MLMultiArray> logits, hOut, cOut;
            if (decoderJoint_) {
                const auto fused = predict(*decoderJoint_, StreamingModelInputs(kNemotronFusedInputs,
                                                                                {token_, tokenLength_, next.hState, next.cState, step}));
                logits = outputArray(*fused, kNemotronLogitsOut);
                hOut = outputArray(*fused, kNemotronHiddenOut);
                cOut = outputArray(*fused, kNemotronCellOut);
                if (!logits || !hOut || !cOut) throw ASRError::processingFailed("Fused decoder_joint failed");
            } else {
                const auto decoded =
                    predict(*decoder_, StreamingModelInputs(kNemotronDecoderInputs, {token_, tokenLength_, next.hState, next.cState}));
                const auto decoderOut = outputArray(*decoded, kNemotronDecoderOut);
                hOut = outputArray(*decoded, kNemotronHiddenOut);
                cOut = outputArray(*decoded, kNemotronCellOut);
                if (!decoderOut || !hOut || !cOut) throw ASRError::processingFailed("Decoder failed");
                // A decoder output of one step is that step already: it goes to the joint as it is.
                const auto& shape = decoderOut->shape();
                const bool oneStep = shape.size() == 3 && shape[0] >= 1 && shape[2] == 1 &&
                                     decoderOut->dataType() == platform::MLMultiArrayDataType::float32 && decoderOut->isContiguous();
                const auto joint = predict(*joint_, StreamingModelInputs(kNemotronJointInputs,
                                                                         {step, oneStep ? decoderOut : firstTimeStep(*decoderOut, decoderStep_)}));
                logits = outputArray(*joint, kNemotronLogitsOut);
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

    // The whole chunk succeeded: commit it. The stream's mel frames so far are the next chunk's spare.
    auto previousMelCache = std::move(stream_.melCache);
    stream_ = std::move(next);
    spareMelCache_ = std::move(previousMelCache);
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
