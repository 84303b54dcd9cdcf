#pragma once
// The tiny speech-enhancement graphs of Tests/Fixtures/enhancement/tiny_localvqe.py (one per chunk
// size, fixed random weights) as compiled model folders, and the script's NumPy reference of the same
// computation. The graphs are made once per generator version with Debian's /usr/bin/python3 and kept in
// the temporary folder.
#include "Murmel/ModelNames.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Support/RunCommand.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace vqetest {

inline std::filesystem::path script() {
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "Fixtures" / "enhancement" / "tiny_localvqe.py";
}

// The folder holding localvqe-16ms.onnx and localvqe-256ms.onnx, or nothing with `whyNot` set.
inline std::optional<std::filesystem::path> graphs(std::string& whyNot) {
    namespace fs = std::filesystem;
    std::ifstream in(script());
    std::stringstream source;
    source << in.rdbuf();
    if (source.str().empty()) {
        whyNot = "cannot read " + script().string();
        return std::nullopt;
    }
    const fs::path folder = fs::temp_directory_path() / ("quillo-tiny-localvqe-" + std::to_string(std::hash<std::string>{}(source.str())));
    if (fs::exists(folder / "localvqe-256ms.onnx")) return folder;
    if (testsupport::runCommand({"/usr/bin/python3", "-c", "import onnx, numpy"}).status != 0) {
        whyNot = "Debian's /usr/bin/python3 with python3-onnx and python3-numpy is needed to make the tiny enhancement model";
        return std::nullopt;
    }
    const fs::path staging = fs::temp_directory_path() / ("quillo-tiny-localvqe-" + std::to_string(getpid()));
    fs::create_directories(staging);
    if (testsupport::runCommand({"/usr/bin/python3", script().string(), "make", staging.string()}).status != 0) {
        fs::remove_all(staging);
        whyNot = "the tiny enhancement model generator failed";
        return std::nullopt;
    }
    std::error_code error;
    fs::rename(staging, folder, error);
    if (error) fs::remove_all(staging);
    return folder;
}

inline const char* graphName(murmel::LocalVqeChunk chunk) {
    return chunk == murmel::LocalVqeChunk::realtime16ms ? "localvqe-16ms.onnx" : "localvqe-256ms.onnx";
}

// Writes the compiled folder of `variant` and `chunk` into `folder`; returns its path.
inline std::filesystem::path writeModel(const std::filesystem::path& graphFolder, const std::filesystem::path& folder,
                                        murmel::LocalVqeVariant variant, murmel::LocalVqeChunk chunk) {
    const auto onnx = graphFolder / graphName(chunk);
    return platform::OnnxModelKind::writeCompiledFolder(folder / murmel::ModelNames::LocalVQE::modelFile(variant, chunk),
                                                        onnx, platform::OnnxModelKind::describe(onnx));
}

// The NumPy reference of a whole clip (zero state, delay removed, as many samples as the input).
inline std::vector<float> reference(const std::filesystem::path& scratch, int samplesPerCall,
                                    const std::vector<float>& mic, const std::vector<float>& ref) {
    const auto in = scratch / "reference-in.f32";
    const auto out = scratch / "reference-out.f32";
    {
        std::ofstream file(in, std::ios::binary);
        file.write(reinterpret_cast<const char*>(mic.data()), static_cast<std::streamsize>(mic.size() * sizeof(float)));
        file.write(reinterpret_cast<const char*>(ref.data()), static_cast<std::streamsize>(ref.size() * sizeof(float)));
    }
    if (testsupport::runCommand({"/usr/bin/python3", script().string(), "reference", std::to_string(samplesPerCall),
                                 in.string(), out.string()}).status != 0) {
        return {};
    }
    std::ifstream file(out, std::ios::binary);
    std::vector<float> values(mic.size());
    file.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
    if (file.gcount() != static_cast<std::streamsize>(values.size() * sizeof(float))) return {};
    return values;
}

}  // namespace vqetest
