#pragma once
// The tiny bucketed Kokoro generation of Tests/Fixtures/kokoro/tiny_kokoro_v3.py (its ONNX graphs with the
// real feature names and element types, Albert buckets 32 and 64, decoder buckets 120 and 200, the
// harmonic-source parameters), asset roots written from it as compiled folders or packages, and the
// script's NumPy reference of the whole chain. The generator runs once per version of the script with
// Debian's /usr/bin/python3.
#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"
#include "Platform/Crypto/Digest.hpp"
#include "Platform/ML/MLModelManifest.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Support/FileContents.hpp"
#include "Support/GeneratedFixture.hpp"
#include "Support/RunCommand.hpp"
#include "Support/TestHub.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tinykokorov3 {

namespace fs = std::filesystem;

inline fs::path script() {
    const char* fixtures = std::getenv("QUILLO_FIXTURES");
    const fs::path folder = fixtures && *fixtures ? fs::path(fixtures)
                                                  : fs::path(__FILE__).parent_path().parent_path().parent_path() / "Fixtures";
    return folder / "kokoro" / "tiny_kokoro_v3.py";
}

// The generator's output folder (base/, fast/, decoder/, variants/), made once per version of the script;
// nothing, with `whyNot` set, when it cannot be made here.
inline std::optional<fs::path> generated(std::string& whyNot) {
    testsupport::FixtureGenerator generator;
    generator.script = script();
    generator.folderName = "quillo-tiny-kokoro-v3";
    generator.marker = "fast/native-source.json";
    return testsupport::generatedFixture(generator, whyNot);
}

#define TINY_KOKORO_V3_OR_SKIP(variable)                                    \
    std::string variable##WhyNot;                                           \
    const auto variable##Folder = tinykokorov3::generated(variable##WhyNot); \
    if (!variable##Folder) GTEST_SKIP() << variable##WhyNot;                \
    const fs::path variable = *variable##Folder

// The model files of an asset root: folder name and graph stem.
struct ModelFile {
    const char* folder;
    const char* stem;
};

inline const std::vector<ModelFile>& modelFiles() {
    static const std::vector<ModelFile> files{
        {"base", "KokoroAlbert"},        {"base", "KokoroPostAlbert"},          {"base", "KokoroAlignment"},
        {"base", "KokoroProsody_v2"},    {"base", "KokoroNoise_v2"},            {"base", "KokoroVocoder"},
        {"base", "KokoroTail_v2"},       {"fast", "KokoroAlbert_32"},           {"fast", "KokoroAlbert_64"},
        {"fast", "KokoroSourceGenerator"}, {"decoder", "KokoroDecoderPre_120"}, {"decoder", "KokoroDecoderPre_200"}};
    return files;
}

// Writes `onnx` as the compiled folder `folder`/`stem`.mlmodelc, or as the package `stem`.mlpackage (the
// same manifest named "Manifest.json", the graph beside it).
inline void writeModel(const fs::path& onnx, const fs::path& folder, const std::string& stem, bool asPackage) {
    const fs::path compiled = folder / (stem + ".mlmodelc");
    fs::remove_all(compiled);
    platform::OnnxModelKind::writeCompiledFolder(compiled, onnx, platform::OnnxModelKind::describe(onnx));
    if (!asPackage) return;
    const fs::path package = folder / (stem + ".mlpackage");
    fs::remove_all(package);
    fs::rename(compiled, package);
    fs::rename(package / platform::MLModelManifest::compiledFileName, package / platform::MLModelManifest::packageFileName);
}

// An asset root under `root` (base/, fast/ with "native-source.json", decoder/), every model compiled, or
// every model a package when `asPackages`.
inline void writeRoot(const fs::path& generatedFolder, const fs::path& root, bool asPackages = false) {
    for (const auto& file : modelFiles()) {
        fs::create_directories(root / file.folder);
        writeModel(generatedFolder / file.folder / (std::string(file.stem) + ".onnx"), root / file.folder, file.stem, asPackages);
    }
    fs::copy_file(generatedFolder / "fast" / "native-source.json", root / "fast" / "native-source.json",
                  fs::copy_options::overwrite_existing);
}

// A style row on the graphs' 1/16 grid (timbre half, then prosody half).
inline std::vector<float> style(unsigned seed = 1) {
    std::vector<float> values(256);
    std::uint32_t state = seed * 2654435761u + 12345u;
    for (auto& v : values) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int>((state >> 24) % 33) - 16) / 16.0f;
    }
    return values;
}

