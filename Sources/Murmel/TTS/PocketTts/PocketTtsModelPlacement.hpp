#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace murmel {

// Where the PocketTts models run: the GPU build, the Neural Engine build, or the Neural Engine build
// with its state kept inside one stateful model.
enum class PocketTtsModelPlacement { gpu, ane, aneState };

// "gpu", "ane", "ane-state".
inline std::string rawValue(PocketTtsModelPlacement placement) {
    switch (placement) {
        case PocketTtsModelPlacement::gpu: return "gpu";
        case PocketTtsModelPlacement::ane: return "ane";
        case PocketTtsModelPlacement::aneState: return "ane-state";
    }
    return "gpu";
}

// The placement of an exact raw value; nothing for any other text ("aneState" included).
inline std::optional<PocketTtsModelPlacement> pocketTtsModelPlacement(std::string_view raw) {
    if (raw == "gpu") return PocketTtsModelPlacement::gpu;
    if (raw == "ane") return PocketTtsModelPlacement::ane;
    if (raw == "ane-state") return PocketTtsModelPlacement::aneState;
    return std::nullopt;
}

}  // namespace murmel
