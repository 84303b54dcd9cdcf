#pragma once
// The settings of the online (chunked) diarizer.
#include <cstdint>

namespace murmel {

struct DiarizerConfig {
    // Base speaker-matching threshold, a cosine distance in [0, 2]: the speaker database matches below
    // 1.2 × this and lets a speaker's embedding learn below 0.8 × this.
    float clusteringThreshold = 0.7f;
    // Seconds: the shortest segment emitted, and the least speech that creates a new speaker.
    float minSpeechDuration = 1.0f;
    // Seconds: handed to the speaker database, which keeps it for callers.
    float minEmbeddingUpdateDuration = 2.0f;
    // Seconds; carried for callers, read by no step of the diarizer.
    float minSilenceGap = 0.5f;
    // Carried for callers, read by no step of the diarizer.
    std::int64_t numClusters = -1;
    // Frames: least activity (active frames in a chunk) of a local speaker for it to be embedded and
    // matched.
    float minActiveFramesCount = 10.0f;
    // When true the result also carries the speaker database and the stage timings.
    bool debugMode = false;
    // Seconds, rounded to whole seconds (halves away from zero); must round to at least 1.
    float chunkDuration = 10.0f;
    // Seconds, rounded the same way; must round to 0 or more and less than the chunk duration.
    float chunkOverlap = 0.0f;
    // When true the result carries one ChunkEmbedding per identified local speaker and chunk.
    bool exposeChunkEmbeddings = false;

    // The values above.
    static DiarizerConfig defaultConfig() { return {}; }

    bool operator==(const DiarizerConfig&) const = default;
};

}  // namespace murmel
