// The Supertonic-3 manager in the synthesis conformance suite: the tiny ONNX repository on a hub made
// once for the process, fetched into each manager's own folder, with a seeded noise source so that the
// same text gives the same audio; once with the flexible vector estimator, once with the Neural Engine
// buckets (the latent padded to 128 steps).
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Manager.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3ResourceDownloader.hpp"
#include "Murmel/TTS/SynthesisConformance.hpp"
#include "Murmel/TTS/TinySupertonic3.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <mutex>

namespace supertonic3_conformance {

using namespace murmel;
namespace fs = std::filesystem;

// Builds the hub the first time it is called and returns the same pointer after that, so a later
// call ignores its own `tiny` argument. The function-local mutex makes concurrent first calls
// build one hub, not two. The repository is written into a staging directory that lives only for
// this block, and `publish` puts its contents on the hub.
testsupport::TestHub* supertonic3ConformanceHub(const fs::path& tiny) {
    static std::mutex mutex;
    static std::unique_ptr<testsupport::TestHub> hub;
    std::lock_guard lock(mutex);
    if (!hub) {
        hub = std::make_unique<testsupport::TestHub>();
        testsupport::TemporaryDirectory staging;
        tinysupertonic3::writeRepository(tiny, staging.path());
        tinysupertonic3::publish(*hub, staging.path());
    }
    return hub.get();
}

class Supertonic3UnderTest : public synthesistest::ManagerUnderTest {
public:
    // The fixed seed 2024 makes the noise the same for every manager of this row.
    Supertonic3UnderTest(const fs::path& models, Supertonic3VectorEstimator option)
        : models_(models), manager_(models, platform::MLComputeUnits::cpuOnly, option, tinysupertonic3::lcgFactory(2024)) {}

    // The manager is initialized before the style is read from `models_`. The style is loaded once
    // and kept: a second initialize, or one after cleanup, reuses the first style and does not
    // reload it.
    void initialize(const platform::CancellationToken& cancellation) override {
        manager_.initialize(cancellation);
        std::lock_guard lock(mutex_);
        if (!style_) style_ = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::f2, models_, {}, cancellation);
    }
    void cleanup() override { manager_.cleanup(); }
    // The style is copied under the lock so the lock is not held while the models run. The
    // synthesis uses four steps, and each setting falls back to the engine default unless the
    // suite has overridden it.
    std::vector<float> synthesize(const std::string& text, const platform::CancellationToken& cancellation) override {
        std::optional<Supertonic3VoiceStyle> style;
        {
            std::lock_guard lock(mutex_);
            style = style_;
        }
        // Before the first initialize there is no style yet: the manager's own refusal is what is asked.
        return manager_
            .synthesize(text, "en", style.value_or(Supertonic3VoiceStyle{}), 4, settings_.value("speed", Supertonic3Constants::defaultSpeed),
                        settings_.value("silenceDuration", Supertonic3Constants::defaultSilenceDuration), cancellation)
            .samples;
    }
    // These names are the keys that `synthesize` reads from `settings_`, so the suite can only
    // override settings listed here.
    std::vector<std::string> settings() const override { return {"speed", "silenceDuration"}; }
    void useSetting(const std::string& name, std::optional<double> value) override { settings_.set(name, value); }

private:
    synthesistest::SettingOverrides settings_;
    fs::path models_;
    Supertonic3Manager manager_;
    // Guards `style_` alone, because `initialize` and `synthesize` may run on different threads.
    std::mutex mutex_;
    std::optional<Supertonic3VoiceStyle> style_;
};

// `bucketed` picks the row. True takes the default estimator option, and false takes the dynamic
// int8 estimator.
synthesistest::SynthesisEngine supertonic3Row(bool bucketed) {
    synthesistest::SynthesisEngine row;
    row.name = bucketed ? "Supertonic3Bucketed" : "Supertonic3";
    row.sampleRate = static_cast<int>(tinysupertonic3::sampleRate);
    row.text = "The quick brown fox jumps over the lazy dog.\n\nIt was not amused.";
    // When the tiny model cannot be generated, this returns nullptr and leaves the reason in
    // `whyNot`. Otherwise it points the registry at the shared hub and turns offline mode off, so
    // the manager can fetch into `workspace/Models`.
    row.make = [bucketed](const fs::path& workspace, std::string& whyNot) -> std::unique_ptr<synthesistest::ManagerUnderTest> {
        const auto tiny = tinysupertonic3::generated(whyNot);
        if (!tiny) return nullptr;
        ModelRegistry::setBaseURL(supertonic3ConformanceHub(*tiny)->baseURL());
        HFClient::setOfflineMode(false);
        return std::make_unique<Supertonic3UnderTest>(
            workspace / "Models", bucketed ? Supertonic3VectorEstimator::defaultOption()
                                           : Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int8));
    };
    // Works like `make` but discards the reason, and yields nullptr when there is no tiny model.
    row.hub = [] {
        std::string whyNot;
        const auto tiny = tinysupertonic3::generated(whyNot);
        return tiny ? supertonic3ConformanceHub(*tiny) : nullptr;
    };
    row.modelFile = {fs::path("Models") / "supertonic-3" / "Vocoder.mlmodelc" / "model.onnx", tinysupertonic3::remoteRepo,
                     "Vocoder.mlmodelc/model.onnx", "Vocoder.mlmodelc"};
    row.fetchedOnUse = {fs::path("Models") / "supertonic-3" / "voice_styles"};
    // F2.json is the style file for the `f2` voice that `initialize` loads.
    row.stalledOnUse = {{fs::path("Models") / "supertonic-3" / "voice_styles" / "F2.json", "voice_styles/F2.json"}};
    // Each predicate accepts only a Supertonic3Error. Any other exception type answers false.
    row.isNotInitialized = [](const std::exception& error) {
        const auto* engine = dynamic_cast<const Supertonic3Error*>(&error);
        return engine && engine->code() == Supertonic3Error::Code::notInitialized;
    };
    row.isBlankTextError = [](const std::exception& error) {
        const auto* engine = dynamic_cast<const Supertonic3Error*>(&error);
        return engine && engine->code() == Supertonic3Error::Code::emptyText;
    };
    // The error must be an invalid argument, and its subject must name this exact setting.
    row.isInvalidSetting = [](const std::exception& error, const std::string& setting) {
        const auto* engine = dynamic_cast<const Supertonic3Error*>(&error);
        return engine && engine->code() == Supertonic3Error::Code::invalidArgument && engine->subject() == setting;
    };
    return row;
}

// Two rows share the suite: flexible first, then bucketed, and `rowName` names them.
INSTANTIATE_TEST_SUITE_P(Supertonic3, SynthesisConformance, ::testing::Values(supertonic3Row(false), supertonic3Row(true)),
                         synthesistest::rowName);

}  // namespace supertonic3_conformance
