#pragma once
// The tiny Rodozaz models of Tests/Fixtures/rodozaz/tiny_rodozaz.py (text and acoustic graphs of both
// versions with the engine's feature names and shapes, the phoneme vocabulary, an American and a British
// lexicon), the model folders made of them, a hub that serves them with the tiny neural G2P files, and
// the script's NumPy reference of a synthesis. The generator runs once per version of the script with
// Debian's /usr/bin/python3.
//
// Padded layouts: `writeModels(..., padded = true)` wraps each graph in a scripted model that hands its
// outputs back in memory with gaps (the text model's rows padded by three NaNs, the audio's samples two
// elements apart with NaN between), as an accelerator's output buffers may be laid out.
#include "Murmel/ModelNames.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Murmel/TTS/TinyG2P.hpp"
#include "Support/FileContents.hpp"
#include "Support/RunCommand.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace tinyrodozaz {

namespace fs = std::filesystem;

inline constexpr const char* repository = "Tidewell/rodozaz-8m-coreml";
inline constexpr const char* kokoroRepo = "Tidewell/kokoro-82m-coreml";

inline fs::path script() {
    const char* fixtures = std::getenv("QUILLO_FIXTURES");
    const fs::path folder = fixtures && *fixtures ? fs::path(fixtures)
                                                  : fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "Fixtures";
    return folder / "rodozaz" / "tiny_rodozaz.py";
}

// The generator's output folder; nothing, with `whyNot` set, when it cannot be made here.
inline std::optional<fs::path> generated(std::string& whyNot) {
    const std::string source = testsupport::readFile(script());
    if (source.empty()) {
        whyNot = "cannot read " + script().string();
        return std::nullopt;
    }
    const fs::path folder = fs::temp_directory_path() / ("quillo-tiny-rodozaz-" + std::to_string(std::hash<std::string>{}(source)));
    if (fs::exists(folder / "gb_lexicon_cache.json")) return folder;
    if (testsupport::runCommand({"/usr/bin/python3", "-c", "import onnx, numpy"}).status != 0) {
        whyNot = "Debian's /usr/bin/python3 with python3-onnx and python3-numpy is needed to make the tiny Rodozaz models";
        return std::nullopt;
    }
    const fs::path staging = fs::temp_directory_path() / ("quillo-tiny-rodozaz-staging-" + std::to_string(getpid()));
    fs::remove_all(staging);
    fs::create_directories(staging);
    if (testsupport::runCommand({"/usr/bin/python3", script().string(), "make", staging.string()}).status != 0) {
        fs::remove_all(staging);
        whyNot = "tiny_rodozaz.py make failed";
        return std::nullopt;
    }
    std::error_code error;
    fs::rename(staging, folder, error);  // another process may have been first: its copy is the same
    if (error) fs::remove_all(staging);
    return folder;
}

#define TINY_RODOZAZ_OR_SKIP(variable)                                    \
    std::string variable##WhyNot;                                         \
    const auto variable##Folder = tinyrodozaz::generated(variable##WhyNot); \
    if (!variable##Folder) GTEST_SKIP() << variable##WhyNot;              \
    const std::filesystem::path variable = *variable##Folder

inline std::string versionTag(bool v12) { return v12 ? "v12" : "v10"; }

// `source`'s values copied into a new array of the same shape whose rows (last dimension) are padded by
// `rowPad` elements, or whose last dimension steps `timeStride` elements; the gaps hold NaN.
inline std::shared_ptr<platform::MLMultiArray> padded(const platform::MLMultiArray& source, std::int64_t rowPad,
                                                      std::int64_t timeStride) {
    const auto& shape = source.shape();
    const std::int64_t time = shape.back();
    const std::int64_t rows = source.count() / std::max<std::int64_t>(time, 1);
    const std::int64_t rowLength = time * timeStride + rowPad;
    auto* memory = new float[static_cast<std::size_t>(rows * rowLength)];
    std::fill_n(memory, rows * rowLength, std::numeric_limits<float>::quiet_NaN());
    const auto values = source.floatValues();
    for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t t = 0; t < time; ++t) memory[r * rowLength + t * timeStride] = values[r * time + t];
    }
    platform::MLMultiArray::Shape strides(shape.size(), 0);
    strides.back() = timeStride;
    std::int64_t step = rowLength;
    for (std::size_t k = shape.size() - 1; k-- > 0;) {
        strides[k] = step;
        step *= shape[k];
    }
    return platform::MLMultiArray::make(memory, shape, platform::MLMultiArrayDataType::float32, strides,
                                        [](void* pointer) { delete[] static_cast<float*>(pointer); });
}

// Models whose outputs come back in padded memory: each wraps the graph compiled beside it.
struct PaddedModels {
    std::unique_ptr<testsupport::ScriptedModel> text;
    std::unique_ptr<testsupport::ScriptedModel> acoustic;
};

inline std::unique_ptr<testsupport::ScriptedModel> paddedWrapper(const fs::path& onnx, const fs::path& scratch,
                                                                 std::int64_t rowPad, std::int64_t timeStride) {
    const auto description = platform::OnnxModelKind::describe(onnx);
    const fs::path compiled = scratch / (onnx.stem().string() + "-inner.mlmodelc");
    fs::remove_all(compiled);
    platform::OnnxModelKind::writeCompiledFolder(compiled, onnx, description);
    const std::shared_ptr<platform::MLModel> inner = platform::MLModel::load(compiled);
    return std::make_unique<testsupport::ScriptedModel>(
        description, [inner, rowPad, timeStride](const platform::MLFeatureProvider& in, platform::MLState*) {
            const auto result = inner->prediction(in);
            platform::MLFeatureDictionary out;
            for (const auto& name : result->featureNames()) {
                out.emplace(name, padded(*result->featureValue(name)->multiArrayValue(), rowPad, timeStride));
            }
            return out;
        });
}

