#pragma once
// The fuzz targets the replay program holds: each target's entry points under its own name.
#include "FuzzSupport.hpp"

#include <vector>

namespace fuzz {

struct ReplayTarget {
    const char* name;
    int (*initialize)(int* argc, char*** argv);
    int (*testOneInput)(const std::uint8_t* data, std::size_t size);
};

// Every target, in the order Fuzz/CMakeLists.txt lists them.
const std::vector<ReplayTarget>& replayTargets();

}  // namespace fuzz
