#pragma once
// The two producers of Nemotron 3 model chunks, which cut identical chunks from the same audio: a core
// of chunkLen encoder frames with up to chunkLeftContext frames before it and chunkRightContext after
// it, in mel frames (one encoder frame is subsamplingFactor mel frames), zero-padded to the full window.
//
// Nemotron3StreamingFrontend turns audio arriving in pieces into mel frames as soon as each frame's
// 512-sample span has arrived (pre-emphasis 0.97 applied here, a zero sample before the stream), and
// hands out a chunk once its core and right context exist; a final call drains what is left. It keeps
// only the audio and mel frames later chunks need.
// Nemotron3FeatureLoader walks the mel frames of a whole recording computed at once.
#include "Murmel/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "Murmel/Shared/Audio/AudioMelSpectrogram.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace murmel {

struct Nemotron3Chunk {
    std::vector<float> features;  // the window's capacity × melFeatures floats, real frames first
    int length = 0;               // real mel frames in it
    int leftOffset = 0;           // real mel frames of left context before the core
    int rightOffset = 0;          // real mel frames of right context after the core
};

class Nemotron3StreamingFrontend {
public:
    explicit Nemotron3StreamingFrontend(Nemotron3Config config);

    // Appends 16 kHz mono samples.
    void append(std::span<const float> samples);
    // Computes the pending mel frames; `final` reads the missing tail as zeros (the count a
    // whole-recording analysis gives).
    void computeMel(bool final);
    // The next chunk, or nothing: without `final` only once the core and the full right context exist;
    // with it, whatever core is left (one chunk per call).
    std::optional<Nemotron3Chunk> nextChunk(bool final);
    // The same without moving past it: a chunk whose model call failed is handed out again.
    std::optional<Nemotron3Chunk> peekChunk(bool final);
    // Moves past the chunk peekChunk() returned.
    void consumeChunk();
    // Empties the buffers (their storage kept) and sets every counter to 0.
    void reset();

    std::int64_t samplesReceived() const noexcept { return samplesReceived_; }
    std::int64_t melFramesComputed() const noexcept { return melFramesComputed_; }
    std::int64_t nextCoreMel() const noexcept { return nextCoreMel_; }
    // Audio samples and mel frames held now.
    std::size_t bufferedSamples() const noexcept { return audio_.size(); }
    std::size_t bufferedMelFrames() const noexcept { return melCache_.size() / static_cast<std::size_t>(config_.melFeatures); }

private:
    Nemotron3Config config_;
    AudioMelSpectrogram mel_;
    float preemph_ = 0.97f;
    std::vector<float> audio_;
    std::int64_t audioStart_ = 0;
    std::int64_t samplesReceived_ = 0;
    std::vector<float> melCache_;
    std::int64_t melCacheStart_ = 0;
    std::int64_t melFramesComputed_ = 0;
    std::int64_t nextCoreMel_ = 0;
    std::optional<std::int64_t> peekedCoreEnd_;
};

class Nemotron3FeatureLoader {
public:
    // `featSeq`: frame-major mel frames of a whole recording; `featLength`: its real frames;
    // `featSeqLength`: the frames it holds.
    Nemotron3FeatureLoader(const Nemotron3Config& config, std::vector<float> featSeq, int featLength, int featSeqLength);

    std::optional<Nemotron3Chunk> next();

    int lcMel, rcMel, coreMel, melFeatures, capacityMel;
    std::vector<float> featSeq;
    int featLength, featSeqLength;
    int startFeat = 0;
};

}  // namespace murmel
