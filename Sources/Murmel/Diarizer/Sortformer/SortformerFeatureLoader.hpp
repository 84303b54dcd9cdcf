#pragma once
// Cuts the log-mel features of a whole recording into Sortformer chunks: a core of chunkLen model
// frames with up to chunkLeftContext and chunkRightContext model frames of context, never waiting for
// context the recording does not have. Counts here are in mel frames.
#include "Murmel/Diarizer/Sortformer/SortformerConfig.hpp"

#include <optional>
#include <span>
#include <vector>

namespace murmel {

class SortformerFeatureLoader {
public:
    struct Chunk {
        std::vector<float> chunkFeatures;  // frame-major, melFeatures floats per frame
        int chunkLength = 0;               // mel frames in the chunk
        int leftOffset = 0;                // mel frames of left context
        int rightOffset = 0;               // mel frames of right context
    };

    // Computes the 128-band log-mel features of `audio` (16 kHz samples) with centre padding. Throws
    // SortformerError::configurationError for a configuration that cannot be chunked (validate()).
    SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio);

    // The next chunk, or nothing when the recording is used up.
    std::optional<Chunk> next();

    int numChunks() const noexcept { return numChunks_; }
    int lc = 0;            // left context, mel frames
    int rc = 0;            // right context, mel frames
    int chunkLen = 0;      // core, mel frames
    int melFeatures = 0;
    std::vector<float> featSeq;  // frame-major
    int featLength = 0;          // mel frames computed
    int featSeqLength = 0;       // mel frames stored
    int startFeat = 0;           // first core frame of the next chunk
    int endFeat = 0;             // end of the last chunk's core

private:
    int numChunks_ = 0;
};

}  // namespace murmel
