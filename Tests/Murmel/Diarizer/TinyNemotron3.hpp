/*
 * Builds the tiny Nemotron 3 test models by running the fixture generator script and caching its
 * output in a temporary folder named after a hash of the generator sources. It then copies those
 * graphs and assets into a model folder that matches a configuration. It also runs the script
 * again to get its NumPy reference of a streaming run, or of mel frames, for comparison. The
 * script and this code swap raw float32 files and a JSON index through a scratch folder, and
 * maxDifference() compares the results element by element.
 */
#pragma once
// The tiny Nemotron 3 graphs and assets of Tests/Fixtures/diarizer/tiny_nemotron3.py (fixed random
// weights) as a model folder, the script's NumPy reference of a run, and its configuration. Made once per
// generator version with Debian's /usr/bin/python3 and kept in the temporary folder.
#include "Murmel/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Support/RunCommand.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace nemotron3test {

inline std::filesystem::path fixtures() {
    // Three parent steps from this header's own path reach the Tests folder, so the fixtures are
    // found in the source tree whatever the working directory is.
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "Fixtures" / "diarizer";
}

// Reads the whole file as bytes; a missing or unreadable file gives an empty string rather than an
// error.
inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes the floats raw, in native byte order, with no header or count.
inline void writeFloats(const std::filesystem::path& path, const std::vector<float>& values) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
}

