#pragma once
// The tiny small-family packs of Tests/Fixtures/pockettts/tiny_pockettts_small.py (a three-function state
// model with half-precision KV and Mimi buffers, a separate float32 Mimi decoder, both descriptors, the
// tables and voices in both forms) laid out as pack folders, and the script's NumPy reference of the
// frame loop. The graphs are made once per version of the script with Debian's /usr/bin/python3.
#include "Platform/JSONText.hpp"
#include "Platform/ML/MLModelManifest.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Support/FileContents.hpp"
#include "Support/GeneratedFixture.hpp"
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
    return testsupport::generatedFixture({.script = script(), .folderName = "quillo-tiny-pockettts-small", .marker = "layout.json"}, whyNot);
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
