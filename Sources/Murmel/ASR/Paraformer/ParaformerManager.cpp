/*
 * Transcribes audio with the Paraformer models. The audio is split at quiet moments into pieces,
 * and each piece runs through the preprocessor, encoder, CIF alphas, integrate-and-fire and
 * decoder, giving one token id per fired embedding. A piece whose feature frames or tokens exceed
 * one decoder call is halved at a quiet point and retried, recursively, until it is too short to
 * halve. transcribe joins the vocabulary pieces into text, while transcribeWithTimestamps places
 * each window's pieces in time from its alphas and start offset. Both span entry points hold lock_
 * for the whole run, so a manager serves one recognition at a time.
 */
#include "Murmel/ASR/Paraformer/ParaformerManager.hpp"

#include "Murmel/ASR/ASRConstants.hpp"
#include "Murmel/ASR/Paraformer/ParaformerCif.hpp"
#include "Murmel/ASR/Paraformer/ParaformerConfig.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/Shared/LogitsArgmax.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/Text/UTF8.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace murmel {

namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

const AppLogger& paraformerManagerLogger() {
    static const AppLogger shared("ParaformerManager");
    return shared;
}

// A piece shorter than this that still does not fit one call is refused rather than halved again.
constexpr std::int64_t paraformerShortestPiece = ParaformerConfig::sampleRate / 2;

// Returns the named multi-array output, throwing `message` when it is missing or is not a
// multi-array.
std::shared_ptr<MLMultiArray> paraformerOutput(const platform::MLFeatureProvider& provider, const char* name, const char* message) {
    const auto value = provider.featureValue(name);
    if (!value || !value->multiArrayValue()) throw ASRError::processingFailed(message);
    return value->multiArrayValue();
}

// A one-element int32 array for the models' length inputs; the value is narrowed to int32.
std::shared_ptr<MLMultiArray> scalar(std::int64_t value) {
    auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    array->data<std::int32_t>()[0] = static_cast<std::int32_t>(value);
    return array;
}


// Each marker becomes one space, and the search resumes just after it.
std::string replacingWordMarkers(std::string text) {
    constexpr std::string_view mark = ASRConstants::sentencePieceWordBoundary;
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) text.replace(at, mark.size(), " ");
    return text;
}

}  // namespace

ParaformerManager::ParaformerManager(ParaformerModels models) : models_(std::move(models)) {}

std::unique_ptr<ParaformerManager> ParaformerManager::load(ParaformerPrecision precision, ProgressHandler progressHandler) {
    // The manager owns the downloaded models for its whole life.
    return std::make_unique<ParaformerManager>(ParaformerModels::downloadAndLoad(precision, std::move(progressHandler)));
}

