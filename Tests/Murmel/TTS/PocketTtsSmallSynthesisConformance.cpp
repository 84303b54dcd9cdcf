// The small PocketTts family in the synthesis conformance suite: its manager over the tiny 64-position
// pack, laid out in the manager's cache folder as a complete download leaves it (so no hub is asked).
#include "Murmel/SentencePieceModels.hpp"
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallManager.hpp"
#include "Murmel/TTS/PocketTts/TinyPocketTtsSmall.hpp"
#include "Murmel/TTS/SynthesisConformance.hpp"

namespace pockettts_small_conformance {

using namespace murmel;
namespace fs = std::filesystem;

class PocketTtsSmallUnderTest : public synthesistest::ManagerUnderTest {
public:
    explicit PocketTtsSmallUnderTest(fs::path cache) : cache_(std::move(cache)), manager_(fresh()) {}

    void initialize() override { current()->initialize(cache_); }
    // The manager has no clean-up of its own: a new one holds nothing.
    void cleanup() override {
        std::lock_guard lock(mutex_);
        manager_ = fresh();
    }
    std::vector<float> synthesize(const std::string& text, const platform::CancellationToken& cancellation) override {
        return current()->synthesizeSamples(text, std::nullopt, settings_.find("temperature"), std::nullopt, false, cancellation);
    }
    std::vector<std::string> settings() const override { return {"temperature"}; }
    void useSetting(const std::string& name, std::optional<double> value) override { settings_.set(name, value); }
    bool writesFiles() const override { return true; }
    void synthesizeToFile(const std::string& text, const fs::path& destination, const platform::CancellationToken& cancellation) override {
        current()->synthesizeToFile(text, destination, std::nullopt, std::nullopt, std::nullopt, cancellation);
    }

private:
    static std::shared_ptr<PocketTtsSmallManager> fresh() {
        return std::make_shared<PocketTtsSmallManager>(PocketTtsSmallModel::english2m, std::nullopt, platform::MLComputeUnits::cpuOnly);
    }
    std::shared_ptr<PocketTtsSmallManager> current() {
        std::lock_guard lock(mutex_);
        return manager_;
    }

    fs::path cache_;
    synthesistest::SettingOverrides settings_;
    std::mutex mutex_;
    std::shared_ptr<PocketTtsSmallManager> manager_;
};

synthesistest::SynthesisEngine pocketTtsSmallRow() {
    synthesistest::SynthesisEngine row;
    row.name = "PocketTtsSmall";
    row.sampleRate = 24000;
    row.text = "Hello there, how are you today? Good morning, friend.";
    row.make = [](const fs::path& workspace, std::string& whyNot) -> std::unique_ptr<synthesistest::ManagerUnderTest> {
        const auto graphs = tinysmall::generated(whyNot);
        if (!graphs) return nullptr;
        const auto models = sptest::trainedModels(whyNot);
        if (!models) return nullptr;
        tinysmall::writePack(*graphs, 64, workspace / "Models" / "pocket-tts" / "v4" / "english_2m_2026-10", *models / "plain.model");
        return std::make_unique<PocketTtsSmallUnderTest>(workspace);
    };
    row.isNotInitialized = [](const std::exception& error) {
        const auto* pocket = dynamic_cast<const PocketTTSError*>(&error);
        return pocket && pocket->code() == PocketTTSError::Code::modelNotFound &&
               pocket->message() == "PocketTTS small model not initialized";
    };
    row.isInvalidSetting = [](const std::exception& error, const std::string& setting) {
        const auto* pocket = dynamic_cast<const PocketTTSError*>(&error);
        return pocket && pocket->code() == PocketTTSError::Code::invalidArgument && pocket->message() == setting;
    };
    // The manager draws a fresh seed for every synthesis.
    row.deterministic = false;
    return row;
}

INSTANTIATE_TEST_SUITE_P(PocketTtsSmall, SynthesisConformance, ::testing::Values(pocketTtsSmallRow()), synthesistest::rowName);

}  // namespace pockettts_small_conformance
