#pragma once
// A run of embedding rows fed to the backbone: token ids (each becomes its embedding row), raw
// half-precision rows, or token ids in which every placeholder id takes the next audio row.
#include "Murmel/LFM3Audio/LFM3AudioEmbeddingTable.hpp"

#include <cstdint>
#include <vector>

namespace murmel {

struct LFM3AudioRows {
    enum class Kind { tokens, embeddings, mixed };

    Kind kind = Kind::tokens;
    std::vector<std::int32_t> ids;       // tokens, mixed
    std::vector<std::uint16_t> values;   // embeddings: whole rows; mixed: the audio rows (half bits)
    std::int32_t placeholder = 0;        // mixed

    static LFM3AudioRows tokens(std::vector<std::int32_t> ids);
    static LFM3AudioRows embeddings(std::vector<std::uint16_t> rows);
    static LFM3AudioRows mixed(std::vector<std::int32_t> ids, std::vector<std::uint16_t> audio, std::int32_t placeholder);

    // Rows in the run: the ids for tokens and mixed, whole rows of `hidden` values for embeddings.
    std::int64_t count(std::int64_t hidden) const;

    // Writes rows [offset, offset + count) into `destination` (count × embedding.hidden values).
    // `rowCursor` is the next unused audio row of a mixed run; it advances as placeholders take rows.
    // Throws LFM3AudioError::processingFailed: "token id <id> out of range", "row overflow" (a slice past
    // the run), "more placeholders than audio rows". Rows written before a failure stay written.
    void write(std::int64_t offset, std::int64_t count, std::uint16_t* destination,
               const LFM3AudioEmbeddingTable& embedding, std::int64_t& rowCursor) const;
};

}  // namespace murmel
