#pragma once
// The tiny StyleTTS2 chain of Tests/Fixtures/styletts2/tiny_styletts2.py (eight ONNX stage graphs with the
// chain's feature names and shapes, the 64/128/256 buckets, a three-output BERT, a tiny American lexicon),
// its compiled bundles, a test hub that serves them with the tiny neural G2P model, and the script's NumPy
// references. The generator runs once per version of the script with Debian's /usr/bin/python3.
#include "Murmel/TTS/Shared/SynthesisAudioFile.hpp"
#include "Murmel/TTS/TinyG2P.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Support/FileContents.hpp"
#include "Support/GeneratedFixture.hpp"
#include "Support/RunCommand.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace tinystyletts2 {

namespace fs = std::filesystem;

inline constexpr const char* styleRepo = "Tidewell/StyleTTS-2-coreml";
inline constexpr const char* styleSubPath = "iteration_3/compiled/";
inline constexpr const char* kokoroRepo = "Tidewell/kokoro-82m-coreml";

inline fs::path script() {
    const char* fixtures = std::getenv("QUILLO_FIXTURES");
    const fs::path folder = fixtures && *fixtures ? fs::path(fixtures)
                                                  : fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "Fixtures";
    return folder / "styletts2" / "tiny_styletts2.py";
}

// The generator's output folder (graphs/, us_lexicon_cache.json, widths.json), made once per version of
// the script and width set; nothing, with `whyNot` set, when it cannot be made here.
inline std::optional<fs::path> generated(std::string& whyNot, bool realWidths = false) {
    testsupport::FixtureGenerator generator{.script = script(), .folderName = "quillo-tiny-styletts2", .marker = "widths.json"};
    if (realWidths) {
        generator.folderName += "-real";
        generator.arguments = {"--widths", "real"};
    }
    return testsupport::generatedFixture(generator, whyNot);
}

#define TINY_STYLETTS2_OR_SKIP(variable)                                   \
    std::string variable##WhyNot;                                          \
    const auto variable##Folder = tinystyletts2::generated(variable##WhyNot); \
    if (!variable##Folder) GTEST_SKIP() << variable##WhyNot;               \
    const std::filesystem::path variable = *variable##Folder

// The graph stems of the eight default models, then the six bucket models.
inline const std::vector<std::string>& defaultStems() {
    static const std::vector<std::string> stems{"text_encoder_fp16", "bert_fp16", "ref_encoder_fp16",
                                                "fused_diffusion_sampler_fp16", "duration_predictor_fp16",
                                                "fused_f0n_har_source", "decoder_pre_fp16", "decoder_upsample_fp16"};
    return stems;
}
inline const std::vector<std::string>& bucketStems() {
    static const std::vector<std::string> stems{"bert_fp16_t64", "fused_diffusion_sampler_fp16_t64",
                                                "bert_fp16_t128", "fused_diffusion_sampler_fp16_t128",
                                                "bert_fp16_t256", "fused_diffusion_sampler_fp16_t256"};
    return stems;
}

// `graph` (a stem of graphs/) compiled as `folder`/`bundle`.
inline void writeBundle(const fs::path& generatedFolder, const std::string& graph, const fs::path& folder,
                        const std::string& bundle) {
    const fs::path onnx = generatedFolder / "graphs" / (graph + ".onnx");
    fs::remove_all(folder / bundle);
    platform::OnnxModelKind::writeCompiledFolder(folder / bundle, onnx, platform::OnnxModelKind::describe(onnx));
}

// The eight default bundles (and the six bucket bundles when asked) in `folder`.
inline void writeBundles(const fs::path& generatedFolder, const fs::path& folder, bool buckets) {
    for (const auto& stem : defaultStems()) writeBundle(generatedFolder, stem, folder, stem + ".mlmodelc");
    if (buckets) {
        for (const auto& stem : bucketStems()) writeBundle(generatedFolder, stem, folder, stem + ".mlmodelc");
    }
}

// A hub with the whole StyleTTS2 repository (defaults and buckets under its sub-path), the tiny neural G2P
// files and the lexicon at the root of the Kokoro repository. Nothing, with `whyNot`, when a generator
// cannot run.
inline bool publish(testsupport::TestHub& hub, const fs::path& generatedFolder, std::string& whyNot, bool lexicon = true) {
    testsupport::TemporaryDirectory staging;
    writeBundles(generatedFolder, staging.path() / "style", true);
    for (const auto& entry : fs::recursive_directory_iterator(staging.path() / "style")) {
        if (!entry.is_regular_file()) continue;
        hub.addFile(styleRepo, styleSubPath + fs::relative(entry.path(), staging.path() / "style").generic_string(),
                    testsupport::readFile(entry.path()), entry.path().extension() == ".onnx");
    }
    const auto g2p = tinyg2p::graphs(whyNot);
    if (!g2p) return false;
    tinyg2p::install(*g2p, staging.path() / "kokoro", true, false);
    for (const auto& entry : fs::recursive_directory_iterator(staging.path() / "kokoro")) {
        if (!entry.is_regular_file()) continue;
        hub.addFile(kokoroRepo, fs::relative(entry.path(), staging.path() / "kokoro").generic_string(),
                    testsupport::readFile(entry.path()));
    }
    if (lexicon) hub.addFile(kokoroRepo, "us_lexicon_cache.json", testsupport::readFile(generatedFolder / "us_lexicon_cache.json"));
    return true;
}

// A reference recording: `seconds` of a vowel-like tone with a little noise, 16-bit mono at 24000 Hz.
inline fs::path writeReferenceRecording(const fs::path& file, double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 24000));
    std::uint32_t noise = 12345;
    for (std::size_t k = 0; k < samples.size(); ++k) {
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(k) / 24000.0;
        samples[k] = static_cast<float>(0.3 * std::sin(2 * M_PI * 180 * t) + 0.15 * std::sin(2 * M_PI * 720 * t) +
                                        0.02 * (static_cast<double>(noise >> 8) / 16777216.0 - 0.5));
    }
    murmel::SynthesisAudioFile::writeWAV(samples, 24000, false, file);
    return file;
}

