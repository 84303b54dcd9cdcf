/*
 * Implements the Canary manager's transcription paths and the single-window model pipeline. The
 * public transcribe calls lock the manager and pick one of three paths: a single window,
 * overlapping windows whose token streams are merged by TokenStreamMerge, or speech segments
 * packed into windows. Each window goes through the preprocessor and the encoder, then the encoder
 * output is transposed into decoder embeddings with a frame mask. A greedy loop then reruns the
 * decoder over the whole fixed-length id array and lets the projection's argmax choose the next
 * token. Tokens are decoded by the model tokenizer, stripped of <|…|> tags and trimmed; models_
 * and prompt_ are only read.
 */
#include "Murmel/ASR/Canary/CanaryManager.hpp"

#include "Murmel/ASR/TokenStreamMerge.hpp"

#include "Murmel/ASR/Streaming/Tokenizer.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/VAD/VadManager.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/PrintableError.hpp"
#include "Platform/Text/UTF8.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace murmel {

namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Created on first use and shared by every call in this file.
const AppLogger& canaryManagerLogger() {
    static const AppLogger shared("CanaryManager");
    return shared;
}

// Throws processingFailed with `message` both when the feature is absent and when it is not a
// multi-array.
std::shared_ptr<MLMultiArray> canaryOutputArray(const platform::MLFeatureProvider& provider, const char* name, const char* message) {
    const auto value = provider.featureValue(name);
    if (!value || !value->multiArrayValue()) throw ASRError::processingFailed(message);
    return value->multiArrayValue();
}

// The value is clamped to the int32 range before narrowing, so an out-of-range count saturates
// instead of wrapping; for example, 3000000000 becomes 2147483647.
std::shared_ptr<MLMultiArray> canaryInt32Scalar(std::int64_t value) {
    auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    array->data<std::int32_t>()[0] = static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
    return array;
}

// Element 0 of a one-element count as an integer.
std::int64_t firstInteger(const MLMultiArray& array) {
    if (array.count() < 1) throw ASRError::processingFailed("Canary model produced an empty length");
    const double value = array.value(0);
    // A NaN or infinite length reads as 0. Finite values are clamped to ±1e15 first, so the cast
    // to int64 cannot overflow.
    if (!std::isfinite(value)) return 0;
    return static_cast<std::int64_t>(std::clamp(value, -1e15, 1e15));
}

// An output must hold at least `channels` × `positions` through axes 1 and 2 of its strides, or reading
// it would run past its memory.
void requireAxes(const MLMultiArray& array, std::int64_t axis1, std::int64_t axis2, const std::string& what) {
    const auto& shape = array.shape();
    // Only lower bounds are checked: larger dimensions pass, and axis 0 is never inspected.
    if (shape.size() < 3 || shape[1] < axis1 || shape[2] < axis2) {
        throw ASRError::processingFailed("Canary " + what + " has shape " + platform::shapeDescription(shape) + ", expected [1, " +
                                         std::to_string(axis1) + ", " + std::to_string(axis2) + "]");
    }
}

// The decoder's sequence length: the last dimension its "input_ids" declares, else 128.
std::int64_t decoderSequenceLength(const platform::MLModel& decoder) {
    const auto& inputs = decoder.modelDescription().inputDescriptionsByName;
    const auto found = inputs.find("input_ids");
    if (found == inputs.end() || !found->second.multiArrayConstraint || found->second.multiArrayConstraint->shape.empty()) {
        return CanaryConfig::maxDecoderSteps;
    }
    // A negative last dimension becomes 0. greedyDecode then sees the prompt filling the sequence
    // and returns no tokens.
    return std::max<std::int64_t>(0, found->second.multiArrayConstraint->shape.back());
}

// Drops every span running from "<|" to the first later '|' that is directly followed by '>'; for
// example, "a<|en|>b" gives "ab". If that first bar is not followed by '>', or there is no bar at
// all, the '<' is kept as plain text and scanning goes on from the next character.
std::string removeTags(const std::string& text) {
    std::string result;
    std::size_t position = 0;
    while (position < text.size()) {
        if (text.compare(position, 2, "<|") == 0) {
            const auto bar = text.find('|', position + 2);
            if (bar != std::string::npos && bar + 1 < text.size() && text[bar + 1] == '>') {
                position = bar + 2;
                continue;
            }
        }
        result += text[position++];
    }
    return result;
}

}  // namespace

// The prompt is stored unchecked; greedyDecode treats an empty prompt as producing no tokens.
CanaryManager::CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt)
    : models_(std::move(models)), prompt_(std::move(prompt)) {}

