/*
 * Runs the batch pipeline. Mel features of the whole recording are normalised per band and passed
 * window by window through the encoder, and the core frames of each window are stitched into one
 * channel-major state matrix. That matrix passes window by window through the CTC head, whose core
 * token ids are stitched into one sequence and greedily decoded into words. Each window zero-fills
 * a fixed-size model input, feeds its context span and reads back only its core, so cores never
 * overlap in the result. Public entry points take lock_ and call the Locked variants, which must
 * not lock again.
 */
#include "Murmel/ASR/NemotronTranscribeLite/NemotronTranscribeLiteManager.hpp"

#include "Murmel/ASR/NemotronTranscribeLite/NemotronTranscribeLiteSpeakers.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/Shared/Audio/AudioMelSpectrogram.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace murmel {

namespace {

using Config = NemotronTranscribeLiteConfig;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

// Ceiling division by 8, the ratio of mel frames to encoder frames; for example, 4001 gives 501.
constexpr std::int64_t ceilEighth(std::int64_t frames) { return (frames + 7) / 8; }

double liteSecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A one-element int32 array; the value is narrowed to 32 bits.
std::shared_ptr<MLMultiArray> liteInt32Scalar(std::int64_t value) {
    auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    array->data<std::int32_t>()[0] = static_cast<std::int32_t>(value);
    return array;
}

// Throws with `missing` as the message when the named output is absent or is not a multi-array.
std::shared_ptr<MLMultiArray> predict(const platform::MLModel& model, platform::MLFeatureDictionary inputs, const char* output,
                                      const char* missing) {
    const auto result = model.prediction(platform::MLDictionaryFeatureProvider(std::move(inputs)));
    const auto value = result->featureValue(output);
    if (!value || !value->multiArrayValue()) throw ASRError::processingFailed(missing);
    return value->multiArrayValue();
}

// Element `offset` (in memory, through the strides) of an output as a float.
float elementAt(const MLMultiArray& array, std::int64_t offset) {
    // `offset` is already an element index computed from the strides, so each case only
    // reinterprets the storage type.
    switch (array.dataType()) {
        case MLMultiArrayDataType::float16: return platform::Float16::toFloat(array.data<std::uint16_t>()[offset]);
        case MLMultiArrayDataType::float32: return array.data<float>()[offset];
        case MLMultiArrayDataType::float64: return static_cast<float>(array.data<double>()[offset]);
        case MLMultiArrayDataType::int32: return static_cast<float>(array.data<std::int32_t>()[offset]);
    }
    return 0.0f;
}

// A negative axis counts from the end: with shape [1, 1280, 600], axis -1 is index 2. An axis
// outside the shape also throws.
void requireExtent(const MLMultiArray& array, std::int64_t axis, std::int64_t needed, const std::string& what) {
    const auto& shape = array.shape();
    const auto index = axis < 0 ? static_cast<std::int64_t>(shape.size()) + axis : axis;
    if (index < 0 || index >= static_cast<std::int64_t>(shape.size()) || shape[static_cast<std::size_t>(index)] < needed) {
        throw ASRError::processingFailed(what + " has shape " + platform::shapeDescription(shape) + "; " + std::to_string(needed) +
                                         " are needed on axis " + std::to_string(index));
    }
}

}  // namespace

NemotronTranscribeLiteManager::NemotronTranscribeLiteManager(NemotronTranscribeLiteModels models) : models_(std::move(models)) {
    constexpr std::size_t filterbankSize = static_cast<std::size_t>(Config::nMels) * (Config::nFFT / 2 + 1);
    // The filter bank must hold 128 × 257 = 32896 values, and the window 400.
    if (models_.melWindow.size() != static_cast<std::size_t>(Config::winLength) || models_.melFilterbank.size() != filterbankSize) {
        throw ASRError::processingFailed("Unexpected mel table sizes: window " + std::to_string(models_.melWindow.size()) + ", filterbank " +
                                         std::to_string(models_.melFilterbank.size()));
    }
    // The front end is built once and reused by every call.
    mel_ = std::make_unique<AudioMelSpectrogram>(Config::sampleRate, Config::nMels, Config::nFFT, Config::hopLength, Config::winLength,
                                                 0.97f, 0, std::pow(2.0f, -24.0f), AudioMelSpectrogram::LogFloorMode::additive, false,
                                                 models_.melWindow, models_.melFilterbank);
}

NemotronTranscribeLiteManager::~NemotronTranscribeLiteManager() = default;

