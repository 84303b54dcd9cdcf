// The StyleTTS2 manager in the synthesis conformance suite: the tiny chain, the tiny G2P model and the tiny
// lexicon through a test hub made once, each manager with its own models root and reference recording.
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2Manager.hpp"
#include "Murmel/TTS/StyleTTS2/TinyStyleTTS2.hpp"
#include "Murmel/TTS/SynthesisConformance.hpp"

#include <mutex>

namespace styletts2_conformance {

using namespace murmel;
namespace fs = std::filesystem;

// The tiny StyleTTS2 repository, G2P files and lexicon on a hub made once for the process; nothing, with
// `whyNot`, when the generators cannot run.
testsupport::TestHub* styleConformanceHub(const fs::path& tiny, std::string& whyNot) {
    static std::mutex mutex;
    static std::unique_ptr<testsupport::TestHub> hub;
    std::lock_guard lock(mutex);
    if (!hub) {
        auto made = std::make_unique<testsupport::TestHub>();
        if (!tinystyletts2::publish(*made, tiny, whyNot)) return nullptr;
        hub = std::move(made);
    }
    return hub.get();
}

class StyleTTS2UnderTest : public synthesistest::ManagerUnderTest {
public:
    StyleTTS2UnderTest(const fs::path& workspace)
        : manager_(workspace / "Models", platform::MLComputeUnits::cpuOnly),
          voice_(tinystyletts2::writeReferenceRecording(workspace / "voice.wav", 0.5)) {}

    void initialize(const platform::CancellationToken& cancellation) override { manager_.initialize(cancellation); }
    void cleanup() override { manager_.cleanup(); }
    std::vector<float> synthesize(const std::string& text, const platform::CancellationToken& cancellation) override {
        return manager_.synthesize(text, voice_, settings_.value("alpha", StyleTTS2Constants::defaultAlpha),
                                   settings_.value("beta", StyleTTS2Constants::defaultBeta), 7, cancellation);
    }
    std::vector<std::string> settings() const override { return {"alpha", "beta"}; }
    void useSetting(const std::string& name, std::optional<double> value) override { settings_.set(name, value); }

private:
    synthesistest::SettingOverrides settings_;
    StyleTTS2Manager manager_;
    fs::path voice_;
};

bool styleConformanceIs(const std::exception& error, StyleTTS2Error::Code code) {
    const auto* style = dynamic_cast<const StyleTTS2Error*>(&error);
    return style && style->code() == code;
}

synthesistest::SynthesisEngine styleTTS2Row() {
    synthesistest::SynthesisEngine row;
    row.name = "StyleTTS2";
    row.sampleRate = StyleTTS2Constants::sampleRate;
    row.text = "The blue sky is green, and the grass is blue.";
    row.make = [](const fs::path& workspace, std::string& whyNot) -> std::unique_ptr<synthesistest::ManagerUnderTest> {
        const auto tiny = tinystyletts2::generated(whyNot);
        if (!tiny) return nullptr;
        const auto* hub = styleConformanceHub(*tiny, whyNot);
        if (!hub) return nullptr;
        ModelRegistry::setBaseURL(hub->baseURL());
        HFClient::setOfflineMode(false);
        return std::make_unique<StyleTTS2UnderTest>(workspace);
    };
    row.hub = [] {
        std::string whyNot;
        const auto tiny = tinystyletts2::generated(whyNot);
        return tiny ? styleConformanceHub(*tiny, whyNot) : nullptr;
    };
    row.modelFile = {fs::path("Models") / "styletts2" / "decoder_pre_fp16.mlmodelc" / "model.onnx", "Tidewell/StyleTTS-2-coreml",
                     "iteration_3/compiled/decoder_pre_fp16.mlmodelc/model.onnx", "decoder_pre_fp16.mlmodelc"};
    row.fetchedOnUse = {fs::path("Models") / "kokoro" / "us_lexicon_cache.json"};
    // A text of more tokens than the default models take fetches the bucket that holds it on first use.
    // (about 75 phonemes: the bucket of 128 tokens).
    row.stalledOnUse = {{fs::path("Models") / "styletts2" / "bert_fp16_t128.mlmodelc",
                         "iteration_3/compiled/bert_fp16_t128.mlmodelc/model.onnx",
                         "The blue sky is green, and the grass is blue, and the green sea is blue."}};
    row.isNotInitialized = [](const std::exception& error) { return styleConformanceIs(error, StyleTTS2Error::Code::notInitialized); };
    row.isBlankTextError = [](const std::exception& error) {
        return styleConformanceIs(error, StyleTTS2Error::Code::phonemizationFailed);
    };
    row.isInvalidSetting = [](const std::exception& error, const std::string& setting) {
        return styleConformanceIs(error, StyleTTS2Error::Code::invalidArgument) &&
               dynamic_cast<const StyleTTS2Error&>(error).text() == setting;
    };
    return row;
}

INSTANTIATE_TEST_SUITE_P(StyleTTS2, SynthesisConformance, ::testing::Values(styleTTS2Row()), synthesistest::rowName);

}  // namespace styletts2_conformance
