/*
 * Installs sets of npm packages into per-set folders under a cache root and hands back each set's
 * node_modules folder. install names the set's folder with setFolder and checks every spec against
 * its package.json with installed. Only when one is missing does it take an exclusive flock on a
 * lock file in that folder, check again, run npm, and check a last time. folder picks the root
 * from XDG_CACHE_HOME, then HOME, then the temporary folder.
 */
#include "Support/NpmPackageCache.hpp"

#include "Platform/Environment.hpp"
#include "Support/RunCommand.hpp"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <unistd.h>

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// Whether node_modules/<name>/package.json names `version`.
bool installed(const fs::path& modules, const std::string& spec) {
    const auto at = spec.rfind('@');
    const std::string name = at == std::string::npos || at == 0 ? spec : spec.substr(0, at);
    const std::string version = at == std::string::npos || at == 0 ? "" : spec.substr(at + 1);
    std::ifstream stream(modules / name / "package.json");
    if (!stream) return false;
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    // A plain text search for `"version": "1.0"` with exactly that spacing; a package.json spaced
    // otherwise counts as not installed.
    return version.empty() || text.find("\"version\": \"" + version + "\"") != std::string::npos;
}

// The folder of one set of packages, named by the set ("@scope/name@1.0" → "scope-name-1.0", joined by
// "+"). Each set has its own folder because an install with --no-save removes whatever the folder holds
// beyond what it is asked for: in a shared folder, one test's install deleted another's packages while that
// test was reading them.
fs::path setFolder(const fs::path& root, std::vector<std::string> specs) {
    // Sorting sends the same set, asked for in any order, to one folder.
    std::sort(specs.begin(), specs.end());
    std::string name;
    for (const auto& spec : specs) {
        if (!name.empty()) name += '+';
        for (char c : spec) {
            // Only an '@' opening a spec is dropped: "@a/b@1" becomes "a-b-1".
            if (c == '@' && (name.empty() || name.back() == '+')) continue;
            name += c == '/' || c == '@' ? '-' : c;
        }
    }
    return root / name;
}

}  // namespace

fs::path NpmPackageCache::folder() {
    if (auto cache = platform::Environment::get("XDG_CACHE_HOME"); cache && !cache->empty()) {
        return fs::path(*cache) / "quillo-test-npm";
    }
    if (auto home = platform::Environment::get("HOME"); home && !home->empty()) {
        return fs::path(*home) / ".cache" / "quillo-test-npm";
    }
    return fs::temp_directory_path() / "quillo-test-npm";
}

std::optional<fs::path> NpmPackageCache::install(const std::vector<std::string>& specs, std::string& whyNot) {
    const fs::path root = setFolder(folder(), specs);
    const fs::path modules = root / "node_modules";
    auto allThere = [&] {
        for (const auto& spec : specs) {
            if (!installed(modules, spec)) return false;
        }
        return true;
    };
    if (allThere()) return modules;
    if (!commandExists("npm")) {
        whyNot = "npm is not installed";
        return std::nullopt;
    }
    std::error_code error;
    fs::create_directories(root, error);
    const int lock = open((root / ".install-lock").c_str(), O_CREAT | O_RDWR, 0644);
    if (lock < 0) {
        whyNot = "cannot lock " + root.string();
        return std::nullopt;
    }
    flock(lock, LOCK_EX);
    // Checked again under the lock, since another process may have finished this install while
    // this one waited.
    if (!allThere()) {
        std::vector<std::string> command = {"timeout", "300", "npm", "install", "--prefix", root.string(), "--no-audit",
                                            "--no-fund", "--ignore-scripts", "--no-save"};
        command.insert(command.end(), specs.begin(), specs.end());
        // npm's exit status is not used; whether the packages arrived is judged by allThere below.
        runCommand(command);
    }
    const bool ready = allThere();
    flock(lock, LOCK_UN);
    close(lock);
    if (!ready) {
        whyNot = "npm could not install the packages (is its registry reachable?)";
        return std::nullopt;
    }
    return modules;
}

}  // namespace testsupport
