#pragma once
// The tiny small-family packs of Tests/Fixtures/pockettts/tiny_pockettts_small.py (a three-function state
// model with half-precision KV and Mimi buffers, a separate float32 Mimi decoder, both descriptors, the
// tables and voices in both forms) laid out as pack folders, and the script's NumPy reference of the
// frame loop. The graphs are made once per version of the script with Debian's /usr/bin/python3.
#include "Platform/JSONText.hpp"
#include "Platform/ML/MLModelManifest.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Support/FileContents.hpp"
#include "Support/RunCommand.hpp"
#include "Support/SileroVadPackage.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace tinysmall {

namespace fs = std::filesystem;

inline fs::path script() { return testsupport::SileroVadPackage::fixturesFolder() / "pockettts" / "tiny_pockettts_small.py"; }

// The generator's output folder, made once per version of the script, or nothing with `whyNot` set.
inline std::optional<fs::path> generated(std::string& whyNot) {
    const std::string source = testsupport::readFile(script());
    if (source.empty()) {
        whyNot = "cannot read " + script().string();
        return std::nullopt;
    }
    const fs::path folder = fs::temp_directory_path() / ("quillo-tiny-pockettts-small-" + std::to_string(std::hash<std::string>{}(source)));
    if (fs::exists(folder / "layout.json")) return folder;
    if (testsupport::runCommand({"/usr/bin/python3", "-c", "import onnx, numpy"}).status != 0) {
        whyNot = "Debian's /usr/bin/python3 with python3-onnx and python3-numpy is needed to make the tiny small pack";
        return std::nullopt;
    }
    // Made aside and moved into place whole, so concurrent test processes never see half a folder.
    const fs::path staging = fs::temp_directory_path() / ("quillo-tiny-pockettts-small-staging-" + std::to_string(getpid()));
    fs::remove_all(staging);
    fs::create_directories(staging);
    if (testsupport::runCommand({"/usr/bin/python3", script().string(), "make", staging.string()}).status != 0) {
        fs::remove_all(staging);
        whyNot = "the generator tiny_pockettts_small.py failed";
        return std::nullopt;
    }
    std::error_code error;
    fs::rename(staging, folder, error);
    if (error) fs::remove_all(staging);
    return folder;
}

// The pack with a `kv`-position cache (16 or 64) in `pack`: "pocket_state.mlmodelc" (three functions,
// their states bound), "mimi_decoder.mlmodelc", the descriptors, "constants_bin" with `tokenizerModel` as
// its "tokenizer.model", and "voices".
inline void writePack(const fs::path& graphs, int kv, const fs::path& pack, const fs::path& tokenizerModel) {
    using namespace platform;
    const auto layout = parseJSON(testsupport::readFile(graphs / "layout.json"));
    for (const auto& model : layout) {
        if (model["kv"].get<int>() != kv) continue;
        const fs::path folder = pack / (model["model"].get<std::string>() + ".mlmodelc");
        fs::create_directories(folder);
        MLModelManifest manifest;
        manifest.kind = OnnxModelKind::kindName;
        for (const auto& function : model["functions"]) {
            MLModelDescription description = OnnxModelKind::describe(graphs / function["file"].get<std::string>());
            nlohmann::json states = nlohmann::json::object();
            for (const auto& [state, binding] : function["states"].items()) {
                description.inputDescriptionsByName.erase(binding["input"].get<std::string>());
                description.outputDescriptionsByName.erase(binding["output"].get<std::string>());
                description.addState(MLFeatureDescription::state(state, binding["shape"].get<std::vector<std::int64_t>>(),
                                                                 *dataTypeFromDescription(binding["dataType"].get<std::string>())));
                states[state] = {{"input", binding["input"]}, {"output", binding["output"]}};
            }
            const std::string file = function["name"].is_null() ? "model.onnx" : function["name"].get<std::string>() + ".onnx";
            fs::copy_file(graphs / function["file"].get<std::string>(), folder / file, fs::copy_options::overwrite_existing);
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
    const auto options = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
    fs::copy(graphs / ("pack" + std::to_string(kv)), pack, options);
    fs::copy_file(tokenizerModel, pack / "constants_bin" / "tokenizer.model", fs::copy_options::overwrite_existing);
}

// The script's reference `command` ("session" or "prefill") of `request`.
inline std::optional<nlohmann::json> reference(const std::string& command, const fs::path& graphs, const fs::path& scratch,
                                               const nlohmann::json& request) {
    testsupport::writeFile(scratch / "small-request.json", request.dump());
    const fs::path result = scratch / "small-result.json";
    if (testsupport::runCommand({"/usr/bin/python3", script().string(), command, graphs.string(), (scratch / "small-request.json").string(),
                                 result.string()})
            .status != 0) {
        return std::nullopt;
    }
    return nlohmann::json::parse(testsupport::readFile(result));
}

}  // namespace tinysmall
