// PocketTts in the synthesis conformance suite: the engine's manager over the tiny repository, served by a
// test hub made once for the process and fetched into each manager's own cache folder, speaking with the
// pack's voice.
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/SentencePieceModels.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsManager.hpp"
#include "Murmel/TTS/PocketTts/TinyPocketTts.hpp"
#include "Murmel/TTS/SynthesisConformance.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <mutex>

namespace pockettts_conformance {

using namespace murmel;
namespace fs = std::filesystem;

// Adapts `PocketTtsManager` to the suite. Here the manager is held by value and has its own
// `cleanup()`, so no swapping or locking is needed.
class PocketTtsUnderTest : public synthesistest::ManagerUnderTest {
public:
    // The "alba" voice is the one whose safetensors file `stalledOnUse` expects the first request
    // to fetch.
    explicit PocketTtsUnderTest(const fs::path& cache)
        : manager_("alba", PocketTtsLanguage::english, cache, PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu, {}, 2) {}

    void initialize(const platform::CancellationToken& cancellation) override { manager_.initialize(cancellation); }
    void cleanup() override { manager_.cleanup(); }
    std::vector<float> synthesize(const std::string& text, const platform::CancellationToken& cancellation) override {
        // The detailed result carries more than audio; only its samples go back to the suite.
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
    // Declared after `settings_`; the cache path goes straight to the manager's constructor.
    PocketTtsManager manager_;
};

// The tiny repository on a hub made once for the process; nothing, with `whyNot`, when it cannot be made.
testsupport::TestHub* pocketTtsConformanceHub(std::string& whyNot) {
    // The same once-per-process pattern as the small family: serialised, retried after a failure,
    // kept once made.
    static std::mutex mutex;
    static std::unique_ptr<testsupport::TestHub> hub;
    std::lock_guard lock(mutex);
    if (hub) return hub.get();
    const auto graphs = tinypockettts::generated(whyNot);
    if (!graphs) return nullptr;
    const auto models = sptest::trainedModels(whyNot);
    if (!models) return nullptr;
    auto made = std::make_unique<testsupport::TestHub>();
    testsupport::TemporaryDirectory staging;
    // Builds both the English and German packs plus the shared encoder at the repository root,
    // though the suite's row only speaks English.
    tinypockettts::writeRepository(*graphs, staging.path(), *models / "plain.model");
    // Publishing marks ".onnx" files as LFS files, which the small family's hub does not do.
    tinypockettts::publish(*made, staging.path());
    hub = std::move(made);
    return hub.get();
}

synthesistest::SynthesisEngine pocketTtsRow() {
    synthesistest::SynthesisEngine row;
    row.name = "PocketTts";
    row.sampleRate = 24000;
    row.text = "Hello there, this is a test.";
    row.make = [](const fs::path& workspace, std::string& whyNot) -> std::unique_ptr<synthesistest::ManagerUnderTest> {
        const auto* hub = pocketTtsConformanceHub(whyNot);
        if (!hub) return nullptr;
        ModelRegistry::setBaseURL(hub->baseURL());
        HFClient::setOfflineMode(false);
        return std::make_unique<PocketTtsUnderTest>(workspace);
    };
    row.hub = [] {
        std::string whyNot;
        return pocketTtsConformanceHub(whyNot);
    };
    // The fused flow decoder has an unnamed function, so its graph is stored as "model.onnx".
    row.modelFile = {fs::path("Models") / "pocket-tts" / "v2.1" / "english_2026-10" / "flow_decoder_fused.mlmodelc" / "model.onnx",
                     tinypockettts::remoteRepo, "v2.1/english_2026-10/flow_decoder_fused.mlmodelc/model.onnx",
                     "flow_decoder_fused.mlmodelc"};
    // A voice the pack's download did not bring is fetched by the first request that speaks with it.
    row.stalledOnUse = {{fs::path("Models") / "pocket-tts" / "v2.1" / "english_2026-10" / "constants_bin" / "alba.safetensors",
                         "v2.1/english_2026-10/constants_bin/alba.safetensors"}};
    // Unlike the small family, any `modelNotFound` error counts, whatever its message.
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

// One row, named through `rowName`, runs the whole conformance suite on this engine.
INSTANTIATE_TEST_SUITE_P(PocketTts, SynthesisConformance, ::testing::Values(pocketTtsRow()), synthesistest::rowName);

}  // namespace pockettts_conformance
