#pragma once
// The configuration an LS-EEND model carries as JSON text under its creator metadata key "config":
// the chunk geometry, the feature front end's settings and the sizes of the recurrent state. Keys are
// read in snake case ("chunk_size") or exactly as the field names ("chunkSize").
#include <cstdint>
#include <string>
#include <string_view>

namespace murmel {

struct LSEENDMetadata {
    int chunkSize = 0;               // output frames per model call, ≥ 1
    float frameDurationSeconds = 0;  // seconds per output frame, > 0
    int maxSpeakers = 0;             // speaker slots of the probability output, ≥ 1
    int sampleRate = 0;              // Hz of the features' audio, ≥ 1
    int maxNspks = 0;                // decoder attractor slots, ≥ 1
    int hopLength = 0;               // STFT hop, samples, ≥ 1
    int winLength = 0;               // STFT window, samples, ≥ 1
    int nMels = 0;                   // mel bands per feature frame, ≥ 1
    int contextSize = 0;             // feature frames of context on each side of a chunk, ≥ 0
    int subsampling = 0;             // feature frames per output frame, ≥ 1
    int convDelay = 0;               // output frames the model's convolution lags its input, ≥ 0
    int nUnits = 0;                  // model width, ≥ nHeads
    int nHeads = 0;                  // retention heads, ≥ 1
    int encNLayers = 0;              // encoder layers, ≥ 1
    int decNLayers = 0;              // decoder layers, ≥ 1
    int convKernelSize = 0;          // encoder convolution kernel, ≥ 1

    // Feature frames one model call consumes: (chunkSize − 1) × subsampling + 2 × contextSize + 1.
    int melFrames() const;
    // The smallest power of two ≥ winLength (0 for 0).
    int nFFT() const;
    // nUnits / nHeads (integer division).
    int headDim() const;

    // Decodes the JSON text. Throws LSEENDError::initializationFailed naming a missing key, a value of
    // the wrong type, text that is no JSON object, and any value validate() refuses.
    static LSEENDMetadata decode(std::string_view json);
    // The sixteen fields under their snake-case keys, in declaration order.
    std::string encode() const;
    // Throws LSEENDError::initializationFailed naming the first value the diarizer cannot work with:
    // a count out of its range above, a frame duration that is not positive, a context so short that
    // the mel chunk's right context overlaps its left (2 × contextSize + 1 < subsampling), or derived
    // sizes beyond 32-bit integers.
    void validate() const;

    bool operator==(const LSEENDMetadata&) const = default;
};

}  // namespace murmel
