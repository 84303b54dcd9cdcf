#pragma once
// The tiny LFM3-Audio model pack of Tests/Fixtures/lfm3/tiny_lfm3.py (a two-stage backbone with key/value
// cache states, a top-k head and a streaming audio encoder, ONNX with fixed random weights, and the
// pack's configuration, tokenizer and embedding table), laid out as a pack folder, and the script's NumPy
// references. The graphs are made once per generator version with Debian's /usr/bin/python3.
#include "Murmel/ModelNames.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/ML/MLModelManifest.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Support/RunCommand.hpp"
#include "Support/TestHub.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace tinylfm3 {

namespace fs = std::filesystem;

// A generator script of Tests/Fixtures/lfm3.
inline fs::path fixture(const std::string& name) {
    const char* fixtures = std::getenv("QUILLO_FIXTURES");
    const fs::path folder = fixtures && *fixtures ? fs::path(fixtures)
                                                  : fs::path(__FILE__).parent_path().parent_path().parent_path() / "Fixtures";
    return folder / "lfm3" / name;
}

inline fs::path script() { return fixture("tiny_lfm3.py"); }

inline std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The output folder (graphs, layout.json, assets) of the generator `generator` ("make OUT"), made once
// per version of the script, or nothing with `whyNot` set.
inline std::optional<fs::path> generatedBy(const fs::path& generator, std::string& whyNot) {
    const std::string source = fileText(generator);
    if (source.empty()) {
        whyNot = "cannot read " + generator.string();
        return std::nullopt;
    }
    const fs::path folder = fs::temp_directory_path() / ("quillo-" + generator.stem().string() + "-" +
                                                         std::to_string(std::hash<std::string>{}(source)));
    if (fs::exists(folder / "layout.json")) return folder;
    if (testsupport::runCommand({"/usr/bin/python3", "-c", "import onnx, numpy"}).status != 0) {
        whyNot = "Debian's /usr/bin/python3 with python3-onnx and python3-numpy is needed to make the tiny LFM3 pack";
        return std::nullopt;
    }
    const fs::path staging = fs::temp_directory_path() / ("quillo-" + generator.stem().string() + "-" + std::to_string(getpid()));
    fs::remove_all(staging);
    fs::create_directories(staging);
    if (testsupport::runCommand({"/usr/bin/python3", generator.string(), "make", staging.string()}).status != 0) {
        fs::remove_all(staging);
        whyNot = "the generator " + generator.filename().string() + " failed";
        return std::nullopt;
    }
    std::error_code error;
    fs::rename(staging, folder, error);
    if (error) fs::remove_all(staging);
    return folder;
}

// The tiny pack's generator output.
inline std::optional<fs::path> generated(std::string& whyNot) { return generatedBy(script(), whyNot); }

// Writes every model of the generator output's layout.json into `pack` as "coreml/<model>.mlmodelc"
// (multi-function where it has named functions, states declared and bound).
inline void writeModels(const fs::path& graphs, const fs::path& pack) {
    using namespace platform;
    const auto layout = parseJSON(fileText(graphs / "layout.json"));
    for (const auto& model : layout) {
        const fs::path folder = pack / murmel::ModelNames::LFM3Audio::compiledModelFile(model["model"].get<std::string>());
        fs::create_directories(folder);
        MLModelManifest manifest;
        manifest.kind = OnnxModelKind::kindName;
        for (const auto& function : model["functions"]) {
            const fs::path onnx = graphs / function["file"].get<std::string>();
            MLModelDescription description = OnnxModelKind::describe(onnx);
            nlohmann::json states = nlohmann::json::object();
            for (const auto& [state, binding] : function["states"].items()) {
                description.inputDescriptionsByName.erase(binding["input"].get<std::string>());
                description.outputDescriptionsByName.erase(binding["output"].get<std::string>());
                description.addState(MLFeatureDescription::state(state, binding["shape"].get<std::vector<std::int64_t>>(),
                                                                 MLMultiArrayDataType::float32));
                states[state] = {{"input", binding["input"]}, {"output", binding["output"]}};
            }
            const std::string file = function["name"].is_null() ? "model.onnx" : function["name"].get<std::string>() + ".onnx";
            fs::copy_file(onnx, folder / file, fs::copy_options::overwrite_existing);
            nlohmann::json parameters = {{"file", file}};
            if (!states.empty()) parameters["states"] = states;
            if (function["name"].is_null()) {
                manifest.description = description;
                manifest.parametersJSON = dumpJSON(parameters);
            } else {
                manifest.functions.push_back({function["name"].get<std::string>(), description, dumpJSON(parameters)});
            }
        }
        manifest.write(folder);
    }
}

// Writes the pack folder `pack` from the generator's output: its models (writeModels) and the three
// assets. Returns `pack`.
inline fs::path writePack(const fs::path& graphs, const fs::path& pack) {
    writeModels(graphs, pack);
    for (const char* asset : {"assets/config.json", "assets/tokenizer.json", "assets/embed_tokens.f16.bin"}) {
        fs::create_directories((pack / asset).parent_path());
        fs::copy_file(graphs / asset, pack / asset, fs::copy_options::overwrite_existing);
    }
    return pack;
}

// Publishes every file below `pack` in `repo` of `hub`.
inline void publish(testsupport::TestHub& hub, const std::string& repo, const fs::path& pack) {
    for (const auto& entry : fs::recursive_directory_iterator(pack)) {
        if (entry.is_regular_file()) hub.addFile(repo, fs::relative(entry.path(), pack).generic_string(), fileText(entry.path()));
    }
}

// Runs one of the references of `generator` (the tiny pack's script by default) with `arguments` after
// the generator folder; false when it failed.
inline bool runReference(const fs::path& graphs, const std::string& command, const std::vector<std::string>& arguments,
                         const fs::path& generator = script()) {
    std::vector<std::string> line = {"/usr/bin/python3", generator.string(), command, graphs.string()};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return testsupport::runCommand(line).status == 0;
}

inline void writeFloats(const fs::path& path, const std::vector<float>& values) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
}

inline std::vector<float> readFloats(const fs::path& path) {
    const std::string bytes = fileText(path);
    std::vector<float> values(bytes.size() / sizeof(float));
    std::copy_n(bytes.data(), values.size() * sizeof(float), reinterpret_cast<char*>(values.data()));
    return values;
}

}  // namespace tinylfm3
