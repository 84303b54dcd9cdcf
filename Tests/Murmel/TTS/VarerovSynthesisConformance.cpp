// The Varerov manager in the synthesis conformance suite: the tiny encoder and bucket synthesizers, the
// tiny G2P model and the tiny lexicon through a test hub made once, each manager with its own models root.
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/TTS/SynthesisConformance.hpp"
#include "Murmel/TTS/Varerov/TinyVarerov.hpp"
#include "Murmel/TTS/Varerov/VarerovError.hpp"
#include "Murmel/TTS/Varerov/VarerovManager.hpp"

#include <mutex>

namespace varerov_conformance {

using namespace murmel;
namespace fs = std::filesystem;

// The tiny Varerov repository, G2P files and lexicon on a hub made once for the process; nothing, with
// `whyNot`, when the generators cannot run.
testsupport::TestHub* varerovConformanceHub(const fs::path& tiny, std::string& whyNot) {
    // A function-local mutex and pointer, so that conformance rows calling this at the same time
    // publish the hub at most once per process.
    static std::mutex mutex;
    static std::unique_ptr<testsupport::TestHub> hub;
    std::lock_guard lock(mutex);
    if (!hub) {
        auto made = std::make_unique<testsupport::TestHub>();
        // On failure the partly built hub is dropped and `hub` stays null, so a later call tries
        // to publish again and reports its own `whyNot`.
        if (!tinyvarerov::publish(*made, tiny, whyNot)) return nullptr;
        hub = std::move(made);
    }
    return hub.get();
}

class VarerovUnderTest : public synthesistest::ManagerUnderTest {
public:
    // `manager_` is built by `make()` in the initializer list. This relies on `models_` and
    // `settings_` being declared, and so initialized, before `manager_`.
    explicit VarerovUnderTest(const fs::path& workspace) : models_(workspace / "Models"), manager_(make()) {}

    void initialize(const platform::CancellationToken& cancellation) override { manager_->initialize(cancellation); }
    void cleanup() override { manager_->cleanup(); }
    std::vector<float> synthesize(const std::string& text, const platform::CancellationToken& cancellation) override {
        // Every conformance synthesis goes through this one call, with the fixed second argument
        // 7.
        return manager_->synthesize(text, 7, cancellation);
    }
    std::vector<std::string> settings() const override { return {"noiseScale", "speed"}; }
    // The manager takes its settings at construction: a new one, ready as the old one was.
    void useSetting(const std::string& name, std::optional<double> value) override {
        // Recording the override before `make()` is what lets the new manager see it. Replacing
        // `manager_` destroys the previous manager.
        settings_.set(name, value);
        manager_ = make();
        manager_->initialize();
    }

private:
    // Every manager uses the nano variant on CPU only. Settings with no override fall back to the
    // engine defaults.
    std::unique_ptr<VarerovManager> make() const {
        return std::make_unique<VarerovManager>(VarerovVariant::nano, models_, platform::MLComputeUnits::cpuOnly,
                                                settings_.value("noiseScale", VarerovConstants::defaultNoiseScale),
                                                settings_.value("speed", VarerovConstants::defaultSpeed));
    }

    fs::path models_;
    synthesistest::SettingOverrides settings_;
    std::unique_ptr<VarerovManager> manager_;
};

// A null result from `dynamic_cast` means the exception is not a `VarerovError`, and the check
// then returns false whatever the code.
bool varerovConformanceIs(const std::exception& error, VarerovError::Code code) {
    const auto* varerov = dynamic_cast<const VarerovError*>(&error);
    return varerov && varerov->code() == code;
}

synthesistest::SynthesisEngine varerovRow() {
    synthesistest::SynthesisEngine row;
    row.name = "Varerov";
    row.sampleRate = VarerovConstants::sampleRate;
    row.text = "The blue sky is green, and the grass is blue.";
    // Returns null with `whyNot` set when the tiny models cannot be generated or published.
    // Otherwise it points the registry at the hub and turns offline mode off before building the
    // manager, so downloads reach the test hub.
    row.make = [](const fs::path& workspace, std::string& whyNot) -> std::unique_ptr<synthesistest::ManagerUnderTest> {
        const auto tiny = tinyvarerov::generated(whyNot);
        if (!tiny) return nullptr;
        const auto* hub = varerovConformanceHub(*tiny, whyNot);
        if (!hub) return nullptr;
        ModelRegistry::setBaseURL(hub->baseURL());
        HFClient::setOfflineMode(false);
        return std::make_unique<VarerovUnderTest>(workspace);
    };
    // Gives the suite the shared hub without building a manager. It returns null, discarding the
    // reason, when generation or publishing fails.
    row.hub = [] {
        std::string whyNot;
        const auto tiny = tinyvarerov::generated(whyNot);
        return tiny ? varerovConformanceHub(*tiny, whyNot) : nullptr;
    };
    // The model file is named by its path under the workspace, the tiny repository, its path
    // inside that repository, and the name `encoder.mlmodelc`.
    row.modelFile = {fs::path("Models") / "varerov-v2-coreml" / "nano" / "encoder.mlmodelc" / "model.onnx", tinyvarerov::varerovRepo,
                     "nano/encoder.mlmodelc/model.onnx", "encoder.mlmodelc"};
    // The lexicon lives under the `kokoro` directory and is fetched from its own repository on
    // first use, apart from the Varerov repository.
    row.fetchedOnUse = {fs::path("Models") / "kokoro" / "us_lexicon_cache.json"};
    row.stalledOnUse = {{fs::path("Models") / "kokoro" / "us_lexicon_cache.json", "us_lexicon_cache.json", "", "main",
                         "Tidewell/kokoro-82m-coreml"}};
    row.isNotInitialized = [](const std::exception& error) { return varerovConformanceIs(error, VarerovError::Code::notInitialized); };
    // Blank text and an invalid setting are both expected to surface as `inputProcessingFailed`.
    // The setting name passed to the second check is ignored.
    row.isBlankTextError = [](const std::exception& error) {
        return varerovConformanceIs(error, VarerovError::Code::inputProcessingFailed);
    };
    row.isInvalidSetting = [](const std::exception& error, const std::string&) {
        return varerovConformanceIs(error, VarerovError::Code::inputProcessingFailed);
    };
    return row;
}

INSTANTIATE_TEST_SUITE_P(Varerov, SynthesisConformance, ::testing::Values(varerovRow()), synthesistest::rowName);

}  // namespace varerov_conformance