CanaryManager::CanaryManager(CanaryModels models, CanaryLanguage source, CanaryLanguage target, bool pnc)
    : CanaryManager(std::move(models), CanaryConfig::makePrompt(source, target, pnc)) {}

std::unique_ptr<CanaryManager> CanaryManager::load(CanaryPrecision precision, ProgressHandler progressHandler) {
    return std::make_unique<CanaryManager>(CanaryModels::downloadAndLoad(precision, std::move(progressHandler)),
                                           CanaryConfig::promptEnTranscribePnc);
}

// The models are downloaded and loaded before makePrompt runs, so an invalid language pair throws
// only after the load.
std::unique_ptr<CanaryManager> CanaryManager::load(CanaryPrecision precision, CanaryLanguage source, CanaryLanguage target,
                                                   bool pnc, ProgressHandler progressHandler) {
    auto models = CanaryModels::downloadAndLoad(precision, std::move(progressHandler));
    return std::make_unique<CanaryManager>(std::move(models), CanaryConfig::makePrompt(source, target, pnc));
}

// MARK: - Whole buffers, files and speech segments

std::string CanaryManager::transcribe(std::span<const float> audio) {
    // Held for the whole call. Every model run and tokenizer use of this manager happens one call
    // at a time.
    std::lock_guard guard(lock_);
    std::vector<std::int64_t> tokens;
    if (audio.size() <= static_cast<std::size_t>(CanaryConfig::maxSamples)) {
        tokens = transcribeWindow(audio);
    } else {
        // Only prompts of at least six tokens are inspected. A source token that differs from the
        // target token marks a translation, which only triggers the warning and does not change
        // the path.
        if (prompt_.size() >= 6 && prompt_[CanaryConfig::promptSourceLangIndex] != prompt_[CanaryConfig::promptTargetLangIndex]) {
            canaryManagerLogger().warning("Translating " + std::to_string(audio.size()) +
                             " samples (> 15 s) via overlap chunking; seam merges are "
                             "unreliable for translation output. Use transcribe(audio:vad:) to split at pauses.");
        }
        tokens = transcribeOverlapping(audio);
    }
    return detokenize(tokens);
}

std::string CanaryManager::transcribe(const std::filesystem::path& audioURL) {
    const AudioConverter converter;
    // Nothing is locked here; the span overload takes the lock.
    const auto samples = converter.resampleAudioFile(audioURL);
    return transcribe(std::span<const float>(samples));
}

std::string CanaryManager::transcribe(std::span<const float> audio, const std::vector<VadSegment>& speechSegments) {
    std::lock_guard guard(lock_);
    return transcribeSegmentsLocked(audio, speechSegments);
}

std::string CanaryManager::transcribe(std::span<const float> audio, const VadManager& vad, const VadSegmentationConfig& segmentation) {
    // The detector works without the manager's lock: the manager's fields never change.
    const auto results = vad.processAudioSamples(audio);
    // The detector gets the total sample count so that segments can be bounded by the audio
    // length.
    const auto segments = vad.segmentSpeech(results, static_cast<std::int64_t>(audio.size()), segmentation);
    return transcribe(audio, segments);
}

std::string CanaryManager::transcribe(const std::filesystem::path& audioURL, const VadManager& vad,
                                      const VadSegmentationConfig& segmentation) {
    const AudioConverter converter;
    const auto samples = converter.resampleAudioFile(audioURL);
    return transcribe(std::span<const float>(samples), vad, segmentation);
}

// Callers must already hold lock_, which transcribe(audio, speechSegments) takes.
std::string CanaryManager::transcribeSegmentsLocked(std::span<const float> audio, const std::vector<VadSegment>& speechSegments) const {
    const auto n = static_cast<std::int64_t>(audio.size());
    // Converts seconds to a sample index clamped to [-1, n]; at 16 kHz, 2.5 s gives 40000 and
    // anything past the end gives n.
    const auto sampleOf = [&](double seconds) {
        if (!std::isfinite(seconds)) throw platform::InvalidArgument("Canary speech segment time is not finite");
        // Clamped before the conversion so that no time is too large for an integer.
        return static_cast<std::int64_t>(std::clamp(seconds * CanaryConfig::sampleRate, -1.0, static_cast<double>(n)));
    };
    std::vector<SampleRange> ranges;
    for (const auto& segment : speechSegments) {
        // The -1 that a negative start yields is raised to 0. An end at or before the start drops
        // the segment, so reversed or empty segments contribute nothing.
        const auto lo = std::clamp<std::int64_t>(sampleOf(segment.startTime), 0, n);
        const auto hi = std::min(sampleOf(segment.endTime), n);
        if (hi > lo) ranges.emplace_back(lo, hi);
    }
    // Packing joins ranges in time order: a segment given before an earlier one would otherwise fall
    // inside a pack that starts after it and never be heard.
    std::sort(ranges.begin(), ranges.end());
    std::string text;
    for (const auto& [lo, hi] : packSegments(ranges, CanaryConfig::maxSamples)) {
        const auto samples = audio.subspan(static_cast<std::size_t>(lo), static_cast<std::size_t>(hi - lo));
        // A pack is longer than one window only when a single range already was, so such a pack
        // takes the overlapping path.
        const auto tokens = hi - lo > CanaryConfig::maxSamples ? transcribeOverlapping(samples) : transcribeWindow(samples);
        auto piece = detokenize(tokens);
        const auto first = piece.find_first_not_of(" \t\n\r");
        // A window that decodes to nothing but whitespace is skipped, so the joined text never
        // gets doubled or leading spaces.
        if (first == std::string::npos) continue;
        piece = piece.substr(first, piece.find_last_not_of(" \t\n\r") - first + 1);
        text += (text.empty() ? "" : " ") + piece;
    }
    return text;
}