std::unique_ptr<NemotronTranscribeLiteManager> NemotronTranscribeLiteManager::load(platform::MLComputeUnits computeUnits,
                                                                                   ProgressHandler progressHandler) {
    return std::make_unique<NemotronTranscribeLiteManager>(NemotronTranscribeLiteModels::downloadAndLoad(computeUnits, std::move(progressHandler)));
}

void NemotronTranscribeLiteManager::warmup() {
    std::lock_guard guard(lock_);
    // Full-size inputs of zeros; the outputs are discarded, but a missing output still throws.
    predict(*models_.encoder,
            {{"mel", MLMultiArray::make({1, Config::nMels, Config::windowMelFrames}, MLMultiArrayDataType::float32)},
             {"enc_len", liteInt32Scalar(Config::windowEncoderFrames)}},
            "states", "Encoder returned no states");
    predict(*models_.ctcHead,
            {{"states", MLMultiArray::make({1, Config::encoderChannels, Config::windowEncoderFrames}, MLMultiArrayDataType::float32)},
             {"enc_len", liteInt32Scalar(Config::windowEncoderFrames)}},
            "token_ids", "CTC head returned no token_ids");
}

NemotronTranscribeLiteResult NemotronTranscribeLiteManager::transcribe(std::span<const float> audio) {
    std::lock_guard guard(lock_);
    return transcribeLocked(audio);
}

NemotronTranscribeLiteResult NemotronTranscribeLiteManager::transcribe(const std::filesystem::path& audioURL) {
    // Conversion runs before the lock is taken; only the transcription itself is serialised.
    const AudioConverter converter;
    const auto samples = converter.resampleAudioFile(audioURL);
    return transcribe(std::span<const float>(samples));
}

NemotronTranscribeLiteResult NemotronTranscribeLiteManager::transcribeWithSpeakers(
    std::span<const float> audio, platform::MLComputeUnits diarizerComputeUnits,
    const std::optional<std::filesystem::path>& cacheDirectory) {
    // The recogniser lambda goes through the locking transcribe, so this must not be called while
    // lock_ is held.
    return NemotronTranscribeLiteSpeakers::transcribeWithSpeakers(
        audio, [this](std::span<const float> samples) { return transcribe(samples); },
        [&](std::span<const float> samples, const platform::CancellationToken& cancellation) {
            return NemotronTranscribeLiteSpeakers::diarize(samples, diarizerComputeUnits, cancellation, cacheDirectory);
        });
}

NemotronTranscribeLiteResult NemotronTranscribeLiteManager::transcribeLocked(std::span<const float> audio) {
    const auto started = Clock::now();
    const auto [states, frames] = encodeLocked(audio);
    NemotronTranscribeLiteResult result;
    // encoderSeconds covers the mel front end and all encoder windows.
    result.timings.encoderSeconds = liteSecondsSince(started);
    const auto ctcStarted = Clock::now();
    for (auto& [start, text] : greedyWords(runCtcHead(states, frames), models_.vocabulary)) {
        // Words get no speaker here.
        result.words.push_back({std::move(text), start, std::nullopt});
    }
    result.timings.ctcSeconds = liteSecondsSince(ctcStarted);
    // For example, 48000 samples give 3.0 s.
    result.durationSeconds = static_cast<double>(audio.size()) / Config::sampleRate;
    // Measured from the same start, so the total includes both stages.
    result.timings.totalSeconds = liteSecondsSince(started);
    return result;
}

std::vector<NemotronTranscribeLiteManager::Window> NemotronTranscribeLiteManager::windows(std::int64_t frames, std::int64_t core,
                                                                                         std::int64_t context) {
    std::vector<Window> result;
    // With frames 9000, core 4000 and context 400, the cores are [0,4000), [4000,8000) and
    // [8000,9000), and their context spans are [0,4400), [3600,8400) and [7600,9000). Zero or
    // negative frames give no windows. A context span is at most core + 2 × context, which is 4800
    // for the mel settings and 600 for the encoder settings, matching the models' input sizes.
    for (std::int64_t start = 0; start < frames; start += core) {
        const auto end = std::min(frames, start + core);
        result.push_back({start, end, std::max<std::int64_t>(0, start - context), std::min(frames, end + context)});
    }
    return result;
}

std::pair<std::vector<float>, std::int64_t> NemotronTranscribeLiteManager::encode(std::span<const float> audio) {
    std::lock_guard guard(lock_);
    return encodeLocked(audio);
}

