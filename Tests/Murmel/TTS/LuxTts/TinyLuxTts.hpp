/*
 * Provides the tiny LuxTTS repository for tests. generated() runs the fixture script once and
 * yields a folder of ONNX graphs, tokens.txt and config.json, or nullopt with a reason.
 * writeRepository turns that folder into the repository layout: one compiled-model folder per
 * graph, with the vocoders shared across variants. publish uploads any such folder to a TestHub
 * under remoteRepo, reference() asks the same script for the expected output of one pass, and
 * writeWav with promptSamples supplies prompt audio. Calls go in that order: generated first, then
 * writeRepository, then publish or reference.
 */
#pragma once
// The tiny LuxTTS repository of Tests/Fixtures/luxtts/tiny_luxtts.py (text encoder, flow-matching
// decoder, a constant-velocity decoder, both vocoder buckets, "tokens.txt", "config.json"), written as the
// repository's folders, published on a test hub, and the script's NumPy reference of one pass. The
// generator runs once per version of the script with Debian's /usr/bin/python3.
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Support/FileContents.hpp"
#include "Support/GeneratedFixture.hpp"
#include "Support/RunCommand.hpp"
#include "Support/TestHub.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace tinyluxtts {

namespace fs = std::filesystem;

// The repository id that publish files everything under.
inline constexpr const char* remoteRepo = "Tidewell/luxtts-coreml";

inline fs::path script() {
    // QUILLO_FIXTURES names the fixtures folder when it is set and not empty. Otherwise, four
    // parent_path steps from this header's path reach the Tests folder, whose Fixtures folder is
    // used.
    const char* fixtures = std::getenv("QUILLO_FIXTURES");
    const fs::path folder = fixtures && *fixtures ? fs::path(fixtures)
                                                  : fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "Fixtures";
    return folder / "luxtts" / "tiny_luxtts.py";
}

inline std::optional<fs::path> generated(std::string& whyNot) {
    // Passes config.json as the marker for the shared generator; whyNot carries the reason when
    // nothing is generated.
    return testsupport::generatedFixture({.script = script(), .folderName = "quillo-tiny-luxtts", .marker = "config.json"}, whyNot);
}

// Declares <variable>WhyNot and <variable>Folder, skips the test when there is no fixture
// (GTEST_SKIP returns from the test body), and otherwise binds <variable> to the folder. Where it
// is used, fs must name std::filesystem.
#define TINY_LUXTTS_OR_SKIP(variable)                                      \
    std::string variable##WhyNot;                                          \
    const auto variable##Folder = tinyluxtts::generated(variable##WhyNot); \
    if (!variable##Folder) GTEST_SKIP() << variable##WhyNot;               \
    const fs::path variable = *variable##Folder

inline void writeBundle(const fs::path& generatedFolder, const std::string& graph, const fs::path& bundle) {
    const fs::path onnx = generatedFolder / "graphs" / (graph + ".onnx");
    // Clearing the bundle first keeps files from an earlier write out of the new folder.
    fs::remove_all(bundle);
    // The compiled folder is built from the graph file and from the description read from that
    // same graph.
    platform::OnnxModelKind::writeCompiledFolder(bundle, onnx, platform::OnnxModelKind::describe(onnx));
}

// The repository in `folder` for the variants given, with `decoder` as each variant's FmDecoder.
inline void writeRepository(const fs::path& generatedFolder, const fs::path& folder,
                            const std::vector<std::string>& variants = {"gpu"}, const std::string& decoder = "FmDecoder") {
    // Each variant gets its own encoder and decoder. The graph named by decoder is always written
    // under the FmDecoder name, so a test can swap in another decoder graph and the engine still
    // finds the same file name.
    for (const auto& variant : variants) {
        writeBundle(generatedFolder, "TextEncoder", folder / variant / "TextEncoder.mlmodelc");
        writeBundle(generatedFolder, decoder, folder / variant / "FmDecoder.mlmodelc");
    }
    // The two vocoder buckets are written once, outside the variant folders, and every variant
    // shares them.
    writeBundle(generatedFolder, "Vocoder282", folder / "vocoder" / "Vocoder282.mlmodelc");
    writeBundle(generatedFolder, "Vocoder555", folder / "vocoder" / "Vocoder555.mlmodelc");
    // tokens.txt and config.json are copied byte for byte to the repository root.
    for (const char* name : {"tokens.txt", "config.json"}) testsupport::writeFile(folder / name, testsupport::readFile(generatedFolder / name));
}

inline void publish(testsupport::TestHub& hub, const fs::path& folder) {
    // Every regular file goes up under its path relative to folder, with forward slashes; the last
    // argument is true only for .onnx files.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        hub.addFile(remoteRepo, fs::relative(entry.path(), folder).generic_string(), testsupport::readFile(entry.path()),
                    entry.path().extension() == ".onnx");
    }
}