// MARK: - Long audio

std::vector<CanaryManager::SampleRange> CanaryManager::overlappingWindows(std::int64_t sampleCount) {
    // Windows are maxSamples long and start maxSamples − chunkOverlapSamples apart. With 240000
    // and a 12 s stride (192000 at 16 kHz), 500000 samples give [0,240000), [192000,432000) and
    // [384000,500000).
    const std::int64_t window = CanaryConfig::maxSamples;
    const std::int64_t stride = CanaryConfig::maxSamples - CanaryConfig::chunkOverlapSamples;
    std::vector<SampleRange> windows;
    for (std::int64_t start = 0;; start += stride) {
        // The last window is clipped to the audio. At least one window is always emitted, so zero
        // samples give [0,0).
        windows.emplace_back(start, std::min(sampleCount, start + window));
        if (start + window >= sampleCount) break;
    }
    return windows;
}

std::vector<std::int64_t> CanaryManager::transcribeOverlapping(std::span<const float> audio) const {
    const auto n = static_cast<std::int64_t>(audio.size());
    // Short audio skips windowing.
    if (n <= CanaryConfig::maxSamples) return transcribeWindow(audio);
    std::vector<std::int64_t> merged;
    for (const auto& [start, end] : overlappingWindows(n)) {
        const auto tokens = transcribeWindow(audio.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        // The running result starts empty, so the first window's tokens pass through unchanged.
        // Each later window is merged against everything gathered so far.
        merged = mergeTokenStreams(merged, tokens, mergeWindowTokens, mergeMinMatch);
    }
    return merged;
}

std::vector<std::int64_t> CanaryManager::mergeTokenStreams(const std::vector<std::int64_t>& prefix,
                                                           const std::vector<std::int64_t>& suffix, int windowTokens,
                                                           int minMatch) {
    return TokenStreamMerge::merge(prefix, suffix, windowTokens, minMatch);
}

// A pack spans from its first range's start to its last range's end, so pauses between the ranges
// inside it are decoded too. With a limit of 240000, [0,100000), [150000,230000) and
// [250000,300000) give [0,230000) and [250000,300000), because 300000 − 0 exceeds the limit.
std::vector<CanaryManager::SampleRange> CanaryManager::packSegments(const std::vector<SampleRange>& ranges, std::int64_t maxSamples) {
    std::vector<SampleRange> packs;
    std::optional<SampleRange> open;
    for (const auto& [lo, hi] : ranges) {
        if (hi <= lo) continue;
        if (!open) {
            open = SampleRange(lo, hi);
        } else if (hi - open->first > maxSamples) {
            packs.push_back(*open);
            open = SampleRange(lo, hi);
        } else {
            open->second = std::max(open->second, hi);  // never before its start, whatever the order
        }
    }
    // Flushes the last open pack, which the loop never closes on its own.
    if (open) packs.push_back(*open);
    return packs;
}

// MARK: - One window

std::vector<std::int64_t> CanaryManager::transcribeWindow(std::span<const float> audio) const {
    // The four stages must run in this order: the mel length and the encoder length each bound the
    // next stage's valid input.
    const auto [mel, melLength] = runPreprocessor(audio);
    const auto [encoder, encoderLength] = runEncoder(mel, *melLength);
    const auto [embeddings, mask] = makeDecoderContext(*encoder, encoderLength);
    return greedyDecode(embeddings, mask);
}

std::pair<std::shared_ptr<MLMultiArray>, std::shared_ptr<MLMultiArray>> CanaryManager::runPreprocessor(std::span<const float> audio) const {
    std::size_t n = audio.size();
    if (n > static_cast<std::size_t>(CanaryConfig::maxSamples)) {
        canaryManagerLogger().warning("Audio " + std::to_string(n) + " samples > 15 s window; truncating to " +
                         std::to_string(CanaryConfig::maxSamples));
        n = CanaryConfig::maxSamples;
    }
    // The model takes a fixed 240000-sample input, so shorter audio is zero-padded and its real
    // length goes in audio_length.
    auto signal = MLMultiArray::make({1, CanaryConfig::maxSamples}, MLMultiArrayDataType::float32);  // zeros
    std::copy_n(audio.begin(), n, signal->data<float>());
    const auto result = models_.preprocessor->prediction(
        platform::MLDictionaryFeatureProvider({{"audio_signal", signal}, {"audio_length", canaryInt32Scalar(static_cast<std::int64_t>(n))}}));
    // The same message is used for both outputs, so it names `processed` even when only the length
    // is missing.
    const char* missing = "Canary preprocessor produced no `processed`";
    return {canaryOutputArray(*result, "processed", missing), canaryOutputArray(*result, "processed_length", missing)};
}

std::pair<std::shared_ptr<MLMultiArray>, std::int64_t> CanaryManager::runEncoder(const std::shared_ptr<MLMultiArray>& mel,
                                                                                 const MLMultiArray& melLength) const {
    // The mel length comes from the preprocessor's own output and is narrowed to int32.
    const auto result = models_.encoder->prediction(
        platform::MLDictionaryFeatureProvider({{"features", mel}, {"features_length", canaryInt32Scalar(firstInteger(melLength))}}));
    auto encoder = canaryOutputArray(*result, "encoder", "Canary encoder produced no `encoder`");
    // Without an encoder_length output, all encoderFrames frames count as valid.
    std::int64_t valid = CanaryConfig::encoderFrames;
    const auto length = result->featureValue("encoder_length");
    if (length && length->multiArrayValue()) valid = firstInteger(*length->multiArrayValue());
    return {encoder, valid};
}

std::pair<std::shared_ptr<MLMultiArray>, std::shared_ptr<MLMultiArray>> CanaryManager::makeDecoderContext(const MLMultiArray& encoder,
                                                                                                          std::int64_t encoderLength) const {
    constexpr std::int64_t frames = CanaryConfig::encoderFrames;
    constexpr std::int64_t channels = CanaryConfig::encoderHidden;
    // The encoder output is read as [1, channels, frames] through its strides and copied
    // transposed into a dense [1, frames, channels] buffer.
    requireAxes(encoder, channels, frames, "encoder `encoder`");
    auto embeddings = MLMultiArray::make({1, frames, channels}, MLMultiArrayDataType::float32);
    float* target = embeddings->data<float>();
    const std::int64_t s1 = encoder.strides()[1], s2 = encoder.strides()[2];
    // The fast path reads raw floats only when the type is float32 and the highest offset it will
    // touch, s1·(channels−1) + s2·(frames−1), lies inside storage. Every other case goes through
    // floatAt, which bounds-checks and converts each element.
    if (encoder.dataType() == MLMultiArrayDataType::float32 && s1 * (channels - 1) + s2 * (frames - 1) < encoder.storageElementCount()) {
        const float* source = encoder.data<float>();
        for (std::int64_t t = 0; t < frames; ++t) {
            for (std::int64_t c = 0; c < channels; ++c) target[t * channels + c] = source[c * s1 + t * s2];
        }
    } else {
        for (std::int64_t t = 0; t < frames; ++t) {
            for (std::int64_t c = 0; c < channels; ++c) target[t * channels + c] = floatAt(encoder, c * s1 + t * s2);
        }
    }
    auto mask = MLMultiArray::make({1, frames}, MLMultiArrayDataType::float32);
    // The mask marks at least one and at most `frames` leading frames as valid; an encoder length
    // of 0 still leaves frame 0 on. The remaining frames stay at 0.
    const std::int64_t valid = std::max<std::int64_t>(1, std::min(encoderLength, frames));
    std::fill_n(mask->data<float>(), valid, 1.0f);
    return {embeddings, mask};
}

std::vector<std::int64_t> CanaryManager::greedyDecode(const std::shared_ptr<MLMultiArray>& embeddings,
                                                      const std::shared_ptr<MLMultiArray>& encoderMask) const {
    // The sequence length bounds the output: with 128 positions and a ten-token prompt, at most
    // 118 tokens are generated.
    const std::int64_t sequence = decoderSequenceLength(*models_.decoder);
    const auto promptLength = static_cast<std::int64_t>(prompt_.size());
    // Nothing to generate when the prompt fills the sequence, and nothing to read a state from without a
    // prompt.
    if (promptLength >= sequence || promptLength == 0) return {};
    auto inputIds = MLMultiArray::make({1, sequence}, MLMultiArrayDataType::int32);
    auto decoderMask = MLMultiArray::make({1, sequence}, MLMultiArrayDataType::float32);
    auto hidden = MLMultiArray::make({1, CanaryConfig::encoderHidden}, MLMultiArrayDataType::float32);
    std::int32_t* ids = inputIds->data<std::int32_t>();
    float* mask = decoderMask->data<float>();
    // Positions after the prompt keep id 0 and mask 0 until a token fills them.
    std::copy(prompt_.begin(), prompt_.end(), ids);
    std::fill_n(mask, promptLength, 1.0f);

    std::vector<std::int64_t> tokens;
    // Each step reruns the decoder over the whole id array, so generation costs one full decoder
    // pass per token.
    for (std::int64_t length = promptLength; length < sequence; ++length) {
        const auto decoded = models_.decoder->prediction(platform::MLDictionaryFeatureProvider(
            {{"input_ids", inputIds}, {"decoder_mask", decoderMask}, {"encoder_embeddings", embeddings}, {"encoder_mask", encoderMask}}));
        const auto states = canaryOutputArray(*decoded, "decoder", "Canary decoder produced no `decoder`");
        // The decoder output must cover every sequence position, because the next line indexes
        // position length − 1.
        requireAxes(*states, sequence, CanaryConfig::encoderHidden, "decoder `decoder`");
        const std::int64_t s1 = states->strides()[1], s2 = states->strides()[2];
        float* state = hidden->data<float>();
        // The state at the last filled position, length − 1, is the one that predicts the token
        // for position `length`.
        for (std::int64_t j = 0; j < CanaryConfig::encoderHidden; ++j) state[j] = floatAt(*states, (length - 1) * s1 + j * s2);
        const auto projected = models_.projection->prediction(platform::MLDictionaryFeatureProvider({{"hidden", hidden}}));
        // The flat argmax index of the logits is taken directly as the token id.
        const auto token = argmax(*canaryOutputArray(*projected, "logits", "Canary projection produced no `logits`"));
        // End-of-sequence stops decoding and is never returned.
        if (token == CanaryConfig::eosId) break;
        tokens.push_back(token);
        // The token is written back with its mask set, so the next decoder pass attends to it.
        ids[length] = static_cast<std::int32_t>(std::clamp<std::int64_t>(token, INT32_MIN, INT32_MAX));
        mask[length] = 1.0f;
    }
    return tokens;
}

// MARK: - Reading outputs and text

float CanaryManager::floatAt(const MLMultiArray& array, std::int64_t offset) {
    // Offsets are positions in the array's storage, not logical indices, so strided callers pass
    // c·s1 + t·s2.
    if (offset < 0 || offset >= array.storageElementCount()) {
        throw ASRError::processingFailed("Canary model output read at " + std::to_string(offset) + " outside its " +
                                         std::to_string(array.storageElementCount()) + " elements");
    }
    switch (array.dataType()) {
        case MLMultiArrayDataType::float16: return platform::Float16::toFloat(array.data<std::uint16_t>()[offset]);
        case MLMultiArrayDataType::float32: return array.data<float>()[offset];
        case MLMultiArrayDataType::float64: return static_cast<float>(array.data<double>()[offset]);
        case MLMultiArrayDataType::int32: return static_cast<float>(array.data<std::int32_t>()[offset]);
    }
    // Element types outside the four handled above read as 0.
    return 0.0f;
}

std::int64_t CanaryManager::argmax(const MLMultiArray& array) {
    // The returned index is always the logical index i. Only the offset used to read the element
    // depends on contiguity.
    const bool contiguous = array.isContiguous();
    float best = -std::numeric_limits<float>::max();
    std::int64_t index = 0;
    for (std::int64_t i = 0; i < array.count(); ++i) {
        const float value = floatAt(array, contiguous ? i : array.elementOffset(i));
        // Strict comparison keeps the first of equal maxima.
        if (value > best) {
            best = value;
            index = i;
        }
    }
    return index;
}

std::string CanaryManager::detokenize(const std::vector<std::int64_t>& tokens) const {
    // Tag removal runs before trimming, so spaces left where tags were at either end are trimmed
    // too.
    return platform::utf8::trimHorizontalSpace(removeTags(models_.tokenizer->decode(tokens)));
}

}  // namespace murmel
