// The seven-model chain in the synthesis conformance suite beside the Kokoro manager's own row
// (KokoroAneSynthesisConformance.cpp): a minimal manager in the test over the engine's model store (the
// english set through the test hub into its own cache, mended as the store mends it, the phoneme
// vocabulary and the default voice), the chunker and the chain per chunk, once strict about
// initialisation and once loading on demand, so both kinds of row are held to the suite.
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneModelStore.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"
#include "Murmel/TTS/KokoroAneTestHub.hpp"
#include "Murmel/TTS/Text/PhonemeChunker.hpp"
#include "Murmel/TTS/SynthesisConformance.hpp"
#include "Murmel/TTS/TinyKokoro.hpp"
#include "Support/FileContents.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <mutex>

namespace kokoro_chain_conformance {

using namespace murmel;
namespace fs = std::filesystem;

// The tiny english set on a hub made once for the process; nothing, with `whyNot` set, when the tiny
// chain cannot be made here.
testsupport::TestHub* kokoroConformanceHub(std::string& whyNot) {
    // The mutex and hub are shared by both rows. A failed generation returns before hub is set, so
    // every later call tries again.
    static std::mutex mutex;
    static std::unique_ptr<testsupport::TestHub> hub;
    std::lock_guard lock(mutex);
    if (hub) return hub.get();
    const auto tiny = tinykokoro::generated(whyNot);
    if (!tiny) return nullptr;
    auto made = std::make_unique<testsupport::TestHub>();
    kokorotesthub::publishChain(*made, *tiny, KokoroAneVariant::english, testsupport::readFile(*tiny / "vocab.json"));
    // The hub is stored only after publishing finishes, so a throw while publishing leaves no
    // half-made hub behind.
    hub = std::move(made);
    return hub.get();
}

class KokoroChainUnderTest : public synthesistest::ManagerUnderTest {
public:
    KokoroChainUnderTest(const fs::path& models, bool loadsOnDemand) : store_(models), loadsOnDemand_(loadsOnDemand) {}

    // The mutex makes repeated or concurrent calls load once. initialized_ is set only after both
    // the models and the default voice have loaded, so a throw or cancellation leaves it false.
    void initialize(const platform::CancellationToken& cancellation) override {
        std::lock_guard lock(mutex_);
        if (initialized_) return;
        store_.loadIfNeeded(cancellation);
        store_.voicePack(voice, cancellation);
        initialized_ = true;
    }

    // Clearing the flag makes the strict row refuse synthesis again until initialize() runs.
    void cleanup() override {
        std::lock_guard lock(mutex_);
        store_.cleanup();
        initialized_ = false;
    }

    // The on-demand row loads first. The strict row throws modelNotLoaded, which isNotInitialized
    // below recognises.
    std::vector<float> synthesize(const std::string& text, const platform::CancellationToken& cancellation) override {
        if (loadsOnDemand_) initialize(cancellation);
        {
            // The mutex guards only the flag check and is released before the slow synthesis work.
            std::lock_guard lock(mutex_);
            if (!initialized_) throw KokoroAneError::modelNotLoaded("vocab.json");
        }
        const auto vocab = store_.vocabulary();
        const auto pack = store_.voicePack(voice, cancellation);
        // Chunks are capped at 510 phonemes, which matches the voice pack's 510 rows and the
        // encoder's limit of 510.
        const auto chunks = PhonemeChunker::chunk(text, 510, PhonemeChunker::defaultBoundaryPunctuation(), true);
        // Text that yields no chunks is refused with inputProcessingFailed, which isBlankTextError
        // below recognises.
        if (chunks.empty()) throw KokoroAneError::inputProcessingFailed("(empty input)");
        std::vector<KokoroAneSynthesisResult> parts;
        for (const auto& chunk : chunks) {
            cancellation.throwIfCancelled();
            // Each chunk takes the style row for its own phoneme count, clamped as slice() does.
            const auto style = pack.slice(KokoroAneVocab::phonemeLength(chunk));
            // Speed stays 1.0 unless the suite overrides it through useSetting.
            parts.push_back(KokoroAneSynthesizer::synthesize(vocab->encode(chunk), style.styleS, style.styleTimbre,
                                                             settings_.value("speed", 1.0f), store_, cancellation));
        }
        // The chunks' results are joined into one sample stream.
        return KokoroAneSynthesisResult::concatenating(parts).samples;
    }
    std::vector<std::string> settings() const override { return {"speed"}; }
    void useSetting(const std::string& name, std::optional<double> value) override { settings_.set(name, value); }

private:
    static constexpr const char* voice = "af_heart";

