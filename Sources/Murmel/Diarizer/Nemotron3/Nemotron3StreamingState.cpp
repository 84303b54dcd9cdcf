/*
 * Builds the empty streaming state: each buffer sized to its full capacity, spkcacheLen or fifoLen
 * rows of preEncoderDims or numSpeakers floats, all zero.
 */
#include "Murmel/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"

namespace murmel {

Nemotron3StreamingState::Nemotron3StreamingState(const Nemotron3Config& c)
    : spkcache(static_cast<std::size_t>(c.spkcacheLen) * static_cast<std::size_t>(c.preEncoderDims), 0.0f),
      spkcachePreds(static_cast<std::size_t>(c.spkcacheLen) * static_cast<std::size_t>(c.numSpeakers), 0.0f),
      fifo(static_cast<std::size_t>(c.fifoLen) * static_cast<std::size_t>(c.preEncoderDims), 0.0f),
      fifoPreds(static_cast<std::size_t>(c.fifoLen) * static_cast<std::size_t>(c.numSpeakers), 0.0f) {}

}  // namespace murmel
