// The Kokoro manager in the synthesis conformance suite: an English manager whose models, neural G2P
// files and lexicon come from a test hub (the tiny chain, the tiny G2P graphs, the small lexicon), each
// in a fresh models folder. It loads on demand: a request before initialize() loads what it needs.
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneManager.hpp"
#include "Murmel/TTS/KokoroAneTestHub.hpp"
#include "Murmel/TTS/SynthesisConformance.hpp"
#include "Support/SileroVadPackage.hpp"

#include <mutex>

namespace kokoro_manager_conformance {

using namespace murmel;
namespace fs = std::filesystem;

// The english set, the neural G2P files and the lexicon on a hub made once for the process; nothing,
// with `whyNot` set, when the tiny models cannot be made here.
testsupport::TestHub* kokoroManagerConformanceHub(std::string& whyNot) {
    static std::mutex mutex;
    static std::unique_ptr<testsupport::TestHub> hub;
    std::lock_guard lock(mutex);
    if (hub) return hub.get();
    const auto tiny = tinykokoro::generated(whyNot);
    if (!tiny) return nullptr;
    const auto graphs = tinyg2p::graphs(whyNot);
    if (!graphs) return nullptr;
    auto made = std::make_unique<testsupport::TestHub>();
    kokorotesthub::publishChain(*made, *tiny, KokoroAneVariant::english, testsupport::readFile(*tiny / "vocab.json"));
    kokorotesthub::publishG2P(*made, *graphs, true, false);
    const fs::path lexicon = testsupport::SileroVadPackage::fixturesFolder() / "g2p" / "us_lexicon_fixture.json";
    made->addFile(kokorotesthub::remoteRepo, "us_lexicon_cache.json", testsupport::readFile(lexicon));
    hub = std::move(made);
    return hub.get();
}

class KokoroAneManagerUnderTest : public synthesistest::ManagerUnderTest {
public:
    explicit KokoroAneManagerUnderTest(const fs::path& models) : manager_(KokoroAneVariant::english, std::nullopt, models) {}

    void initialize(const platform::CancellationToken& cancellation) override { manager_.initialize(std::nullopt, cancellation); }
    void cleanup() override { manager_.cleanup(); }
    std::vector<float> synthesize(const std::string& text, const platform::CancellationToken& cancellation) override {
        return manager_.synthesizeDetailed(text, std::nullopt, settings_.value("speed", 1.0f), cancellation).samples;
    }
    std::vector<std::string> settings() const override { return {"speed"}; }
    void useSetting(const std::string& name, std::optional<double> value) override { settings_.set(name, value); }

private:
    synthesistest::SettingOverrides settings_;
    KokoroAneManager manager_;
};

synthesistest::SynthesisEngine kokoroAneManagerRow() {
    synthesistest::SynthesisEngine row;
    row.name = "KokoroAne";
    row.sampleRate = 24000;
    row.text = "Hello world, the cat of the state. The bee of the bus.";
    row.loadsOnDemand = true;
    row.make = [](const fs::path& workspace, std::string& whyNot) -> std::unique_ptr<synthesistest::ManagerUnderTest> {
        const auto* hub = kokoroManagerConformanceHub(whyNot);
        if (!hub) return nullptr;
        ModelRegistry::setBaseURL(hub->baseURL());
        HFClient::setOfflineMode(false);
        return std::make_unique<KokoroAneManagerUnderTest>(workspace / "Models");
    };
    row.hub = [] {
        std::string whyNot;
        return kokoroManagerConformanceHub(whyNot);
    };
    row.modelFile = {fs::path("Models") / "kokoro-82m-coreml" / "ANE" / "KokoroProsody_v2.mlmodelc" / "model.onnx",
                     kokorotesthub::remoteRepo, "ANE/KokoroProsody_v2.mlmodelc/model.onnx", "KokoroProsody_v2.mlmodelc"};
    row.stalledFetches = {"us_lexicon_cache.json"};
    row.fetchedOnUse = {fs::path("Models") / "kokoro" / "us_lexicon_cache.json"};
    row.stalledOnUse = {{fs::path("Models") / "kokoro-82m-coreml" / "ANE" / "af_heart.bin", "ANE/af_heart.bin"}};
    row.isBlankTextError = [](const std::exception& error) {
        const auto* kokoro = dynamic_cast<const KokoroAneError*>(&error);
        return kokoro && kokoro->code() == KokoroAneError::Code::inputProcessingFailed;
    };
    row.isInvalidSetting = [](const std::exception& error, const std::string&) {
        const auto* kokoro = dynamic_cast<const KokoroAneError*>(&error);
        return kokoro && kokoro->code() == KokoroAneError::Code::inputProcessingFailed;
    };
    return row;
}

INSTANTIATE_TEST_SUITE_P(KokoroAne, SynthesisConformance, ::testing::Values(kokoroAneManagerRow()), synthesistest::rowName);

}  // namespace kokoro_manager_conformance
