// The engine on whole speech models against ONNX Runtime: a FastConformer-style encoder, an LSTM
// prediction network with its joint, an ECAPA-style speaker embedder, a transformer decoder step with a
// key/value cache, a HiFi-GAN-style vocoder, a GPT-style decoder step with a cache per layer, a
// keyword-spotting net with max pooling, a StyleTTS2-style text encoder and a flow-matching decoder step
// whose time embedding and rotary angles the graph computes with Sin and Cos (small random-weight models made by Benchmarks/make_speech_models.py, with
// ONNX Runtime's outputs beside them, made by Benchmarks/SpeechModelsOnnxRuntime.js). Every output must
// agree within 1e-4 of its largest magnitude, and be bit-identical on 1 and 4 threads and across runs.
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path fixtures() {
    const char* root = std::getenv("QUILLO_FIXTURES");
    return fs::path(root != nullptr ? root : "Tests/Fixtures") / "onnx" / "speech";
}

std::shared_ptr<platform::MLMultiArray> arrayOf(const json& array) {
    auto shape = array.at("shape").get<std::vector<std::int64_t>>();
    const auto data = array.at("data").get<std::vector<double>>();
    const auto type = array.value("type", std::string("float32")) == "float32" ? platform::MLMultiArrayDataType::float32
                                                                               : platform::MLMultiArrayDataType::int32;
    return platform::MLMultiArray::make(shape, type, data);
}

std::vector<double> valuesOf(const platform::MLMultiArray& array) {
    std::vector<double> values(static_cast<std::size_t>(array.count()));
    for (std::int64_t i = 0; i < array.count(); ++i) values[static_cast<std::size_t>(i)] = array.value(i);
    return values;
}

class OnnxSpeechModelTest : public ::testing::TestWithParam<const char*> {
protected:
    // Every output of the model on the fixture's inputs, loaded with `threads` intra-op threads.
    std::map<std::string, std::vector<double>> run(int threads, const json& fixture, int repetitions = 1) {
        const fs::path onnxFile = fixtures() / (std::string(GetParam()) + ".onnx");
        const fs::path folder = platform::OnnxModelKind::writeCompiledFolder(
            directory_.path() / (std::string(GetParam()) + std::to_string(threads) + ".mlmodelc"), onnxFile,
            platform::OnnxModelKind::describe(onnxFile));
        platform::MLModelConfiguration configuration;
        configuration.intraOpThreadCount = threads;
        auto model = platform::MLModel::load(folder, configuration);
        platform::MLFeatureDictionary features;
        for (const auto& input : fixture.at("inputs")) {
            features.emplace(input.at("name").get<std::string>(), platform::MLFeatureValue(arrayOf(input)));
        }
        const platform::MLDictionaryFeatureProvider provider(std::move(features));
        std::map<std::string, std::vector<double>> outputs;
        for (int repetition = 0; repetition < repetitions; ++repetition) {
            auto result = model->prediction(provider);
            for (const auto& output : fixture.at("outputs")) {
                const std::string name = output.at("name");
                auto value = result->featureValue(name);
                if (!value || !value->multiArrayValue()) {
                    ADD_FAILURE() << "no output " << name;
                    continue;
                }
                auto values = valuesOf(*value->multiArrayValue());
                if (repetition > 0) {
                    EXPECT_EQ(values, outputs[name]) << name << " changed between runs";
                }
                outputs[name] = std::move(values);
            }
        }
        return outputs;
    }

    testsupport::TemporaryDirectory directory_;
};

TEST_P(OnnxSpeechModelTest, AgreesWithOnnxRuntimeOnOneAndFourThreads) {
    std::ifstream stream(fixtures() / (std::string(GetParam()) + ".json"));
    ASSERT_TRUE(stream) << "missing fixture for " << GetParam();
    const json fixture = json::parse(stream);
    const auto single = run(1, fixture, 2);
    for (const auto& output : fixture.at("outputs")) {
        const std::string name = output.at("name");
        const auto expected = output.at("data").get<std::vector<double>>();
        const auto& actual = single.at(name);
        ASSERT_EQ(actual.size(), expected.size()) << name;
        double scale = 0;
        for (double value : expected) scale = std::max(scale, std::fabs(value));
        double worst = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::fabs(actual[i] - expected[i]));
        EXPECT_LE(worst, 1e-4 * scale) << GetParam() << " " << name << ": worst difference " << worst << " for scale " << scale;
    }
    const auto four = run(4, fixture, 2);
    for (const auto& [name, values] : single) EXPECT_EQ(four.at(name), values) << name << " differs on 4 threads";
}

// Long enough that products, convolutions and elementwise kernels are split over the threads.
TEST(OnnxSpeechModelThreads, LongInputGivesTheSameBitsOnOneTwoAndFourThreads) {
    testsupport::TemporaryDirectory directory;
    const fs::path onnxFile = fixtures() / "ecapa.onnx";
    std::vector<double> features(16 * 4000);
    std::uint32_t seed = 12345;
    for (double& value : features) {
        seed = seed * 1664525u + 1013904223u;
        value = static_cast<double>(seed >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
    }
    std::vector<double> reference;
    for (int threads : {1, 2, 4}) {
        const fs::path folder = platform::OnnxModelKind::writeCompiledFolder(
            directory.path() / ("ecapa" + std::to_string(threads) + ".mlmodelc"), onnxFile,
            platform::OnnxModelKind::describe(onnxFile));
        platform::MLModelConfiguration configuration;
        configuration.intraOpThreadCount = threads;
        auto model = platform::MLModel::load(folder, configuration);
        const platform::MLDictionaryFeatureProvider provider(platform::MLFeatureDictionary{
            {"features", platform::MLFeatureValue(platform::MLMultiArray::make({1, 16, 4000}, platform::MLMultiArrayDataType::float32, features))}});
        auto values = valuesOf(*model->prediction(provider)->featureValue("embedding")->multiArrayValue());
        if (reference.empty()) reference = values;
        else EXPECT_EQ(values, reference) << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(SpeechModels, OnnxSpeechModelTest, ::testing::Values("conformer", "transducer", "ecapa", "decoder", "vocoder", "gpt", "keyword", "textenc", "flow"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
