#pragma once
// Two small unigram SentencePiece models (with and without byte fallback) trained by Debian's
// python3-sentencepiece on generated English and Russian text, with that library's ids for a table of
// inputs. Made once per version of the generator script and kept in the temporary folder, so a test run
// trains them at most once.
#include "Support/FileContents.hpp"
#include "Support/RunCommand.hpp"
#include "Support/SileroVadPackage.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>

namespace sptest {

// The generator in the committed fixtures ($QUILLO_FIXTURES under CTest, else the source tree's), so the
// benchmark finds it from any working folder.
inline std::filesystem::path generatorScript() {
    return testsupport::SileroVadPackage::fixturesFolder() / "sentencepiece" / "make_models.py";
}

// The folder holding bytes.model, plain.model and expected.json, or nothing with `whyNot` set.
inline std::optional<std::filesystem::path> trainedModels(std::string& whyNot) {
    namespace fs = std::filesystem;
    const std::string source = testsupport::readFile(generatorScript());
    if (source.empty()) {
        whyNot = "cannot read " + generatorScript().string();
        return std::nullopt;
    }
    const fs::path folder = fs::temp_directory_path() / ("quillo-sentencepiece-" + std::to_string(std::hash<std::string>{}(source)));
    if (fs::exists(folder / "expected.json")) return folder;
    if (testsupport::runCommand({"/usr/bin/python3", "-c", "import sentencepiece"}).status != 0) {
        whyNot = "Debian's /usr/bin/python3 with python3-sentencepiece is needed (scripts/bootstrap installs it)";
        return std::nullopt;
    }
    // Made aside and moved into place whole, so concurrent test processes never see half a folder.
    const fs::path staging = fs::temp_directory_path() / ("quillo-sentencepiece-staging-" + std::to_string(getpid()));
    fs::remove_all(staging);
    fs::create_directories(staging);
    if (testsupport::runCommand({"/usr/bin/python3", generatorScript().string(), "make", staging.string()}).status != 0) {
        fs::remove_all(staging);
        whyNot = "training the SentencePiece models failed";
        return std::nullopt;
    }
    std::error_code error;
    fs::rename(staging, folder, error);
    if (error) fs::remove_all(staging);
    return folder;
}

}  // namespace sptest