struct Reference {
    std::vector<float> samples;
    // Filled from the script's P, G and L keys, in that order.
    std::int64_t promptFrames = 0, generatedFrames = 0, featuresLength = 0;
};

inline std::optional<Reference> reference(const fs::path& scratch, const std::vector<std::int64_t>& promptIds,
                                          const std::vector<std::int64_t>& textIds, const std::vector<float>& prompt, float speed,
                                          std::uint64_t seed, const std::string& decoder = "FmDecoder") {
    // The request and the answer both sit at fixed names in scratch, so two callers sharing one
    // scratch folder at once would overwrite each other's files.
    testsupport::writeFile(scratch / "lux-reference-request.json",
                           nlohmann::json({{"prompt_ids", promptIds}, {"text_ids", textIds}, {"prompt", prompt}, {"speed", speed},
                                           {"seed", seed}, {"decoder", decoder}})
                               .dump());
    // A nonzero exit status from the script becomes nullopt; the answer file is read only after a
    // clean exit.
    if (testsupport::runCommand({"/usr/bin/python3", script().string(), "reference", (scratch / "lux-reference-request.json").string(),
                                 (scratch / "lux-reference.json").string()})
            .status != 0) {
        return std::nullopt;
    }
    const auto out = nlohmann::json::parse(testsupport::readFile(scratch / "lux-reference.json"));
    // A key missing from the answer makes the json accessor throw rather than yield a default.
    return Reference{out["samples"].get<std::vector<float>>(), out["P"].get<std::int64_t>(), out["G"].get<std::int64_t>(),
                     out["L"].get<std::int64_t>()};
}

// A 16-bit mono PCM WAV of `samples` at `rate` Hz.
inline void writeWav(const fs::path& file, const std::vector<float>& samples, int rate) {
    std::string data;
    for (const float sample : samples) {
        // Each sample is clamped to [-1, 1] and scaled to the 16-bit range: 0.5 becomes
        // lround(16383.5) = 16384, and 1.5 saturates at 32767.
        const auto value = static_cast<std::int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
        // Low byte first, because WAV data is little-endian.
        data.push_back(static_cast<char>(value & 0xFF));
        data.push_back(static_cast<char>((value >> 8) & 0xFF));
    }
    const auto u32 = [](std::uint32_t v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)}; };
    const auto u16 = [](std::uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    // The RIFF size counts everything after its own 8 bytes: WAVE (4), the fmt chunk (8 + 16) and
    // the data header (8) make the 36 added to the data. The fmt fields say PCM, mono, the rate,
    // rate * 2 bytes per second, 2-byte frames and 16 bits, so 24000 Hz gives 48000 bytes per
    // second.
    const std::string wav = "RIFF" + u32(static_cast<std::uint32_t>(36 + data.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) +
                            u32(static_cast<std::uint32_t>(rate)) + u32(static_cast<std::uint32_t>(rate * 2)) + u16(2) + u16(16) + "data" +
                            u32(static_cast<std::uint32_t>(data.size())) + data;
    testsupport::writeFile(file, wav);
}

// A voice-like prompt: a 220 Hz tone with noise, `seconds` long at 24 kHz.
inline std::vector<float> promptSamples(double seconds, float amplitude = 0.3f) {
    // seconds * 24000, truncated: 1.0 gives 24000 samples.
    std::vector<float> samples(static_cast<std::size_t>(seconds * 24000));
    // A fixed seed makes every call return the same samples.
    std::uint32_t state = 12345;
    for (std::size_t k = 0; k < samples.size(); ++k) {
        state = 1664525u * state + 1013904223u;
        // The top 24 bits of the linear congruential state, divided by 2^24 and minus 0.5, give
        // noise in [-0.5, 0.5).
        const float noise = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        // A unit sine plus at most 0.15 of noise stays below 1.15 * amplitude: 0.345 for the
        // default 0.3, well inside writeWav's clamp.
        samples[k] = amplitude * (std::sin(2.0f * 3.14159265f * 220.0f * static_cast<float>(k) / 24000.0f) + 0.3f * noise);
    }
    return samples;
}

}  // namespace tinyluxtts