struct Reference {
    std::vector<std::int64_t> durations;
    std::vector<float> audio;
};

// The NumPy reference of the chain; nothing when the script refused the inputs (a duration at a class
// boundary) or failed.
inline std::optional<Reference> reference(const fs::path& generatedFolder, const fs::path& scratch,
                                          const std::vector<std::int32_t>& ids, const std::vector<float>& mel,
                                          std::int64_t frames, float alpha, float beta, std::uint64_t seed) {
    const nlohmann::json request = {{"ids", ids}, {"mel", mel}, {"frames", frames}, {"alpha", alpha},
                                    {"beta", beta}, {"seed", seed}};
    testsupport::writeFile(scratch / "request.json", request.dump());
    if (testsupport::runCommand({"/usr/bin/python3", script().string(), "reference", generatedFolder.string(),
                                 (scratch / "request.json").string(), (scratch / "reference.json").string()})
            .status != 0) {
        return std::nullopt;
    }
    const auto result = nlohmann::json::parse(testsupport::readFile(scratch / "reference.json"));
    return Reference{result["durations"].get<std::vector<std::int64_t>>(), result["audio"].get<std::vector<float>>()};
}

// The NumPy mel of `samples` with the engine's settings: band-major values and the frame count.
inline std::optional<std::pair<std::vector<float>, std::int64_t>> melReference(const fs::path& scratch,
                                                                               const std::vector<float>& samples) {
    testsupport::writeFile(scratch / "mel-request.json", nlohmann::json({{"samples", samples}}).dump());
    if (testsupport::runCommand({"/usr/bin/python3", script().string(), "mel", (scratch / "mel-request.json").string(),
                                 (scratch / "mel.json").string()})
            .status != 0) {
        return std::nullopt;
    }
    const auto result = nlohmann::json::parse(testsupport::readFile(scratch / "mel.json"));
    return std::make_pair(result["mel"].get<std::vector<float>>(), result["frames"].get<std::int64_t>());
}

// A JSON list printed by one of the script's small commands ("noise", "karras").
inline std::optional<std::vector<double>> scriptNumbers(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{"/usr/bin/python3", script().string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto result = testsupport::runCommand(command);
    if (result.status != 0) return std::nullopt;
    return nlohmann::json::parse(result.output).get<std::vector<double>>();
}

// The largest |a − b| over two equally long sequences, and the largest |b| (the scale).
struct Deviation {
    double worst = 0;
    double scale = 0;
};
template <typename A, typename B>
Deviation deviation(const A& ours, const B& theirs) {
    Deviation d;
    for (std::size_t k = 0; k < ours.size() && k < theirs.size(); ++k) {
        d.worst = std::max(d.worst, std::abs(static_cast<double>(ours[k]) - static_cast<double>(theirs[k])));
        d.scale = std::max(d.scale, std::abs(static_cast<double>(theirs[k])));
    }
    return d;
}

}  // namespace tinystyletts2
