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

namespace {

// The text of the project's own modules that `source` imports at its top level ("import x" or "from x import
// ..." where x.py lies beside the script or in the folder above it, as the shared graph builder does): a
// change there makes different files, so it is part of the folder's version.
std::string generatedFixtureLocalImports(const fs::path& script, const std::string& source) {
    std::string texts;
    std::size_t start = 0;
    while (start < source.size()) {
        std::size_t end = source.find('\n', start);
        if (end == std::string::npos) end = source.size();
        const std::string line = source.substr(start, end - start);
        start = end + 1;
        std::string rest;
        if (line.starts_with("from ")) rest = line.substr(5);
        else if (line.starts_with("import ")) rest = line.substr(7);
        else continue;
        const std::string module = rest.substr(0, rest.find_first_of(" .,\t"));
        for (const fs::path& folder : {script.parent_path(), script.parent_path().parent_path()}) {
            const fs::path candidate = folder / (module + ".py");
            if (fs::exists(candidate)) {
                texts += readFile(candidate);
                break;
            }
        }
    }
    return texts;
}

}  // namespace

std::optional<fs::path> generatedFixture(const FixtureGenerator& generator, std::string& whyNot) {
    const std::string source = readFile(generator.script);
    if (source.empty()) {
        whyNot = "cannot read " + generator.script.string();
        return std::nullopt;
    }
    const std::string version = source + generatedFixtureLocalImports(generator.script, source);
    const fs::path folder = fs::temp_directory_path() / (generator.folderName + "-" + std::to_string(std::hash<std::string>{}(version)));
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
