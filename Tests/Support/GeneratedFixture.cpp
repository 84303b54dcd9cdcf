#include "Support/GeneratedFixture.hpp"

#include "Support/FileContents.hpp"
#include "Support/RunCommand.hpp"

#include <unistd.h>

namespace testsupport {

namespace fs = std::filesystem;

bool makeFolderOnce(const fs::path& folder, const std::function<bool(const fs::path& staging)>& make) {
    if (fs::exists(folder)) return true;
    const fs::path staging = folder.string() + "-staging-" + std::to_string(getpid());
    fs::remove_all(staging);
    fs::create_directories(staging);
    if (!make(staging)) {
        fs::remove_all(staging);
        return false;
    }
    std::error_code error;
    fs::rename(staging, folder, error);
    if (error) fs::remove_all(staging);  // another process was first: its folder is the same
    return fs::exists(folder);
}

std::optional<fs::path> generatedFixture(const FixtureGenerator& generator, std::string& whyNot) {
    const std::string source = readFile(generator.script);
    if (source.empty()) {
        whyNot = "cannot read " + generator.script.string();
        return std::nullopt;
    }
    const fs::path folder =
        fs::temp_directory_path() / (generator.folderName + "-" + std::to_string(std::hash<std::string>{}(source + generator.versionExtra)));
    if (fs::exists(generator.marker.empty() ? folder : folder / generator.marker)) return folder;
    if (runCommand({"/usr/bin/python3", "-c", "import " + generator.modules}).status != 0) {
        whyNot = "Debian's /usr/bin/python3 with " + generator.modules + " is needed to run " + generator.script.filename().string();
        return std::nullopt;
    }
    const bool made = makeFolderOnce(folder, [&](const fs::path& staging) {
        std::vector<std::string> command{"/usr/bin/python3", generator.script.string(), "make", staging.string()};
        command.insert(command.end(), generator.arguments.begin(), generator.arguments.end());
        return runCommand(command).status == 0;
    });
    if (!made || (!generator.marker.empty() && !fs::exists(folder / generator.marker))) {
        whyNot = generator.script.filename().string() + " make failed";
        return std::nullopt;
    }
    return folder;
}

}  // namespace testsupport
