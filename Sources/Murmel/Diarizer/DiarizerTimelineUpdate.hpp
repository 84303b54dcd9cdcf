#pragma once
// What a timeline hands back for one chunk: the segments that became final during the call, the
// current provisional segments (recomputed every call), and the chunk that was applied.
#include "Murmel/Diarizer/DiarizerChunkResult.hpp"
#include "Murmel/Diarizer/DiarizerSegment.hpp"

#include <vector>

namespace murmel {

struct DiarizerTimelineUpdate {
    std::vector<DiarizerSegment> finalizedSegments;
    std::vector<DiarizerSegment> tentativeSegments;
    DiarizerChunkResult chunkResult;
};

}  // namespace murmel
