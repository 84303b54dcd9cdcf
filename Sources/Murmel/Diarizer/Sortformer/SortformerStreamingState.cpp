/*
 * Builds and empties the streaming state: the constructor sizes the silence mean and reserves
 * cache and FIFO room, and cleanup releases the contents.
 */
#include "Murmel/Diarizer/Sortformer/SortformerStreamingState.hpp"

namespace murmel {

SortformerStreamingState::SortformerStreamingState(const SortformerConfig& config)
    : meanSilenceEmbedding(static_cast<std::size_t>(config.preEncoderDims), 0.0f) {
    // This reserves room for a full cache plus one update period's spill and a full FIFO plus one
    // chunk, the sizes reached before a pop or a compression.
    spkcache.reserve(static_cast<std::size_t>(config.spkcacheLen + config.spkcacheUpdatePeriod) *
                     static_cast<std::size_t>(config.preEncoderDims));
    fifo.reserve(static_cast<std::size_t>(config.fifoLen + config.chunkLen) *
                 static_cast<std::size_t>(config.preEncoderDims));
}

void SortformerStreamingState::cleanup() {
    spkcache.clear();
    fifo.clear();
    meanSilenceEmbedding.clear();
    spkcacheLength = 0;
    fifoLength = 0;
    silenceFrameCount = 0;
    spkcachePreds.reset();
    fifoPreds.reset();
}

}  // namespace murmel