std::pair<std::vector<float>, std::int64_t> NemotronTranscribeLiteManager::encodeLocked(std::span<const float> audio) {
    // Fewer than 320 samples, two hops, are rejected.
    if (audio.size() < 320) throw ASRError::invalidAudioData();
    // For example, 16000 samples give 100 frames. The spectrogram is computed with one frame more,
    // which normalizePerFeature leaves out of the statistics and sets to 0.
    const auto melFrames = static_cast<std::int64_t>(audio.size()) / Config::hopLength;
    const auto flat = mel_->computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center, static_cast<int>(melFrames + 1));
    const auto normalised = normalizePerFeature(flat.mel, melFrames + 1, melFrames, Config::nMels);
    // Each normalised band row holds melFrames + 1 values, so rows are this far apart.
    const std::int64_t rowLength = melFrames + 1;

    // For example, 100 mel frames give 13 encoder frames.
    const std::int64_t frames = ceilEighth(melFrames);
    std::vector<float> states(static_cast<std::size_t>(Config::encoderChannels * frames), 0.0f);
    auto input = MLMultiArray::make({1, Config::nMels, Config::windowMelFrames}, MLMultiArrayDataType::float32);
    // Rows are placed by the input's own stride, not by 4800.
    const std::int64_t binStride = input->strides()[1];
    for (const auto& window : windows(melFrames, Config::coreMelFrames, Config::contextMelFrames)) {
        float* mel = input->data<float>();
        // Zero-filling means that a short last window is padded with zeros and not with the
        // previous window's frames.
        std::fill_n(mel, input->storageElementCount(), 0.0f);
        const auto length = window.contextEnd - window.contextStart;
        for (std::int64_t b = 0; b < Config::nMels; ++b) {
            std::copy_n(normalised.data() + b * rowLength + window.contextStart, length, mel + b * binStride);
        }
        // enc_len is the number of encoder frames the fed span covers.
        const auto output = predict(*models_.encoder, {{"mel", input}, {"enc_len", liteInt32Scalar(ceilEighth(length))}}, "states",
                                    "Encoder returned no states");
        // `from` is the core's first frame in the output; the left context is 0 or 400 mel frames,
        // which is 0 or 50 encoder frames. For the core [8000,8100), count is 1013 − 1000 = 13 and
        // offset is 1000. Consecutive cores share their end and start, so each encoder frame is
        // written exactly once.
        const auto from = (window.start - window.contextStart) / 8;
        const auto count = ceilEighth(window.end) - ceilEighth(window.start);
        const auto offset = ceilEighth(window.start);
        // A model that returns fewer channels or frames than the window needs is broken; nothing is read
        // past its output.
        requireExtent(*output, 1, Config::encoderChannels, "Encoder `states`");
        requireExtent(*output, 2, from + count, "Encoder `states`");
        // Strides come from the output, so any memory layout is read correctly.
        const std::int64_t channelStride = output->strides()[1], timeStride = output->strides()[2];
        std::vector<std::uint16_t> halves(static_cast<std::size_t>(count));
        for (std::int64_t c = 0; c < Config::encoderChannels; ++c) {
            float* target = states.data() + c * frames + offset;
            // A float16 output is gathered into `halves` and converted in one call; other types
            // are converted one element at a time.
            if (output->dataType() == MLMultiArrayDataType::float16) {
                const auto* source = output->data<std::uint16_t>();
                for (std::int64_t j = 0; j < count; ++j) halves[static_cast<std::size_t>(j)] = source[(from + j) * timeStride + c * channelStride];
                platform::Float16::toFloats(halves.data(), target, static_cast<std::size_t>(count));
            } else {
                for (std::int64_t j = 0; j < count; ++j) target[j] = elementAt(*output, (from + j) * timeStride + c * channelStride);
            }
        }
    }
    return {std::move(states), frames};
}

