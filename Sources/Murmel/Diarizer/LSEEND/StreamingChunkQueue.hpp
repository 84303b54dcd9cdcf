#pragma once
// A queue of floats handed out in chunks with context on both sides: a chunk is `chunkLength` items of
// `stride` floats (one sample, or one feature frame) plus left and right context items, and the read
// position advances by the chunk alone, so consecutive chunks overlap by their context. The queue
// starts with the left context as zeros. Consumed floats are dropped only when an append would
// otherwise grow the storage.
#include <optional>
#include <span>
#include <vector>

namespace murmel {

class StreamingChunkQueue {
public:
    // Lengths in items; the right context may be negative as long as the two contexts add up to ≥ 0.
    StreamingChunkQueue(int chunkLength, int leftContextLength, int rightContextLength, int stride);

    int stride() const noexcept { return stride_; }
    int contextFloats() const noexcept { return contextFloats_; }
    int chunkFloats() const noexcept { return chunkFloats_; }
    int paddedChunkFloats() const noexcept { return paddedChunkFloats_; }
    int leftContextFloats() const noexcept { return leftContextFloats_; }
    int head() const noexcept { return head_; }

    // Whole chunks that can be handed out now.
    int readyChunks() const;
    int unreadFloats() const { return static_cast<int>(buffer_.size()) - head_; }
    // No floats stored at all (consumed ones count until compacted away).
    bool isEmpty() const { return buffer_.empty(); }
    bool hasChunk() const { return unreadFloats() >= paddedChunkFloats_; }

    void append(std::span<const float> values);
    void append(std::size_t count, float value);
    // The next padded chunk (valid until the next append or reset); advances by one chunk.
    std::optional<std::span<const float>> popNextChunk();
    // Every whole chunk with the context around them, in one span; advances past them.
    std::optional<std::span<const float>> popAllChunks();
    // Sets the read position back to a value head() returned, with no append in between.
    void rewind(int head) { head_ = head; }
    void reset();

    bool operator==(const StreamingChunkQueue&) const = default;

private:
    void makeRoom(std::size_t count);

    int stride_;
    int contextFloats_;
    int chunkFloats_;
    int paddedChunkFloats_;
    int leftContextFloats_;
    int head_ = 0;
    std::vector<float> buffer_;
};

}  // namespace murmel
