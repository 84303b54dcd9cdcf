#pragma once
// npm packages that tests and benchmarks need, installed once into a cache folder outside the
// repository ($XDG_CACHE_HOME/quillo-test-npm, else ~/.cache/quillo-test-npm) with install scripts
// switched off. Processes that install at once take turns on a lock file.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class NpmPackageCache {
public:
    // The cache folder; its "node_modules" holds the packages.
    static std::filesystem::path folder();

    // Makes sure every package of `specs` ("name@version") is installed and returns the
    // "node_modules" folder; nothing, with `whyNot` set, when npm is missing or cannot reach its
    // registry.
    static std::optional<std::filesystem::path> install(const std::vector<std::string>& specs, std::string& whyNot);
};

}  // namespace testsupport
