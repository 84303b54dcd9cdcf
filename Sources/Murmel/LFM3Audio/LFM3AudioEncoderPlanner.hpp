#pragma once
// Cuts a stream of log-mel frames into calls of the streaming audio encoder (T rows of 2048 values per
// call, 8 frames a row) and builds each call's inputs: the frames with 8 carried context frames, the two
// stage validity masks and the attention mask over 31 cached rows.
#include "Murmel/LFM3Audio/LFM3AudioMelBuffer.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace murmel {

struct LFM3AudioEncoderCall {
    std::vector<float> mel;   // 128 × (8T + 8): per bin 8 context frames, this call's frames, zeros
    std::vector<float> m1;    // 4T + 4: validity at half the frame rate
    std::vector<float> m2;    // 2T + 2: validity at a quarter of the frame rate
    std::vector<float> mask;  // T × (T + 31): attention over 31 cached rows and this call's rows
    int outputRows = 0;       // real rows of this call's output (0 to T)
};

struct LFM3AudioEncoderPlanner {
    static constexpr int framesPerRow = 8;
    static constexpr int contextFrames = 8;

    int tokensPerCall = 12;  // T
    int fifo = 31;
    int window = 32;
    LFM3AudioMelBuffer pending;
    std::optional<std::vector<float>> context;  // 128 × 8, the last frames the previous call consumed
    int tokens = 0;                             // rows of all earlier calls
    bool finished = false;

    LFM3AudioEncoderPlanner() = default;
    LFM3AudioEncoderPlanner(int tokensPerCall, int fifo, int window)
        : tokensPerCall(tokensPerCall), fifo(fifo), window(window) {}

    // The calls the new frames complete: full calls of 8T frames; a final push also makes one final call
    // of the rest (with ceil(n / 8) rows), made even when nothing remains if this push made no call.
    std::vector<LFM3AudioEncoderCall> push(const LFM3AudioMelBuffer& frames, bool isFinal);

    // The attention mask: q rows of q + fifo values, 0 where key e = a + j − fifo satisfies 0 ≤ e ≤ d
    // and d − e < window (query d = a + i, a = min(previous, fifo)), −30000 elsewhere.
    static std::vector<float> fifoMask(int previous, int q, int window, int fifo);

private:
    LFM3AudioEncoderCall makeCall(const LFM3AudioMelBuffer& frames, bool final);
    std::pair<std::vector<float>, std::vector<float>> stageMasks(bool first, int length) const;
};

}  // namespace murmel
