#pragma once
// The memory the streaming Sortformer model sees with every chunk: the speaker cache (frames chosen to
// represent every speaker), the FIFO of the most recent frames, their predictions, and the running mean
// embedding of silent frames. Embeddings are flat and frame-major (preEncoderDims floats per frame),
// predictions likewise (numSpeakers per frame).
#include "Murmel/Diarizer/Sortformer/SortformerConfig.hpp"

#include <optional>
#include <vector>

namespace murmel {

struct SortformerStreamingState {
    std::vector<float> spkcache;
    int spkcacheLength = 0;                       // frames in the speaker cache
    std::optional<std::vector<float>> spkcachePreds;  // absent until the cache first overflows
    std::vector<float> fifo;
    int fifoLength = 0;                           // frames in the FIFO
    std::optional<std::vector<float>> fifoPreds;  // absent until first set
    std::vector<float> meanSilenceEmbedding;      // preEncoderDims floats
    int silenceFrameCount = 0;

    SortformerStreamingState() = default;
    // A fresh session's state: empty cache and FIFO with their room reserved, a zero silence mean.
    explicit SortformerStreamingState(const SortformerConfig& config);
    // Empties everything (the silence mean to no elements); the state is then only fit to be replaced.
    void cleanup();

    bool operator==(const SortformerStreamingState&) const = default;
};

// The predictions of one chunk cut by the state update: its core frames (final) and its right-context
// frames (tentative), flat and frame-major.
struct StreamingUpdateResult {
    std::vector<float> confirmed;
    std::vector<float> tentative;
    int numSpeakers = 0;

    int confirmedFrameCount() const { return static_cast<int>(confirmed.size()) / numSpeakers; }
    int tentativeFrameCount() const { return static_cast<int>(tentative.size()) / numSpeakers; }
};

}  // namespace murmel
