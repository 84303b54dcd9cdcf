#pragma once
// npm packages that tests and benchmarks need, installed once into a cache folder outside the
// repository ($XDG_CACHE_HOME/quillo-test-npm, else ~/.cache/quillo-test-npm), one sub-folder per set of
// packages asked for together, with install scripts switched off. Processes that install the same set at
// once take turns on a lock file in its folder.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class NpmPackageCache {
public:
    // The cache folder; each set's sub-folder has a "node_modules" holding its packages.
    static std::filesystem::path folder();

    // Makes sure every package of `specs` ("name@version") is installed and returns the
    // "node_modules" folder; nothing, with `whyNot` set, when npm is missing or cannot reach its
    // registry.
    static std::optional<std::filesystem::path> install(const std::vector<std::string>& specs, std::string& whyNot);
};

}  // namespace testsupport
