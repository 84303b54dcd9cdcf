// PocketTts batch synthesis in the synthesis conformance suite, until the engine's manager joins it: a
// minimal manager in the test that loads the tiny pack (written into its workspace) into a model store
// once, and speaks with the pack's voice under that store, as the manager binds it.
#include "Murmel/SentencePieceModels.hpp"
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsModelStore.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsSynthesizer.hpp"
#include "Murmel/TTS/PocketTts/TinyPocketTts.hpp"
#include "Murmel/TTS/SynthesisConformance.hpp"

#include <mutex>

namespace pockettts_conformance {

using namespace murmel;
namespace fs = std::filesystem;

class PocketTtsUnderTest : public synthesistest::ManagerUnderTest {
public:
    explicit PocketTtsUnderTest(fs::path pack) : pack_(std::move(pack)) {}

    void initialize() override {
        std::lock_guard lock(mutex_);
        if (store_) return;
        auto store = std::make_shared<PocketTtsModelStore>(PocketTtsLanguage::english, std::nullopt, PocketTtsPrecision::fp16,
                                                           PocketTtsModelPlacement::gpu, PocketTtsComputeUnits{}, 2);
        store->loadFromLanguageRoot(pack_);
        store_ = std::move(store);
    }

    void cleanup() override {
        std::lock_guard lock(mutex_);
        store_.reset();
    }

    std::vector<float> synthesize(const std::string& text, const platform::CancellationToken& cancellation) override {
        std::shared_ptr<PocketTtsModelStore> store;
        {
            std::lock_guard lock(mutex_);
            store = store_;
        }
        if (!store) throw PocketTTSError::modelNotFound("PocketTTS model not initialized");
        return PocketTtsSynthesizer::withModelStore(store, [&] {
            return PocketTtsSynthesizer::synthesize(text, std::string("alba"), std::nullopt, 7, false,
                                                    PocketTtsConstants::preferredTokensPerChunk, PocketTtsLanguage::english, cancellation)
                .samples;
        });
    }

private:
    fs::path pack_;
    std::mutex mutex_;
    std::shared_ptr<PocketTtsModelStore> store_;
};

synthesistest::SynthesisEngine pocketTtsRow() {
    synthesistest::SynthesisEngine row;
    row.name = "PocketTts";
    row.sampleRate = 24000;
    row.text = "Hello there, this is a test.";
    row.make = [](const fs::path& workspace, std::string& whyNot) -> std::unique_ptr<synthesistest::ManagerUnderTest> {
        const auto graphs = tinypockettts::generated(whyNot);
        if (!graphs) return nullptr;
        const auto models = sptest::trainedModels(whyNot);
        if (!models) return nullptr;
        tinypockettts::writePackWithTokenizer(*graphs, workspace / "pack", *models / "plain.model");
        return std::make_unique<PocketTtsUnderTest>(workspace / "pack");
    };
    row.isNotInitialized = [](const std::exception& error) {
        const auto* pocket = dynamic_cast<const PocketTTSError*>(&error);
        return pocket && pocket->code() == PocketTTSError::Code::modelNotFound;
    };
    return row;
}

INSTANTIATE_TEST_SUITE_P(PocketTts, SynthesisConformance, ::testing::Values(pocketTtsRow()), synthesistest::rowName);

}  // namespace pockettts_conformance
