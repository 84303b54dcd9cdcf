#pragma once
// A folder of test data written by a generator script (tiny models, references), made once per version of
// the script under the temporary folder and shared by every test process after that: the script writes
// into a staging folder of this process, which is then renamed into place whole, so a concurrent process
// sees either nothing or the complete folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct FixtureGenerator {
    std::filesystem::path script;         // run as /usr/bin/python3 <script> make <folder> <arguments...>
    std::string folderName;               // the folder's name before its version ("quillo-tiny-kokoro")
    std::string marker{};                 // a file the script writes last, relative to the folder; "" for the folder itself
    std::string modules = "onnx, numpy";  // what Debian's Python must import to run the script
    std::vector<std::string> arguments{}; // after "make <folder>"
};

// The generated folder, made now when it is missing; nothing, with `whyNot` set, when the script cannot be
// read, the modules are missing or the script fails.
std::optional<std::filesystem::path> generatedFixture(const FixtureGenerator& generator, std::string& whyNot);

// Runs `make` into a staging folder beside `folder` and renames it into place (a folder another process
// put there first is kept). True when `folder` exists afterwards.
bool makeFolderOnce(const std::filesystem::path& folder, const std::function<bool(const std::filesystem::path& staging)>& make);

}  // namespace testsupport
