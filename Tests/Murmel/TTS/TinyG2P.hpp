/*
 * Locates the tiny_g2p.py generator, runs it once into a temporary folder named after a hash of
 * the script's text, and compiles its encoder and decoder graphs into model folders under a given
 * "kokoro" folder. Callers first get the graph folder from graphs(), then pass it to install().
 * The two reference functions run the script's reference modes and turn its JSON array into one
 * optional phoneme list per word, in word order.
 */
#pragma once
// The tiny neural G2P graphs of Tests/Fixtures/g2p/tiny_g2p.py (fixed random weights) as compiled model
// folders in a "kokoro" folder, and the script's NumPy reference of greedy decoding. The graphs are made
// once per generator version with Debian's /usr/bin/python3 and kept in the temporary folder.
#include "Platform/JSONText.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Support/RunCommand.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace tinyg2p {

// QUILLO_FIXTURES wins when set and non-empty; otherwise the Fixtures folder three levels above
// this header's compile-time path is used.
inline std::filesystem::path script() {
    const char* fixtures = std::getenv("QUILLO_FIXTURES");
    const std::filesystem::path folder = fixtures && *fixtures
                                             ? std::filesystem::path(fixtures)
                                             : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "Fixtures";
    return folder / "g2p" / "tiny_g2p.py";
}

// The folder holding the generated graphs and g2p_vocab.json, or nothing with `whyNot` set.
inline std::optional<std::filesystem::path> graphs(std::string& whyNot) {
    namespace fs = std::filesystem;
    std::ifstream in(script());
    std::stringstream source;
    source << in.rdbuf();
    if (source.str().empty()) {
        whyNot = "cannot read " + script().string();
        return std::nullopt;
    }
    // Editing the script changes the hash and so the folder, so stale graphs from an older
    // generator are never reused.
    const fs::path folder = fs::temp_directory_path() / ("quillo-tiny-g2p-" + std::to_string(std::hash<std::string>{}(source.str())));
    // ml_decoder.onnx only counts as a sign of a finished folder because the folder appears solely
    // through the rename below, after generation succeeded.
    if (fs::exists(folder / "ml_decoder.onnx")) return folder;
    if (testsupport::runCommand({"/usr/bin/python3", "-c", "import onnx, numpy"}).status != 0) {
        whyNot = "Debian's /usr/bin/python3 with python3-onnx and python3-numpy is needed to make the tiny G2P models";
        return std::nullopt;
    }
    // The staging folder is named by process id, so parallel test processes never write into the
    // same staging folder.
    const fs::path staging = fs::temp_directory_path() / ("quillo-tiny-g2p-" + std::to_string(getpid()));
    fs::create_directories(staging);
    if (testsupport::runCommand({"/usr/bin/python3", script().string(), "make", staging.string()}).status != 0) {
        fs::remove_all(staging);
        whyNot = "the tiny G2P model generator failed";
        return std::nullopt;
    }
    std::error_code error;
    // The rename publishes the folder in one step. If it fails, for instance because another
    // process already put its folder there, the local copy is removed and the shared folder is
    // still returned.
    fs::rename(staging, folder, error);
    if (error) fs::remove_all(staging);
    return folder;
}

inline std::filesystem::path compile(const std::filesystem::path& onnx, const std::filesystem::path& to) {
    // The manifest comes from the graph's own declared features.
    return platform::OnnxModelKind::writeCompiledFolder(to, onnx, platform::OnnxModelKind::describe(onnx));
}

// Fills `kokoro` with the English files (vocabulary and both bundles) and/or the multilingual bundles.
inline void install(const std::filesystem::path& graphFolder, const std::filesystem::path& kokoro, bool english,
                    bool multilingual) {
    std::filesystem::create_directories(kokoro);
    // Only the English set gets g2p_vocab.json; the multilingual bundles are installed without a
    // vocabulary.
    if (english) {
        std::filesystem::copy_file(graphFolder / "g2p_vocab.json", kokoro / "g2p_vocab.json",
                                   std::filesystem::copy_options::overwrite_existing);
        compile(graphFolder / "en_encoder.onnx", kokoro / "G2PEncoder.mlmodelc");
        compile(graphFolder / "en_decoder.onnx", kokoro / "G2PDecoder.mlmodelc");
    }
    if (multilingual) {
        compile(graphFolder / "ml_encoder.onnx", kokoro / "MultilingualG2PEncoder.mlmodelc");
        compile(graphFolder / "ml_decoder.onnx", kokoro / "MultilingualG2PDecoder.mlmodelc");
    }
}

using Result = std::vector<std::optional<std::vector<std::string>>>;

inline Result parseResult(const std::string& output) {
    Result results;
    const auto document = platform::parseJSON(output);
    // Each null entry becomes an empty optional rather than being dropped, so result positions
    // stay aligned with the words passed in.
    for (const auto& entry : document) {
        if (entry.is_null()) {
            results.emplace_back(std::nullopt);
        } else {
            results.emplace_back(entry.get<std::vector<std::string>>());
        }
    }
    return results;
}

// The NumPy reference's greedy decoding of `words` with the vocabulary in `vocabFolder`; empty on failure.
inline Result referenceEnglish(const std::filesystem::path& vocabFolder, const std::vector<std::string>& words) {
    std::vector<std::string> arguments{"/usr/bin/python3", script().string(), "reference-en", vocabFolder.string()};
    arguments.insert(arguments.end(), words.begin(), words.end());
    const auto result = testsupport::runCommand(arguments);
    // A failed run yields an empty Result, which callers cannot tell apart from an empty word
    // list.
    return result.status == 0 ? parseResult(result.output) : Result{};
}

inline Result referenceMultilingual(const std::string& code, const std::vector<std::string>& words) {
    // "-" takes the place where the English mode passes the vocabulary folder, and the language
    // code comes before the words.
    std::vector<std::string> arguments{"/usr/bin/python3", script().string(), "reference-ml", "-", code};
    arguments.insert(arguments.end(), words.begin(), words.end());
    const auto result = testsupport::runCommand(arguments);
    return result.status == 0 ? parseResult(result.output) : Result{};
}

}  // namespace tinyg2p
