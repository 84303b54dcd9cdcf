#pragma once
// The tiny Chatterbox multilingual set of Tests/Fixtures/chatterbox/tiny_chatterbox.py (two-layer T3
// prefill and stateful decode graphs with the engine's feature names and buckets, a flow graph and a
// vocoder graph, the tables, the default voice and a grapheme tokenizer file) laid out as the engine's
// model folder, and the script's NumPy references. The graphs are made once per version of the script
// with Debian's /usr/bin/python3 and kept in the temporary folder.
#include "Murmel/ModelNames.hpp"
#include "Murmel/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/ML/MLModelManifest.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Support/FileContents.hpp"
#include "Support/GeneratedFixture.hpp"
#include "Support/RunCommand.hpp"
#include "Support/SileroVadPackage.hpp"
#include "Support/TestHub.hpp"

#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace tinychatterbox {

namespace fs = std::filesystem;

// The dimensions of the tiny graphs (rows of 32, two layers of 4 heads of 8 values).
inline murmel::ChatterboxModelDimensions dimensions() {
    murmel::ChatterboxModelDimensions d;
    d.hiddenSize = 32;
    d.layerCount = 2;
    d.kvHeads = 4;
    d.headDim = 8;
    return d;
}

inline fs::path script() { return testsupport::SileroVadPackage::fixturesFolder() / "chatterbox" / "tiny_chatterbox.py"; }

// The generator's output folder (graphs, layout.json, repo), made once per version of the script, or
// nothing with `whyNot` set.
inline std::optional<fs::path> generated(std::string& whyNot) {
    return testsupport::generatedFixture({.script = script(), .folderName = "quillo-tiny-chatterbox", .marker = "layout.json"}, whyNot);
}

// The model folder name of each graph of layout.json.
inline std::string folderName(const std::string& model) {
    using namespace murmel::ModelNames;
    if (model == "prefill") return Chatterbox::prefillFile;
    if (model == "decode") return Chatterbox::decodeFile;
    if (model == "flow") return Chatterbox::flowFile;
    return Chatterbox::vocoderFile;
}

// Every file of the repository, by its path inside the repository.
inline std::map<std::string, std::string> repositoryFiles(const fs::path& graphs) {
    using namespace platform;
    std::map<std::string, std::string> files;
    const fs::path staging = graphs / "staged-repository";
    if (!fs::exists(staging / "done")) {
        const fs::path work = graphs / ("staged-repository-" + std::to_string(getpid()));
        fs::remove_all(work);
        for (const auto& model : parseJSON(testsupport::readFile(graphs / "layout.json"))) {
            const fs::path folder = work / folderName(model["model"].get<std::string>());
            fs::create_directories(folder);
            const fs::path onnx = graphs / model["file"].get<std::string>();
            MLModelDescription description = OnnxModelKind::describe(onnx);
            nlohmann::json states = nlohmann::json::object();
            for (const auto& [state, binding] : model["states"].items()) {
                description.inputDescriptionsByName.erase(binding["input"].get<std::string>());
                description.outputDescriptionsByName.erase(binding["output"].get<std::string>());
                description.addState(MLFeatureDescription::state(state, binding["shape"].get<std::vector<std::int64_t>>(),
                                                                 *dataTypeFromDescription(binding["dataType"].get<std::string>())));
                states[state] = {{"input", binding["input"]}, {"output", binding["output"]}};
            }
            fs::copy_file(onnx, folder / "model.onnx", fs::copy_options::overwrite_existing);
            nlohmann::json parameters = {{"file", "model.onnx"}};
            if (!states.empty()) parameters["states"] = states;
            MLModelManifest manifest;
            manifest.kind = OnnxModelKind::kindName;
            manifest.description = description;
            manifest.parametersJSON = dumpJSON(parameters);
            manifest.write(folder);
        }
        fs::copy(graphs / "repo", work, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        testsupport::writeFile(work / "done", "");
        std::error_code error;
        fs::rename(work, staging, error);
        if (error) fs::remove_all(work);
    }
    for (const auto& entry : fs::recursive_directory_iterator(staging)) {
        if (entry.is_regular_file() && entry.path().filename() != "done") {
            files[fs::relative(entry.path(), staging).generic_string()] = testsupport::readFile(entry.path());
        }
    }
    return files;
}

// Writes the repository into `repoDir` (the engine's model folder).
inline void writeRepository(const fs::path& graphs, const fs::path& repoDir) {
    for (const auto& [path, content] : repositoryFiles(graphs)) testsupport::writeFile(repoDir / path, content);
}

// Serves the repository on `hub` under the engine's repository path.
inline void serveRepository(const fs::path& graphs, testsupport::TestHub& hub) {
    for (const auto& [path, content] : repositoryFiles(graphs)) hub.addFile("Tidewell/chatterbox-multilingual-coreml", path, content);
}

// Runs `command` of the script; the parsed JSON it wrote to the last argument, or nothing when it failed.
inline std::optional<nlohmann::json> runScript(const std::string& command, const std::vector<std::string>& arguments) {
    std::vector<std::string> line = {"/usr/bin/python3", script().string(), command};
    line.insert(line.end(), arguments.begin(), arguments.end());
    if (testsupport::runCommand(line).status != 0) return std::nullopt;
    return nlohmann::json::parse(testsupport::readFile(arguments.back()));
}

// The reference synthesis of `request` (see the script), with its samples in "samples" when it made any.
inline std::optional<nlohmann::json> reference(const fs::path& graphs, const fs::path& scratch, const nlohmann::json& request) {
    testsupport::writeFile(scratch / "request.json", request.dump());
    auto result = runScript("reference", {graphs.string(), (scratch / "request.json").string(), (scratch / "result.json").string()});
    if (result && fs::exists(scratch / "result.json.f32")) {
        const std::string bytes = testsupport::readFile(scratch / "result.json.f32");
        std::vector<float> samples(bytes.size() / sizeof(float));
        if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), bytes.size());
        (*result)["samples"] = samples;
        fs::remove(scratch / "result.json.f32");
    }
    return result;
}

}  // namespace tinychatterbox
