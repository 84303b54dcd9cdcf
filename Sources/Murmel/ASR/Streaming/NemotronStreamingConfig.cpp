/*
 * Maps the three Nemotron chunk lengths to their folder names and repositories, reads a model's
 * metadata.json into a NemotronStreamingConfig, checks that geometry, and turns audio samples into
 * the band-major log-mel array the encoders take. fromFile starts from fallback() and overwrites a
 * field only when its key holds a whole number (for the two cache shapes, an array of them), as
 * judged by wholeNumber. geometryProblem is a separate check a caller runs on the result, because
 * fromFile keeps any whole number it finds. An extractor holds its AudioMelSpectrogram through a
 * shared_ptr, so copies of one extractor share the same spectrogram and its scratch buffers.
 */
#include "Murmel/ASR/Streaming/NemotronStreamingConfig.hpp"

#include "Murmel/Shared/ASRError.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/RegularFile.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace murmel {

namespace NemotronChunkSizes {

const std::vector<NemotronChunkSize>& allCases() {
    // Longest chunk first; fromRawValue searches in this order.
    static const std::vector<NemotronChunkSize> all{NemotronChunkSize::ms2240, NemotronChunkSize::ms1120,
                                                    NemotronChunkSize::ms560};
    return all;
}

// A linear search by raw value: 1120 gives ms1120, while 1000 or 0 gives nothing.
std::optional<NemotronChunkSize> fromRawValue(std::int64_t milliseconds) {
    for (const auto size : allCases()) {
        if (rawValue(size) == milliseconds) return size;
    }
    return std::nullopt;
}

// For example, ms560 gives "nemotron_coreml_560ms".
std::string subdirectory(NemotronChunkSize size) { return "nemotron_coreml_" + std::to_string(rawValue(size)) + "ms"; }

Repo repo(NemotronChunkSize size) {
    switch (size) {
    case NemotronChunkSize::ms2240: return Repo::nemotronStreaming2240;
    case NemotronChunkSize::ms1120: return Repo::nemotronStreaming1120;
    case NemotronChunkSize::ms560: return Repo::nemotronStreaming560;
    }
    // Reached only when `size` holds a value outside the three enumerators, such as one cast from
    // an arbitrary integer; it then falls back to the 2240 ms repository.
    return Repo::nemotronStreaming2240;
}

}  // namespace NemotronChunkSizes

