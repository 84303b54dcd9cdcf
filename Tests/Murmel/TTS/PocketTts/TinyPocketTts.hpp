#pragma once
// The tiny PocketTts pack of Tests/Fixtures/pockettts/tiny_pockettts.py (two-layer flow LM graphs with
// the engine's feature names and shapes in both cache layouts, the fused flow decoder, the stateful
// "pocket_state" model, a streaming Mimi decoder, the pack's tables and a safetensors voice) laid out
// as a pack folder, and the script's NumPy references. The graphs are made once per version of the
// script with Debian's /usr/bin/python3 and kept in the temporary folder.
#include "Platform/JSONText.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLModelManifest.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Support/FileContents.hpp"
#include "Support/GeneratedFixture.hpp"
#include "Support/RunCommand.hpp"
#include "Support/SileroVadPackage.hpp"
#include "Support/TestHub.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace tinypockettts {

namespace fs = std::filesystem;

// The generator in the committed fixtures ($QUILLO_FIXTURES under CTest, else the source tree's), so the
// benchmark finds it from any working folder.
inline fs::path script() { return testsupport::SileroVadPackage::fixturesFolder() / "pockettts" / "tiny_pockettts.py"; }

// The generator's output folder (graphs, layout.json, pack), made once per version of the script, or
// nothing with `whyNot` set.
inline std::optional<fs::path> generated(std::string& whyNot) {
    return testsupport::generatedFixture({.script = script(), .folderName = "quillo-tiny-pockettts", .marker = "layout.json"}, whyNot);
}

// Writes every model of the generator's layout.json into `pack` as "<model>.mlmodelc" (multi-function
// where the functions are named, states declared and bound) and copies the pack's "constants_bin".
inline void writePack(const fs::path& graphs, const fs::path& pack) {
    using namespace platform;
    const auto layout = parseJSON(testsupport::readFile(graphs / "layout.json"));
    for (const auto& model : layout) {
        const fs::path folder = pack / (model["model"].get<std::string>() + ".mlmodelc");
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
                                                                 *dataTypeFromDescription(binding["dataType"].get<std::string>())));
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
    fs::copy(graphs / "pack" / "constants_bin", pack / "constants_bin", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// writePack, and `tokenizerModel` (a SentencePiece ".model" whose ids the tables cover: fewer than 512)
// as the pack's "constants_bin/tokenizer.model", so the pack loads as a whole.
inline void writePackWithTokenizer(const fs::path& graphs, const fs::path& pack, const fs::path& tokenizerModel) {
    writePack(graphs, pack);
    fs::copy_file(tokenizerModel, pack / "constants_bin" / "tokenizer.model", fs::copy_options::overwrite_existing);
}

inline constexpr const char* remoteRepo = "Tidewell/pocket-tts-coreml";

// The model repository's tree for the `english` and `german` packs in `repo`: each pack folder holds
// every placement's and precision's models (the int8 flow-LM step is the fp16 one), the tables with
// `tokenizerModel` and the speaker projection; the repository root holds the shared encoder
// "mimi_encoderv2.mlmodelc" and "encoder_recover_pinv.bin"; the german pack also its own encoder.
inline void writeRepository(const fs::path& graphs, const fs::path& repo, const fs::path& tokenizerModel) {
    const auto options = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
    for (const char* pack : {"v2.1/english_2026-10", "v2.1/german"}) {
        const fs::path folder = repo / pack;
        writePackWithTokenizer(graphs, folder, tokenizerModel);
        fs::copy(folder / "flowlm_step.mlmodelc", folder / "flowlm_stepv2.mlmodelc", options);
        fs::remove_all(folder / "mimi_encoder_fp16.mlmodelc");
        if (std::string(pack) == "v2.1/german") {
            fs::rename(folder / "mimi_encoder.mlmodelc", folder / "mimi_encoderv3.mlmodelc");
        } else {
            fs::remove_all(repo / "mimi_encoderv2.mlmodelc");
            fs::rename(folder / "mimi_encoder.mlmodelc", repo / "mimi_encoderv2.mlmodelc");
        }
    }
    fs::copy_file(graphs / "encoder_recover_pinv.bin", repo / "encoder_recover_pinv.bin", fs::copy_options::overwrite_existing);
}

// Every file below `repo` on the hub, under its path relative to `repo` (graphs as LFS files).
inline void publish(testsupport::TestHub& hub, const fs::path& repo) {
    for (const auto& entry : fs::recursive_directory_iterator(repo)) {
        if (!entry.is_regular_file()) continue;
        hub.addFile(remoteRepo, fs::relative(entry.path(), repo).generic_string(), testsupport::readFile(entry.path()),
                    entry.path().extension() == ".onnx");
    }
}

inline std::shared_ptr<platform::MLModel> load(const fs::path& pack, const std::string& model, const std::string& function = {}) {
    platform::MLModelConfiguration configuration;
    if (!function.empty()) configuration.functionName = function;
    return platform::MLModel::load(pack / (model + ".mlmodelc"), configuration);
}

// Runs `command` of the script with `arguments`; the parsed JSON it wrote to the last argument, or
// nothing when it failed.
inline std::optional<nlohmann::json> runScript(const std::string& command, const std::vector<std::string>& arguments) {
    std::vector<std::string> line = {"/usr/bin/python3", script().string(), command};
    line.insert(line.end(), arguments.begin(), arguments.end());
    if (testsupport::runCommand(line).status != 0) return std::nullopt;
    return nlohmann::json::parse(testsupport::readFile(arguments.back()));
}

// The reference run of `request` (see the script) on the generator output `graphs`.
inline std::optional<nlohmann::json> reference(const fs::path& graphs, const fs::path& scratch, const nlohmann::json& request) {
    testsupport::writeFile(scratch / "request.json", request.dump());
    return runScript("reference", {graphs.string(), (scratch / "request.json").string(), (scratch / "result.json").string()});
}

inline std::vector<float> readFloats(const fs::path& path) {
    const std::string bytes = testsupport::readFile(path);
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// max |a - b| over max |b|: the deviation in units of the reference's scale.
inline double relativeDeviation(const std::vector<float>& a, const std::vector<double>& b) {
    double scale = 0, worst = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
        scale = std::max(scale, std::abs(b[i]));
        worst = std::max(worst, i < a.size() ? std::abs(static_cast<double>(a[i]) - b[i]) : std::abs(b[i]));
    }
    if (a.size() != b.size()) return 1e9;
    return scale > 0 ? worst / scale : worst;
}

}  // namespace tinypockettts
