// PocketTts in the synthesis conformance suite: the engine's manager over the tiny pack, laid out in the
// manager's cache folder as a complete download would leave it (so no hub is asked), speaking with the
// pack's voice.
#include "Murmel/SentencePieceModels.hpp"
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsManager.hpp"
#include "Murmel/TTS/PocketTts/TinyPocketTts.hpp"
#include "Murmel/TTS/SynthesisConformance.hpp"

namespace pockettts_conformance {

using namespace murmel;
namespace fs = std::filesystem;

class PocketTtsUnderTest : public synthesistest::ManagerUnderTest {
public:
    explicit PocketTtsUnderTest(const fs::path& cache)
        : manager_("alba", PocketTtsLanguage::english, cache, PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu, {}, 2) {}

    void initialize() override { manager_.initialize(); }
    void cleanup() override { manager_.cleanup(); }
    std::vector<float> synthesize(const std::string& text, const platform::CancellationToken& cancellation) override {
        return manager_
            .synthesizeDetailed(text, std::nullopt, settings_.find("temperature"), false, PocketTtsConstants::preferredTokensPerChunk,
                                cancellation)
            .samples;
    }
    std::vector<std::string> settings() const override { return {"temperature"}; }
    void useSetting(const std::string& name, std::optional<double> value) override { settings_.set(name, value); }
    bool writesFiles() const override { return true; }
    void synthesizeToFile(const std::string& text, const fs::path& destination, const platform::CancellationToken& cancellation) override {
        manager_.synthesizeToFile(text, destination, std::nullopt, std::nullopt, false, PocketTtsConstants::preferredTokensPerChunk,
                                  cancellation);
    }

private:
    synthesistest::SettingOverrides settings_;
    PocketTtsManager manager_;
};

synthesistest::SynthesisEngine pocketTtsRow() {
    synthesistest::SynthesisEngine row;
    row.name = "PocketTts";
    row.sampleRate = 24000;
    row.text = "Hello there, this is a test.";
    row.make = [](const fs::path& workspace, std::string& whyNot) -> std::unique_ptr<synthesistest::ManagerUnderTest> {
        const auto graphs = tinypockettts::generated(whyNot);
        if (!graphs) return nullptr;
        const auto models = sptest::trainedModels(whyNot);
        if (!models) return nullptr;
        tinypockettts::writeRepository(*graphs, workspace / "Models" / "pocket-tts", *models / "plain.model");
        return std::make_unique<PocketTtsUnderTest>(workspace);
    };
    row.isNotInitialized = [](const std::exception& error) {
        const auto* pocket = dynamic_cast<const PocketTTSError*>(&error);
        return pocket && pocket->code() == PocketTTSError::Code::modelNotFound;
    };
    row.isInvalidSetting = [](const std::exception& error, const std::string& setting) {
        const auto* pocket = dynamic_cast<const PocketTTSError*>(&error);
        return pocket && pocket->code() == PocketTTSError::Code::invalidArgument && pocket->message() == setting;
    };
    // The manager draws a fresh seed for every synthesis.
    row.deterministic = false;
    return row;
}

INSTANTIATE_TEST_SUITE_P(PocketTts, SynthesisConformance, ::testing::Values(pocketTtsRow()), synthesistest::rowName);

}  // namespace pockettts_conformance
