#pragma once
// A small pack's "pocket_state.json": the functions of its state model, the KV cache's length, the
// prefill window and the Mimi decoder's streaming layout (phases, capacity, state tensors).
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace murmel {

struct PocketTtsSmallStateInfo {
    std::vector<std::string> functions;
    std::int64_t kvCacheLen = 0;          // positions of the KV cache
    std::int64_t condPrefillTMax = 0;     // conditioning rows one "prefill" call takes
    std::int64_t mimiPhases = 0;          // distinct phase values the per-frame function accepts
    std::int64_t mimiCapacity = 0;        // tokens the Mimi context holds
    std::int64_t mimiTokensPerFrame = 0;  // Mimi tokens per generated frame
    std::map<std::string, std::vector<std::int64_t>> mimiConvIO;  // convolution state tensors fed and returned
    std::map<std::string, std::vector<std::int64_t>> mimiState;   // Mimi buffers kept inside the state model

    // Reads `packFolder`/"pocket_state.json" and checks it: tokens per frame > 0, capacity at least one
    // frame's tokens and a multiple of them, phases = 2 x capacity / tokens per frame, cache length > 0
    // and prefill window > 0. Throws PocketTTSError.modelNotFound without the file, the file system's
    // error, JSONDecodingError, and PocketTTSError.processingFailed("pocket_state.json is inconsistent:
    // capacity C, tokens/frame T, phases P, L N") when a condition fails.
    static PocketTtsSmallStateInfo load(const std::filesystem::path& packFolder);
    static PocketTtsSmallStateInfo decode(const std::string& text);

    // Frames the Mimi context holds: capacity / tokens per frame.
    std::int64_t framesInContext() const noexcept { return mimiTokensPerFrame > 0 ? mimiCapacity / mimiTokensPerFrame : 0; }
    // The phase of Mimi frame `frame` (0 for the first of an utterance): the frame itself during the
    // first F frames, then F + frame mod F. Only meaningful for a checked record (F >= 1).
    std::int64_t mimiPhase(std::int64_t frame) const noexcept;
    bool hasFusedGenerateDecode() const;
};

}  // namespace murmel