namespace NemotronMetadata {

std::optional<std::int64_t> wholeNumber(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        // nlohmann keeps unsigned integers apart, and get<int64_t> on one above INT64_MAX would
        // wrap to a negative number, so 18446744073709551615 gives nothing instead.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Whole values in the signed 64-bit range (2^63 itself is outside it).
        if (std::isfinite(number) && std::floor(number) == number && number >= -9223372036854775808.0 &&
            number < 9223372036854775808.0) {
            // The floor test rejects fractions and isfinite rejects NaN and infinities, so 1e20
            // fails only the range test and 224.0 gives 224.
            return static_cast<std::int64_t>(number);
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::int64_t>> wholeNumbers(const nlohmann::json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::int64_t> numbers;
    for (const auto& element : value) {
        const auto number = wholeNumber(element);
        // One bad element discards the whole array, so a shape is never partly replaced; an empty
        // array gives an empty vector, which geometryProblem later rejects.
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    return numbers;
}

nlohmann::json readDocument(const std::filesystem::path& url) {
    return platform::parseJSON(platform::RegularFile::read(url, platform::RegularFile::unbounded, "Cannot read metadata"));
}

}  // namespace NemotronMetadata

// Starts from the member defaults (the 2240 ms geometry) and changes only the chunk fields;
// preEncodeCache stays 9, so 121 = 112 + 9, just as the default 233 = 224 + 9.
NemotronStreamingConfig NemotronStreamingConfig::fallback() {
    NemotronStreamingConfig config;
    config.chunkMelFrames = 112;
    config.chunkMs = 1120;
    config.totalMelFrames = 121;
    return config;
}

NemotronStreamingConfig NemotronStreamingConfig::fromFile(const std::filesystem::path& url) {
    const nlohmann::json document = NemotronMetadata::readDocument(url);
    if (!document.is_object()) throw ASRError::processingFailed("Invalid metadata.json format");
    NemotronStreamingConfig config = fallback();
    // An absent key or a value that is not whole leaves the field untouched, so "chunk_ms": "560"
    // keeps 1120.
    const auto integer = [&](const char* key, std::int64_t& field) {
        if (const auto found = document.find(key); found != document.end()) {
            if (const auto number = NemotronMetadata::wholeNumber(*found)) field = *number;
        }
    };
    const auto shape = [&](const char* key, std::vector<std::int64_t>& field) {
        if (const auto found = document.find(key); found != document.end()) {
            if (auto numbers = NemotronMetadata::wholeNumbers(*found)) field = std::move(*numbers);
        }
    };
    integer("sample_rate", config.sampleRate);
    integer("mel_features", config.melFeatures);
    integer("chunk_mel_frames", config.chunkMelFrames);
    integer("chunk_ms", config.chunkMs);
    integer("pre_encode_cache", config.preEncodeCache);
    integer("total_mel_frames", config.totalMelFrames);
    integer("vocab_size", config.vocabSize);
    integer("blank_idx", config.blankIdx);
    integer("encoder_dim", config.encoderDim);
    integer("decoder_hidden", config.decoderHidden);
    integer("decoder_layers", config.decoderLayers);
    shape("cache_channel_shape", config.cacheChannelShape);
    shape("cache_time_shape", config.cacheTimeShape);
    return config;
}

// The checks run in this order and the first one that fails gives the message.
std::string NemotronStreamingConfig::geometryProblem() const {
    const auto positiveShape = [](const std::vector<std::int64_t>& shape) {
        if (shape.empty()) return false;
        for (const auto d : shape) {
            // Each dimension must lie in 1 ... 2^31.
            if (d < 1 || d > (std::int64_t{1} << 31)) return false;
        }
        return true;
    };
    if (melFeatures < 1 || melFeatures > 4096) return "mel_features must be 1 to 4096";
    if (chunkMelFrames < 1 || chunkMelFrames > 100000) return "chunk_mel_frames must be 1 to 100000";
    if (preEncodeCache < 0) return "pre_encode_cache must not be negative";
    if (totalMelFrames <= preEncodeCache || totalMelFrames > 100000) {
        return "total_mel_frames must exceed pre_encode_cache (and be at most 100000)";
    }
    // The product of layers and width is also capped at 2^28; the default 2 × 640 = 1280 passes.
    if (decoderLayers < 1 || decoderHidden < 1 || decoderLayers * decoderHidden > (std::int64_t{1} << 28)) {
        return "decoder_layers and decoder_hidden must be at least 1";
    }
    if (blankIdx < INT32_MIN || blankIdx > INT32_MAX) return "blank_idx must fit 32 bits";
    if (!positiveShape(cacheChannelShape)) return "cache_channel_shape needs dimensions of at least 1";
    if (!positiveShape(cacheTimeShape)) return "cache_time_shape needs dimensions of at least 1";
    return "";
}

NemotronMelExtractor NemotronMelExtractor::make(std::int64_t melFeatures) {
    NemotronMelExtractor extractor;
    // melFeatures is narrowed to int here; the 1 ... 4096 range that geometryProblem checks keeps
    // it representable.
    extractor.mel = std::make_shared<AudioMelSpectrogram>(16000, static_cast<int>(melFeatures), 512, 160, 400, 0.97f, 0,
                                                          std::pow(2.0f, -24.0f),
                                                          AudioMelSpectrogram::LogFloorMode::additive, false);
    extractor.nMels = melFeatures;
    // Matches the hop passed to the spectrogram above and the factor 160 in chunkSamples().
    extractor.hopLength = 160;
    return extractor;
}

std::shared_ptr<platform::MLMultiArray> NemotronMelExtractor::melSpectrogram(std::span<const float> samples) const {
    // The band-major layout directly: the same values as the frame-major centred spectrogram, transposed.
    const auto flat = mel->computeFlat(samples, 0.0f);
    auto array = platform::MLMultiArray::make({1, nMels, flat.numFrames}, platform::MLMultiArrayDataType::float32);
    // The copy assumes flat.mel holds nMels × numFrames floats already in band-major order,
    // exactly filling the [1, nMels, T] array.
    std::copy(flat.mel.begin(), flat.mel.end(), array->data<float>());
    return array;
}

}  // namespace murmel
