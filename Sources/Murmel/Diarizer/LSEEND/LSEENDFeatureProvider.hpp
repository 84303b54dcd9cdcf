#pragma once
// The feature front end of an LS-EEND stream: audio (resampled to the model's rate) is queued, whole
// audio chunks become log10-mel frames normalised by the running mean of every frame so far, and the
// frames are handed out one model chunk at a time, with their context and the decoder mask that marks
// the model's first convDelay output frames of the stream as warm-up. The provider owns the stream's
// LSEENDInput, so the model memory travels with it, and can snapshot everything and roll back to it.
//
// Thread safety: every public operation takes the provider's lock. emitNextChunk() returns the shared
// input, which the caller runs through the model before the next operation on the provider.
#include "Murmel/Diarizer/LSEEND/LSEENDInput.hpp"
#include "Murmel/Diarizer/LSEEND/LSEENDMetadata.hpp"
#include "Murmel/Diarizer/LSEEND/LSEENDState.hpp"
#include "Murmel/Diarizer/LSEEND/StreamingChunkQueue.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/Shared/Audio/AudioMelSpectrogram.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace murmel {

class LSEENDFeatureProvider {
public:
    // Everything a stream has reached: queues, normalisation statistics, mask cursor, model memory.
    // Move-only; clone() makes an independent copy.
    struct Snapshot {
        LSEENDState state;
        StreamingChunkQueue melQueue;
        StreamingChunkQueue audioQueue;
        std::vector<float> cmnMean;
        int cmnCount = 0;
        int decoderMaskEnd = 0;

        Snapshot(LSEENDState state, StreamingChunkQueue melQueue, StreamingChunkQueue audioQueue,
                 std::vector<float> cmnMean, int cmnCount, int decoderMaskEnd)
            : state(std::move(state)), melQueue(std::move(melQueue)), audioQueue(std::move(audioQueue)),
              cmnMean(std::move(cmnMean)), cmnCount(cmnCount), decoderMaskEnd(decoderMaskEnd) {}
        Snapshot(const Snapshot&) = delete;
        Snapshot& operator=(const Snapshot&) = delete;
        Snapshot(Snapshot&&) = default;
        Snapshot& operator=(Snapshot&&) = default;
        // A deep copy (the state in new arrays). Throws the allocator's errors.
        Snapshot clone() const;
    };

    // A clean stream, or one restored from `snapshot` (whose state arrays become the live state).
    // Throws the allocator's errors.
    explicit LSEENDFeatureProvider(const LSEENDMetadata& metadata, std::optional<Snapshot> snapshot = std::nullopt);

    // Converts natural-log mel values to base 10: log10(e) = 1 / ln 10 in single precision.
    static constexpr float log10Scale = 1.0f / 2.30258509f;

    const LSEENDMetadata& metadata() const noexcept { return metadata_; }
    // Model chunks ready in the mel queue.
    int readyChunks() const;
    // Queues mono samples; with a `sampleRate` other than the model's they are resampled first (an
    // empty array queues nothing). `eagerPreprocessing` turns whole audio chunks into features at once.
    // Throws the converter's errors with nothing queued.
    void enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate, bool eagerPreprocessing);
    // Queues the whole file converted to the model's rate and turns it into features; returns the
    // number of samples queued. Throws the file reader's and converter's errors with nothing queued.
    std::size_t enqueueAudioFile(const std::filesystem::path& url);
    // Ends the stream's audio with silence: enough for the last frames' right context and the model's
    // lagging output frames, then up to a whole audio chunk. `flush` turns it into features.
    void drainRightContextWithSilence(bool flush);
    // The next model chunk loaded into the shared input, or nothing when no chunk is ready. Throws
    // LSEENDError::invalidInputSize when the input's arrays do not fit the chunk.
    LSEENDInput* emitNextChunk();
    // Puts the chunk emitNextChunk() just handed out back at the front of the queue (its model call
    // failed and left the memory as it was), so the next emitNextChunk() hands it out again.
    void unemitLastChunk();
    // Throws the allocator's errors, with nothing changed.
    Snapshot takeSnapshot() const;
    // Restores queues, statistics and mask cursor; the model memory too unless `keepingState`.
    void rollback(Snapshot snapshot, bool keepingState);
    // A clean stream: empty queues, zero statistics and model memory.
    void reset();
    // The model memory's values (see LSEENDState::values()).
    std::vector<float> stateValues() const;

private:
    void processAudioQueueLocked();

    LSEENDMetadata metadata_;
    AudioMelSpectrogram melSpectrogram_;
    AudioConverter converter_;
    LSEENDInput input_;
    StreamingChunkQueue melQueue_;
    StreamingChunkQueue audioQueue_;
    std::vector<float> cmnMean_;
    int cmnCount_ = 0;
    int decoderMaskEnd_ = 0;
    mutable std::mutex lock_;
    std::vector<float> decoderMask_;  // convDelay zeros, then chunkSize ones
    int flushSampleCount_;
    int chunkFrames_;
    int nMels_;
    struct Mark {
        int melHead = 0;
        int decoderMaskEnd = 0;
    };
    std::optional<Mark> lastEmitted_;
};

}  // namespace murmel
