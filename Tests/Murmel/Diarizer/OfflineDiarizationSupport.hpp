#pragma once
// Shared pieces of the offline-diarization tests: the Python references of
// Tests/Fixtures/diarization/clustering_reference.py, the small ONNX models and the synthetic speaker
// recording of tiny_offline_models.py (made once per test run), and loading those models.
#include "Murmel/Diarizer/Offline/OfflineDiarizerModels.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Support/GeneratedAudio.hpp"
#include "Support/RunCommand.hpp"
#include "Support/SileroVadPackage.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace offline_diarization_support {

namespace fs = std::filesystem;

inline fs::path fixtures() { return testsupport::SileroVadPackage::fixturesFolder() / "diarization"; }

inline std::string fileText(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// Why the Python references cannot run here, or "" when Debian's NumPy, SciPy, scikit-learn and
// fastcluster are all there.
inline std::string missingReferences() {
    if (testsupport::runCommand({"/usr/bin/python3", "-c", "import numpy, scipy, sklearn, fastcluster"}).status != 0) {
        return "/usr/bin/python3 with numpy, scipy, sklearn and fastcluster (python3-sklearn, python3-fastcluster) is needed";
    }
    return "";
}

// The reference `command` of clustering_reference.py on `input`.
inline nlohmann::json reference(const std::string& command, const nlohmann::json& input) {
    testsupport::TemporaryDirectory directory;
    const auto in = directory / "in.json";
    const auto out = directory / "out.json";
    std::ofstream(in) << platform::dumpJSON(input);
    const auto result = testsupport::runCommand(
        {"/usr/bin/python3", (fixtures() / "clustering_reference.py").string(), command, in.string(), out.string()});
    if (result.status != 0) throw std::runtime_error("reference " + command + " failed");
    return platform::parseJSON(fileText(out));
}

// Several references in one run of the script: (command, input) pairs → their outputs, in order.
inline std::vector<nlohmann::json> references(const std::vector<std::pair<std::string, nlohmann::json>>& cases) {
    nlohmann::json batch = nlohmann::json::array();
    for (const auto& [command, input] : cases) batch.push_back(nlohmann::json::array({command, input}));
    const auto result = reference("batch", batch);
    return std::vector<nlohmann::json>(result.begin(), result.end());
}

inline std::string scriptVersion(const fs::path& script) { return std::to_string(std::hash<std::string>{}(fileText(script))); }

// A file written by tiny_offline_models.py with `arguments` (its output path last), made once per run.
inline fs::path tinyFile(const std::string& name, const std::string& arguments) {
    const auto script = fixtures() / "tiny_offline_models.py";
    return testsupport::SharedAudio::make(name, ": " + scriptVersion(script) + "; /usr/bin/python3 '" + script.string() +
                                                    "' " + arguments + " {out}");
}

// Why the tiny models and the recording cannot be made, or "".
inline std::string missingModelTools() {
    if (testsupport::runCommand({"/usr/bin/python3", "-c", "import numpy, scipy, onnx"}).status != 0) {
        return "/usr/bin/python3 with numpy, scipy and onnx (python3-onnx) is needed";
    }
    return testsupport::missingAudioTools();
}

// Everything `tiny_offline_models.py make` writes, as one tar made once per run: the script writes all the
// models at every run, so one run serves them all.
inline fs::path tinyModelBundle() {
    const auto script = fixtures() / "tiny_offline_models.py";
    return testsupport::SharedAudio::make(
        "tiny-offline-models.tar", ": " + scriptVersion(script) + "; d=$(mktemp -d) && /usr/bin/python3 '" + script.string() +
                                       "' make \"$d\" && tar -C \"$d\" -cf {out} .; s=$?; rm -rf \"$d\"; exit $s");
}

// One file of the bundle (its name names the script's version, so a changed script makes new files).
inline fs::path tinyModelFile(const std::string& name) {
    const auto bundle = tinyModelBundle();
    return testsupport::SharedAudio::make(name, "tar -xOf '" + bundle.string() + "' './" + name + "' > {out}");
}

// The repository folder content of the offline diarizer: the four compiled models and the PLDA file.
inline void writeOfflineRepository(const fs::path& folder) {
    fs::create_directories(folder);
    for (const char* name : {"Segmentation", "FBank", "Embedding", "PldaRho"}) {
        const auto onnx = tinyModelFile(std::string(name) + ".onnx");
        platform::OnnxModelKind::writeCompiledFolder(folder / (std::string(name) + ".mlmodelc"), onnx,
                                                     platform::OnnxModelKind::describe(onnx));
    }
    fs::copy_file(tinyModelFile("plda-parameters.json"), folder / "plda-parameters.json",
                  fs::copy_options::overwrite_existing);
}

// The tiny models loaded straight from a folder, without the hub.
inline murmel::OfflineDiarizerModels loadTinyModels(const fs::path& folder) {
    writeOfflineRepository(folder);
    murmel::OfflineDiarizerModels models;
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = platform::MLComputeUnits::cpuOnly;
    models.segmentationModel = platform::MLModel::load(folder / "Segmentation.mlmodelc", configuration);
    models.fbankModel = platform::MLModel::load(folder / "FBank.mlmodelc", configuration);
    models.embeddingModel = platform::MLModel::load(folder / "Embedding.mlmodelc", configuration);
    models.pldaRhoModel = platform::MLModel::load(folder / "PldaRho.mlmodelc", configuration);
    models.pldaPsi = murmel::OfflineDiarizerModels::loadPLDAPsi(folder);
    return models;
}

inline std::vector<float> readFloats(const fs::path& path) {
    const std::string bytes = fileText(path);
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

}  // namespace offline_diarization_support