// The three files of one version in `folder` (the vocabulary and both models). With `wrappers`, the
// models are the padded wrappers made into it (they must outlive every use of the folder).
inline void writeModels(const fs::path& generatedFolder, const fs::path& folder, bool v12,
                        PaddedModels* wrappers = nullptr) {
    fs::create_directories(folder);
    const std::string tag = versionTag(v12);
    const fs::path text = generatedFolder / "graphs" / ("text_" + tag + ".onnx");
    const fs::path acoustic = generatedFolder / "graphs" / ("acoustic_" + tag + ".onnx");
    fs::remove_all(folder / murmel::ModelNames::Rodozaz::textFile);
    fs::remove_all(folder / murmel::ModelNames::Rodozaz::acousticFile);
    if (wrappers) {
        wrappers->text = paddedWrapper(text, folder.parent_path(), 3, 1);
        wrappers->acoustic = paddedWrapper(acoustic, folder.parent_path(), 0, 2);
        wrappers->text->writeCompiled(folder, murmel::ModelNames::Rodozaz::textFile);
        wrappers->acoustic->writeCompiled(folder, murmel::ModelNames::Rodozaz::acousticFile);
    } else {
        platform::OnnxModelKind::writeCompiledFolder(folder / murmel::ModelNames::Rodozaz::textFile, text,
                                                     platform::OnnxModelKind::describe(text));
        platform::OnnxModelKind::writeCompiledFolder(folder / murmel::ModelNames::Rodozaz::acousticFile, acoustic,
                                                     platform::OnnxModelKind::describe(acoustic));
    }
    fs::copy_file(generatedFolder / "vocab.json", folder / "vocab.json", fs::copy_options::overwrite_existing);
}

// Serves the files below `folder` as `subPath` of the engine's repository.
inline void publishFolder(testsupport::TestHub& hub, const fs::path& folder, const std::string& subPath) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        hub.addFile(repository, subPath + "/" + fs::relative(entry.path(), folder).generic_string(),
                    testsupport::readFile(entry.path()), entry.path().extension() == ".onnx");
    }
}

// A hub with the engine's repository (every version and precision), the tiny neural G2P files and, as
// asked, the two lexicons at the root of the shared repository. False, with `whyNot`, when a generator
// cannot run.
inline bool publish(testsupport::TestHub& hub, const fs::path& generatedFolder, std::string& whyNot,
                    bool americanLexicon = true, bool britishLexicon = true) {
    testsupport::TemporaryDirectory staging;
    for (const bool v12 : {false, true}) {
        const fs::path folder = staging.path() / versionTag(v12);
        writeModels(generatedFolder, folder, v12);
        for (const char* precision : {"int8", "fp32"}) {
            publishFolder(hub, folder, (v12 ? std::string("v1.2/") : std::string()) + precision);
        }
    }
    const auto g2p = tinyg2p::graphs(whyNot);
    if (!g2p) return false;
    tinyg2p::install(*g2p, staging.path() / "kokoro", true, false);
    for (const auto& entry : fs::recursive_directory_iterator(staging.path() / "kokoro")) {
        if (!entry.is_regular_file()) continue;
        hub.addFile(kokoroRepo, fs::relative(entry.path(), staging.path() / "kokoro").generic_string(),
                    testsupport::readFile(entry.path()));
    }
    if (americanLexicon) hub.addFile(kokoroRepo, "us_lexicon_cache.json", testsupport::readFile(generatedFolder / "us_lexicon_cache.json"));
    if (britishLexicon) hub.addFile(kokoroRepo, "gb_lexicon_cache.json", testsupport::readFile(generatedFolder / "gb_lexicon_cache.json"));
    return true;
}

struct Reference {
    std::vector<std::vector<std::int64_t>> frames;  // per chunk
    std::vector<float> audio;
    bool nearTie = false;  // the script refused: a frame count at a rounding tie
};

// The NumPy reference of a synthesis of `chunks` (each a list of ids, or a phoneme string the script
// encodes); nothing when the script failed.
inline std::optional<Reference> reference(const fs::path& generatedFolder, const fs::path& scratch,
                                          const nlohmann::json& chunks, std::optional<int> voice, float speed,
                                          std::uint64_t seed) {
    const nlohmann::json request = {{"voice", voice ? nlohmann::json(*voice) : nlohmann::json(nullptr)},
                                    {"speed", speed}, {"seed", seed}, {"chunks", chunks}};
    testsupport::writeFile(scratch / "request.json", request.dump());
    const auto status = testsupport::runCommand({"/usr/bin/python3", script().string(), "reference",
                                                 generatedFolder.string(), (scratch / "request.json").string(),
                                                 (scratch / "reference.json").string()})
                            .status;
    if (status == 3) return Reference{{}, {}, true};
    if (status != 0) return std::nullopt;
    const auto result = nlohmann::json::parse(testsupport::readFile(scratch / "reference.json"));
    return Reference{result["frames"].get<std::vector<std::vector<std::int64_t>>>(),
                     result["audio"].get<std::vector<float>>(), false};
}

// The script's noise values for `seed`.
inline std::optional<std::vector<float>> referenceNoise(std::uint64_t seed, std::size_t count) {
    const auto result = testsupport::runCommand(
        {"/usr/bin/python3", script().string(), "noise", std::to_string(seed), std::to_string(count)});
    if (result.status != 0) return std::nullopt;
    return nlohmann::json::parse(result.output).get<std::vector<float>>();
}

}  // namespace tinyrodozaz
