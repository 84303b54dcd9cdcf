#pragma once
// What a diarization run returns: the timed segments and, when the configuration asks for them, the
// speaker database, the per-chunk embeddings and the stage timings.
#include "Murmel/Diarizer/ChunkEmbedding.hpp"
#include "Murmel/Diarizer/PipelineTimings.hpp"
#include "Murmel/Diarizer/TimedSpeakerSegment.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace murmel {

struct DiarizationResult {
    std::vector<TimedSpeakerSegment> segments;
    std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;  // speaker id → embedding
    std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
    std::optional<PipelineTimings> timings;
};

}  // namespace murmel
