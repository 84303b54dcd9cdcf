#pragma once
// The tiny Varerov models of Tests/Fixtures/varerov/tiny_varerov.py (an encoder whose log durations are
// ln d, so frame counts are exact, and eight bucket synthesizers that echo "z_p"), compiled as the nano
// size's model folders, a test hub serving them with the tiny neural G2P model and lexicon, and the
// script's NumPy reference of a whole request. The generator runs once per version of the script with
// Debian's /usr/bin/python3.
#include "Murmel/TTS/TinyG2P.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Support/FileContents.hpp"
#include "Support/GeneratedFixture.hpp"
#include "Support/RunCommand.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace tinyvarerov {

namespace fs = std::filesystem;

inline constexpr const char* varerovRepo = "Tidewell/varerov-v2-coreml";
inline constexpr const char* kokoroRepo = "Tidewell/kokoro-82m-coreml";
inline constexpr int buckets[] = {256, 384, 512, 640, 768, 896, 1024, 2048};

inline fs::path script() {
    const char* fixtures = std::getenv("QUILLO_FIXTURES");
    const fs::path folder = fixtures && *fixtures ? fs::path(fixtures)
                                                  : fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "Fixtures";
    return folder / "varerov" / "tiny_varerov.py";
}

// The generator's output folder (graphs/, tables.npz, us_lexicon_cache.json) for `channels` channels
// (128: the nano size, 192: the micro size), made once per version of the script; nothing, with `whyNot`
// set, when it cannot be made here.
inline std::optional<fs::path> generated(std::string& whyNot, int channels = 128) {
    return testsupport::generatedFixture({.script = script(),
                                          .folderName = "quillo-tiny-varerov-c" + std::to_string(channels),
                                          .marker = "channels.json",
                                          .arguments = {std::to_string(channels)}},
                                         whyNot);
}

// The encoder and the eight bucket models compiled into `folder` (a size's folder of the models root).
inline void writeModels(const fs::path& generatedFolder, const fs::path& folder) {
    auto compile = [&](const std::string& stem) {
        const fs::path onnx = generatedFolder / "graphs" / (stem + ".onnx");
        fs::remove_all(folder / (stem + ".mlmodelc"));
        platform::OnnxModelKind::writeCompiledFolder(folder / (stem + ".mlmodelc"), onnx,
                                                     platform::OnnxModelKind::describe(onnx));
    };
    compile("encoder");
    for (const int bucket : buckets) compile("synthesizer_f" + std::to_string(bucket));
}

struct Served {
    bool g2p = true;
    bool lexicon = true;
};

// A hub with the nano size's folder of the Varerov repository and, as asked, the tiny neural G2P files
// and the lexicon at the root of the Kokoro repository. False, with `whyNot`, when a generator cannot run.
inline bool publish(testsupport::TestHub& hub, const fs::path& generatedFolder, std::string& whyNot, Served served = {}) {
    testsupport::TemporaryDirectory staging;
    writeModels(generatedFolder, staging.path() / "nano");
    for (const auto& entry : fs::recursive_directory_iterator(staging.path() / "nano")) {
        if (!entry.is_regular_file()) continue;
        hub.addFile(varerovRepo, "nano/" + fs::relative(entry.path(), staging.path() / "nano").generic_string(),
                    testsupport::readFile(entry.path()));
    }
    if (served.g2p) {
        const auto g2p = tinyg2p::graphs(whyNot);
        if (!g2p) return false;
        tinyg2p::install(*g2p, staging.path() / "kokoro", true, false);
        for (const auto& entry : fs::recursive_directory_iterator(staging.path() / "kokoro")) {
            if (!entry.is_regular_file()) continue;
            hub.addFile(kokoroRepo, fs::relative(entry.path(), staging.path() / "kokoro").generic_string(),
                        testsupport::readFile(entry.path()));
        }
    }
    if (served.lexicon) {
        hub.addFile(kokoroRepo, "us_lexicon_cache.json", testsupport::readFile(generatedFolder / "us_lexicon_cache.json"));
    }
    return true;
}

// The NumPy reference of a request whose phoneme string falls into `chunks`; nothing when the script
// failed.
inline std::optional<std::vector<float>> reference(const fs::path& generatedFolder, const fs::path& scratch,
                                                   const std::vector<std::string>& chunks, std::uint64_t seed,
                                                   float noiseScale, float speed) {
    const nlohmann::json request = {{"chunks", chunks}, {"seed", seed}, {"noise_scale", noiseScale}, {"speed", speed}};
    fs::create_directories(scratch);
    testsupport::writeFile(scratch / "request.json", request.dump());
    if (testsupport::runCommand({"/usr/bin/python3", script().string(), "reference", generatedFolder.string(),
                                 (scratch / "request.json").string(), (scratch / "reference.f32").string()})
            .status != 0) {
        return std::nullopt;
    }
    const std::string bytes = testsupport::readFile(scratch / "reference.f32");
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

}  // namespace tinyvarerov
