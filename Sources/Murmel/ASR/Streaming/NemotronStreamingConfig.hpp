#pragma once
// The geometry and audio front end of the English Nemotron streaming models: the three published chunk
// lengths, the model geometry (built in, or read from a model folder's "metadata.json"), and the log-mel
// extractor the encoders take.
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/Audio/AudioMelSpectrogram.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace murmel {

enum class NemotronChunkSize { ms2240 = 2240, ms1120 = 1120, ms560 = 560 };

namespace NemotronChunkSizes {
// ms2240, ms1120, ms560.
const std::vector<NemotronChunkSize>& allCases();
// Exactly 2240, 1120 or 560; nothing otherwise.
std::optional<NemotronChunkSize> fromRawValue(std::int64_t milliseconds);
inline std::int64_t rawValue(NemotronChunkSize size) { return static_cast<std::int64_t>(size); }
// "nemotron_coreml_" + milliseconds + "ms": the folder inside the published repository.
std::string subdirectory(NemotronChunkSize size);
Repo repo(NemotronChunkSize size);
}  // namespace NemotronChunkSizes

// The shared rules of the Nemotron "metadata.json" readers.
namespace NemotronMetadata {
// The file's JSON document. Throws std::filesystem::filesystem_error when it cannot be read and the
// parser's error for text that is not JSON.
nlohmann::json readDocument(const std::filesystem::path& url);
// A JSON number that is exactly a signed 64-bit integer (16000.0 counts, 16000.5 does not); else nothing.
std::optional<std::int64_t> wholeNumber(const nlohmann::json& value);
// An array of such numbers; nothing when any element is not one.
std::optional<std::vector<std::int64_t>> wholeNumbers(const nlohmann::json& value);
}  // namespace NemotronMetadata

struct NemotronStreamingConfig {
    std::int64_t sampleRate = 16000;      // Hz (informational)
    std::int64_t melFeatures = 128;       // mel bands per frame
    std::int64_t chunkMelFrames = 224;    // mel frames of new audio in one chunk
    std::int64_t chunkMs = 2240;          // chunk length in milliseconds (labels only)
    std::int64_t preEncodeCache = 9;      // mel frames of the previous chunk put in front of a chunk
    std::int64_t totalMelFrames = 233;    // mel frames of one encoder input, also its length input
    std::int64_t vocabSize = 1024;        // informational
    std::int64_t blankIdx = 1024;         // the transducer's blank id
    std::int64_t encoderDim = 1024;       // informational
    std::int64_t decoderHidden = 640;     // width of the decoder's hidden and cell state
    std::int64_t decoderLayers = 2;       // layers of the decoder's state
    std::vector<std::int64_t> cacheChannelShape{1, 24, 70, 1024};
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};

    bool operator==(const NemotronStreamingConfig&) const = default;

    // New samples one chunk takes: chunkMelFrames × 160.
    std::int64_t chunkSamples() const { return chunkMelFrames * 160; }

    // Reads a "metadata.json": every key that is absent or not a whole number (a shape: not an array of
    // whole numbers) takes its fallback value, which is the 1120 ms geometry (112 chunk frames, 121
    // encoder frames). Throws the file's error, the parser's error, or ASRError::processingFailed
    // ("Invalid metadata.json format") when the document is not an object.
    static NemotronStreamingConfig fromFile(const std::filesystem::path& url);
    // The fallback values of a metadata file.
    static NemotronStreamingConfig fallback();
    // What makes the geometry unusable for the chunk pipeline ("" when it is usable): sizes below 1, an
    // encoder input no longer than the mel cache, shapes with dimensions below 1.
    std::string geometryProblem() const;
};

// The log-mel front end of the Nemotron encoders: 16 kHz, nMels bands, FFT 512, hop 160, window 400
// (symmetric Hann), pre-emphasis 0.97 restarted at every call, log(power + 2^-24), no normalisation.
// Keeps scratch buffers: one caller at a time.
struct NemotronMelExtractor {
    std::shared_ptr<AudioMelSpectrogram> mel;
    std::int64_t nMels = 128;
    std::int64_t hopLength = 160;

    // The extractor both Nemotron recognisers build from a configuration's band count.
    static NemotronMelExtractor make(std::int64_t melFeatures);
    // A float32 array [1, nMels, T], band-major, T = ⌊(N + 112) / 160⌋ + 1 for N samples.
    std::shared_ptr<platform::MLMultiArray> melSpectrogram(std::span<const float> samples) const;
};

}  // namespace murmel
