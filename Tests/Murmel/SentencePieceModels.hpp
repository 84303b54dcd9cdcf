#pragma once
// Two small unigram SentencePiece models (with and without byte fallback) trained by Debian's
// python3-sentencepiece on generated English and Russian text, with that library's ids for a table of
// inputs. Made once per version of the generator script and kept in the temporary folder, so a test run
// trains them at most once.
#include "Support/FileContents.hpp"
#include "Support/GeneratedFixture.hpp"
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
    return testsupport::generatedFixture(
        {.script = generatorScript(), .folderName = "quillo-sentencepiece", .marker = "expected.json", .modules = "sentencepiece"}, whyNot);
}

}  // namespace sptest
