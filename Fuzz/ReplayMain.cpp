// FuzzReplay <target> <inputs...>: runs the target's entry point once on every file named (folders are
// read recursively, in name order), as libFuzzer would on those inputs, so the normal build replays the
// corpus without clang. A property that fails aborts, which fails the replay test and names the input
// printed last.
#include "ReplayTargets.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

int main(int argc, char** argv) {
    const auto& targets = fuzz::replayTargets();
    const auto target = argc < 2 ? targets.end()
                                 : std::find_if(targets.begin(), targets.end(), [&](const fuzz::ReplayTarget& t) {
                                       return std::strcmp(t.name, argv[1]) == 0;
                                   });
    if (target == targets.end()) {
        std::fprintf(stderr, "usage: FuzzReplay <target> <inputs...>; the targets:");
        for (const auto& t : targets) std::fprintf(stderr, " %s", t.name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    target->initialize(&argc, &argv);
    std::vector<std::filesystem::path> inputs;
    for (int i = 2; i < argc; ++i) {
        const std::filesystem::path named = argv[i];
        if (std::filesystem::is_directory(named)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(named)) {
                if (entry.is_regular_file() && entry.path().filename().string().front() != '.') {
                    inputs.push_back(entry.path());
                }
            }
        } else if (std::filesystem::is_regular_file(named)) {
            inputs.push_back(named);
        } else {
            std::fprintf(stderr, "no such input: %s\n", named.c_str());
            return 2;
        }
    }
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 2;
    }
    for (const auto& input : inputs) {
        std::fprintf(stderr, "replaying %s\n", input.c_str());
        const std::string bytes = fuzz::readFile(input);
        target->testOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::fprintf(stderr, "replayed %zu inputs\n", inputs.size());
    return 0;
}
