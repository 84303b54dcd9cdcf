/*
 * The constructor computes all centre-padded log-mel features of the recording once. Each call to
 * next() then cuts the following chunk and advances startFeat by one core. Context and core sizes
 * are model frames multiplied by the subsampling factor, so every count is in mel frames.
 */
#include "Murmel/Diarizer/Sortformer/SortformerFeatureLoader.hpp"

#include "Murmel/Diarizer/Sortformer/SortformerMelFrontEnd.hpp"

#include <algorithm>

namespace murmel {

SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio) {
    config.validate();
    lc = config.chunkLeftContext * config.subsamplingFactor;
    rc = config.chunkRightContext * config.subsamplingFactor;
    chunkLen = config.chunkLen * config.subsamplingFactor;
    melFeatures = config.melFeatures;
    auto front = makeSortformerMelFrontEnd();
    auto result = front.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    featSeq = std::move(result.mel);
    featLength = result.melLength;
    featSeqLength = result.numFrames;
    // The chunk count is rounded up. Example: 101 frames with a 48-frame core give 3 chunks.
    numChunks_ = (featLength + chunkLen - 1) / chunkLen;
}

std::optional<SortformerFeatureLoader::Chunk> SortformerFeatureLoader::next() {
    endFeat = std::min(featLength, startFeat + chunkLen);
    if (startFeat >= endFeat) return std::nullopt;
    Chunk chunk;
    chunk.leftOffset = std::min(lc, startFeat);
    chunk.rightOffset = std::min(featLength - endFeat, rc);
    const int from = startFeat - chunk.leftOffset;
    const int to = endFeat + chunk.rightOffset;
    const auto width = static_cast<std::ptrdiff_t>(melFeatures);
    chunk.chunkFeatures.assign(featSeq.begin() + from * width, featSeq.begin() + to * width);
    // Capped at the stored frames from the chunk's first frame onward, and never negative.
    chunk.chunkLength = std::max(0, std::min(to - from, featSeqLength - startFeat + chunk.leftOffset));
    startFeat = endFeat;
    return chunk;
}

}  // namespace murmel
