// The Chatterbox multilingual manager in the synthesis conformance suite, over the tiny model set served
// by a test hub made once for the process. The manager loads on demand and speaks blank text as its fixed
// sentence; a fixed seed makes it deterministic.
#include "Murmel/ModelNames.hpp"
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/TTS/Chatterbox/ChatterboxError.hpp"
#include "Murmel/TTS/Chatterbox/ChatterboxManager.hpp"
#include "Murmel/TTS/Chatterbox/TinyChatterbox.hpp"
#include "Murmel/TTS/SynthesisConformance.hpp"

#include <mutex>

namespace chatterbox_conformance {

using namespace murmel;
namespace fs = std::filesystem;

// Returns the process-wide hub for the multilingual model, created under the mutex on first use
// with the tiny repository served into it. Only the first call's `graphs` is used; every later
// call gets that same hub whatever path it passes.
testsupport::TestHub* chatterboxConformanceHub(const fs::path& graphs) {
    static std::mutex mutex;
    static std::unique_ptr<testsupport::TestHub> hub;
    std::lock_guard lock(mutex);
    if (!hub) {
        hub = std::make_unique<testsupport::TestHub>();
        tinychatterbox::serveRepository(graphs, *hub);
    }
    return hub.get();
}

// Wraps ChatterboxManager for the conformance suite, storing per-test setting overrides that
// synthesize applies on each call.
class ChatterboxUnderTest : public synthesistest::ManagerUnderTest {
public:
    // The manager gets the models folder and the tiny model's dimensions, which must match the
    // graphs served by the hub.
    explicit ChatterboxUnderTest(const fs::path& models) : manager_(models, tinychatterbox::dimensions()) {}
    // The first argument to initialize is empty, so the manager starts with no options of its own
    // beyond its defaults.
    void initialize(const platform::CancellationToken& cancellation) override { manager_.initialize({}, cancellation); }
    void cleanup() override { manager_.cleanup(); }
    // Speaks in the default language. Each of the five sampling values is the override when one is
    // set, otherwise the manager's constant. The trailing 11 is the same on every call, so equal
    // settings request the same output.
    std::vector<float> synthesize(const std::string& text, const platform::CancellationToken& cancellation) override {
        return manager_
            .synthesize(text, ChatterboxConstants::defaultLanguage, settings_.value("cfgWeight", ChatterboxConstants::cfgWeight),
                        settings_.value("temperature", ChatterboxConstants::temperature),
                        settings_.value("repetitionPenalty", ChatterboxConstants::repetitionPenalty),
                        settings_.value("minP", ChatterboxConstants::minP), settings_.value("topP", ChatterboxConstants::topP), 11,
                        cancellation)
            .samples;
    }
    // These are the only settings the suite may override, and each name is a key read in
    // synthesize. Adding a name here without reading it there leaves the override without effect.
    std::vector<std::string> settings() const override { return {"cfgWeight", "temperature", "repetitionPenalty", "minP", "topP"}; }
    void useSetting(const std::string& name, std::optional<double> value) override { settings_.set(name, value); }

private:
    synthesistest::SettingOverrides settings_;
    ChatterboxManager manager_;
};

synthesistest::SynthesisEngine chatterboxRow() {
    synthesistest::SynthesisEngine row;
    row.name = "Chatterbox";
    row.sampleRate = ChatterboxConstants::sampleRate;
    row.text = "Hello there, world.";
    row.loadsOnDemand = true;
    row.blankTextIsSpoken = true;
    // When the tiny graphs cannot be produced, it returns null and generated() explains why in
    // `whyNot`. Otherwise the registry base URL is set to the shared hub and offline mode is
    // cleared before the manager exists, so its fetches hit the hub.
    row.make = [](const fs::path& workspace, std::string& whyNot) -> std::unique_ptr<synthesistest::ManagerUnderTest> {
        const auto graphs = tinychatterbox::generated(whyNot);
        if (!graphs) return nullptr;
        ModelRegistry::setBaseURL(chatterboxConformanceHub(*graphs)->baseURL());
        ModelHub::setOfflineMode(false);
        return std::make_unique<ChatterboxUnderTest>(workspace / "Models");
    };
    // A rejected setting must surface as a ChatterboxError with code invalidArgument and a message
    // equal to the setting's name. Other exception types or messages are not taken as that
    // setting's rejection.
    row.isInvalidSetting = [](const std::exception& error, const std::string& setting) {
        const auto* chatterbox = dynamic_cast<const ChatterboxError*>(&error);
        return chatterbox && chatterbox->code() == ChatterboxError::Code::invalidArgument && chatterbox->message() == setting;
    };
    // Regenerates the graphs to reach the shared hub, discarding the reason text; it returns null
    // when generation fails.
    row.hub = [] {
        std::string whyNot;
        const auto graphs = tinychatterbox::generated(whyNot);
        return graphs ? chatterboxConformanceHub(*graphs) : nullptr;
    };
    // The local path is Models/chatterbox-multilingual/<flowFile>/model.onnx. The repository is
    // named as a literal here, and the in-repository path is the flowFile folder with model.onnx.
    row.modelFile = {fs::path("Models") / "chatterbox-multilingual" / ModelNames::Chatterbox::flowFile / "model.onnx",
                     "Tidewell/chatterbox-multilingual-coreml", std::string(ModelNames::Chatterbox::flowFile) + "/model.onnx",
                     ModelNames::Chatterbox::flowFile};
    // The default voice file appears both as a fetch that can stall and as one fetched on first
    // use, under the chatterbox-multilingual folder.
    row.stalledFetches = {ModelNames::Chatterbox::defaultVoiceFile};
    row.fetchedOnUse = {fs::path("Models") / "chatterbox-multilingual" / ModelNames::Chatterbox::defaultVoiceFile};
    row.stalledOnUse = {{fs::path("Models") / "chatterbox-multilingual" / ModelNames::Chatterbox::defaultVoiceFile,
                         ModelNames::Chatterbox::defaultVoiceFile}};
    return row;
}

// One row, one parameterised instance; rowName supplies its name.
INSTANTIATE_TEST_SUITE_P(Chatterbox, SynthesisConformance, ::testing::Values(chatterboxRow()), synthesistest::rowName);

}  // namespace chatterbox_conformance
