/*
 * Builds the three kinds of row runs and copies a slice of a run into a backbone input buffer. A
 * caller that splits one run into chunks passes the same rowCursor to every write, so placeholders
 * keep taking audio rows in order across chunks.
 */
#include "Murmel/LFM3Audio/LFM3AudioRows.hpp"

#include "Murmel/LFM3Audio/LFM3AudioError.hpp"

#include <algorithm>

namespace murmel {

LFM3AudioRows LFM3AudioRows::tokens(std::vector<std::int32_t> ids) {
    LFM3AudioRows rows;
    rows.kind = Kind::tokens;
    rows.ids = std::move(ids);
    return rows;
}

LFM3AudioRows LFM3AudioRows::embeddings(std::vector<std::uint16_t> values) {
    LFM3AudioRows rows;
    rows.kind = Kind::embeddings;
    rows.values = std::move(values);
    return rows;
}

LFM3AudioRows LFM3AudioRows::mixed(std::vector<std::int32_t> ids, std::vector<std::uint16_t> audio,
                                   std::int32_t placeholder) {
    LFM3AudioRows rows;
    rows.kind = Kind::mixed;
    rows.ids = std::move(ids);
    rows.values = std::move(audio);
    rows.placeholder = placeholder;
    return rows;
}

std::int64_t LFM3AudioRows::count(std::int64_t hidden) const {
    // Integer division drops a trailing partial row, and a width that is not positive counts as 0
    // rows.
    if (kind == Kind::embeddings) return hidden > 0 ? static_cast<std::int64_t>(values.size()) / hidden : 0;
    return static_cast<std::int64_t>(ids.size());
}

void LFM3AudioRows::write(std::int64_t offset, std::int64_t count, std::uint16_t* destination,
                          const LFM3AudioEmbeddingTable& embedding, std::int64_t& rowCursor) const {
    const std::int64_t hidden = embedding.hidden;
    if (offset < 0 || count < 0) throw LFM3AudioError::processingFailed("row overflow");
    if (kind == Kind::embeddings) {
        if ((offset + count) * hidden > static_cast<std::int64_t>(values.size())) {
            throw LFM3AudioError::processingFailed("row overflow");
        }
        std::copy_n(values.data() + offset * hidden, count * hidden, destination);
        return;
    }
    // Id slices are checked as well: the run's ids are read only inside the run.
    if (offset + count > static_cast<std::int64_t>(ids.size())) throw LFM3AudioError::processingFailed("row overflow");
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int32_t id = ids[static_cast<std::size_t>(offset + i)];
        std::uint16_t* row = destination + i * hidden;
        // Only a mixed run treats the placeholder id specially; in a tokens run that id is
        // gathered like any other id.
        if (kind == Kind::mixed && id == placeholder) {
            // Audio rows go out in placeholder order: with rowCursor starting at 0, the third
            // placeholder gets audio row 2. The cursor moves only after the copy, so a throw
            // leaves it just past the last row actually taken.
            const std::int64_t h = rowCursor;
            if ((h + 1) * hidden > static_cast<std::int64_t>(values.size())) {
                throw LFM3AudioError::processingFailed("more placeholders than audio rows");
            }
            std::copy_n(values.data() + h * hidden, hidden, row);
            rowCursor = h + 1;
        } else {
            embedding.gather(id, row);
        }
    }
}

}  // namespace murmel