// Decodes and resamples the file, then runs the span overload, which takes the lock.
std::string ParaformerManager::transcribe(const std::filesystem::path& audioURL) {
    const AudioConverter converter;
    const auto samples = converter.resampleAudioFile(audioURL);
    return transcribe(samples);
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(const std::filesystem::path& audioURL) {
    const AudioConverter converter;
    const auto samples = converter.resampleAudioFile(audioURL);
    return transcribeWithTimestamps(samples);
}

std::string ParaformerManager::transcribe(std::span<const float> audio) {
    std::lock_guard guard(lock_);
    // Pieces joined as one call's would be; a piece ending in "@@" continues into the next one, whose
    // word marker then goes (as in the timestamped segments).
    std::string joined;
    bool continues = false;
    for (const auto& window : recognise(audio)) {
        for (auto& piece : pieces(window.ids)) {
            if (continues && piece.starts_with(ASRConstants::sentencePieceWordBoundary)) piece.erase(0, ASRConstants::sentencePieceWordBoundary.size());
            // continues is declared outside the window loop, so a word split across two windows is
            // still joined.
            continues = piece.size() >= 2 && piece.compare(piece.size() - 2, 2, "@@") == 0;
            if (continues) piece.erase(piece.size() - 2);
            joined += piece;
        }
    }
    // Word markers turn into spaces first, so a marker at the very start or end leaves space that
    // the trim then removes.
    return platform::utf8::trimHorizontalSpace(replacingWordMarkers(joined));
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(std::span<const float> audio) {
    std::lock_guard guard(lock_);
    std::vector<ParaformerTimestamps::Record> records;
    for (const auto& window : recognise(audio)) {
        // Each window gets only its own samples and alphas, plus its start in seconds: a window
        // starting at sample 480000 is offset by 30 s, so the placed times are relative to the
        // whole audio.
        const auto placed = ParaformerTimestamps::placeTokens(
            pieces(window.ids), window.alphas,
            audio.subspan(static_cast<std::size_t>(window.range.start), static_cast<std::size_t>(window.range.length())),
            static_cast<double>(window.range.start) / ParaformerConfig::sampleRate);
        records.insert(records.end(), placed.begin(), placed.end());
    }
    // Records from every window are joined in a single pass.
    return ParaformerTimestamps::joinSubwords(records);
}

std::vector<QuietCuts::Range> ParaformerManager::planWindows(std::span<const float> audio) {
    // The first bound is 512 frames × 960 samples = 491520 samples (30.72 s), which matches one
    // decoder call. The second is 80000 samples (5 s).
    return QuietCuts::plan(audio, ParaformerConfig::decoderEncFrames * ParaformerConfig::samplesPerFrame,
                           5 * ParaformerConfig::sampleRate);
}

// Drops ids 0–2 (blank, sos, eos), ids missing from the vocabulary, and empty pieces, keeping the
// order of the rest.
std::vector<std::string> ParaformerManager::pieces(const std::vector<int>& ids) const {
    std::vector<std::string> result;
    for (const int id : ids) {
        if (id <= ParaformerConfig::eosId) continue;
        const auto found = models_.vocabulary.find(id);
        if (found == models_.vocabulary.end() || found->second.empty()) continue;
        result.push_back(found->second);
    }
    return result;
}

std::vector<ParaformerManager::Window> ParaformerManager::recognise(std::span<const float> audio) const {
    std::vector<Window> windows;
    const auto planned = planWindows(audio);
    if (planned.size() > 1) {
        paraformerManagerLogger().info("Audio of " + std::to_string(audio.size()) + " samples is transcribed in " +
                      std::to_string(planned.size()) + " pieces cut at quiet moments");
    }
    // Each planned range may add several windows if it has to be halved; they are added in time
    // order.
    for (const auto& range : planned) recogniseRange(audio, range, windows);
    return windows;
}

// A range that fits becomes one window. Otherwise, a range of 8000 × 2 = 16000 samples or more is
// halved, while a shorter one throws. The first half is recognised before the second, so windows
// stay in time order.
void ParaformerManager::recogniseRange(std::span<const float> audio, QuietCuts::Range range, std::vector<Window>& windows) const {
    Window window;
    window.range = range;
    const auto samples = audio.subspan(static_cast<std::size_t>(range.start), static_cast<std::size_t>(range.length()));
    if (recogniseWindow(samples, window)) {
        windows.push_back(std::move(window));
        return;
    }
    if (range.length() < 2 * paraformerShortestPiece) {
        throw ASRError::processingFailed("Paraformer cannot fit " + std::to_string(range.length()) +
                                         " samples into one model call");
    }
    const auto [first, second] = QuietCuts::halve(audio, range);
    paraformerManagerLogger().info("Samples " + std::to_string(range.start) + " to " + std::to_string(range.end) +
                  " exceed one model call; transcribing them in two halves");
    recogniseRange(audio, first, windows);
    recogniseRange(audio, second, windows);
}

// Returns false only when the features exceed 512 frames or integrate-and-fire yields more than
// 128 tokens; the caller then halves the range. A true result with no ids is an empty window.
bool ParaformerManager::recogniseWindow(std::span<const float> samples, Window& window) const {
    const auto features = runPreprocessor(samples);
    const auto& shape = features->shape();
    if (shape.size() != 3 || shape[0] != 1 || shape[2] != ParaformerConfig::featureDim) {
        throw ASRError::processingFailed("Paraformer preprocessor `features` has shape " + platform::shapeDescription(shape) +
                                         ", expected [1, T, 560]");
    }
    const std::int64_t frames = shape[1];
    if (frames > ParaformerConfig::decoderEncFrames) return false;
    if (frames == 0) return true;  // the tail weight alone never fires: no token

    // Here frames is between 1 and 512, so the bucket always holds it: 100 frames give 128, and
    // 300 give 512.
    const int bucket = ParaformerConfig::pickEncoderBucket(frames);
    const auto encoded = runEncoder(*features, frames, bucket);
    // Both the alphas and the encoder rows cover only the valid frames, not the padded bucket.
    window.alphas = runCifAlphas(encoded, frames);
    const auto encRows = rows(*encoded, frames, ParaformerConfig::encoderDim);
    const auto cif = ParaformerCif::integrateAndFireWithFireFrames(encRows, window.alphas);
    const auto tokenCount = static_cast<std::int64_t>(cif.embeds.size());
    if (tokenCount > ParaformerConfig::decoderMaxTokens) return false;
    if (tokenCount == 0) return true;
    const auto logits = runDecoder(encRows, frames, cif.embeds, tokenCount);
    // One id per token row: the argmax of each of the first tokenCount rows of logits.
    window.ids = LogitsArgmax::argmaxPerFrame(*logits, tokenCount);
    return true;
}

std::shared_ptr<MLMultiArray> ParaformerManager::runPreprocessor(std::span<const float> audio) const {
    auto waveform = MLMultiArray::make({1, static_cast<std::int64_t>(audio.size())}, MLMultiArrayDataType::float32);
    float* target = waveform->data<float>();
    // Scaling by 32768 maps samples in [−1, 1] onto the 16-bit range the preprocessor is fed.
    for (std::size_t i = 0; i < audio.size(); ++i) target[i] = audio[i] * ParaformerConfig::waveformScale;
    const auto result = models_.preprocessor->prediction(platform::MLDictionaryFeatureProvider({{"waveform", waveform}}));
    return paraformerOutput(*result, "features", "Paraformer preprocessor produced no `features`");
}

// Only validLen frames of features are copied, and the rest of the bucket stays zero. The memcpy
// path requires contiguous float32 data; otherwise values are read one by one in flat order.
std::shared_ptr<MLMultiArray> ParaformerManager::runEncoder(const MLMultiArray& features, std::int64_t validLen, int bucket) const {
    const std::int64_t width = ParaformerConfig::featureDim;
    auto speech = MLMultiArray::make({1, bucket, width}, MLMultiArrayDataType::float32);  // zero-filled
    float* target = speech->data<float>();
    const std::int64_t count = validLen * width;
    if (features.dataType() == MLMultiArrayDataType::float32 && features.isContiguous()) {
        std::memcpy(target, features.data<float>(), static_cast<std::size_t>(count) * sizeof(float));
    } else {
        for (std::int64_t i = 0; i < count; ++i) target[i] = static_cast<float>(features.value(i));
    }
    const auto result = models_.encoder->prediction(
        platform::MLDictionaryFeatureProvider({{"speech", speech}, {"speech_lengths", scalar(validLen)}}));
    auto encoded = paraformerOutput(*result, "enc_out", "Paraformer encoder produced no `enc_out`");
    const auto& shape = encoded->shape();
    // The encoder output may be wider or longer than needed; only the first validLen rows and 512
    // values per row are used later.
    if (shape.size() != 3 || shape[1] < validLen || shape[2] < ParaformerConfig::encoderDim) {
        throw ASRError::processingFailed("Paraformer encoder `enc_out` has shape " + platform::shapeDescription(shape) +
                                         ", expected [1, " + std::to_string(bucket) + ", 512]");
    }
    return encoded;
}

// Reads the first validLen alphas of row 0, so alphas for padded frames are never used. Non-finite
// values become 0, so they neither fire nor spoil the running sums.
std::vector<float> ParaformerManager::runCifAlphas(const std::shared_ptr<MLMultiArray>& encOut, std::int64_t validLen) const {
    const auto result = models_.cifAlphas->prediction(platform::MLDictionaryFeatureProvider({{"enc_out", encOut}}));
    const auto alphas = paraformerOutput(*result, "alphas", "Paraformer CifAlphas produced no `alphas`");
    const auto& shape = alphas->shape();
    if (shape.size() != 2 || shape[1] < validLen) {
        throw ASRError::processingFailed("Paraformer CifAlphas `alphas` has shape " + platform::shapeDescription(shape) +
                                         ", expected [1, " + std::to_string(validLen) + "] or longer");
    }
    std::vector<float> values(static_cast<std::size_t>(validLen));
    for (std::int64_t i = 0; i < validLen; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(alphas->valueAt({0, i}));
    std::int64_t invalid = 0;
    for (float& value : values) {
        if (!std::isfinite(value)) {
            value = 0.0f;
            ++invalid;
        }
    }
    if (invalid > 0) paraformerManagerLogger().warning(std::to_string(invalid) + " alphas were not finite numbers; they count as 0");
    return values;
}

// Copies the first `dim` values of each of the first `count` rows of batch 0. The memcpy path
// steps by the array's axis-1 stride and needs a last-axis stride of 1; other layouts go through
// valueAt.
std::vector<std::vector<float>> ParaformerManager::rows(const MLMultiArray& array, std::int64_t count, std::int64_t dim) {
    std::vector<std::vector<float>> result(static_cast<std::size_t>(count), std::vector<float>(static_cast<std::size_t>(dim)));
    const std::int64_t rowStride = array.strides()[1];
    const bool direct = array.dataType() == MLMultiArrayDataType::float32 && array.strides().back() == 1;
    for (std::int64_t i = 0; i < count; ++i) {
        auto& row = result[static_cast<std::size_t>(i)];
        if (direct) {
            std::memcpy(row.data(), array.data<float>() + i * rowStride, static_cast<std::size_t>(dim) * sizeof(float));
        } else {
            for (std::int64_t d = 0; d < dim; ++d) row[static_cast<std::size_t>(d)] = static_cast<float>(array.valueAt({0, i, d}));
        }
    }
    return result;
}

// The decoder takes fixed shapes of 512 frames and 128 tokens, and the callers keep validLen and
// tokenCount within them. Unused slots stay zero, and elen and tn give the valid counts.
std::shared_ptr<MLMultiArray> ParaformerManager::runDecoder(const std::vector<std::vector<float>>& encRows, std::int64_t validLen,
                                                            const std::vector<std::vector<float>>& embeds,
                                                            std::int64_t tokenCount) const {
    const std::int64_t dim = ParaformerConfig::encoderDim;
    auto enc = MLMultiArray::make({1, ParaformerConfig::decoderEncFrames, dim}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < validLen; ++i) {
        std::memcpy(enc->data<float>() + i * dim, encRows[static_cast<std::size_t>(i)].data(), static_cast<std::size_t>(dim) * sizeof(float));
    }
    auto ac = MLMultiArray::make({1, ParaformerConfig::decoderMaxTokens, dim}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < tokenCount; ++i) {
        std::memcpy(ac->data<float>() + i * dim, embeds[static_cast<std::size_t>(i)].data(), static_cast<std::size_t>(dim) * sizeof(float));
    }
    const auto result = models_.decoder->prediction(platform::MLDictionaryFeatureProvider(
        {{"enc", enc}, {"elen", scalar(validLen)}, {"ac", ac}, {"tn", scalar(tokenCount)}}));
    return paraformerOutput(*result, "logits", "Paraformer decoder produced no `logits`");
}

}  // namespace murmel