// Trailing bytes short of a whole float are dropped, so 10 bytes give 2 values.
inline std::vector<float> readFloats(const std::filesystem::path& path) {
    const auto bytes = readText(path);
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// The folder holding the two graphs and the two assets, or nothing with `whyNot` set.
inline std::optional<std::filesystem::path> graphs(std::string& whyNot) {
    namespace fs = std::filesystem;
    // Both generator scripts are hashed together, so editing either one leads to a fresh folder,
    // while an unchanged pair reuses the folder already built.
    const std::string source = readText(fixtures() / "tiny_nemotron3.py") + readText(fixtures() / "tiny_sortformer.py");
    const fs::path folder =
        fs::temp_directory_path() / ("quillo-tiny-nemotron3-" + std::to_string(std::hash<std::string>{}(source)));
    // This asset's presence is taken as the sign of a finished folder, since the folder only gets
    // this name through the rename below, after both generator commands succeeded.
    if (fs::exists(folder / "pre_encode_proj_t.bin")) return folder;
    // Probing the imports first gives a clear reason when the dependencies are missing, instead of
    // a bare generator failure.
    if (testsupport::runCommand({"/usr/bin/python3", "-c", "import onnx, numpy"}).status != 0) {
        whyNot = "Debian's /usr/bin/python3 with python3-onnx and python3-numpy is needed to make the tiny Nemotron 3 models";
        return std::nullopt;
    }
    // A staging folder per process id keeps parallel test processes from writing into the same
    // place; the finished set appears under the hashed name in one rename.
    const fs::path staging = fs::temp_directory_path() / ("quillo-tiny-nemotron3-" + std::to_string(getpid()));
    fs::create_directories(staging);
    const auto make = [&staging](const char* command) {
        return testsupport::runCommand({"/usr/bin/python3", (fixtures() / "tiny_nemotron3.py").string(), command,
                                        staging.string()})
                   .status == 0;
    };
    // The streaming and offline outputs must both build; make-offline is skipped if make fails,
    // and either failure removes the partial staging folder.
    if (!make("make") || !make("make-offline")) {
        fs::remove_all(staging);
        whyNot = "the tiny Nemotron 3 model generator failed";
        return std::nullopt;
    }
    std::error_code error;
    // When the rename fails, as when the target already exists, this copy is removed and the
    // existing folder path is returned.
    fs::rename(staging, folder, error);
    if (error) fs::remove_all(staging);
    return folder;
}

// The script's geometry: core 4, left 1, right 2, FIFO 6, cache 24, period 4.
inline murmel::Nemotron3Config config(bool split = false) {
    // The split flag picks the model file name and is also passed on as the last argument.
    return murmel::Nemotron3Config(4, 1, 2, 6, 24, 4, split ? "Nemotron3Diarizer_tiny_split.mlmodelc" : "Nemotron3Diarizer_tiny.mlmodelc",
                                   split);
}

// Writes the model folder and the assets the configuration needs into `folder`; returns `folder`.
inline std::filesystem::path writeModel(const std::filesystem::path& graphFolder, const std::filesystem::path& folder,
                                        const murmel::Nemotron3Config& config) {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    const auto onnx = graphFolder / (config.splitGraph ? "nemotron3-split.onnx" : "nemotron3.onnx");
    // The compiled folder's description comes straight from the graph, with no creator metadata
    // added.
    platform::OnnxModelKind::writeCompiledFolder(folder / config.modelFileName, onnx, platform::OnnxModelKind::describe(onnx));
    fs::copy_file(graphFolder / "learnable_sil_emb.bin", folder / "learnable_sil_emb.bin", fs::copy_options::overwrite_existing);
    // Only the split graph also needs the projection weights beside it; the silence embedding
    // above is copied for both variants.
    if (config.splitGraph) {
        fs::copy_file(graphFolder / "pre_encode_proj_t.bin", folder / "pre_encode_proj_t.bin",
                      fs::copy_options::overwrite_existing);
    }
    return folder;
}

// One chunk of the script's reference run: its left and right context, the result, and the speaker
// cache and FIFO after it with their lengths and predictions.
struct ReferenceChunk {
    int left = 0, right = 0;
    std::vector<float> result;
    int spkcacheLength = 0, fifoLength = 0;
    bool compressed = false;
    std::vector<float> spkcache, spkcachePreds, fifo, fifoPreds;
};

// Returns an empty list when the script fails, so callers see zero chunks rather than an
// exception; `graph` is passed to the script to choose which graph it streams.
inline std::vector<ReferenceChunk> referenceRun(const std::filesystem::path& scratch, const std::string& graph,
                                                const std::vector<float>& audio) {
    const auto in = scratch / "nemotron3-audio.f32";
    const auto out = scratch / "nemotron3-run";
    writeFloats(in, audio);
    if (testsupport::runCommand(
            {"/usr/bin/python3", (fixtures() / "tiny_nemotron3.py").string(), "stream", graph, in.string(), out.string()})
            .status != 0) {
        return {};
    }
    // The script writes every array into one flat float file, and the JSON index gives each one as
    // an [offset, count] pair counted in floats.
    const auto values = readFloats(out.string() + ".f32");
    const auto index = platform::parseJSON(readText(out.string() + ".json"));
    const auto slice = [&values](const nlohmann::json& entry) {
        const auto at = entry.at(0).get<std::size_t>();
        return std::vector<float>(values.begin() + static_cast<std::ptrdiff_t>(at),
                                  values.begin() + static_cast<std::ptrdiff_t>(at + entry.at(1).get<std::size_t>()));
    };
    std::vector<ReferenceChunk> chunks;
    for (const auto& e : index) {
        ReferenceChunk c;
        c.left = e.at("left").get<int>();
        c.right = e.at("right").get<int>();
        c.result = slice(e.at("result"));
        c.spkcacheLength = e.at("spkcacheLength").get<int>();
        c.fifoLength = e.at("fifoLength").get<int>();
        c.compressed = e.at("compressed").get<bool>();
        c.spkcache = slice(e.at("spkcache"));
        c.spkcachePreds = slice(e.at("spkcachePreds"));
        c.fifo = slice(e.at("fifo"));
        c.fifoPreds = slice(e.at("fifoPreds"));
        chunks.push_back(std::move(c));
    }
    return chunks;
}

// The NumPy mel frames of `audio` (frame-major, 128 per frame).
inline std::vector<float> referenceMel(const std::filesystem::path& scratch, const std::vector<float>& audio) {
    // Returns an empty vector on script failure; otherwise there are 128 values per frame, so 1280
    // floats are 10 frames.
    writeFloats(scratch / "mel-audio.f32", audio);
    if (testsupport::runCommand({"/usr/bin/python3", (fixtures() / "tiny_nemotron3.py").string(), "mel",
                                 (scratch / "mel-audio.f32").string(), (scratch / "mel.f32").string()})
            .status != 0) {
        return {};
    }
    return readFloats(scratch / "mel.f32");
}

inline float maxDifference(const std::vector<float>& a, const std::vector<float>& b) {
    // Vectors of different lengths count as infinitely far apart, so any tolerance check fails;
    // two empty vectors give 0.
    if (a.size() != b.size()) return INFINITY;
    float worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

}  // namespace nemotron3test
