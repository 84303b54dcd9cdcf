#pragma once
// The tiny transducer of Tests/Fixtures/asr/tiny_tdt.py as a model set of version ultra: its encoder,
// prediction network and joint are ONNX graphs with fixed random weights run by the graph engine, the
// preprocessor is the scripted real mel front end. The graphs are made once per generator version with
// Debian's /usr/bin/python3 and kept in the temporary folder.
#include "Murmel/ASR/AsrModels.hpp"
#include "Murmel/ScriptedAsrSet.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Support/RunCommand.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace asrtest {

inline std::filesystem::path tinyTdtScript() {
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "Fixtures" / "asr" / "tiny_tdt.py";
}

// The folder holding the generated graphs and weights, or nothing with `whyNot` set.
inline std::optional<std::filesystem::path> tinyTdtGraphs(std::string& whyNot) {
    namespace fs = std::filesystem;
    std::ifstream in(tinyTdtScript());
    std::stringstream source;
    source << in.rdbuf();
    if (source.str().empty()) {
        whyNot = "cannot read " + tinyTdtScript().string();
        return std::nullopt;
    }
    const fs::path folder = fs::temp_directory_path() / ("quillo-tiny-tdt-" + std::to_string(std::hash<std::string>{}(source.str())));
    if (fs::exists(folder / "weights.npz")) return folder;
    if (testsupport::runCommand({"/usr/bin/python3", "-c", "import onnx, numpy"}).status != 0) {
        whyNot = "Debian's /usr/bin/python3 with python3-onnx and python3-numpy is needed to make the tiny transducer";
        return std::nullopt;
    }
    const fs::path staging = fs::temp_directory_path() / ("quillo-tiny-tdt-" + std::to_string(getpid()));
    fs::create_directories(staging);
    if (testsupport::runCommand({"/usr/bin/python3", tinyTdtScript().string(), "make", staging.string()}).status != 0) {
        fs::remove_all(staging);
        whyNot = "the tiny transducer generator failed";
        return std::nullopt;
    }
    std::error_code error;
    fs::rename(staging, folder, error);
    if (error) fs::remove_all(staging);
    return folder;
}

// Writes the set into `folder` (a "parakeet-ultra" repository folder) from the generated graphs.
// `preprocessor` must outlive the loaded models.
inline void writeOnnxSet(const std::filesystem::path& graphs, const std::filesystem::path& folder,
                         const ScriptedAsrSet& preprocessor) {
    std::filesystem::create_directories(folder);
    for (const char* name : {"Encoder", "Decoder", "JointDecisionv3"}) {
        const auto onnx = graphs / (std::string(name) + ".onnx");
        platform::OnnxModelKind::writeCompiledFolder(folder / (std::string(name) + ".mlmodelc"), onnx,
                                                     platform::OnnxModelKind::describe(onnx));
    }
    preprocessor.preprocessor->writeCompiled(folder, "Preprocessor.mlmodelc");
    std::ofstream(folder / "parakeet_vocab.json") << vocabularyJSON(8192, {});
}

}  // namespace asrtest
