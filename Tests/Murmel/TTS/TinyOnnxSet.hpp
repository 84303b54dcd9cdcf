#pragma once
// A small model set made by a fixture script (Tests/Fixtures/<folder>/<script>.py "make" OUT writes
// graphs/*.onnx, layout.json naming each graph's model folder and states, and repo/ with the other files)
// laid out as an engine's model folder, and the script's NumPy reference ("reference" OUT REQ RES). The
// set is made once per version of the script with Debian's /usr/bin/python3 and kept in the temporary
// folder.
#include "Platform/JSONText.hpp"
#include "Platform/ML/MLModelManifest.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Support/FileContents.hpp"
#include "Support/GeneratedFixture.hpp"
#include "Support/RunCommand.hpp"
#include "Support/TestHub.hpp"

#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace tinyonnx {

namespace fs = std::filesystem;

// The script's output folder, made once per version of the script, or nothing with `whyNot` set.
inline std::optional<fs::path> generated(const fs::path& script, std::string& whyNot) {
    return testsupport::generatedFixture({.script = script, .folderName = "quillo-" + script.stem().string(), .marker = "layout.json"},
                                         whyNot);
}

// Every file of the repository (both capacities' model folders), by its path inside the repository.
inline std::map<std::string, std::string> repositoryFiles(const fs::path& graphs) {
    using namespace platform;
    std::map<std::string, std::string> files;
    const fs::path staging = graphs / "staged-repository";
    if (!fs::exists(staging / "done")) {
        const fs::path work = graphs / ("staged-repository-" + std::to_string(getpid()));
        fs::remove_all(work);
        for (const auto& model : parseJSON(testsupport::readFile(graphs / "layout.json"))) {
            const fs::path folder = work / model["folder"].get<std::string>();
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

// Writes the repository into `repoDir` (the engine's model folder); with `only` set, just the files whose
// path begins with one of its entries.
inline void writeRepository(const fs::path& graphs, const fs::path& repoDir, const std::vector<std::string>& only = {}) {
    for (const auto& [path, content] : repositoryFiles(graphs)) {
        bool wanted = only.empty();
        for (const auto& prefix : only) wanted = wanted || path.rfind(prefix, 0) == 0;
        if (wanted) testsupport::writeFile(repoDir / path, content);
    }
}

// Serves the repository on `hub` under the engine's repository path.
inline void serveRepository(const fs::path& graphs, testsupport::TestHub& hub, const std::string& repository) {
    for (const auto& [path, content] : repositoryFiles(graphs)) hub.addFile(repository, path, content);
}

// The reference synthesis of `request` (see the script), with its samples in "samples" when it made any.
inline std::optional<nlohmann::json> reference(const fs::path& script, const fs::path& graphs, const fs::path& scratch, const nlohmann::json& request) {
    testsupport::writeFile(scratch / "request.json", request.dump());
    const fs::path result = scratch / "result.json";
    fs::remove(result.string() + ".f32");
    if (testsupport::runCommand({"/usr/bin/python3", script.string(), "reference", graphs.string(), (scratch / "request.json").string(),
                                 result.string()})
            .status != 0) {
        return std::nullopt;
    }
    auto parsed = nlohmann::json::parse(testsupport::readFile(result));
    if (fs::exists(result.string() + ".f32")) {
        const std::string bytes = testsupport::readFile(result.string() + ".f32");
        std::vector<float> samples(bytes.size() / sizeof(float));
        if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), bytes.size());
        parsed["samples"] = samples;
    }
    return parsed;
}

}  // namespace tinyonnx
