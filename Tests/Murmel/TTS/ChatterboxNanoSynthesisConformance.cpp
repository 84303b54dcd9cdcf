// The Chatterbox Nano manager in the synthesis conformance suite, over the tiny model set served by a test
// hub made once for the process. The manager loads on demand and speaks blank text as its fixed sentence;
// a fixed seed makes it deterministic.
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/TTS/Chatterbox/ChatterboxError.hpp"
#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoManager.hpp"
#include "Murmel/TTS/ChatterboxNano/TinyChatterboxNano.hpp"
#include "Murmel/TTS/SynthesisConformance.hpp"

#include <mutex>

namespace chatterbox_nano_conformance {

using namespace murmel;
namespace fs = std::filesystem;

// Returns the one hub shared by every Nano test in the process, building it and serving the tiny
// repository into it only on the first call. The static mutex stops two first calls from each
// building a hub. `graphs` is read only on that first call, so later calls with another path still
// get the first hub.
testsupport::TestHub* chatterboxNanoConformanceHub(const fs::path& graphs) {
    static std::mutex mutex;
    static std::unique_ptr<testsupport::TestHub> hub;
    std::lock_guard lock(mutex);
    if (!hub) {
        hub = std::make_unique<testsupport::TestHub>();
        tinynano::serveRepository(graphs, *hub);
    }
    return hub.get();
}

// Adapts ChatterboxNanoManager to the suite's ManagerUnderTest interface, so that the suite's
// setting overrides reach each synthesize call.
class ChatterboxNanoUnderTest : public synthesistest::ManagerUnderTest {
public:
    explicit ChatterboxNanoUnderTest(const fs::path& models)
        : manager_(ChatterboxNanoOutputCapacity::standard, models, tinynano::dimensions()) {}
    void initialize(const platform::CancellationToken& cancellation) override { manager_.initialize({}, cancellation); }
    void cleanup() override { manager_.cleanup(); }
    // Each sampling value is read from the overrides and falls back to the manager's constant when
    // none is set. topK is always the constant because it is not listed in settings(). The
    // constant 11 is passed on every call, so runs with equal settings ask for the same output.
    std::vector<float> synthesize(const std::string& text, const platform::CancellationToken& cancellation) override {
        return manager_
            .synthesize(text, settings_.value("temperature", ChatterboxNanoConstants::temperature), ChatterboxNanoConstants::topK,
                        settings_.value("topP", ChatterboxNanoConstants::topP),
                        settings_.value("repetitionPenalty", ChatterboxNanoConstants::repetitionPenalty), 11, cancellation)
            .samples;
    }
    // These names must match the keys that synthesize reads. A name listed here but never read
    // would be stored and then ignored.
    std::vector<std::string> settings() const override { return {"temperature", "topP", "repetitionPenalty"}; }
    void useSetting(const std::string& name, std::optional<double> value) override { settings_.set(name, value); }

private:
    synthesistest::SettingOverrides settings_;
    ChatterboxNanoManager manager_;
};

synthesistest::SynthesisEngine chatterboxNanoRow() {
    synthesistest::SynthesisEngine row;
    row.name = "ChatterboxNano";
    row.sampleRate = static_cast<int>(ChatterboxNanoConstants::sampleRate);
    row.text = "Hello there, world.";
    row.loadsOnDemand = true;
    row.blankTextIsSpoken = true;
    // Returns null with `whyNot` filled when the tiny graphs cannot be generated. Otherwise it
    // points the registry at the shared hub and turns offline mode off before it constructs the
    // manager, so any download the manager starts goes to the test hub.
    row.make = [](const fs::path& workspace, std::string& whyNot) -> std::unique_ptr<synthesistest::ManagerUnderTest> {
        const auto graphs = tinynano::generated(whyNot);
        if (!graphs) return nullptr;
        ModelRegistry::setBaseURL(chatterboxNanoConformanceHub(*graphs)->baseURL());
        ModelHub::setOfflineMode(false);
        return std::make_unique<ChatterboxNanoUnderTest>(workspace / "Models");
    };
    // Counts as rejecting `setting` only when the error is a ChatterboxError with code
    // invalidArgument and its message equals the setting name exactly. Any other exception type,
    // code or message yields false.
    row.isInvalidSetting = [](const std::exception& error, const std::string& setting) {
        const auto* chatterbox = dynamic_cast<const ChatterboxError*>(&error);
        return chatterbox && chatterbox->code() == ChatterboxError::Code::invalidArgument && chatterbox->message() == setting;
    };
    // Generates the graphs again and drops the reason; it yields the same shared hub as make, or
    // null when generation fails.
    row.hub = [] {
        std::string whyNot;
        const auto graphs = tinynano::generated(whyNot);
        return graphs ? chatterboxNanoConformanceHub(*graphs) : nullptr;
    };
    // The local path mirrors the layout Models/chatterbox-nano/<flowFile>/model.onnx under the
    // `Models` folder passed to the manager in make. The path inside the repository is the same
    // flowFile folder plus model.onnx.
    row.modelFile = {fs::path("Models") / "chatterbox-nano" / ModelNames::ChatterboxNano::flowFile / "model.onnx", tinynano::repository,
                     std::string(ModelNames::ChatterboxNano::flowFile) + "/model.onnx", ModelNames::ChatterboxNano::flowFile};
    // The default voice file is named as a stalled fetch and as fetched on use, at the same
    // chatterbox-nano folder used for the flow model.
    row.stalledFetches = {ModelNames::ChatterboxNano::defaultVoiceFile};
    row.fetchedOnUse = {fs::path("Models") / "chatterbox-nano" / ModelNames::ChatterboxNano::defaultVoiceFile};
    row.stalledOnUse = {{fs::path("Models") / "chatterbox-nano" / ModelNames::ChatterboxNano::defaultVoiceFile,
                         ModelNames::ChatterboxNano::defaultVoiceFile}};
    return row;
}

// Registers this single row with the parameterised suite, and rowName names the instance.
INSTANTIATE_TEST_SUITE_P(ChatterboxNano, SynthesisConformance, ::testing::Values(chatterboxNanoRow()), synthesistest::rowName);

}  // namespace chatterbox_nano_conformance
