#include "Murmel/LFM3Audio/LFM3AudioEmbeddingTable.hpp"

#include "Murmel/LFM3Audio/LFM3AudioError.hpp"

#include <cstring>

namespace murmel {

void LFM3AudioEmbeddingTable::gather(std::int32_t id, std::uint16_t* destination) const {
    const auto rowBytes = static_cast<std::size_t>(hidden) * 2;
    // The table's own size bounds the copy too, so a table value built by hand cannot be over-read.
    if (id < 0 || id >= vocab || (static_cast<std::size_t>(id) + 1) * rowBytes > data.size()) {
        throw LFM3AudioError::processingFailed("token id " + std::to_string(id) + " out of range");
    }
    std::memcpy(destination, data.data() + static_cast<std::size_t>(id) * rowBytes, rowBytes);
}

}  // namespace murmel
