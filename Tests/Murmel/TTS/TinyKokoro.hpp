#pragma once
// The tiny Kokoro chain of Tests/Fixtures/kokoro/tiny_kokoro.py (seven ONNX stage graphs with the chain's
// feature names and types, a voice on the graphs' grid, a vocabulary and an index voice whose value is
// row * 1000 + column), its compiled bundles, a stage-model set for the chain, and the script's NumPy
// reference. The generator runs once per version of the script with Debian's /usr/bin/python3.
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneStageModelProvider.hpp"
#include "Platform/ML/MLModelManifest.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Support/FileContents.hpp"
#include "Support/GeneratedFixture.hpp"
#include "Support/RunCommand.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace tinykokoro {

namespace fs = std::filesystem;

inline fs::path script() {
    const char* fixtures = std::getenv("QUILLO_FIXTURES");
    const fs::path folder = fixtures && *fixtures ? fs::path(fixtures)
                                                  : fs::path(__FILE__).parent_path().parent_path().parent_path() / "Fixtures";
    return folder / "kokoro" / "tiny_kokoro.py";
}

// The generator's output folder (graphs/, voice.bin, vocab.json, index_voice.bin/.json), made once per
// version of the script; nothing, with `whyNot` set, when it cannot be made here.
inline std::optional<fs::path> generated(std::string& whyNot) {
    return testsupport::generatedFixture({.script = script(), .folderName = "quillo-tiny-kokoro", .marker = "index_voice.json"}, whyNot);
}

#define TINY_KOKORO_OR_SKIP(variable)                       \
    std::string variable##WhyNot;                           \
    const auto variable##Folder = tinykokoro::generated(variable##WhyNot); \
    if (!variable##Folder) GTEST_SKIP() << variable##WhyNot;  \
    const fs::path variable = *variable##Folder

// The bundle folder names in chain order, with their graph files' stems.
inline const std::vector<std::string>& bundleNames() {
    static const std::vector<std::string> names{"KokoroAlbert.mlmodelc",     "KokoroPostAlbert.mlmodelc",
                                                "KokoroAlignment.mlmodelc",  "KokoroProsody_v2.mlmodelc",
                                                "KokoroNoise_v2.mlmodelc",   "KokoroVocoder.mlmodelc",
                                                "KokoroTail_v2.mlmodelc"};
    return names;
}

// Writes the seven compiled bundles (manifest from the graph's declared features, symbolic dimensions as
// size ranges) into `folder`.
inline void writeBundles(const fs::path& generatedFolder, const fs::path& folder) {
    for (const auto& bundle : bundleNames()) {
        const fs::path onnx = generatedFolder / "graphs" / (fs::path(bundle).stem().string() + ".onnx");
        platform::OnnxModelKind::writeCompiledFolder(folder / bundle, onnx, platform::OnnxModelKind::describe(onnx));
    }
}

// A bundle that lacks the flexible-shape information: the stage's manifest with every input fixed to
// its default shape. The graph stays, so it still loads.
inline void writeFixedShapeBundle(const fs::path& generatedFolder, const fs::path& folder, const std::string& bundle) {
    const fs::path onnx = generatedFolder / "graphs" / (fs::path(bundle).stem().string() + ".onnx");
    auto description = platform::OnnxModelKind::describe(onnx);
    for (auto& [name, feature] : description.inputDescriptionsByName) {
        if (feature.multiArrayConstraint) feature.multiArrayConstraint->shapeConstraint = {};
    }
    fs::remove_all(folder / bundle);
    platform::OnnxModelKind::writeCompiledFolder(folder / bundle, onnx, description);
}

// Stage models by stage, for the chain; a stage left out is reported as not loaded.
class StageModelSet : public murmel::KokoroAneStageModelProvider {
public:
    std::map<murmel::KokoroAneStage, std::shared_ptr<platform::MLModel>> models;
    std::vector<murmel::KokoroAneStage> asked;

    // Loads every bundle of `folder` that exists.
    static StageModelSet load(const fs::path& folder) {
        StageModelSet set;
        for (const auto stage : murmel::allKokoroAneStages) {
            const fs::path bundle = folder / std::string(murmel::bundleName(stage));
            if (fs::exists(bundle)) set.models[stage] = platform::MLModel::load(bundle);
        }
        return set;
    }

    std::shared_ptr<platform::MLModel> model(murmel::KokoroAneStage stage) override {
        asked.push_back(stage);
        const auto it = models.find(stage);
        if (it == models.end()) throw murmel::KokoroAneError::modelNotLoaded(std::string(murmel::bundleName(stage)));
        return it->second;
    }
};

// Little-endian float32 values of a raw file.
inline std::vector<float> readFloats(const fs::path& file) {
    const std::string bytes = testsupport::readFile(file);
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

struct Reference {
    std::vector<std::int32_t> durations;
    std::vector<float> audio;
};

// The NumPy reference of the chain for these inputs; nothing when the script refused them (a value at a
// rounding tie) or failed.
inline std::optional<Reference> reference(const fs::path& generatedFolder, const fs::path& scratch,
                                          const std::vector<std::int32_t>& ids, const std::vector<float>& styleS,
                                          const std::vector<float>& styleTimbre, float speed) {
    const nlohmann::json request = {{"ids", ids}, {"style_s", styleS}, {"style_timbre", styleTimbre}, {"speed", speed}};
    testsupport::writeFile(scratch / "request.json", request.dump());
    if (testsupport::runCommand({"/usr/bin/python3", script().string(), "reference", generatedFolder.string(),
                                 (scratch / "request.json").string(), (scratch / "reference.json").string()})
            .status != 0) {
        return std::nullopt;
    }
    const auto result = nlohmann::json::parse(testsupport::readFile(scratch / "reference.json"));
    return Reference{result["durations"].get<std::vector<std::int32_t>>(), result["audio"].get<std::vector<float>>()};
}

}  // namespace tinykokoro
