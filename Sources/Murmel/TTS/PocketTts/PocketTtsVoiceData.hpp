#pragma once
// A PocketTts voice: conditioning frames to run through the model (a cloned voice), or the flow
// language model's key/value cache after the voice prompt, stored with the pack (a built-in voice).
#include <cstdint>
#include <optional>
#include <vector>

namespace murmel {

struct PocketTtsVoiceCacheSnapshot {
    struct LayerCache {
        // Keys then values, row-major [2, 1, cacheSeqLen, 16, 64]: 1024 values per position.
        std::vector<float> cache;
        // The layer's position counter after the voice, as stored.
        std::int64_t offset = 0;
    };
    std::vector<LayerCache> layers;  // layer 0 first
    std::int64_t cacheSeqLen = 0;    // positions every layer's cache holds
};

struct PocketTtsVoiceData {
    std::vector<float> audioPrompt;  // promptLength rows of 1024 conditioning values, frame after frame
    std::int64_t promptLength = 0;   // prompt frames; 0 for a voice with a cache snapshot
    std::optional<PocketTtsVoiceCacheSnapshot> cacheSnapshot;
};

}  // namespace murmel
