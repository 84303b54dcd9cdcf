#pragma once
// A small pack's stored voice: the key and value caches of every layer after the voice prompt, each a
// run of promptLength x numKvHeads x headDim floats in the cache's row-major order.
#include <cstdint>
#include <string>
#include <vector>

namespace murmel {

struct PocketTtsSmallVoice {
    std::string name;
    std::vector<std::vector<float>> kLayers;
    std::vector<std::vector<float>> vLayers;
    std::int64_t promptLength = 0;  // cache positions the voice occupies
};

}  // namespace murmel