// Frames the tiny duration model gives an ordinary id (0 to 167) at speed 1.
inline int framesOf(std::int32_t id) { return 1 + id % 5; }

// A voice of 510 style rows on the graphs' grid.
inline std::vector<float> voiceRows() {
    std::vector<float> rows;
    for (unsigned r = 0; r < 510; ++r) {
        const auto row = style(r + 11);
        rows.insert(rows.end(), row.begin(), row.end());
    }
    return rows;
}

// Publishes the english pinned asset set of the tiny models on `hub` under `servedRepo`: at revision "m1"
// "ANE-v3/manifest.json" and its files (the buckets and the generator as packages, "native-source.json"),
// at revision "b1" the seven base bundles under "ANE/" (packages, the prosody and tail models compiled only,
// each with the file names a published bundle holds), "ANE/vocab.json" (`vocab`) and "ANE/af_heart.bin"
// (`voice`). `scratch` is a folder it may use. Returns the pins that fit (the manifest's and the
// vocabulary's digests, the two revisions).
inline murmel::KokoroAneV3Assets::Pins publishAssets(testsupport::TestHub& hub, const fs::path& generatedFolder,
                                                     const std::string& servedRepo, const std::string& vocab,
                                                     const std::vector<std::byte>& voice, const fs::path& scratch) {
    const auto sha256 = [](const std::string& text) { return platform::Digest::hex(platform::Digest::Algorithm::sha256, text); };
    // Every file of a model folder written from a graph, by its path from the folder's parent.
    const auto folderFiles = [&](const fs::path& onnx, const std::string& stem, bool asPackage) {
        fs::remove_all(scratch);
        fs::create_directories(scratch);
        writeModel(onnx, scratch, stem, asPackage);
        std::vector<std::pair<std::string, std::string>> files;
        const fs::path folder = scratch / (stem + (asPackage ? ".mlpackage" : ".mlmodelc"));
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file()) {
                files.emplace_back(folder.filename().string() + "/" + fs::relative(entry.path(), folder).generic_string(),
                                   testsupport::readFile(entry.path()));
            }
        }
        return files;
    };
    std::string manifestFiles;
    const auto addManifestFile = [&](const std::string& path, const std::string& content) {
        hub.addFile(servedRepo, "ANE-v3/" + path, content, false, "m1");
        manifestFiles += std::string(manifestFiles.empty() ? "" : ",") + "{\"path\":\"" + path + "\",\"bytes\":" +
                         std::to_string(content.size()) + ",\"sha256\":\"" + sha256(content) + "\"}";
    };
    for (const auto& file : modelFiles()) {
        const fs::path onnx = generatedFolder / file.folder / (std::string(file.stem) + ".onnx");
        const std::string stem = file.stem;
        if (std::string(file.folder) != "base") {
            for (const auto& [path, content] : folderFiles(onnx, stem, true)) addManifestFile(std::string(file.folder) + "/" + path, content);
            continue;
        }
        const bool compiledOnly = stem == "KokoroProsody_v2" || stem == "KokoroTail_v2";
        for (const auto& [path, content] : folderFiles(onnx, stem, !compiledOnly)) hub.addFile(servedRepo, "ANE/" + path, content, false, "b1");
        // The pinned set counts a base bundle complete by the files a published bundle holds; they travel
        // along beside the graph.
        const std::vector<std::string> published =
            compiledOnly ? std::vector<std::string>{"model.mil", "weights/weight.bin"}
                         : std::vector<std::string>{"Data/com.apple.CoreML/model.mlmodel", "Data/com.apple.CoreML/weights/weight.bin"};
        for (const auto& extra : published) {
            hub.addFile(servedRepo, "ANE/" + stem + (compiledOnly ? ".mlmodelc/" : ".mlpackage/") + extra, stem + " " + extra, false, "b1");
        }
    }
    addManifestFile("fast/native-source.json", testsupport::readFile(generatedFolder / "fast" / "native-source.json"));
    const std::string manifest =
        "{\"schema_version\":1,\"language\":\"en\",\"base\":{\"repo_id\":\"Tidewell/kokoro-82m-coreml\",\"revision\":\"b1\","
        "\"directory\":\"ANE\",\"models\":[\"KokoroAlbert\",\"KokoroPostAlbert\",\"KokoroAlignment\",\"KokoroProsody\","
        "\"KokoroNoise_v2\",\"KokoroVocoder\",\"KokoroTail\"]},\"files\":[" +
        manifestFiles + "]}";
    hub.addFile(servedRepo, "ANE-v3/manifest.json", manifest, false, "m1");
    hub.addFile(servedRepo, "ANE/vocab.json", vocab, false, "b1");
    hub.addFile(servedRepo, "ANE/af_heart.bin", std::string(reinterpret_cast<const char*>(voice.data()), voice.size()), true, "b1");

    auto pins = murmel::KokoroAneV3Assets::builtInPins();
    pins.manifestRevision = "m1";
    pins.baseRevision = "b1";
    pins.manifestSHA256[murmel::KokoroAneVariant::english] = sha256(manifest);
    pins.englishVocabBytes = static_cast<std::int64_t>(vocab.size());
    pins.englishVocabSHA256 = sha256(vocab);
    return pins;
}

