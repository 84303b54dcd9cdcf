// One chunk of the multilingual recogniser: the energy gate, mel and encoder (or the result the previous
// chunk prepared), the encoder run of the next chunk on a helper thread, and the transducer decode over
// the chunk's frames: frame by frame through one of four decoder arrangements, or speculatively, scoring
// K frames at a time with the batched joint and draining a frame only where a token appears.
#include "Murmel/ASR/Streaming/EncoderCacheManager.hpp"
#include "Murmel/ASR/Streaming/Multilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Platform/Environment.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLFeatureValue.hpp"
#include "Platform/Text/MessageText.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <limits>

namespace murmel {
namespace {

using Manager = StreamingNemotronMultilingualAsrManager;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

constexpr std::int64_t kChunkJointWidth = 640;
constexpr int kMaxTokensPerFrame = 10;
constexpr double kChunkSecondsPerFrame = 0.08;
constexpr std::int64_t kSamplesPerFrame = 1280;

std::uint64_t nowNanos() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

bool smartSpeculationEnabled() {
    const auto value = platform::Environment::get("MURMEL_ENABLE_SMART_SPECULATIVE");
    if (!value) return true;
    std::string lower = *value;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower != "0" && lower != "false" && lower != "no";
}

double chunkRms(std::span<const float> samples) {
    double sum = 0;
    for (const float v : samples) sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

// Element `offset` of a 16- or 32-bit float array's storage, widened.
float floatAt(const MLMultiArray& array, std::int64_t offset) {
    if (array.dataType() == MLMultiArrayDataType::float16) {
        return platform::Float16::toFloat(array.data<std::uint16_t>()[offset]);
    }
    return array.data<float>()[offset];
}

void requireFloat16Or32(const MLMultiArray& array, const char* what) {
    if (array.dataType() != MLMultiArrayDataType::float16 && array.dataType() != MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed(std::string(what) + " must hold 16- or 32-bit floats");
    }
}

std::string shortestFloat(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

}  // namespace

// The models and options of one chunk: the fields cannot change while the chunk runs (the operation lock
// is held), so one copy serves every step.
struct Manager::ChunkModels {
    Model decoder, joint, decoderJoint, decoderJointArgmax, decoderJointNoEncProj, jointBatched;
    platform::MLPredictionOptions decoderOptions, jointOptions, decoderJointOptions, argmaxOptions, noEncProjOptions,
        batchedOptions;
};

// Wraps processChunk so a failure leaves no trace: the snapshot is taken before anything changes
// and is restored on any exception, which is then rethrown. When rescue is active and no blank
// rescue is running, the chunk's frames are also tracked and a partial transcript is published at
// the end.
void Manager::processChunkTracked(std::span<const float> chunk, std::optional<std::span<const float>> nextChunkSamples) {
    auto snapshot = takeSnapshot();
    try {
        // This path returns from inside the try, so the final publishPartialTranscript below never
        // runs for it; only processChunk's own publication applies.
        if (!settings_.rescueActive() || inBlankRescue_) {
            processChunk(chunk, nextChunkSamples);
            return;
        }
        // The rescue frame position before this chunk, handed to updateRescueSpans so the spans
        // can be placed relative to the chunk's first frame.
        const std::int64_t firstFrame = rescue_.frameCursor;
        // The suppression depth is raised before decoding, and the Depth guard's destructor lowers
        // it again on both the normal and the throwing exit, so the counter always returns to its
        // earlier value.
        ++partialPublicationSuppressionDepth_;
        struct Depth {
            std::int64_t& depth;
            ~Depth() { --depth; }
        } depth{partialPublicationSuppressionDepth_};
        processChunk(chunk, nextChunkSamples);
        // Frames are counted from samples by integer division: 8960 samples give 7 frames, and any
        // remainder below 1280 is dropped.
        rescue_.frameCursor += static_cast<std::int64_t>(chunk.size()) / kSamplesPerFrame;
        updateRescueSpans(chunk, firstFrame);
    } catch (...) {
        // The whole chunk is undone: caches, prepared next chunk, decoder state, tokens, timings, the
        // rescue tracking and the clock, so the retry decodes this audio exactly once.
        restoreSnapshot(std::move(snapshot));
        throw;
    }
    // Runs only on the rescue path, after the rescue spans are updated and the suppression depth
    // has dropped back.
    publishPartialTranscript(false);
}

// Runs one chunk end to end: the energy gate, then mel and encoder (or the prefetched result), an
// optional helper-thread encode of the next chunk, and the transducer decode. The decoder state is
// read from stream_ at the start and written back once decoding finishes.
void Manager::processChunk(std::span<const float> chunk, std::optional<std::span<const float>> nextChunkSamples) {
    // A local copy of the tokenizer handle, checked together with the models and caches; any
    // missing piece means the stream was not set up.
    const auto tokenizer = tokenizer_;
    if (!melExtractor_ || !prefetchMelExtractor_ || !encoder_ || !stream_.cacheChannel || !stream_.cacheTime ||
        !stream_.cacheLen || !stream_.hState || !stream_.cState || !tokenizer) {
        throw ASRError::notInitialized();
    }
    // The working decoder state, which starts from the last emitted token and the LSTM h/c of the
    // previous chunk.
    DecoderState decoderState{stream_.hState, stream_.cState, stream_.lastToken};
    ++chunkCount_;

    // The gate is off when the threshold is zero or below. A quiet chunk is skipped only once the
    // run of quiet chunks reaches vadHangoverChunks: with a hangover of 2, the first quiet chunk
    // is still decoded and the second is skipped.
    if (settings_.vadRmsThreshold > 0) {
        const bool low = chunk.empty() || chunkRms(chunk) < settings_.vadRmsThreshold;
        if (low) {
            ++vadConsecutiveLowChunks_;
            if (vadConsecutiveLowChunks_ >= settings_.vadHangoverChunks) {
                ++vadSkipCount_;
                // A skipped chunk still moves the frame base, so later token times keep matching
                // the audio position. Caches, mel cache and decoder state stay untouched.
                absoluteFrameBase_ += static_cast<std::int64_t>(chunk.size()) / kSamplesPerFrame;
                return;
            }
        } else {
            // Any loud chunk resets the run, so the hangover counts again from zero.
            vadConsecutiveLowChunks_ = 0;
        }
    }

    const std::uint64_t prepStart = nowNanos();
    Array encoded, encoderProj;
    // The previous chunk's helper already encoded this audio and advanced the caches. Here its
    // output is only taken over, and the prefetch slots are cleared so it cannot be used twice.
    if (stream_.prefetchedEncoded) {
        encoded = std::move(stream_.prefetchedEncoded);
        encoderProj = std::move(stream_.prefetchedEncoderProj);
        stream_.prefetchedEncoded.reset();
        stream_.prefetchedEncoderProj.reset();
        stream_.prefetchedMel.reset();
        prepNanos_ += nowNanos() - prepStart;
    } else {
        const auto mel = melExtractor_->melSpectrogram(chunk);
        prepNanos_ += nowNanos() - prepStart;
        const std::uint64_t encoderStart = nowNanos();
        // The encoder input is the previous chunk's cached mel tail placed before this chunk's
        // mel, giving totalMelFrames frames in all.
        const auto input = prependMelCachePure(stream_.melCache, *mel, config_.totalMelFrames, config_.melFeatures,
                                               config_.preEncodeCache);
        platform::MLFeatureDictionary values{
            {"mel", MLFeatureValue::withMultiArray(input)},
            {"mel_length", MLFeatureValue::withMultiArray(int32Array({1}, config_.totalMelFrames))},
            {"cache_len", MLFeatureValue::withMultiArray(stream_.cacheLen)},
            {"prompt_id", MLFeatureValue::withMultiArray(int32Array({1}, currentPromptId_))},
        };
        // A stateful encoder keeps its channel and time caches in encoderState, so they are
        // neither passed in nor replaced from the output. The cache length is still taken from the
        // output.
        const bool stateful = encoderIsStateful_ && stream_.encoderState;
        if (!stateful) {
            values["cache_channel"] = MLFeatureValue::withMultiArray(stream_.cacheChannel);
            values["cache_time"] = MLFeatureValue::withMultiArray(stream_.cacheTime);
        }
        const auto output = predict(*encoder_, platform::MLDictionaryFeatureProvider(values),
                                    encoderPredictionOptions_.value_or(platform::MLPredictionOptions{}),
                                    stateful ? stream_.encoderState.get() : nullptr);
        const auto caches = EncoderCacheManager::extractCachesFromOutput(*output, "cache_channel_out", "cache_time_out", "cache_len_out");
        if (!stateful && caches.channel) stream_.cacheChannel = caches.channel;
        if (!stateful && caches.time) stream_.cacheTime = caches.time;
        if (caches.len) stream_.cacheLen = caches.len;
        encoded = outputArray(*output, "encoded");
        if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
        encoderProj = outputArray(*output, "encoder_proj");
        encNanos_ += nowNanos() - encoderStart;
        // The tail of this chunk's mel becomes the prefix for the next chunk's encoder input.
        stream_.melCache = extractMelCachePure(*mel, config_.melFeatures, config_.preEncodeCache);
    }
    // Frame count T is read from dimension 2 below, and the step extractors read this array, so
    // its rank and type are checked before any decoding.
    if (encoded->shape().size() != 3 || encoded->dataType() != MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed("Encoder output \"encoded\" must be float32 [1, D, T], got " +
                                         platform::shapeDescription(encoded->shape()));
    }

    // The next chunk's mel and encoder run on a helper thread while this chunk decodes. It reads only what
    // it is handed here; the future's destructor waits for it on every way out of this call.
    std::future<std::optional<EncoderRun>> prefetch;
    // The helper runs only if the next chunk's samples are given, the encoder is not stateful, and
    // MURMEL_DISABLE_TRIPLE_STAGE is unset.
    const bool statefulEncoder = encoderIsStateful_ && stream_.encoderState;
    if (nextChunkSamples && !statefulEncoder && !platform::Environment::get("MURMEL_DISABLE_TRIPLE_STAGE")) {
        // The helper's predictor uses default options and no model state, unlike this chunk's
        // encoder call, which uses encoderPredictionOptions_.
        Predictor predictor = [this](const platform::MLModel& model, const platform::MLFeatureProvider& input) {
            return predict(model, input, {}, nullptr);
        };
        prefetch = std::async(std::launch::async,
                              [next = *nextChunkSamples, melCache = stream_.melCache, channel = stream_.cacheChannel,
                               time = stream_.cacheTime, length = stream_.cacheLen, prompt = currentPromptId_,
                               total = config_.totalMelFrames, bands = config_.melFeatures, pre = config_.preEncodeCache,
                               extractor = &*prefetchMelExtractor_, encoder = encoder_, gate = settings_.vadRmsThreshold,
                               predictor = std::move(predictor)] {
                                  // Encodes the next chunk from the caches as they stand after
                                  // this chunk's encode, which is the same order a sequential run
                                  // would use.
                                  return runPrepAndEncoderPure(next, melCache, channel, time, length, prompt, total, bands,
                                                               pre, *extractor, *encoder, gate, predictor);
                              });
    }

    const std::uint64_t decodeStart = nowNanos();
    // T from the [1, D, T] shape; it is both the loop bound of the decode and the frame-base
    // advance at the end.
    const std::int64_t numEncoderFrames = encoded->shape()[2];
    std::vector<std::int64_t> newTokens;
    ChunkModels models{decoder_, joint_, decoderJoint_, decoderJointArgmax_, decoderJointNoEncProj_, jointNoEncProjBatched_,
                       decoderPredictionOptions_.value_or(platform::MLPredictionOptions{}),
                       jointPredictionOptions_.value_or(platform::MLPredictionOptions{}),
                       decoderJointPredictionOptions_.value_or(platform::MLPredictionOptions{}),
                       decoderJointArgmaxPredictionOptions_.value_or(platform::MLPredictionOptions{}),
                       decoderJointNoEncProjPredictionOptions_.value_or(platform::MLPredictionOptions{}),
                       jointNoEncProjBatchedPredictionOptions_.value_or(platform::MLPredictionOptions{})};
    // The speculative decode needs the batched joint, the bare decoder and an encoder_proj output;
    // otherwise decoding goes frame by frame. It is on unless MURMEL_ENABLE_SMART_SPECULATIVE is
    // 0, false or no.
    const bool speculative = smartSpeculationEnabled() && models.jointBatched && models.decoder && encoderProj;
    if (speculative) {
        // Called even for zero frames: it validates the window geometry first and then returns
        // without decoding.
        runSpeculativeBlankDecodeV2(models, *encoded, *encoderProj, numEncoderFrames, decoderState, newTokens);
    } else if (numEncoderFrames > 0) {
        decodeFrames(models, *encoded, encoderProj, numEncoderFrames, decoderState, newTokens);
    }

    decNanos_ += nowNanos() - decodeStart;
    // Write-back happens only after the whole decode succeeds; a throw leaves stream_ as it was
    // for the snapshot restore.
    stream_.lastToken = decoderState.token;
    stream_.hState = decoderState.h;
    stream_.cState = decoderState.c;
    if (!newTokens.empty()) publishPartialTranscript(false);
    // get() also waits for the helper, so the caches are replaced only after this chunk's decode,
    // which never reads them.
    if (prefetch.valid()) {
        std::optional<EncoderRun> run;
        try {
            run = prefetch.get();
        } catch (const std::exception& error) {
            // A failed look-ahead counts as none: the next chunk is encoded when its turn comes, from the
            // caches this chunk left.
            logger_.warning(std::string("Next-chunk encoder run failed; encoding it on its turn: ") + error.what());
        }
        // An empty result changes nothing, and the next chunk is then encoded normally from the
        // current caches. A filled one replaces the caches and mel cache with the state after the
        // next chunk's encode, and parks its encoder output for the next call.
        if (run) {
            stream_.prefetchedEncoded = run->encoded;
            stream_.prefetchedEncoderProj = run->encoderProj;
            stream_.cacheChannel = run->cacheChannel;
            stream_.cacheTime = run->cacheTime;
            stream_.cacheLen = run->cacheLen;
            stream_.melCache = run->newMelCache;
        }
    }
    // Decoded chunks advance the frame base by encoder frames, while skipped chunks advance it by
    // samples divided by 1280.
    absoluteFrameBase_ += numEncoderFrames;
    ++processedChunks_;
}

// ---------------------------------------------------------------- bookkeeping of emitted tokens

void Manager::emitToken(std::int64_t token, std::int64_t frameInChunk, DecoderState& state, const Array& h, const Array& c,
                        std::vector<std::int64_t>& newTokens) {
    // Records one non-blank token: in the chunk's list, in the shared accumulated ids under
    // stateMutex_, and in the timings. It then makes the token and its h/c the decoder input for
    // the next step. A blank never reaches here, so blanks leave the LSTM state as it was.
    newTokens.push_back(token);
    {
        Lock shared(stateMutex_);
        accumulatedTokenIds_.push_back(token);
    }
    appendTokenTiming(token, frameInChunk);
    state.token = static_cast<std::int32_t>(token);
    state.h = h;
    state.c = c;
    // Only language-tag tokens go further, and only the first one that decodes to a piece sets
    // firstDetectedLanguage_; later tags leave it unchanged.
    if (!config_.langTagTokenIds.contains(token)) return;
    const auto piece = tokenizerPiece(token, *tokenizer_);
    if (!piece) return;
    Lock shared(stateMutex_);
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = NemotronMultilingualTokenizer::stripAngleBrackets(*piece);
}

void Manager::appendTokenTiming(std::int64_t token, std::int64_t frameInChunk) {
    // The bias observes every emitted token, language tags included, before the tag check drops
    // tags from the timings.
    if (vocabularyBias_) vocabularyBias_->observe(token);
    if (config_.langTagTokenIds.contains(token)) return;
    TokenTiming timing;
    timing.token = tokenizer_->rawToken(token).value_or("");
    timing.tokenId = static_cast<int>(token);
    // Times come from the absolute frame index: with a base of 100 and frame 3, the token spans
    // 8.24 s to 8.32 s. Confidence is fixed at 1.
    timing.startTime = kChunkSecondsPerFrame * static_cast<double>(absoluteFrameBase_ + frameInChunk);
    timing.endTime = timing.startTime + kChunkSecondsPerFrame;
    timing.confidence = 1.0f;
    Lock shared(stateMutex_);
    accumulatedTokenTimings_.push_back(std::move(timing));
}

std::optional<std::string> Manager::tokenizerPiece(std::int64_t id, const NemotronMultilingualTokenizer& tokenizer) {
    // A token that decodes as a language yields its name in angle brackets, otherwise its text. An
    // empty text yields nothing, and emitToken then records no language.
    const auto decoded = tokenizer.decode({id});
    if (decoded.detectedLanguage) return "<" + *decoded.detectedLanguage + ">";
    if (!decoded.text.empty()) return decoded.text;
    return std::nullopt;
}

// Takes the plain arg-max, then lets each bias candidate's logit plus boost compete with the plain
// logit. With a plain logit of 5.0, a candidate at 3.5 with boost 2.0 scores 5.5 and wins. Because
// the comparison is strict, ties keep the earlier pick, and out-of-range candidate ids are
// skipped.
std::int64_t Manager::selectToken(const MLMultiArray& logits) {
    const std::int64_t plain = findMaxIndex(logits);
    if (!vocabularyBias_) return plain;
    const auto& candidates = vocabularyBias_->candidates();
    if (candidates.empty()) return plain;
    std::vector<float> converted;
    const float* values = nullptr;
    // Contiguous float32 logits are read in place; any other layout or type is first converted
    // into a flat float vector.
    if (logits.dataType() == MLMultiArrayDataType::float32 && logits.isContiguous()) {
        values = logits.data<float>();
    } else {
        converted = logits.floatValues();
        values = converted.data();
    }
    std::int64_t best = plain;
    float score = values[plain];
    for (const auto& candidate : candidates) {
        if (candidate.tokenId < 0 || candidate.tokenId >= logits.count()) continue;
        const float boosted = values[candidate.tokenId] + candidate.boost;
        if (boosted > score) {
            best = candidate.tokenId;
            score = boosted;
        }
    }
    if (best != plain) traceBiasFlip(plain, best, values[plain], values[best]);
    return best;
}

void Manager::traceBiasFlip(std::int64_t plain, std::int64_t picked, float plainLogit, float pickedLogit) const {
    // Only writes when bias logging is on. A blank as the plain pick is shown as <blank> instead
    // of its vocabulary entry.
    if (!settings_.biasLogEnabled) return;
    const auto text = [&](std::int64_t id) -> std::string {
        if (!tokenizer_) return "?";
        return tokenizer_->rawToken(id).value_or("?");
    };
    const std::string plainText = plain == config_.blankIdx ? "<blank>" : text(plain);
    // The tokens are the model's: written printably, as every log line.
    const std::string line = platform::messageText("bias-flip: '" + plainText + "'(" + shortestFloat(plainLogit) + ") -> '" +
                                                   text(picked) + "'(" + shortestFloat(pickedLogit) + ")") + "\n";
    // Written straight to stderr, one line per flip.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// ---------------------------------------------------------------- one decoder step

// The failure texts of each decoder arrangement, for the frame-by-frame loop and for the drain of a
// speculative hit.
struct Manager::StepMessages {
    const char* projected;
    const char* argmax;
    const char* fused;
    const char* decoder;
    const char* joint;
    // When set, the separate decoder and joint ignore the configured options and run with default
    // ones.
    bool defaultOptionsForSeparate;  // the drain's bare decoder and joint run with default options
};

namespace {

// Failure texts for decodeFrames; its separate path uses the configured decoder and joint options.
const Manager::StepMessages kFrameMessages{"B3+B1 fused decoder_joint_noencproj failed", "Triple-fused decoder_joint_argmax failed",
                                           "Fused decoder_joint failed", "Decoder failed", "Joint failed", false};
// Failure texts for drainFrame; its separate path runs with default options.
const Manager::StepMessages kDrainMessages{"Drain B3+B1 failed", "Drain B2 failed", "Drain B1 failed", "Drain decoder failed",
                                           "Drain joint failed", true};

}  // namespace

// Runs one decoder-plus-joint step for the given arrangement from the current token and h/c. It
// returns the chosen token and the new h/c, which the caller adopts only if the token is not
// blank.
Manager::StepResult Manager::runDecoderStep(const ChunkModels& models, StepPath path, const DecoderState& state,
                                            const Array& step, const Array& projected, bool freshTokenArrays,
                                            const StepMessages& messages) {
    Array tokenInput, tokenLength;
    // The shared token buffers are rewritten in place at every step, so a step's inputs are not
    // kept. Fresh arrays are built when asked or when the buffers are missing.
    if (freshTokenArrays || !tokenInputBuf_ || !tokenLenBuf_) {
        tokenInput = int32Array({1, 1}, state.token);
        tokenLength = int32Array({1}, 1);
    } else {
        tokenInputBuf_->setValue(0, state.token);
        tokenInput = tokenInputBuf_;
        tokenLength = tokenLenBuf_;
    }
    platform::MLFeatureDictionary values{{"token", MLFeatureValue::withMultiArray(tokenInput)},
                                         {"token_length", MLFeatureValue::withMultiArray(tokenLength)},
                                         {"h_in", MLFeatureValue::withMultiArray(state.h)},
                                         {"c_in", MLFeatureValue::withMultiArray(state.c)}};
    StepResult result;
    // Every fused arrangement must return its score output with at least one value plus h_out and
    // c_out; otherwise the step fails with the arrangement's own message.
    const auto fusedStep = [&](const platform::MLModel& model, const platform::MLPredictionOptions& options, const char* scores,
                               const char* message) {
        const auto output = predict(model, platform::MLDictionaryFeatureProvider(values), options, nullptr);
        const auto scored = outputArray(*output, scores);
        result.h = outputArray(*output, "h_out");
        result.c = outputArray(*output, "c_out");
        if (!scored || !result.h || !result.c || scored->count() < 1) throw ASRError::processingFailed(message);
        return scored;
    };
    switch (path) {
    // Takes this frame's projected encoder row, so the model skips the encoder projection; its
    // logits go through the bias.
    case StepPath::projected:
        values["encoder_proj"] = MLFeatureValue::withMultiArray(projected);
        result.token = selectToken(*fusedStep(*models.decoderJointNoEncProj, models.noEncProjOptions, "logits", messages.projected));
        break;
    // This arrangement returns a token id rather than scores, so the vocabulary bias is not
    // applied to it.
    case StepPath::argmax:
        values["encoder"] = MLFeatureValue::withMultiArray(step);
        result.token = static_cast<std::int32_t>(
            fusedStep(*models.decoderJointArgmax, models.argmaxOptions, "token_id", messages.argmax)->value(0));
        break;
    case StepPath::fused:
        values["encoder"] = MLFeatureValue::withMultiArray(step);
        result.token = selectToken(*fusedStep(*models.decoderJoint, models.decoderJointOptions, "logits", messages.fused));
        break;
    // The bare decoder's output is sliced before being joined with the encoder step in a second
    // model call. This is the only arrangement that needs two predictions per step.
    case StepPath::separate: {
        const platform::MLPredictionOptions none;
        const auto decoded = predict(*models.decoder, platform::MLDictionaryFeatureProvider(values),
                                     messages.defaultOptionsForSeparate ? none : models.decoderOptions, nullptr);
        const auto decoderOut = outputArray(*decoded, "decoder_out");
        result.h = outputArray(*decoded, "h_out");
        result.c = outputArray(*decoded, "c_out");
        if (!decoderOut || !result.h || !result.c) throw ASRError::processingFailed(messages.decoder);
        if (!models.joint) throw ASRError::processingFailed(std::string(messages.joint) + ": no joint model is loaded");
        const platform::MLDictionaryFeatureProvider jointInput({
            {"encoder", MLFeatureValue::withMultiArray(step)},
            {"decoder", MLFeatureValue::withMultiArray(sliceDecoderOutput(*decoderOut))},
        });
        const auto joined = predict(*models.joint, jointInput, messages.defaultOptionsForSeparate ? none : models.jointOptions, nullptr);
        const auto logits = outputArray(*joined, "logits");
        if (!logits) throw ASRError::processingFailed(messages.joint);
        result.token = selectToken(*logits);
        break;
    }
    }
    return result;
}

// With a step buffer allocated, each call overwrites and returns that same buffer. The
// frame-by-frame loop therefore fetches the step once per frame and reuses it until the frame
// ends.
Manager::Array Manager::encoderStep(const MLMultiArray& encoded, std::int64_t frame) {
    if (!encoderStepBuf_) return extractEncoderStep(encoded, frame);
    fillEncoderStep(*encoderStepBuf_, encoded, frame);
    return encoderStepBuf_;
}

// Same reuse rule as encoderStep, for the projected encoder output.
Manager::Array Manager::projectedStep(const MLMultiArray& encoderProj, std::int64_t frame) {
    if (!encoderProjStepBuf_) return extractEncoderProjStep(encoderProj, frame);
    fillEncoderProjStep(*encoderProjStepBuf_, encoderProj, frame);
    return encoderProjStepBuf_;
}

// ---------------------------------------------------------------- frame-by-frame decoding

void Manager::decodeFrames(const ChunkModels& models, const MLMultiArray& encoded, const Array& encoderProj,
                           std::int64_t numEncoderFrames, DecoderState& state, std::vector<std::int64_t>& newTokens) {
    for (std::int64_t frame = 0; frame < numEncoderFrames; ++frame) {
        const Array step = encoderStep(encoded, frame);
        // A projected row exists only when both the encoder_proj output and the model that takes
        // it are present, so the projected arrangement is chosen only then.
        const Array projected = encoderProj && models.decoderJointNoEncProj ? projectedStep(*encoderProj, frame) : nullptr;
        // The environment is read once per frame. When MURMEL_DISABLE_TOKEN_PREALLOC is set, each
        // step builds new token arrays.
        const bool fresh = platform::Environment::get("MURMEL_DISABLE_TOKEN_PREALLOC").has_value();
        // Up to 10 tokens per frame, and a blank ends the frame early. All steps of a frame see
        // the same encoder step and the state updated by each emitted token.
        for (int emitted = 0; emitted < kMaxTokensPerFrame; ++emitted) {
            // The first arrangement that applies, chosen again at every step.
            StepPath path = StepPath::argmax;
            // Order of preference: projected, then arg-max when no bias is set, then fused logits,
            // then the separate decoder and joint.
            if (models.decoderJointNoEncProj && projected) {
                path = StepPath::projected;
            } else if (models.decoderJointArgmax && !vocabularyBias_) {
                path = StepPath::argmax;
            } else if (models.decoderJoint) {
                path = StepPath::fused;
            } else if (models.decoder && models.joint) {
                path = StepPath::separate;
            } else if (!models.decoderJointArgmax) {
                // (A bias without a model that returns scores falls back to the arg-max model above.)
                throw ASRError::processingFailed("No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
            }
            const auto result = runDecoderStep(models, path, state, step, projected, fresh, kFrameMessages);
            // A blank moves on to the next frame without touching the decoder state.
            if (result.token == config_.blankIdx) break;
            emitToken(result.token, frame, state, result.h, result.c, newTokens);
        }
    }
}

// ---------------------------------------------------------------- speculative blank decoding

void Manager::runSpeculativeBlankDecodeV2(const ChunkModels& models, const MLMultiArray& encoded,
                                          const MLMultiArray& encoderProj, std::int64_t numEncoderFrames,
                                          DecoderState& state, std::vector<std::int64_t>& newTokens) {
    // Decodes in windows of K frames. One decoder run on the current state is joined with K
    // projected frames in a single batched call. If every valid row picks blank, all K frames are
    // consumed. Otherwise the first non-blank row's token is emitted, its frame is drained step by
    // step, and the next window starts just after it.
    const std::int64_t k = jointNoEncProjBatchedK_;
    const std::int64_t blank = config_.blankIdx;
    if (k < 1) throw ASRError::processingFailed("Speculative window length must be at least 1");
    // The window buffer is reused across windows and chunks and is rebuilt only when K changes.
    if (!encProjBatchReusable_ || encProjBatchReusable_->shape()[1] != k) {
        encProjBatchReusable_ = MLMultiArray::make({1, k, kChunkJointWidth}, MLMultiArrayDataType::float32);
    }
    // The window rows are copied straight from the projected output: its geometry must be what the
    // batched joint takes, or the copy would read past it.
    if (encoderProj.shape().size() != 3 || encoderProj.shape()[2] != kChunkJointWidth || encoderProj.shape()[1] < numEncoderFrames) {
        throw ASRError::processingFailed("encoder_proj must be [1, T, 640] with T at least the encoder frames, got " +
                                         platform::shapeDescription(encoderProj.shape()));
    }
    requireFloat16Or32(encoderProj, "encoder_proj");
    // Zero frames return here, after the window and shape checks.
    if (numEncoderFrames < 1) return;
    // Element offsets use the array's own strides, so non-contiguous 16- or 32-bit storage is read
    // correctly by floatAt.
    const std::int64_t s1p = encoderProj.strides()[1], s2p = encoderProj.strides()[2];
    float* window = encProjBatchReusable_->data<float>();

    const auto tokenInputs = [&](std::int32_t token) {
        Array input, length;
        if (tokenInputBuf_ && tokenLenBuf_) {
            tokenInputBuf_->setValue(0, token);
            input = tokenInputBuf_;
            length = tokenLenBuf_;
        } else {
            input = int32Array({1, 1}, token);
            length = int32Array({1}, 1);
        }
        return std::pair{input, length};
    };
    const auto stepValues = [&](const DecoderState& s) {
        const auto [input, length] = tokenInputs(s.token);
        return platform::MLFeatureDictionary{{"token", MLFeatureValue::withMultiArray(input)},
                                             {"token_length", MLFeatureValue::withMultiArray(length)},
                                             {"h_in", MLFeatureValue::withMultiArray(s.h)},
                                             {"c_in", MLFeatureValue::withMultiArray(s.c)}};
    };

    std::int64_t t = 0;
    while (t < numEncoderFrames) {
        // Rows past the chunk's end are zero-filled. With T=10 and K=4, the windows start at 0, 4
        // and 8 if all are blank, and the last has two valid rows plus two zeroed ones.
        const std::int64_t valid = std::min(numEncoderFrames - t, k);
        // The decoder sees only the current state, which is correct for every row up to the first
        // non-blank. A blank leaves the state unchanged, so the frames before the hit were scored
        // as a frame-by-frame decode would score them.
        const auto decoded = predict(*models.decoder, platform::MLDictionaryFeatureProvider(stepValues(state)),
                                     models.decoderOptions, nullptr);
        const auto decoderOut = outputArray(*decoded, "decoder_out");
        const auto hOut = outputArray(*decoded, "h_out");
        const auto cOut = outputArray(*decoded, "c_out");
        if (!decoderOut || !hOut || !cOut) throw ASRError::processingFailed("Speculative decoder failed");
        const auto slice = sliceDecoderOutput(*decoderOut);
        for (std::int64_t i = 0; i < k; ++i) {
            float* row = window + i * kChunkJointWidth;
            if (i >= valid) {
                std::fill(row, row + kChunkJointWidth, 0.0f);
                continue;
            }
            for (std::int64_t j = 0; j < kChunkJointWidth; ++j) row[j] = floatAt(encoderProj, (t + i) * s1p + j * s2p);
        }
        const platform::MLDictionaryFeatureProvider jointInput({
            {"encoder_proj", MLFeatureValue::withMultiArray(encProjBatchReusable_)},
            {"decoder", MLFeatureValue::withMultiArray(slice)},
        });
        const auto joined = predict(*models.jointBatched, jointInput, models.batchedOptions, nullptr);
        const auto logits = outputArray(*joined, "logits");
        if (!logits) throw ASRError::processingFailed("Speculative joint_noencproj_batched failed");
        // At least `valid` rows and one vocabulary entry are required; only the valid rows are
        // scanned.
        if (logits->shape().size() != 4 || logits->shape()[1] < valid || logits->shape()[3] < 1) {
            throw ASRError::processingFailed("joint_noencproj_batched logits must be [1, K, 1, V], got " +
                                             platform::shapeDescription(logits->shape()));
        }
        requireFloat16Or32(*logits, "joint_noencproj_batched logits");
        const std::int64_t vocabulary = logits->shape()[3];
        const std::int64_t s1 = logits->strides()[1], s3 = logits->strides()[3];

        std::optional<std::pair<std::int64_t, std::int64_t>> hit;  // (row, token)
        // The scan stops at the first row whose pick is not blank. Later rows were scored with a
        // state that the emitted token makes stale, so they are discarded.
        for (std::int64_t i = 0; i < valid && !hit; ++i) {
            const std::int64_t base = i * s1;
            std::int64_t choice = blank;
            // Contiguous float32 rows use max_element; other layouts scan with floatAt. Both keep
            // the lowest index among equal maxima.
            if (logits->dataType() == MLMultiArrayDataType::float32 && s3 == 1) {
                const float* row = logits->data<float>() + base;
                choice = std::max_element(row, row + vocabulary) - row;
            } else {
                float best = std::numeric_limits<float>::lowest();
                for (std::int64_t v = 0; v < vocabulary; ++v) {
                    const float score = floatAt(*logits, base + v * s3);
                    if (score > best) {
                        best = score;
                        choice = v;
                    }
                }
            }
            // The same boost rule as selectToken, applied to this row's logits at their strides:
            // strict comparison, and out-of-range candidates skipped.
            if (vocabularyBias_) {
                const auto& candidates = vocabularyBias_->candidates();
                if (!candidates.empty() && choice >= 0 && choice < vocabulary) {
                    const std::int64_t plain = choice;
                    float best = floatAt(*logits, base + plain * s3);
                    for (const auto& candidate : candidates) {
                        if (candidate.tokenId < 0 || candidate.tokenId >= vocabulary) continue;
                        const float boosted = candidate.boost + floatAt(*logits, base + candidate.tokenId * s3);
                        if (best < boosted) {
                            choice = candidate.tokenId;
                            best = boosted;
                        }
                    }
                    if (choice != plain) {
                        traceBiasFlip(plain, choice, floatAt(*logits, base + plain * s3), floatAt(*logits, base + choice * s3));
                    }
                }
            }
            // A blank pick moves on to the next row under the same decoder state.
            if (choice != blank) hit = std::pair{i, choice};
        }
        ++specWindowsTotal_;
        if (!hit) {
            ++specWindowsAllBlank_;
            // An all-blank window consumes its valid frames with no further model calls.
            t += valid;
            continue;
        }
        ++specWindowsHitNonBlank_;
        // A hit in row 2 of a window at t=4 lands on frame 6. That frame is drained, and the next
        // window starts at frame 7.
        const std::int64_t frame = t + hit->first;
        // The token is emitted with the h/c from this window's decoder run, which is the state it
        // was scored from.
        emitToken(hit->second, frame, state, hOut, cOut, newTokens);
        drainFrame(models, encoded, encoderProj, frame, state, newTokens);
        t = frame + 1;
    }
}

// Continues decoding at a frame whose first token the speculative window has already emitted. Each
// further step uses the updated state until a blank appears or the frame reaches its 10-token cap.
void Manager::drainFrame(const ChunkModels& models, const MLMultiArray& encoded, const MLMultiArray& encoderProj,
                         std::int64_t frame, DecoderState& state, std::vector<std::int64_t>& newTokens) {
    const Array step = encoderStep(encoded, frame);
    // The projected row is taken whenever the model that uses it is loaded, because encoder_proj
    // is always present on the speculative path.
    const Array projected = models.decoderJointNoEncProj ? projectedStep(encoderProj, frame) : nullptr;
    // Says whether a model that returns full scores is loaded, so a bias can be applied instead of
    // the arg-max model.
    const bool scoresLoaded = models.decoderJoint || (models.decoder && models.joint);
    // The hit token was the frame's first; at most 9 more follow it.
    for (int count = 1; count < kMaxTokensPerFrame; ++count) {
        StepPath path = StepPath::separate;
        if (models.decoderJointNoEncProj) {
            path = StepPath::projected;
        } else if (models.decoderJointArgmax && (!vocabularyBias_ || !scoresLoaded)) {
            path = StepPath::argmax;
        } else if (models.decoderJoint) {
            path = StepPath::fused;
        }
        // Always uses the shared token buffers when they exist, and runs the separate decoder and
        // joint with default options.
        const auto result = runDecoderStep(models, path, state, step, projected, false, kDrainMessages);
        if (result.token == config_.blankIdx) return;
        emitToken(result.token, frame, state, result.h, result.c, newTokens);
    }
}

}  // namespace murmel