    KokoroAneModelStore store_;
    bool loadsOnDemand_;
    synthesistest::SettingOverrides settings_;
    std::mutex mutex_;
    bool initialized_ = false;
};

synthesistest::SynthesisEngine kokoroChainRow(bool loadsOnDemand) {
    synthesistest::SynthesisEngine row;
    // Distinct names keep the strict row and the on-demand row apart in the test output.
    row.name = loadsOnDemand ? "KokoroChainLoadingOnDemand" : "KokoroChain";
    row.sampleRate = 24000;
    // The text is already phonemes, because this chain is fed phoneme strings with no G2P stage.
    row.text = "ðɪs ɪz ə tˈɛst, hˈɛloʊ wˈɔld.";
    row.loadsOnDemand = loadsOnDemand;
    row.make = [loadsOnDemand](const fs::path& workspace, std::string& whyNot) -> std::unique_ptr<synthesistest::ManagerUnderTest> {
        const auto* hub = kokoroConformanceHub(whyNot);
        if (!hub) return nullptr;
        // These set process-wide state, so each make points the registry at this hub and turns
        // offline mode off before building the manager.
        ModelRegistry::setBaseURL(hub->baseURL());
        HFClient::setOfflineMode(false);
        return std::make_unique<KokoroChainUnderTest>(workspace / "Models", loadsOnDemand);
    };
    row.hub = [] {
        std::string whyNot;
        return kokoroConformanceHub(whyNot);
    };
    row.modelFile = {fs::path("Models") / "kokoro-82m-coreml" / "ANE" / "KokoroProsody_v2.mlmodelc" / "model.onnx",
                     kokorotesthub::remoteRepo, "ANE/KokoroProsody_v2.mlmodelc/model.onnx", "KokoroProsody_v2.mlmodelc"};
    row.stalledFetches = {"ANE/vocab.json"};
    row.stalledOnUse = {{fs::path("Models") / "kokoro-82m-coreml" / "ANE" / "af_heart.bin", "ANE/af_heart.bin"}};
    row.isNotInitialized = [](const std::exception& error) {
        const auto* kokoro = dynamic_cast<const KokoroAneError*>(&error);
        return kokoro && kokoro->code() == KokoroAneError::Code::modelNotLoaded;
    };
    row.isBlankTextError = [](const std::exception& error) {
        const auto* kokoro = dynamic_cast<const KokoroAneError*>(&error);
        return kokoro && kokoro->code() == KokoroAneError::Code::inputProcessingFailed;
    };
    // The setting name is ignored: any inputProcessingFailed counts as a refused setting, the same
    // code used for blank text.
    row.isInvalidSetting = [](const std::exception& error, const std::string&) {
        const auto* kokoro = dynamic_cast<const KokoroAneError*>(&error);
        return kokoro && kokoro->code() == KokoroAneError::Code::inputProcessingFailed;
    };
    return row;
}

// One suite instance runs both rows: the strict one and the on-demand one.
INSTANTIATE_TEST_SUITE_P(KokoroChain, SynthesisConformance, ::testing::Values(kokoroChainRow(false), kokoroChainRow(true)),
                         synthesistest::rowName);

}  // namespace kokoro_chain_conformance
