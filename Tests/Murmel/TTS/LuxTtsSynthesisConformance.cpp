// The LuxTTS manager in the synthesis conformance suite: the tiny repository on a test hub made once, a
// small G2P bundle, and each manager with its own models root and prompt recording.
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/TTS/LuxTts/G2p/LuxTtsG2pResources.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsError.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsG2pBundle.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsManager.hpp"
#include "Murmel/TTS/LuxTts/TinyLuxTts.hpp"
#include "Murmel/TTS/SynthesisConformance.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <mutex>

namespace luxtts_conformance {

using namespace murmel;
namespace fs = std::filesystem;

// Builds the hub and the G2P bundle once per process under the mutex. Later calls reuse both, so
// tiny matters only on the first call.
testsupport::TestHub* luxConformanceHub(const fs::path& tiny) {
    static std::mutex mutex;
    static std::unique_ptr<testsupport::TestHub> hub;
    static std::unique_ptr<testsupport::TemporaryDirectory> bundle;
    std::lock_guard lock(mutex);
    if (!hub) {
        auto made = std::make_unique<testsupport::TestHub>();
        // The repository is laid out in a staging folder that only needs to live until publish has
        // put its files on the hub.
        testsupport::TemporaryDirectory staging;
        tinyluxtts::writeRepository(tiny, staging.path(), {"gpu"});
        tinyluxtts::publish(*made, staging.path());
        // hub is assigned only after publishing finished, so a throw before this line leaves it
        // null and the next call builds it afresh.
        hub = std::move(made);
        // The bundle's temporary folder is held by a static, so it outlives every manager that
        // reads it.
        bundle = std::make_unique<testsupport::TemporaryDirectory>();
        luxttsbundle::write(bundle->path());
    }
    // Set on every call, not only the first, so each caller that gets the hub also gets the G2P
    // search folder.
    LuxTtsG2pResources::setSearchFoldersForTesting({bundle->path()});
    return hub.get();
}

class LuxTtsUnderTest : public synthesistest::ManagerUnderTest {
public:
    // Each manager gets its own models root under the workspace and the gpu variant, and writes
    // its one-second 24 kHz prompt before any request.
    explicit LuxTtsUnderTest(const fs::path& workspace) : manager_(workspace / "Models", "gpu"), prompt_(workspace / "prompt.wav") {
        tinyluxtts::writeWav(prompt_, tinyluxtts::promptSamples(1.0), 24000);
    }
    void initialize(const platform::CancellationToken& cancellation) override { manager_.initialize({}, cancellation); }
    void cleanup() override { manager_.cleanup(); }
    std::vector<float> synthesize(const std::string& text, const platform::CancellationToken& cancellation) override {
        // The same prompt file and transcript serve every request. Speed comes from the suite's
        // overrides, 1.0 when none is set, and only the samples are returned.
        return manager_.synthesize(text, prompt_, "this is a test", settings_.value("speed", 1.0f), 7, 1, cancellation).samples;
    }
    // Speed is the only setting the suite may vary for this engine.
    std::vector<std::string> settings() const override { return {"speed"}; }
    void useSetting(const std::string& name, std::optional<double> value) override { settings_.set(name, value); }

private:
    synthesistest::SettingOverrides settings_;
    LuxTtsManager manager_;
    fs::path prompt_;
};

// True only for a LuxTtsError with that code; any other exception type gives false.
bool luxConformanceIs(const std::exception& error, LuxTtsError::Code code) {
    const auto* lux = dynamic_cast<const LuxTtsError*>(&error);
    return lux && lux->code() == code;
}

synthesistest::SynthesisEngine luxTtsRow() {
    synthesistest::SynthesisEngine row;
    row.name = "LuxTts";
    // The rate the suite expects of the output, not the 24 kHz of the prompt recording.
    row.sampleRate = 48000;
    row.text = "The blue sky is green, and the grass is blue.";
    // Returns nullptr with whyNot filled when the fixture cannot be generated. Otherwise it points
    // the model registry at the hub and turns offline mode off before the manager exists, so its
    // initialize() fetches from the hub.
    row.make = [](const fs::path& workspace, std::string& whyNot) -> std::unique_ptr<synthesistest::ManagerUnderTest> {
        const auto tiny = tinyluxtts::generated(whyNot);
        if (!tiny) return nullptr;
        const auto* hub = luxConformanceHub(*tiny);
        ModelRegistry::setBaseURL(hub->baseURL());
        HFClient::setOfflineMode(false);
        return std::make_unique<LuxTtsUnderTest>(workspace);
    };
    // The suite's own handle on the hub; nullptr when no fixture exists.
    row.hub = [] {
        std::string whyNot;
        const auto tiny = tinyluxtts::generated(whyNot);
        return tiny ? luxConformanceHub(*tiny) : nullptr;
    };
    // The decoder's model file as it lands under the workspace, the repository it comes from and
    // its path there.
    row.modelFile = {fs::path("Models") / "luxtts" / "gpu" / "FmDecoder.mlmodelc" / "model.onnx", tinyluxtts::remoteRepo,
                     "gpu/FmDecoder.mlmodelc/model.onnx", "FmDecoder.mlmodelc"};
    row.noFetchOnUse = "LuxTTS fetches its whole variant at initialize(); a request fetches nothing (its prompt is the caller's audio)";
    row.isNotInitialized = [](const std::exception& error) { return luxConformanceIs(error, LuxTtsError::Code::notInitialized); };
    // Blank text gives no tokens, which the pass refuses.
    row.isBlankTextError = [](const std::exception& error) { return luxConformanceIs(error, LuxTtsError::Code::tokenizerFailed); };
    // The engine's Part names the prompt-audio case for a speed that cannot work.
    row.isInvalidSetting = [](const std::exception& error, const std::string&) {
        return luxConformanceIs(error, LuxTtsError::Code::invalidPromptAudio);
    };
    return row;
}

// One row, so the conformance suite runs each of its tests once for LuxTts.
INSTANTIATE_TEST_SUITE_P(LuxTts, SynthesisConformance, ::testing::Values(luxTtsRow()), synthesistest::rowName);

}  // namespace luxtts_conformance