std::vector<std::int32_t> NemotronTranscribeLiteManager::runCtcHead(const std::vector<float>& states, std::int64_t frames) const {
    // There are two token ids per encoder frame, since a CTC step is 0.04 s against 0.08 s.
    // Prefilling with blank makes any step that is never written decode as nothing.
    std::vector<std::int32_t> tokenIds(static_cast<std::size_t>(2 * frames), Config::blankId);
    auto input = MLMultiArray::make({1, Config::encoderChannels, Config::windowEncoderFrames}, MLMultiArrayDataType::float32);
    const std::int64_t channelStride = input->strides()[1];
    for (const auto& window : windows(frames, Config::coreEncoderFrames, Config::contextEncoderFrames)) {
        float* target = input->data<float>();
        std::fill_n(target, input->storageElementCount(), 0.0f);
        const auto length = window.contextEnd - window.contextStart;
        for (std::int64_t c = 0; c < Config::encoderChannels; ++c) {
            std::copy_n(states.data() + c * frames + window.contextStart, length, target + c * channelStride);
        }
        const auto output = predict(*models_.ctcHead, {{"states", input}, {"enc_len", liteInt32Scalar(length)}}, "token_ids",
                                    "CTC head returned no token_ids");
        // For the core [500,1000) with context [450,1050), `first` is 100 and `steps` is 1000,
        // written to positions 1000 to 1999.
        const auto steps = 2 * (window.end - window.start);
        const auto first = 2 * (window.start - window.contextStart);
        requireExtent(*output, -1, first + steps, "CTC head `token_ids`");
        // Only the last axis is stepped through; ids are read along it.
        const auto stride = output->strides().back();
        for (std::int64_t j = 0; j < steps; ++j) {
            const auto at = (first + j) * stride;
            // int32 ids are read directly; other types are converted through float and truncated.
            tokenIds[static_cast<std::size_t>(2 * window.start + j)] = output->dataType() == MLMultiArrayDataType::int32
                                                                           ? output->data<std::int32_t>()[at]
                                                                           : static_cast<std::int32_t>(elementAt(*output, at));
        }
    }
    return tokenIds;
}

std::vector<float> NemotronTranscribeLiteManager::normalizePerFeature(const std::vector<float>& frameMajor, std::int64_t frames,
                                                                      std::int64_t valid, int nMels) {
    // The input is frame-major (j × nMels + b) and the output band-major (b × frames + j).
    std::vector<float> output(static_cast<std::size_t>(nMels * frames), 0.0f);
    // The sample deviation divides by valid − 1, which needs at least two frames.
    if (valid < 2) return output;
    valid = std::min(valid, frames);
    for (int b = 0; b < nMels; ++b) {
        double sum = 0.0;
        for (std::int64_t j = 0; j < valid; ++j) sum += frameMajor[static_cast<std::size_t>(j * nMels + b)];
        const double mean = sum / static_cast<double>(valid);
        double squares = 0.0;
        for (std::int64_t j = 0; j < valid; ++j) {
            const double difference = frameMajor[static_cast<std::size_t>(j * nMels + b)] - mean;
            squares += difference * difference;
        }
        // The small constant keeps a constant band from dividing by zero. For band values 1 and 3,
        // the mean is 2, the scale is about 1.414, and the outputs are about −0.707 and 0.707.
        const double scale = std::sqrt(squares / static_cast<double>(valid - 1)) + 0.00001;
        float* row = output.data() + b * frames;
        for (std::int64_t j = 0; j < valid; ++j) row[j] = static_cast<float>((frameMajor[static_cast<std::size_t>(j * nMels + b)] - mean) / scale);
    }
    return output;
}

std::vector<std::pair<double, std::string>> NemotronTranscribeLiteManager::greedyWords(const std::vector<std::int32_t>& tokenIds,
                                                                                       const std::vector<std::string>& vocabulary) {
    const std::string marker = Config::wordStart;
    std::vector<std::pair<double, std::string>> words;
    std::int64_t previous = -1;
    for (std::size_t i = 0; i < tokenIds.size(); ++i) {
        const std::int64_t id = tokenIds[i];
        // Repeats collapse only when adjacent: `previous` is updated even for blanks, so a blank
        // between two equal ids lets the second one count. Ids outside the vocabulary are dropped.
        const bool counts = id != previous && id != Config::blankId && id >= 0 && id < static_cast<std::int64_t>(vocabulary.size());
        previous = id;
        if (!counts) continue;
        const auto& piece = vocabulary[static_cast<std::size_t>(id)];
        // Pieces starting with '<' are skipped but still count as the previous id.
        if (piece.rfind('<', 0) == 0) continue;
        // For example, step 25 starts at 1.0 s.
        const double start = static_cast<double>(i) * Config::ctcFrameSeconds;
        // A piece starting with the marker begins a new word, with all its leading markers
        // stripped.
        if (piece.rfind(marker, 0) == 0) {
            std::size_t at = 0;
            while (piece.compare(at, marker.size(), marker) == 0) at += marker.size();
            words.emplace_back(start, piece.substr(at));
        } else if (!words.empty()) {
            // A continuation piece extends the last word and keeps that word's start time.
            words.back().second += piece;
        } else {
            // A continuation piece with no word before it starts a word of its own.
            words.emplace_back(start, piece);
        }
    }
    // A piece made only of markers leaves an empty word; it is removed here unless a later piece
    // was appended to it.
    std::erase_if(words, [](const auto& word) { return word.second.empty(); });
    return words;
}

}  // namespace murmel