struct Reference {
    std::vector<std::int32_t> durations;
    std::int64_t frames = 0;
    std::string albertKey;
    std::int64_t decoderBucket = 0;  // 0: the fallback path
    std::int64_t harColumns = 0;
    std::vector<float> audio;
};

// The NumPy reference of the chain for these inputs; nothing when the script refused them (a value at a
// rounding tie) or failed.
inline std::optional<Reference> reference(const fs::path& generatedFolder, const fs::path& scratch,
                                          const std::vector<std::int32_t>& ids, const std::vector<float>& style,
                                          float speed) {
    const nlohmann::json request = {{"ids", ids}, {"style", style}, {"speed", speed}, {"albert", {32, 64}}, {"decoder", {120, 200}}};
    testsupport::writeFile(scratch / "request.json", request.dump());
    if (testsupport::runCommand({"/usr/bin/python3", script().string(), "reference", generatedFolder.string(),
                                 (scratch / "request.json").string(), (scratch / "reference.json").string()})
            .status != 0) {
        return std::nullopt;
    }
    const auto result = nlohmann::json::parse(testsupport::readFile(scratch / "reference.json"));
    Reference reference;
    reference.durations = result["durations"].get<std::vector<std::int32_t>>();
    reference.frames = result["frames"].get<std::int64_t>();
    reference.albertKey = result["albert_key"].get<std::string>();
    reference.decoderBucket = result["decoder_bucket"].get<std::int64_t>();
    reference.harColumns = result["har_columns"].get<std::int64_t>();
    reference.audio = result["audio"].get<std::vector<float>>();
    return reference;
}

// The largest absolute difference, relative to the reference's largest magnitude.
inline double relativeError(const std::vector<float>& actual, const std::vector<float>& expected) {
    double scale = 0;
    double error = 0;
    for (std::size_t k = 0; k < expected.size() && k < actual.size(); ++k) {
        scale = std::max(scale, std::abs(static_cast<double>(expected[k])));
        error = std::max(error, std::abs(static_cast<double>(actual[k]) - expected[k]));
    }
    return scale > 0 ? error / scale : error;
}

}  // namespace tinykokorov3
