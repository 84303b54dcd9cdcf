#pragma once
// The tiny Paraformer and SenseVoice models of Tests/Fixtures/asr (random fixed weights, made once per
// generator version with Debian's /usr/bin/python3 into the temporary folder), repository folders built
// from them with the filter-bank preprocessor, samples as raw float files, and the NumPy references.
#include "Murmel/Shared/Audio/FbankCmvn.hpp"
#include "Murmel/Shared/Audio/FbankModelKind.hpp"
#include "Platform/Environment.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Support/GeneratedAudio.hpp"
#include "Support/GeneratedFixture.hpp"
#include "Support/RunCommand.hpp"
#include "Support/SileroVadPackage.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace tinyrecognizers {

namespace fs = std::filesystem;

inline fs::path fixture(const std::string& name) { return testsupport::SileroVadPackage::fixturesFolder() / "asr" / name; }

inline std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Why the generators cannot run here, or "".
inline std::string missingPython() {
    if (testsupport::runCommand({"/usr/bin/python3", "-c", "import onnx, numpy"}).status != 0) {
        return "Debian's /usr/bin/python3 with python3-onnx and python3-numpy is needed for the tiny recognisers";
    }
    return "";
}

// The folder `script` make wrote (`marker` is the file it writes last), keyed by the script's text and
// that of the front end reference it imports; nothing when the generator fails.
inline std::optional<fs::path> generated(const std::string& script, const std::string& marker = "am.mvn") {
    std::string whyNot;
    return testsupport::generatedFixture({.script = fixture(script),
                                          .folderName = "quillo-" + fs::path(script).stem().string(),
                                          .marker = marker},
                                         whyNot);
}

// Compiles `graph` into `folder`/`name`.mlmodelc, with the graph's own description unless `adjust`
// changes it.
inline void writeOnnxModel(const fs::path& graph, const fs::path& folder, const std::string& name,
                           const std::function<void(platform::MLModelDescription&)>& adjust = {}) {
    auto description = platform::OnnxModelKind::describe(graph);
    if (adjust) adjust(description);
    platform::OnnxModelKind::writeCompiledFolder(folder / (name + ".mlmodelc"), graph, description);
}

// The filter-bank preprocessor with the generator's statistics, as `folder`/`name`.mlmodelc (its kind
// registered, so that it loads on its own too).
inline void writePreprocessor(const fs::path& graphs, const fs::path& folder, const std::string& name) {
    murmel::FbankModelKind::registerKind();
    murmel::FbankModelKind::writeCompiledFolder(folder / (name + ".mlmodelc"), murmel::FbankFrontEndConfig{},
                                                murmel::FbankCmvn::read(graphs / "am.mvn"));
}

inline void writeSamples(const fs::path& path, const std::vector<float>& samples) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

inline std::vector<float> readFloats(const fs::path& path) {
    const std::string bytes = fileText(path);
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// Points the library's temporary folder (platform::Paths::temporaryDirectory, through an override of
// TMPDIR) at a fresh folder of the test's own for the object's lifetime, so that a test can see what a
// load leaves behind there without other tests' files.
class PrivateTemporaryDirectory {
public:
    explicit PrivateTemporaryDirectory(const fs::path& folder)
        : folder_((fs::create_directories(folder), folder)), override_("TMPDIR", folder.string()) {}
    PrivateTemporaryDirectory(const PrivateTemporaryDirectory&) = delete;
    PrivateTemporaryDirectory& operator=(const PrivateTemporaryDirectory&) = delete;

    // The names of what is in the folder now.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
        return names;
    }

private:
    fs::path folder_;
    platform::Environment::Scoped override_;
};

// About three seconds of espeak speech at 16 kHz.
inline std::vector<float> speech() {
    return testsupport::SharedAudio::decodeWithFfmpeg(testsupport::SharedAudio::speech(), 16000);
}

// `seconds` of speech: the espeak speech again and again, a second of silence before each.
inline std::vector<float> longSpeech(double seconds) {
    const auto once = speech();
    std::vector<float> audio;
    while (static_cast<double>(audio.size()) < seconds * 16000) {
        audio.resize(audio.size() + 16000, 0.0f);
        audio.insert(audio.end(), once.begin(), once.end());
    }
    audio.resize(static_cast<std::size_t>(seconds * 16000));
    return audio;
}

}  // namespace tinyrecognizers
