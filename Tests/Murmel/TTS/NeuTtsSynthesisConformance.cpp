// The NeuTTS manager in the synthesis conformance suite, over the tiny model set served by a test hub made
// once for the process. The manager loads on demand; blank text is spoken (the prompt still holds the
// speaker's reference transcript), and the fixed seed makes it deterministic.
#include "Murmel/ModelNames.hpp"
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsManager.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsModelSet.hpp"
#include "Murmel/TTS/NeuTts/TinyNeuTts.hpp"
#include "Murmel/TTS/SynthesisConformance.hpp"

#include <mutex>

namespace neutts_conformance {

using namespace murmel;
namespace fs = std::filesystem;

// Creates the hub at most once per process, under the mutex, and serves the graphs into it then;
// later calls return that same hub and ignore their `graphs` argument, and the hub lives until the
// process ends.
testsupport::TestHub* neuTtsConformanceHub(const fs::path& graphs) {
    static std::mutex mutex;
    static std::unique_ptr<testsupport::TestHub> hub;
    std::lock_guard lock(mutex);
    if (!hub) {
        hub = std::make_unique<testsupport::TestHub>();
        tinyneutts::serveRepository(graphs, *hub);
    }
    return hub.get();
}

// Adapts NeuTtsManager to the suite's ManagerUnderTest interface, so the shared conformance tests
// drive it through initialize, synthesize, settings and cleanup.
class NeuTtsUnderTest : public synthesistest::ManagerUnderTest {
public:
    explicit NeuTtsUnderTest(const fs::path& models)
        : manager_([models](ProgressHandler progress, const platform::CancellationToken& cancellation) {
                       return NeuTtsModelSet::load(models, std::move(progress), cancellation);
                   },
                   tinyneutts::shape(), {}, models) {}
    void initialize(const platform::CancellationToken& cancellation) override { manager_.initialize({}, cancellation); }
    void cleanup() override { manager_.cleanup(); }
    // Speaker, emotion and top-k are the engine's constants; temperature is the only value a test
    // can change, falling back to the constant when no override is set.
    std::vector<float> synthesize(const std::string& text, const platform::CancellationToken& cancellation) override {
        return manager_
            .synthesize(text, std::string(NeuTtsConstants::defaultSpeaker), std::string(NeuTtsConstants::defaultEmotion),
                        settings_.value("temperature", NeuTtsConstants::temperature), NeuTtsConstants::topK, 11, cancellation)
            .samples;
    }
    std::vector<std::string> settings() const override { return {"temperature"}; }
    // A value stores an override for the next synthesis and an empty optional clears it, so
    // `settings_.value` falls back to the default again.
    void useSetting(const std::string& name, std::optional<double> value) override { settings_.set(name, value); }

private:
    synthesistest::SettingOverrides settings_;
    NeuTtsManager manager_;
};

synthesistest::SynthesisEngine neuTtsRow() {
    synthesistest::SynthesisEngine row;
    row.name = "NeuTts";
    row.sampleRate = static_cast<int>(NeuTtsConstants::sampleRate);
    row.text = "Hello there, world.";
    row.loadsOnDemand = true;
    row.blankTextIsSpoken = true;
    // Returns null with `whyNot` filled when the tiny graphs cannot be generated; otherwise it
    // points the registry at the shared hub and turns offline mode off before building the
    // manager, whose models live under the workspace's Models folder.
    row.make = [](const fs::path& workspace, std::string& whyNot) -> std::unique_ptr<synthesistest::ManagerUnderTest> {
        const auto graphs = tinyneutts::generated(whyNot);
        if (!graphs) return nullptr;
        ModelRegistry::setBaseURL(neuTtsConformanceHub(*graphs)->baseURL());
        ModelHub::setOfflineMode(false);
        return std::make_unique<NeuTtsUnderTest>(workspace / "Models");
    };
    // Only a NeuTTS SynthesisError whose code is invalidArgument and whose text is exactly the
    // setting's name counts as rejecting that setting; any other exception does not.
    row.isInvalidSetting = [](const std::exception& error, const std::string& setting) {
        const auto* neutts = dynamic_cast<const NeuTtsSynthesizer::SynthesisError*>(&error);
        return neutts && neutts->code() == NeuTtsSynthesizer::SynthesisError::Code::invalidArgument && neutts->text() == setting;
    };
    row.hub = [] {
        std::string whyNot;
        const auto graphs = tinyneutts::generated(whyNot);
        return graphs ? neuTtsConformanceHub(*graphs) : nullptr;
    };
    // The codec graph as cached locally, its repository, its path inside that repository and the
    // codec's name.
    row.modelFile = {fs::path("Models") / "neutts-2e" / ModelNames::NeuTts::codecFile / "model.onnx", tinyneutts::repository,
                     std::string(ModelNames::NeuTts::codecFile) + "/model.onnx", ModelNames::NeuTts::codecFile};
    // The emily sample is the file whose fetch the suite can stall; it is fetched on first use,
    // not at initialization.
    row.stalledFetches = {"samples/emily.json"};
    row.fetchedOnUse = {fs::path("Models") / "neutts-2e" / "samples" / "emily.json"};
    row.stalledOnUse = {{fs::path("Models") / "neutts-2e" / "samples" / "emily.json", "samples/emily.json"}};
    // Its model set keeps a cached file that does not load as it is, with the load's error.
    row.mendsCachedFiles = false;
    return row;
}

INSTANTIATE_TEST_SUITE_P(NeuTts, SynthesisConformance, ::testing::Values(neuTtsRow()), synthesistest::rowName);

}  // namespace neutts_conformance
