// The small PocketTts family in the synthesis conformance suite: its manager over the tiny 64-position
// pack, served by a test hub made once for the process and fetched into each manager's own cache folder.
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/SentencePieceModels.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallManager.hpp"
#include "Murmel/TTS/PocketTts/TinyPocketTtsSmall.hpp"
#include "Murmel/TTS/SynthesisConformance.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Support/FileContents.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <mutex>

namespace pockettts_small_conformance {

using namespace murmel;
namespace fs = std::filesystem;

// Adapts the small family's manager to the suite's interface. The manager sits behind a shared
// pointer that is swapped under `mutex_`, so `cleanup()` can replace it while another thread still
// works on the copy it took through `current()`.
class PocketTtsSmallUnderTest : public synthesistest::ManagerUnderTest {
public:
    // `cache_` is declared before `manager_`, so it is already set when `fresh()` builds the first
    // manager; the manager itself never receives the path at construction.
    explicit PocketTtsSmallUnderTest(fs::path cache) : cache_(std::move(cache)), manager_(fresh()) {}

    // The cache folder is handed over only here, so each initialisation, including one after
    // `cleanup()`, fetches into the same workspace.
    void initialize(const platform::CancellationToken& cancellation) override { current()->initialize(cache_, {}, cancellation); }
    // The manager has no clean-up of its own: a new one holds nothing, as a new process would, which also
    // forgets what the hub served.
    void cleanup() override {
        std::lock_guard lock(mutex_);
        // A caller that already copied the old pointer keeps that manager alive until its call
        // returns; later calls see the new, uninitialised one.
        manager_ = fresh();
        TtsCachedModelLoader::forgetFetches(cache_ / "Models");
    }
    std::vector<float> synthesize(const std::string& text, const platform::CancellationToken& cancellation) override {
        // Only the temperature the suite set through `useSetting` is passed; the other optional
        // arguments stay empty.
        return current()->synthesizeSamples(text, std::nullopt, settings_.find("temperature"), std::nullopt, false, cancellation);
    }
    std::vector<std::string> settings() const override { return {"temperature"}; }
    void useSetting(const std::string& name, std::optional<double> value) override { settings_.set(name, value); }
    bool writesFiles() const override { return true; }
    void synthesizeToFile(const std::string& text, const fs::path& destination, const platform::CancellationToken& cancellation) override {
        current()->synthesizeToFile(text, destination, std::nullopt, std::nullopt, std::nullopt, cancellation);
    }

private:
    // The English 2m model on the CPU alone, the same for the first manager and for every one made
    // by `cleanup()`.
    static std::shared_ptr<PocketTtsSmallManager> fresh() {
        return std::make_shared<PocketTtsSmallManager>(PocketTtsSmallModel::english2m, std::nullopt, platform::MLComputeUnits::cpuOnly);
    }
    // Returns a copy taken under the lock, so the caller holds the manager even if `cleanup()`
    // swaps it meanwhile.
    std::shared_ptr<PocketTtsSmallManager> current() {
        std::lock_guard lock(mutex_);
        return manager_;
    }

    fs::path cache_;
    synthesistest::SettingOverrides settings_;
    std::mutex mutex_;
    std::shared_ptr<PocketTtsSmallManager> manager_;
};

// The pack's folder in the repository, also used as the prefix of the cached model path in
// `modelFile`.
constexpr const char* pocketSmallPack = "v4/english_2m_2026-10";

// The tiny pack on a hub made once for the process; nothing, with `whyNot`, when it cannot be made.
testsupport::TestHub* pocketTtsSmallConformanceHub(std::string& whyNot) {
    // Function-local statics: the mutex serialises callers, and once the hub exists every later
    // call returns it. A failed attempt leaves `hub` empty, so the next call tries again.
    static std::mutex mutex;
    static std::unique_ptr<testsupport::TestHub> hub;
    std::lock_guard lock(mutex);
    if (hub) return hub.get();
    const auto graphs = tinysmall::generated(whyNot);
    if (!graphs) return nullptr;
    const auto models = sptest::trainedModels(whyNot);
    if (!models) return nullptr;
    // The hub is filled in `made` and stored only after every file is added, so an exception
    // partway leaves no half-filled hub behind.
    auto made = std::make_unique<testsupport::TestHub>();
    testsupport::TemporaryDirectory staging;
    // 64 selects the 64-position layout entries and the "pack64" folder; the trained "plain.model"
    // becomes the tokenizer.
    tinysmall::writePack(*graphs, 64, staging.path(), *models / "plain.model");
    for (const auto& entry : fs::recursive_directory_iterator(staging.path())) {
        if (!entry.is_regular_file()) continue;
        // Every staged file goes under the pack prefix, e.g. "pocket_state.mlmodelc/prefill.onnx"
        // becomes "v4/english_2m_2026-10/pocket_state.mlmodelc/prefill.onnx". The contents are
        // read into the hub, so the staging folder may be removed when this scope ends.
        made->addFile("Tidewell/pocket-tts-coreml",
                      std::string(pocketSmallPack) + "/" + fs::relative(entry.path(), staging.path()).generic_string(),
                      testsupport::readFile(entry.path()));
    }
    hub = std::move(made);
    return hub.get();
}

synthesistest::SynthesisEngine pocketTtsSmallRow() {
    synthesistest::SynthesisEngine row;
    row.name = "PocketTtsSmall";
    row.sampleRate = 24000;
    row.text = "Hello there, how are you today? Good morning, friend.";
    // Points the model registry at the hub and turns offline mode off before each manager is made,
    // so initialisation downloads from the hub into `workspace`.
    row.make = [](const fs::path& workspace, std::string& whyNot) -> std::unique_ptr<synthesistest::ManagerUnderTest> {
        const auto* hub = pocketTtsSmallConformanceHub(whyNot);
        if (!hub) return nullptr;
        ModelRegistry::setBaseURL(hub->baseURL());
        HFClient::setOfflineMode(false);
        return std::make_unique<PocketTtsSmallUnderTest>(workspace);
    };
    // The reason in `whyNot` is dropped here; `make` is where a missing hub is reported.
    row.hub = [] {
        std::string whyNot;
        return pocketTtsSmallConformanceHub(whyNot);
    };
    // `writePack` names each function's graph "<function>.onnx", so "prefill.onnx" is the graph of
    // the state model's prefill function.
    row.modelFile = {fs::path("Models") / "pocket-tts" / pocketSmallPack / "pocket_state.mlmodelc" / "prefill.onnx",
                     "Tidewell/pocket-tts-coreml", std::string(pocketSmallPack) + "/pocket_state.mlmodelc/prefill.onnx",
                     "pocket_state.mlmodelc"};
    row.noFetchOnUse = "the small family's pack, voices included, is fetched whole at initialize(); a request fetches nothing";
    // This matches only the exact not-initialised message, not every `modelNotFound` error.
    row.isNotInitialized = [](const std::exception& error) {
        const auto* pocket = dynamic_cast<const PocketTTSError*>(&error);
        return pocket && pocket->code() == PocketTTSError::Code::modelNotFound &&
               pocket->message() == "PocketTTS small model not initialized";
    };
    // An invalid setting is recognised by the error's message being the setting's name itself.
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
