// The Rodozaz manager in the synthesis conformance suite: the tiny text and acoustic graphs, the tiny G2P
// model and the two lexicons through a test hub made once, each manager with its own models root.
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/TTS/Rodozaz/RodozazError.hpp"
#include "Murmel/TTS/Rodozaz/RodozazManager.hpp"
#include "Murmel/TTS/Rodozaz/TinyRodozaz.hpp"
#include "Murmel/TTS/SynthesisConformance.hpp"

#include <mutex>

namespace rodozaz_conformance {

using namespace murmel;
namespace fs = std::filesystem;

// The tiny Rodozaz repository, G2P files and lexicons on a hub made once for the process; nothing, with
// `whyNot`, when the generators cannot run.
testsupport::TestHub* rodozazConformanceHub(const fs::path& tiny, std::string& whyNot) {
    // The static mutex makes concurrent callers build at most one hub for the whole process.
    static std::mutex mutex;
    static std::unique_ptr<testsupport::TestHub> hub;
    std::lock_guard lock(mutex);
    if (!hub) {
        auto made = std::make_unique<testsupport::TestHub>();
        // When publish fails, `hub` stays null and `whyNot` holds the reason, so a later call
        // tries again instead of caching the failure.
        if (!tinyrodozaz::publish(*made, tiny, whyNot)) return nullptr;
        hub = std::move(made);
    }
    return hub.get();
}

// Adapts the manager to the suite's interface: version 1.2 at int8 on the CPU only, with models
// kept under the workspace's own Models folder.
class RodozazUnderTest : public synthesistest::ManagerUnderTest {
public:
    explicit RodozazUnderTest(const fs::path& workspace)
        : manager_(RodozazVersion::v12, RodozazVariant::int8, workspace / "Models", platform::MLComputeUnits::cpuOnly) {}

    void initialize(const platform::CancellationToken& cancellation) override { manager_.initialize(cancellation); }
    void cleanup() override { manager_.cleanup(); }
    // The speed falls back to defaultSpeed (1.0) unless the suite overrides it; the voice is fixed
    // to the British bf_isabella.
    std::vector<float> synthesize(const std::string& text, const platform::CancellationToken& cancellation) override {
        return manager_.synthesize(text, RodozazVoice::bfIsabella, settings_.value("speed", RodozazConstants::defaultSpeed), 7,
                                   cancellation);
    }
    std::vector<std::string> settings() const override { return {"speed"}; }
    void useSetting(const std::string& name, std::optional<double> value) override { settings_.set(name, value); }

private:
    synthesistest::SettingOverrides settings_;
    RodozazManager manager_;
};

// True only when the exception is a RodozazError with the given code; any other exception type
// gives false.
bool rodozazConformanceIs(const std::exception& error, RodozazError::Code code) {
    const auto* rodozaz = dynamic_cast<const RodozazError*>(&error);
    return rodozaz && rodozaz->code() == code;
}

synthesistest::SynthesisEngine rodozazRow() {
    synthesistest::SynthesisEngine row;
    row.name = "Rodozaz";
    row.sampleRate = RodozazConstants::sampleRate;
    row.text = "Hello world. The sky is blue, and the water is green.";
    // Returns null with `whyNot` set when the models or the hub cannot be made; otherwise it
    // points the registry at the hub and turns offline mode off before building the manager.
    row.make = [](const fs::path& workspace, std::string& whyNot) -> std::unique_ptr<synthesistest::ManagerUnderTest> {
        const auto tiny = tinyrodozaz::generated(whyNot);
        if (!tiny) return nullptr;
        const auto* hub = rodozazConformanceHub(*tiny, whyNot);
        if (!hub) return nullptr;
        ModelRegistry::setBaseURL(hub->baseURL());
        HFClient::setOfflineMode(false);
        return std::make_unique<RodozazUnderTest>(workspace);
    };
    // Repeats the lookup so the suite can reach the same shared hub; once it exists, generated()
    // returns the cached folder without running the script.
    row.hub = [] {
        std::string whyNot;
        const auto tiny = tinyrodozaz::generated(whyNot);
        return tiny ? rodozazConformanceHub(*tiny, whyNot) : nullptr;
    };
    // The file on disk under the workspace, and the repository and remote path it is downloaded
    // from, for the text model of v1.2 int8.
    row.modelFile = {fs::path("Models") / "rodozaz-8m-coreml" / "v1.2" / "int8" / "RodozazText.mlmodelc" / "model.onnx",
                     tinyrodozaz::repository, "v1.2/int8/RodozazText.mlmodelc/model.onnx", "RodozazText.mlmodelc"};
    // The American lexicon is fetched by initialize(), the British one by the row's British voice.
    row.stalledFetches = {"us_lexicon_cache.json", "gb_lexicon_cache.json"};
    // Only the American lexicon is expected on disk after use; the British one, under the kokoro
    // repository, is the fetch the suite stalls.
    row.fetchedOnUse = {fs::path("Models") / "kokoro" / "us_lexicon_cache.json"};
    row.stalledOnUse = {{fs::path("Models") / "kokoro" / "gb_lexicon_cache.json", "gb_lexicon_cache.json", "", "main",
                         "Tidewell/kokoro-82m-coreml"}};
    row.isNotInitialized = [](const std::exception& error) {
        return rodozazConformanceIs(error, RodozazError::Code::notInitialized);
    };
    // A blank text and an invalid setting both surface as inputProcessingFailed, so the two checks
    // accept the same code.
    row.isBlankTextError = [](const std::exception& error) {
        return rodozazConformanceIs(error, RodozazError::Code::inputProcessingFailed);
    };
    row.isInvalidSetting = [](const std::exception& error, const std::string&) {
        return rodozazConformanceIs(error, RodozazError::Code::inputProcessingFailed);
    };
    return row;
}

// The suite runs with this single row, named by rowName.
INSTANTIATE_TEST_SUITE_P(Rodozaz, SynthesisConformance, ::testing::Values(rodozazRow()), synthesistest::rowName);

}  // namespace rodozaz_conformance
