#pragma once
// The tiny diarization graphs of Tests/Fixtures/diarization/tiny_diarizer.py (segmentation, embedding
// and the two CAM++ models, fixed random weights) as compiled model folders, and the script's NumPy
// references. The graphs are made once per test run (per version of the script) with Debian's
// /usr/bin/python3.
#include "Murmel/ModelNames.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Support/GeneratedAudio.hpp"
#include "Support/RunCommand.hpp"
#include "Support/SileroVadPackage.hpp"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tinydiarizer {

namespace fs = std::filesystem;

inline fs::path script() { return testsupport::SileroVadPackage::fixturesFolder() / "diarization" / "tiny_diarizer.py"; }

// Why the graphs cannot be made here, or "".
inline std::string missingTools() {
    if (testsupport::runCommand({"/usr/bin/python3", "-c", "import onnx, numpy"}).status != 0) {
        return "Debian's /usr/bin/python3 with python3-onnx and python3-numpy is needed for the tiny diarizer models";
    }
    return {};
}

// One graph of the script ("segmentation", "embedding", "campplus_preprocessor", "campplus_network").
inline fs::path graph(const std::string& name) {
    std::ifstream stream(script(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    return testsupport::SharedAudio::make(
        "tiny-diarizer-" + name + ".onnx", ": " + std::to_string(std::hash<std::string>{}(text)) +
                                               "; d=$(mktemp -d) && /usr/bin/python3 '" + script().string() +
                                               "' make \"$d\" && mv \"$d/" + name + ".onnx\" {out} && rm -rf \"$d\"");
}

inline fs::path writeModel(const fs::path& folder, const std::string& graphName, const std::string& modelFile) {
    const auto onnx = graph(graphName);
    return platform::OnnxModelKind::writeCompiledFolder(folder / modelFile, onnx, platform::OnnxModelKind::describe(onnx));
}

// "pyannote_segmentation.mlmodelc" and "wespeaker_v2.mlmodelc" in `folder`.
inline void writeDiarizerModels(const fs::path& folder) {
    writeModel(folder, "segmentation", murmel::ModelNames::Diarizer::segmentationFile);
    writeModel(folder, "embedding", murmel::ModelNames::Diarizer::embeddingFile);
}

inline void writeFloats(const fs::path& path, const std::vector<float>& values) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
}

inline std::vector<float> readFloats(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// The script's reference `what` on the given input files; empty when it fails.
inline std::vector<float> reference(const fs::path& scratch, const std::string& what,
                                    const std::vector<std::vector<float>>& inputs) {
    std::vector<std::string> arguments{"/usr/bin/python3", script().string(), what};
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto path = scratch / (what + "-in" + std::to_string(i) + ".f32");
        writeFloats(path, inputs[i]);
        arguments.push_back(path.string());
    }
    const auto out = scratch / (what + "-out.f32");
    arguments.push_back(out.string());
    if (testsupport::runCommand(arguments).status != 0) return {};
    return readFloats(out);
}

}  // namespace tinydiarizer
