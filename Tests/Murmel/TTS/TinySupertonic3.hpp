#pragma once
// The tiny Supertonic-3 repository of Tests/Fixtures/supertonic3/tiny_supertonic3.py (four ONNX graphs
// with the models' feature names, types and style shapes on a small latent grid, "tts.json",
// "unicode_indexer.json" and two voice styles), written as the repository's folders for every
// vector-estimator option, published on a test hub, and the script's NumPy reference of a synthesis.
// The generator runs once per version of the script with Debian's /usr/bin/python3.
#include "Murmel/TTS/Supertonic3/Supertonic3LatentSampler.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Synthesizer.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Support/FileContents.hpp"
#include "Support/GeneratedFixture.hpp"
#include "Support/RunCommand.hpp"
#include "Support/TestHub.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace tinysupertonic3 {

namespace fs = std::filesystem;

inline constexpr const char* remoteRepo = "Tidewell/supertonic-3-coreml";
// The tiny grid of "tts.json".
inline constexpr std::int64_t sampleRate = 22050;
inline constexpr std::int64_t samplesPerStep = 1024;
inline constexpr std::int64_t channels = 32;

inline fs::path script() {
    const char* fixtures = std::getenv("QUILLO_FIXTURES");
    const fs::path folder = fixtures && *fixtures ? fs::path(fixtures)
                                                  : fs::path(__FILE__).parent_path().parent_path().parent_path() / "Fixtures";
    return folder / "supertonic3" / "tiny_supertonic3.py";
}

// The generator's output folder (graphs/, tts.json, unicode_indexer.json, voice_styles/), made once per
// version of the script; nothing, with `whyNot` set, when it cannot be made here.
inline std::optional<fs::path> generated(std::string& whyNot) {
    return testsupport::generatedFixture({.script = script(), .folderName = "quillo-tiny-supertonic3", .marker = "voice_styles/F2.json"},
                                         whyNot);
}

#define TINY_SUPERTONIC3_OR_SKIP(variable)                                      \
    std::string variable##WhyNot;                                               \
    const auto variable##Folder = tinysupertonic3::generated(variable##WhyNot); \
    if (!variable##Folder) GTEST_SKIP() << variable##WhyNot;                    \
    const fs::path variable = *variable##Folder

// A compiled folder of `graph`; with `bucket`, the latent length of its inputs and outputs fixed to it,
// as the Neural Engine models are.
inline void writeBundle(const fs::path& generatedFolder, const std::string& graph, const fs::path& bundle,
                        std::optional<std::int64_t> bucket = std::nullopt) {
    const fs::path onnx = generatedFolder / "graphs" / (graph + ".onnx");
    auto description = platform::OnnxModelKind::describe(onnx);
    if (bucket) {
        for (auto* features : {&description.inputDescriptionsByName, &description.outputDescriptionsByName}) {
            for (auto& [name, feature] : *features) {
                if (!feature.multiArrayConstraint) continue;
                auto& constraint = *feature.multiArrayConstraint;
                if (name == "noisy_latent" || name == "denoised_latent") constraint.shape = {1, channels, *bucket};
                if (name == "latent_mask") constraint.shape = {1, 1, *bucket};
                constraint.shapeConstraint = {};
            }
        }
    }
    fs::remove_all(bundle);
    platform::OnnxModelKind::writeCompiledFolder(bundle, onnx, description);
}

// The whole repository in `folder`: the shared models, the vector estimators of every option, the
// companion files and the voice styles.
inline void writeRepository(const fs::path& generatedFolder, const fs::path& folder) {
    writeBundle(generatedFolder, "TextEncoder", folder / "TextEncoder_v2.mlmodelc");
    writeBundle(generatedFolder, "DurationPredictor", folder / "DurationPredictor_v2.mlmodelc");
    writeBundle(generatedFolder, "Vocoder", folder / "Vocoder.mlmodelc");
    writeBundle(generatedFolder, "VectorEstimator", folder / "VectorEstimator_v2.mlmodelc");
    writeBundle(generatedFolder, "VectorEstimator", folder / "VectorEstimatorVariants" / "VectorEstimator_v2_int8.mlmodelc");
    for (const std::int64_t bucket : {128, 256, 512}) {
        writeBundle(generatedFolder, "VectorEstimator",
                    folder / "VectorEstimatorVariants" / ("VectorEstimator_v2_L" + std::to_string(bucket) + "_int4.mlmodelc"), bucket);
    }
    for (const char* name : {"tts.json", "unicode_indexer.json", "voice_styles/M1.json", "voice_styles/F2.json"}) {
        testsupport::writeFile(folder / name, testsupport::readFile(generatedFolder / name));
    }
}

// Every file below `folder` on `hub` at its path in the repository (graphs as large files).
inline void publish(testsupport::TestHub& hub, const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        hub.addFile(remoteRepo, fs::relative(entry.path(), folder).generic_string(), testsupport::readFile(entry.path()),
                    entry.path().extension() == ".onnx");
    }
}

// The uniform source of the reference: s = 1664525 s + 1013904223 (mod 2^32), u = (s >> 8) / 2^24.
inline murmel::Supertonic3RandomSource lcgSource(std::uint32_t seed) {
    auto state = std::make_shared<std::uint32_t>(seed);
    return [state] {
        *state = 1664525u * *state + 1013904223u;
        return static_cast<float>(*state >> 8) / 16777216.0f;
    };
}

// A fresh reference source, from the same seed, for every synthesis.
inline murmel::Supertonic3Synthesizer::RandomSourceFactory lcgFactory(std::uint32_t seed) {
    return [seed] { return lcgSource(seed); };
}

struct Reference {
    std::vector<float> samples;
    float duration = 0;
    std::vector<float> durations;
    std::vector<std::int64_t> latentLengths;
};

struct Request {
    std::vector<std::string> chunks;  // processed, tagged chunk texts
    std::string voice = "M1";
    std::int64_t steps = 8;
    float speed = 1.05f;
    float silence = 0.05f;
    std::uint32_t seed = 1;
};

// The NumPy reference of the synthesis; nothing when the script refused the request (a duration near a
// rounding tie) or failed, with the reason in `whyNot`.
inline std::optional<Reference> reference(const fs::path& generatedFolder, const fs::path& scratch, const Request& request,
                                          std::string& whyNot) {
    const nlohmann::json body = {{"chunks", request.chunks}, {"voice", request.voice},  {"steps", request.steps},
                                 {"speed", request.speed},   {"silence", request.silence}, {"seed", request.seed}};
    testsupport::writeFile(scratch / "request.json", body.dump());
    const auto run = testsupport::runCommand({"/usr/bin/python3", script().string(), "reference", generatedFolder.string(),
                                              (scratch / "request.json").string(), (scratch / "reference.json").string()});
    if (run.status != 0) {
        whyNot = run.status == 3 ? "a duration of the request lies near a rounding tie" : "tiny_supertonic3.py reference failed";
        return std::nullopt;
    }
    const auto result = nlohmann::json::parse(testsupport::readFile(scratch / "reference.json"));
    return Reference{result["samples"].get<std::vector<float>>(), result["duration"].get<float>(),
                     result["durations"].get<std::vector<float>>(), result["latent_lengths"].get<std::vector<std::int64_t>>()};
}

}  // namespace tinysupertonic3
