// The seven-model chain in the synthesis conformance suite beside the Kokoro manager's own row
// (KokoroAneSynthesisConformance.cpp): a minimal manager in the test (models through the test hub into
// its own cache, the phoneme vocabulary, the chunker and the chain per chunk), once strict about
// initialisation and once loading on demand, so both kinds of row are held to the suite.
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "Murmel/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"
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

// The tiny english set on a hub made once for the process.
testsupport::TestHub* kokoroConformanceHub(const fs::path& tiny) {
    static std::mutex mutex;
    static std::unique_ptr<testsupport::TestHub> hub;
    std::lock_guard lock(mutex);
    if (!hub) {
        hub = std::make_unique<testsupport::TestHub>();
        testsupport::TemporaryDirectory staging;
        tinykokoro::writeBundles(tiny, staging.path());
        for (const auto& entry : fs::recursive_directory_iterator(staging.path())) {
            if (entry.is_regular_file()) {
                hub->addFile("Tidewell/kokoro-82m-coreml", "ANE/" + fs::relative(entry.path(), staging.path()).generic_string(),
                             testsupport::readFile(entry.path()));
            }
        }
        hub->addFile("Tidewell/kokoro-82m-coreml", "ANE/vocab.json", testsupport::readFile(tiny / "vocab.json"));
        hub->addFile("Tidewell/kokoro-82m-coreml", "ANE/af_heart.bin", testsupport::readFile(tiny / "voice.bin"));
    }
    return hub.get();
}

class KokoroChainUnderTest : public synthesistest::ManagerUnderTest {
public:
    KokoroChainUnderTest(fs::path models, bool loadsOnDemand) : models_(std::move(models)), loadsOnDemand_(loadsOnDemand) {}

    void initialize(const platform::CancellationToken&) override {
        std::lock_guard lock(mutex_);
        if (loaded_) return;
        const fs::path repo = KokoroAneResourceDownloader::ensureModels(KokoroAneVariant::english, models_);
        Loaded loaded{KokoroAneVocab::load(repo / "vocab.json"), KokoroAneVoicePack::load(repo / "af_heart.bin"), {}};
        for (const auto stage : allKokoroAneStages) {
            loaded.stages.models[stage] = platform::MLModel::load(repo / std::string(bundleName(stage)));
        }
        loaded_ = std::make_shared<const Loaded>(std::move(loaded));
    }

    void cleanup() override {
        std::lock_guard lock(mutex_);
        loaded_.reset();
    }

    std::vector<float> synthesize(const std::string& text, const platform::CancellationToken& cancellation) override {
        if (loadsOnDemand_) initialize({});
        std::shared_ptr<const Loaded> loaded;
        {
            std::lock_guard lock(mutex_);
            loaded = loaded_;
        }
        if (!loaded) throw KokoroAneError::modelNotLoaded("vocab.json");
        const auto chunks = PhonemeChunker::chunk(text, 510, PhonemeChunker::defaultBoundaryPunctuation(), true);
        if (chunks.empty()) throw KokoroAneError::inputProcessingFailed("(empty input)");
        std::vector<KokoroAneSynthesisResult> parts;
        for (const auto& chunk : chunks) {
            cancellation.throwIfCancelled();
            const auto style = loaded->voice.slice(KokoroAneVocab::phonemeLength(chunk));
            Stages stages = loaded->stages;
            parts.push_back(KokoroAneSynthesizer::synthesize(loaded->vocab.encode(chunk), style.styleS, style.styleTimbre,
                                                             settings_.value("speed", 1.0f), stages, cancellation));
        }
        return KokoroAneSynthesisResult::concatenating(parts).samples;
    }
    std::vector<std::string> settings() const override { return {"speed"}; }
    void useSetting(const std::string& name, std::optional<double> value) override { settings_.set(name, value); }

private:
    // Hands out loaded models, without recording anything: shared by every thread.
    struct Stages : KokoroAneStageModelProvider {
        std::map<KokoroAneStage, std::shared_ptr<platform::MLModel>> models;
        std::shared_ptr<platform::MLModel> model(KokoroAneStage stage) override { return models.at(stage); }
    };
    struct Loaded {
        KokoroAneVocab vocab;
        KokoroAneVoicePack voice;
        Stages stages;
    };

    fs::path models_;
    bool loadsOnDemand_;
    synthesistest::SettingOverrides settings_;
    std::mutex mutex_;
    std::shared_ptr<const Loaded> loaded_;
};

synthesistest::SynthesisEngine kokoroChainRow(bool loadsOnDemand) {
    synthesistest::SynthesisEngine row;
    row.name = loadsOnDemand ? "KokoroChainLoadingOnDemand" : "KokoroChain";
    row.sampleRate = 24000;
    row.text = "ðɪs ɪz ə tˈɛst, hˈɛloʊ wˈɔld.";
    row.loadsOnDemand = loadsOnDemand;
    row.make = [loadsOnDemand](const fs::path& workspace, std::string& whyNot) -> std::unique_ptr<synthesistest::ManagerUnderTest> {
        const auto tiny = tinykokoro::generated(whyNot);
        if (!tiny) return nullptr;
        ModelRegistry::setBaseURL(kokoroConformanceHub(*tiny)->baseURL());
        HFClient::setOfflineMode(false);
        return std::make_unique<KokoroChainUnderTest>(workspace / "Models", loadsOnDemand);
    };
    row.isNotInitialized = [](const std::exception& error) {
        const auto* kokoro = dynamic_cast<const KokoroAneError*>(&error);
        return kokoro && kokoro->code() == KokoroAneError::Code::modelNotLoaded;
    };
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

INSTANTIATE_TEST_SUITE_P(KokoroChain, SynthesisConformance, ::testing::Values(kokoroChainRow(false), kokoroChainRow(true)),
                         synthesistest::rowName);

}  // namespace kokoro_chain_conformance
