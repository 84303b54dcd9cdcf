// The Kokoro manager on its bucketed generation in the synthesis conformance suite: an English manager
// whose pinned V3 asset set (the tiny V3 models, the tiny chain's vocabulary, a voice on the models'
// grid), neural G2P files and lexicon come from a test hub, each in a fresh models folder, held to the
// contract on cached files as every engine that fetches is. It loads on demand: a request before
// initialize() loads what it needs.
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneManager.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"
#include "Murmel/TTS/KokoroAneTestHub.hpp"
#include "Murmel/TTS/SynthesisConformance.hpp"
#include "Murmel/TTS/TinyKokoroV3.hpp"
#include "Support/SileroVadPackage.hpp"

#include <mutex>

namespace kokoro_v3_conformance {

using namespace murmel;
namespace fs = std::filesystem;

struct KokoroV3ConformanceHub {
    testsupport::TestHub hub;
    KokoroAneV3Assets::Pins pins;
};

// The hub, made once for the process; nothing, with `whyNot` set, when the tiny models cannot be made here.
KokoroV3ConformanceHub* kokoroV3ConformanceHub(std::string& whyNot) {
    static std::mutex mutex;
    static std::unique_ptr<KokoroV3ConformanceHub> made;
    std::lock_guard lock(mutex);
    if (made) return made.get();
    const auto chain = tinykokoro::generated(whyNot);
    if (!chain) return nullptr;
    const auto v3 = tinykokorov3::generated(whyNot);
    if (!v3) return nullptr;
    const auto graphs = tinyg2p::graphs(whyNot);
    if (!graphs) return nullptr;
    auto hub = std::make_unique<KokoroV3ConformanceHub>();
    kokorotesthub::publishG2P(hub->hub, *graphs, true, false);
    const fs::path lexicon = testsupport::SileroVadPackage::fixturesFolder() / "g2p" / "us_lexicon_fixture.json";
    hub->hub.addFile(kokorotesthub::remoteRepo, "us_lexicon_cache.json", testsupport::readFile(lexicon));
    testsupport::TemporaryDirectory scratch;
    hub->pins = tinykokorov3::publishAssets(hub->hub, *v3, kokorotesthub::remoteRepo, testsupport::readFile(*chain / "vocab.json"),
                                            KokoroAneVoicePack(tinykokorov3::voiceRows()).binaryData(), scratch / "publish");
    made = std::move(hub);
    return made.get();
}

class KokoroV3ManagerUnderTest : public synthesistest::ManagerUnderTest {
public:
    explicit KokoroV3ManagerUnderTest(const fs::path& models)
        : manager_(KokoroAneVariant::english, std::nullopt, models, KokoroAneComputeUnits::defaultUnits(), nullptr,
                   KokoroAneVersion::v3) {}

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

synthesistest::SynthesisEngine kokoroV3ManagerRow() {
    synthesistest::SynthesisEngine row;
    row.name = "KokoroV3";
    row.sampleRate = 24000;
    row.text = "Hello world, the cat of the state. The bee of the bus.";
    row.loadsOnDemand = true;
    row.make = [](const fs::path& workspace, std::string& whyNot) -> std::unique_ptr<synthesistest::ManagerUnderTest> {
        auto* hub = kokoroV3ConformanceHub(whyNot);
        if (!hub) return nullptr;
        ModelRegistry::setBaseURL(hub->hub.baseURL());
        HFClient::setOfflineMode(false);
        KokoroAneV3Assets::setPins(hub->pins);
        return std::make_unique<KokoroV3ManagerUnderTest>(workspace / "Models");
    };
    row.hub = [] {
        std::string whyNot;
        auto* hub = kokoroV3ConformanceHub(whyNot);
        return hub ? &hub->hub : nullptr;
    };
    // The pinned set: its files checked against the manifest's digests, so a damaged copy the hub serves
    // is refused by the fetch itself.
    const fs::path root = fs::path("Models") / "kokoro-82m-coreml" / "ANE-v3" / "m1" / "en";
    // The generator's table of the pinned set, read by every load (a model package is compiled beside
    // itself on its first load, and the compiled copy is what later loads read).
    row.modelFile = {root / "fast" / "native-source.json", kokorotesthub::remoteRepo, "ANE-v3/fast/native-source.json",
                     "native-source.json", "m1"};
    row.refusesDamagedFetch = true;
    row.stalledFetches = {"us_lexicon_cache.json"};
    row.fetchedOnUse = {fs::path("Models") / "kokoro" / "us_lexicon_cache.json"};
    row.stalledOnUse = {{root / "voices" / "af_heart.bin", "ANE/af_heart.bin", "", "b1"}};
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

INSTANTIATE_TEST_SUITE_P(KokoroV3, SynthesisConformance, ::testing::Values(kokoroV3ManagerRow()), synthesistest::rowName);

}  // namespace kokoro_v3_conformance
