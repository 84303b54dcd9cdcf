/*
 * Accumulates log-mel frames in `pending` and turns them into encoder calls. push cuts off full
 * calls of framesPerRow × tokensPerCall frames, and makeCall lays each call's frames after the
 * carried context, builds the two stage masks and the attention mask, then advances `context` and
 * `tokens` for the next call. The final push marks its last call final and sets `finished`, after
 * which every push returns no calls.
 */
#include "Murmel/LFM3Audio/LFM3AudioEncoderPlanner.hpp"

#include <algorithm>

namespace murmel {

std::vector<LFM3AudioEncoderCall> LFM3AudioEncoderPlanner::push(const LFM3AudioMelBuffer& frames, bool isFinal) {
    std::vector<LFM3AudioEncoderCall> calls;
    if (finished) return calls;
    pending.append(frames);
    const int perCall = framesPerRow * tokensPerCall;
    while (pending.frames >= perCall) {
        // On a final push, an exactly full remainder is held back here so that the final call
        // below takes it, rather than leaving an empty final call.
        if (pending.frames == perCall && isFinal) break;
        calls.push_back(makeCall(pending.columns(0, perCall), false));
        pending = pending.columns(perCall, pending.frames);
    }
    if (!isFinal) return calls;
    // Reached with calls made only when frames remain, so a final push always ends with a call
    // marked final, even one of zero frames and zero rows.
    if (pending.frames > 0 || calls.empty()) calls.push_back(makeCall(pending, true));
    pending = {};
    finished = true;
    return calls;
}

LFM3AudioEncoderCall LFM3AudioEncoderPlanner::makeCall(const LFM3AudioMelBuffer& frames, bool final) {
    constexpr int bins = LFM3AudioMelBuffer::bins;
    const int width = framesPerRow * tokensPerCall + contextFrames;
    // Caps the copy at one call's frames; a final call's shorter remainder leaves zero columns
    // after it.
    const int n = std::min(frames.frames, framesPerRow * tokensPerCall);
    LFM3AudioEncoderCall call;
    call.mel.assign(static_cast<std::size_t>(bins) * width, 0.0f);
    for (int b = 0; b < bins; ++b) {
        float* row = call.mel.data() + static_cast<std::size_t>(b) * width;
        // With no context (the first call) the first contextFrames columns stay zero.
        if (context) std::copy_n(context->data() + static_cast<std::size_t>(b) * contextFrames, contextFrames, row);
        std::copy_n(frames.data.data() + static_cast<std::size_t>(b) * frames.frames, n, row + contextFrames);
    }
    const bool first = !context.has_value();
    // The first call's valid span skips the zero context and counts only its n frames; later calls
    // count the carried context as valid too.
    auto [m1, m2] = stageMasks(first, first ? n : n + contextFrames);
    call.m1 = std::move(m1);
    call.m2 = std::move(m2);
    // A final call rounds a partial row up, so 13 frames give 2 rows; a non-final call has 8T
    // frames and so exactly T rows.
    const int rows = final ? (n + framesPerRow - 1) / framesPerRow : n / framesPerRow;
    // Uses `tokens` from before this call's rows are added, so the queries begin at this call's
    // first row.
    call.mask = fifoMask(tokens, tokensPerCall, window, fifo);
    if (rows > 0) {
        std::vector<float> next(static_cast<std::size_t>(bins) * contextFrames);
        for (int b = 0; b < bins; ++b) {
            // Copies the 8 columns after the last consumed row, which counts the context prefix:
            // with rows = 12 these are columns 96 to 103, i.e. this call's frames 88 to 95. With
            // rows = 0 the context is left as it was.
            std::copy_n(call.mel.data() + static_cast<std::size_t>(b) * width + framesPerRow * rows, contextFrames,
                        next.data() + static_cast<std::size_t>(b) * contextFrames);
        }
        context = std::move(next);
    }
    tokens += rows;
    call.outputRows = rows;
    return call;
}

// Each stage marks validity at 1/2^shift of the frame rate: ceil(length / divisor) ones from the
// scaled context offset (first call only), capped at the stage size. E.g. first call, n = 96,
// shift 1: size 52, start 4, valid 48, ones at 4 to 51.
std::pair<std::vector<float>, std::vector<float>> LFM3AudioEncoderPlanner::stageMasks(bool first, int length) const {
    const auto stage = [&](int shift, int size) {
        std::vector<float> mask(static_cast<std::size_t>(size), 0.0f);
        const int divisor = 1 << shift;
        const int start = (first ? contextFrames : 0) / divisor;
        const int valid = (length + divisor - 1) / divisor;
        for (int i = start; i < std::min(size, start + valid); ++i) mask[static_cast<std::size_t>(i)] = 1.0f;
        return mask;
    };
    return {stage(1, 4 * tokensPerCall + 4), stage(2, 2 * tokensPerCall + 2)};
}

// Column j is key a + j − fifo, so the first fifo columns are cached rows before this call. With
// previous = 0, a = 0 and those columns give negative keys, staying masked; with previous ≥ 31, a
// = 31 and they map to keys 0 to 30.
std::vector<float> LFM3AudioEncoderPlanner::fifoMask(int previous, int q, int window, int fifo) {
    std::vector<float> mask(static_cast<std::size_t>(q) * (q + fifo), -30000.0f);
    const int a = std::min(previous, fifo);
    for (int i = 0; i < q; ++i) {
        const int d = a + i;
        for (int j = 0; j < q + fifo; ++j) {
            const int e = a + j - fifo;
            if (e >= 0 && e <= d && d - e < window) mask[static_cast<std::size_t>(i) * (q + fifo) + j] = 0.0f;
        }
    }
    return mask;
}

}  // namespace murmel
