#pragma once
// The token embedding table of a model pack: `vocab` rows of `hidden` half-precision values
// (little-endian, row-major), usually memory-mapped from "assets/embed_tokens.f16.bin".
#include "Murmel/LFM3Audio/LFM3AudioTables.hpp"

#include <cstdint>

namespace murmel {

struct LFM3AudioEmbeddingTable {
    std::int64_t vocab = 0;   // rows: token ids 0 to vocab − 1
    std::int64_t hidden = 0;  // half-precision values per row
    LFM3AudioBytes data;      // vocab × hidden × 2 bytes

    // Copies the row of `id` (hidden values) to `destination`. Throws LFM3AudioError::processingFailed
    // ("token id <id> out of range") for an id below 0 or at or above vocab.
    void gather(std::int32_t id, std::uint16_t* destination) const;
};

}  // namespace murmel
