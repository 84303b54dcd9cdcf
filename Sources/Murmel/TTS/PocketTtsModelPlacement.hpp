#pragma once

namespace murmel {

// Where the PocketTts models run: the GPU build, the Neural Engine build, or the Neural Engine build
// with its state kept inside one stateful model.
enum class PocketTtsModelPlacement { gpu, ane, aneState };

}  // namespace murmel
