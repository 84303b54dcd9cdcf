/*
 * Checks that a six-second tone-and-noise clip run through the ONNX-backed transducer set gives
 * the same token ids as the NumPy decoding in the fixture script. The test builds a
 * "parakeet-ultra" folder from the generated graphs, loads it, and decodes padded audio through
 * the manager. It then writes the exact mel the preprocessor produced, with its length, to files.
 * The script decodes those files, and its JSON token list must equal the manager's hypothesis.
 */
#include "Murmel/ASR/AsrManager.hpp"
#include "Murmel/OnnxAsrSet.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>

using namespace murmel;
namespace fs = std::filesystem;

namespace {

// Tones and noise over six seconds: enough variety that the random network emits tokens.
std::vector<float> sixSeconds() {
    // 96000 samples are six seconds at the 16000 Hz rate the loop divides by.
    std::vector<float> samples(96000, 0.0f);
    // A fixed seed makes the noise, and so the tokens, the same on every run.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float t = static_cast<float>(i) / 16000.0f;
        // A rising sweep that starts at 300 Hz, plus Gaussian noise with standard deviation 0.05.
        samples[i] = 0.3f * std::sin(2.0f * 3.14159265f * (300.0f + 200.0f * t) * t) + noise(random);
    }
    return samples;
}

TEST(OnnxAsrPipeline, TheGraphEnginePipelineEmitsTheTokensOfTheNumPyDecoding) {
    std::string whyNot;
    const auto graphs = asrtest::tinyTdtGraphs(whyNot);
    if (!graphs) GTEST_SKIP() << whyNot;
    testsupport::TemporaryDirectory directory;
    asrtest::ScriptedAsrSet front({});
    asrtest::writeOnnxSet(*graphs, directory / "parakeet-ultra", front);
    const auto models = AsrModels::loadLocal(directory / "parakeet-ultra", AsrModelVersion::ultra);
    AsrManager manager(ASRConfig::defaultConfig(), models);

    const auto samples = sixSeconds();
    auto [padded, length] = AsrManager::frameAlignedAudio(samples, true);
    // The frame-aligned buffer is zero-extended to 240000 samples, 15 s at 16 kHz; `length` still
    // gives the valid count passed on to the manager and the reference.
    padded.resize(240000, 0.0f);
    auto state = TdtDecoderState::make(2);
    const auto result = manager.executeMLInferenceWithTimings(padded, length, std::nullopt, state, 0, true, 0,
                                                              std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(result.hypothesis.tokenIds.empty());

    // The reference reads the very mel the preprocessor makes.
    const auto mel = models.preprocessor->prediction(*manager.preparePreprocessorInput(padded, length));
    const auto melValues = mel->featureValue("mel")->multiArrayValue()->floatValues();
    const std::int32_t melLength = static_cast<std::int32_t>(mel->featureValue("mel_length")->multiArrayValue()->value(0));
    const fs::path melFile = directory / "mel.f32";
    std::ofstream(melFile, std::ios::binary).write(reinterpret_cast<const char*>(melValues.data()),
                                                   static_cast<std::streamsize>(melValues.size() * sizeof(float)));
    // The mel length goes in a side file as four raw bytes of int32 in host byte order.
    std::ofstream(melFile.string() + ".length", std::ios::binary).write(reinterpret_cast<const char*>(&melLength), 4);

    const auto reference = testsupport::runCommand(
        {"/usr/bin/python3", asrtest::tinyTdtScript().string(), "reference", graphs->string(), melFile.string(),
         std::to_string(length)});
    ASSERT_EQ(reference.status, 0);
    const auto expected = nlohmann::json::parse(reference.output).get<std::vector<int>>();
    EXPECT_EQ(result.hypothesis.tokenIds, expected);
    // The encoder frame count for this padded input is pinned, so a change in padding or
    // subsampling shows up here.
    EXPECT_EQ(result.encoderSequenceLength, 76);
}

}  // namespace
