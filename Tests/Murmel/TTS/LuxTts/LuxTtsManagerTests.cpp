// The LuxTTS manager over the tiny repository on a test hub: one pass handed back untouched, spans that
// continue one another, the speed refused unless finite and positive, prompt handling and the lifecycle.
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/TTS/LuxTts/G2p/LuxTtsG2pResources.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsConstants.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsContinuation.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsError.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsManager.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsG2pBundle.hpp"
#include "Murmel/TTS/LuxTts/TinyLuxTts.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/RunCommand.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>

namespace luxtts_manager_tests {

using namespace murmel;
namespace fs = std::filesystem;
using Code = LuxTtsError::Code;

#define EXPECT_LUXTTS_MANAGER_ERROR(statement, errorCode, message)                                  \
    try {                                                                                           \
        statement;                                                                                  \
        ADD_FAILURE() << #statement " did not fail";                                               \
    } catch (const LuxTtsError& luxError) {                                                         \
        EXPECT_EQ(luxError.code(), errorCode) << luxError.what();                                   \
        EXPECT_EQ(std::string(luxError.what()).find(message), 0u) << luxError.what();               \
    }

class LuxTtsManagerHub : public ::testing::Test {
protected:
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment{&hub};
    testsupport::TemporaryDirectory directory;
    fs::path base = directory / "Models";
    testsupport::ScopedLogCapture log;

    void TearDown() override { LuxTtsG2pResources::setSearchFoldersForTesting({}); }

    void publish(const fs::path& tiny) {
        testsupport::TemporaryDirectory staging;
        tinyluxtts::writeRepository(tiny, staging.path(), {"gpu"});
        tinyluxtts::publish(hub, staging.path());
    }

    fs::path promptFile(double seconds, const std::string& name = "prompt.wav") {
        const auto file = directory / name;
        tinyluxtts::writeWav(file, tinyluxtts::promptSamples(seconds), 24000);
        return file;
    }
};

TEST_F(LuxTtsManagerHub, OnePassIsTheSynthesizersOwnAndSpansContinueOneAnother) {
    TINY_LUXTTS_OR_SKIP(tiny);
    publish(tiny);
    LuxTtsManager manager(base, "gpu");
    EXPECT_FALSE(manager.isAvailable());
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    const auto prompt = promptFile(1.0);
    const auto loaded = AudioConverter(24000.0, false).resampleAudioFile(prompt);
    auto store = std::make_shared<LuxTtsModelStore>(base, "gpu");
    store->loadIfNeeded();
    const LuxTtsSynthesizer synthesizer(AppLogger("LuxTtsSynthesizer"), store);

    const std::vector<std::int64_t> promptIds{9, 10, 11, 1, 12, 13, 2, 1, 14, 15, 16, 3, 17, 18, 1, 19, 20, 4};  // 18 tokens
    std::vector<std::int64_t> textIds;
    for (int k = 0; k < 40; ++k) textIds.push_back(k % 7 == 6 ? 1 : 9 + k % 20);
    const auto single = manager.synthesize(textIds, prompt, promptIds, 1.0f, 42, 0, 0);
    const auto direct = synthesizer.synthesize(promptIds, textIds, loaded, 1.0f, 42);
    EXPECT_EQ(single.samples, direct.samples);
    // A 24 kHz mono 16-bit WAV is read in place; it must give what the decoder gives (above). Other
    // prompts go through the decoder and the rate converter: another rate, and a WAV whose data chunk
    // declares more than the file holds.
    const auto at16k = directory / "prompt16k.wav";
    tinyluxtts::writeWav(at16k, tinyluxtts::promptSamples(1.0), 16000);
    const auto cut = directory / "cut.wav";
    {
        auto bytes = testsupport::readFile(promptFile(1.0, "whole.wav"));
        testsupport::writeFile(cut, bytes.substr(0, bytes.size() - 1000));
    }
    for (const auto& other : {at16k, cut}) {
        SCOPED_TRACE(other.filename().string());
        std::vector<float> decoded;
        try {
            decoded = AudioConverter(24000.0, false).resampleAudioFile(other);
        } catch (const std::exception& error) {
            EXPECT_THROW(manager.synthesize(textIds, other, promptIds, 1.0f, 42, 0, 0), LuxTtsError) << error.what();
            continue;
        }
        EXPECT_EQ(manager.synthesize(textIds, other, promptIds, 1.0f, 42, 0, 0).samples,
                  synthesizer.synthesize(promptIds, textIds, decoded, 1.0f, 42).samples);
    }
    EXPECT_EQ(single.featuresLength, single.promptFrames + single.generatedFrames);
    EXPECT_EQ(single.promptFrames, 94);
    EXPECT_EQ(single.redraws, 0);

    // 250 ids with 18 prompt tokens over 94 frames (5.2 per token): spans of at most ⌊468 / 5.22⌋ = 89.
    std::vector<std::int64_t> longIds;
    for (int k = 0; k < 250; ++k) longIds.push_back(k % 9 == 8 ? 1 : 9 + k % 20);
    log->clear();
    const auto joined = manager.synthesize(longIds, prompt, promptIds, 1.0f, 7, 0, 0);
    const auto messages = log->messages("LuxTtsManager");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "LuxTTS continuation synthesis: 250 target tokens in 3 balanced spans (≤ 89 tokens each)");
    EXPECT_EQ(joined.promptFrames, 94);
    EXPECT_EQ(joined.featuresLength, joined.promptFrames + joined.generatedFrames);
    EXPECT_EQ(joined.sampleRate, 48000);
    // The first span is the first pass with the caller's seed, and the join begins with its audio.
    const auto spans = LuxTtsContinuation::chunks(longIds, 89, {1, 2, 3, 4});
    ASSERT_EQ(spans.size(), 3u);
    const auto first = synthesizer.synthesize(promptIds, spans[0], loaded, 1.0f, 7);
    ASSERT_GT(joined.samples.size(), first.samples.size());
    EXPECT_TRUE(std::equal(first.samples.begin(), first.samples.end() - 1440, joined.samples.begin()));
    EXPECT_EQ(manager.synthesize(longIds, prompt, promptIds, 1.0f, 7, 0, 0).samples, joined.samples) << "a seed fixes the audio";
    // Span seeds are seed + 64 i, wrapping near the top of the range.
    EXPECT_NO_THROW(manager.synthesize(longIds, prompt, promptIds, 1.0f, std::numeric_limits<std::uint64_t>::max() - 3, 0, 0));
}

TEST_F(LuxTtsManagerHub, SpeedMustBeFiniteAndPositive) {
    TINY_LUXTTS_OR_SKIP(tiny);
    publish(tiny);
    LuxTtsManager manager(base, "gpu");
    manager.initialize();
    const auto prompt = promptFile(1.0);
    const std::vector<std::int64_t> ids(30, 9), promptIds(18, 10), longIds(200, 9);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (const auto& [speed, text] : std::vector<std::pair<float, std::string>>{{nan, "nan"}, {inf, "inf"}, {-inf, "-inf"}, {0.0f, "0.0"}, {-1.0f, "-1.0"}}) {
        for (const auto* tokens : {&ids, &longIds}) {
            EXPECT_LUXTTS_MANAGER_ERROR(manager.synthesize(*tokens, prompt, promptIds, speed, 1, 0, 0), Code::invalidPromptAudio,
                                        "LuxTTS prompt audio invalid: speed must be finite and > 0 (got " + text + ")");
        }
    }
    // Finite extremes reach the planning, whose lengths are clamped before any integer conversion.
    EXPECT_LUXTTS_MANAGER_ERROR(manager.synthesize(longIds, prompt, promptIds, 1e-30f, 1, 0, 0), Code::inputTooLong,
                                "LuxTTS input exceeds the fixed CoreML shape bucket: prompt yields 5.2 mel frames per token (plausible ≤ 12) at speed 1e-30, leaving spans of 1 tokens (minimum 8)");
    EXPECT_LUXTTS_MANAGER_ERROR(manager.synthesize(ids, prompt, promptIds, 1e30f, 1, 0, 0), Code::tokenizerFailed,
                                "LuxTTS tokenizer failure: estimated only 1 generated frames");
    EXPECT_LUXTTS_MANAGER_ERROR(manager.synthesize(ids, prompt, promptIds, std::numeric_limits<float>::denorm_min(), 1, 0, 0),
                                Code::inputTooLong, "LuxTTS input exceeds the fixed CoreML shape bucket: ");
}

TEST_F(LuxTtsManagerHub, PromptHandlingAndLifecycle) {
    TINY_LUXTTS_OR_SKIP(tiny);
    publish(tiny);
    LuxTtsManager manager(base, "gpu");
    const auto prompt = promptFile(1.0);
    const std::vector<std::int64_t> ids(30, 9), promptIds(18, 10);
    EXPECT_LUXTTS_MANAGER_ERROR(manager.synthesize(ids, prompt, promptIds, 1, 1, 0, 0), Code::notInitialized, "LuxTTS is not initialized");
    EXPECT_LUXTTS_MANAGER_ERROR(manager.synthesize(std::string("həlˈoʊ"), prompt, std::string("wˈɜːld"), 1, 1, 0, 0), Code::notInitialized,
                                "LuxTTS is not initialized");
    EXPECT_LUXTTS_MANAGER_ERROR(manager.synthesize(std::string("hello"), prompt, std::string("world"), 1, 1, 0), Code::notInitialized,
                                "LuxTTS is not initialized");
    manager.initialize();
    manager.initialize();

    EXPECT_LUXTTS_MANAGER_ERROR(manager.synthesize(ids, directory / "missing.wav", promptIds, 1, 1, 0, 0), Code::invalidPromptAudio,
                                "LuxTTS prompt audio invalid: cannot load " + (directory / "missing.wav").string() + ": ");
    // A 7.3 s prompt warns and conditions on its first 120000 samples (469 frames).
    log->clear();
    const auto longPrompt = promptFile(7.3, "long.wav");
    const auto result = manager.synthesize(ids, longPrompt, std::vector<std::int64_t>(100, 10), 1, 1, 0, 0);
    EXPECT_EQ(result.promptFrames, 469);
    const auto warnings = log->messages("LuxTtsManager");
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.front().rfind("LuxTTS prompt is 7.3 s; only the first 5.0 s condition the model", 0), 0u) << warnings.front();
    // Far too many frames per token fails only when the text needs spans.
    EXPECT_NO_THROW(manager.synthesize(std::vector<std::int64_t>(3, 9), longPrompt, std::vector<std::int64_t>(5, 10), 1, 1, 0, 0));
    EXPECT_LUXTTS_MANAGER_ERROR(manager.synthesize(std::vector<std::int64_t>(200, 9), longPrompt, std::vector<std::int64_t>(5, 10), 1, 1, 0, 0),
                                Code::inputTooLong, "LuxTTS input exceeds the fixed CoreML shape bucket: prompt yields 93.8 mel frames per token");

    // The phoneme form needs no G2P; the text form builds it from the bundle, which here is missing.
    testsupport::TemporaryDirectory empty;
    LuxTtsG2pResources::setSearchFoldersForTesting({empty.path()});
    EXPECT_NO_THROW(manager.synthesize(std::string("həlˈoʊ wˈɜːld"), prompt, std::string("ðɪs ɪz ə tˈɛst"), 1, 1, 0, 0));
    EXPECT_LUXTTS_MANAGER_ERROR(manager.synthesize(std::string("hello world"), prompt, std::string("this is a test"), 1, 1, 0),
                                Code::tokenizerFailed, "LuxTTS tokenizer failure: bundled G2P resources missing");
    luxttsbundle::write(empty.path());
    LuxTtsG2pResources::setSearchFoldersForTesting({empty.path()});
    const auto spoken = manager.synthesize(std::string("hello world"), prompt, std::string("this is a test"), 1, 1, 0);
    EXPECT_EQ(spoken.samples, manager.synthesize(std::string("həlˈoʊ wˈɜːld"), prompt, std::string("ðˈɪs ɪz ə tˈɛst"), 1, 1, 0, 0).samples);
    const auto g2p = manager.englishG2p();
    manager.cleanup();
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.englishG2p(), g2p);
    EXPECT_LUXTTS_MANAGER_ERROR(manager.synthesize(ids, prompt, promptIds, 1, 1, 0, 0), Code::notInitialized, "LuxTTS is not initialized");
    manager.initialize();
    EXPECT_NO_THROW(manager.synthesize(ids, prompt, promptIds, 1, 1, 3, 2));
}

TEST_F(LuxTtsManagerHub, TextWithNothingSayableFailsAndMarkedLettersAreSpokenPlain) {
    TINY_LUXTTS_OR_SKIP(tiny);
    publish(tiny);
    testsupport::TemporaryDirectory bundle;
    luxttsbundle::write(bundle.path());
    LuxTtsG2pResources::setSearchFoldersForTesting({bundle.path()});
    LuxTtsManager manager(base, "gpu");
    manager.initialize();
    const auto prompt = promptFile(1.0);
    // Every letter left out: no bare stress mark or pause is passed off as speech.
    for (const std::string text : {"\u043f\u0440\u0438\u0432\u0435\u0442", "\u4f60\u597d\u3002", "\u00e6!"}) {
        SCOPED_TRACE(text);
        EXPECT_LUXTTS_MANAGER_ERROR(manager.synthesize(text, prompt, std::string("this is a test"), 1, 1, 0), Code::tokenizerFailed,
                                    "LuxTTS tokenizer failure: nothing in the text can be said: it holds no English letter or word");
    }
    EXPECT_LUXTTS_MANAGER_ERROR(manager.synthesize(std::string("hello"), prompt, std::string("\u4f60\u597d"), 1, 1, 0), Code::tokenizerFailed,
                                "LuxTTS tokenizer failure: nothing in the prompt text can be said");
    // A marked Latin letter is its base letter; what can be said of a mixed text is spoken.
    EXPECT_EQ(manager.synthesize(std::string("h\u00e9llo w\u00f6rld"), prompt, std::string("this is a test"), 1, 1, 0).samples,
              manager.synthesize(std::string("hello world"), prompt, std::string("this is a test"), 1, 1, 0).samples);
    EXPECT_EQ(manager.synthesize(std::string("hello \u043f\u0440\u0438 world"), prompt, std::string("this is a test"), 1, 1, 0).samples,
              manager.synthesize(std::string("hello world"), prompt, std::string("this is a test"), 1, 1, 0).samples);
}

TEST_F(LuxTtsManagerHub, OnlyThePartOfAPromptThatConditionsTheModelIsRead) {
    TINY_LUXTTS_OR_SKIP(tiny);
    publish(tiny);
    LuxTtsManager manager(base, "gpu");
    manager.initialize();
    const std::vector<std::int64_t> ids(30, 9), promptIds(100, 10);
    const auto five = manager.synthesize(ids, promptFile(5.0, "five.wav"), promptIds, 1, 1, 0, 0);
    // A minute of prompt, and one whose file was cut after 8 s (its header still says a minute): both
    // speak as their first 5 s, and the cut one is no error, since nothing past what is used is read.
    const auto minute = promptFile(60.0, "minute.wav");
    const auto cut = directory / "cut-minute.wav";
    testsupport::writeFile(cut, testsupport::readFile(minute).substr(0, 44 + 2 * 24000 * 8));
    for (const auto& file : {minute, cut}) {
        SCOPED_TRACE(file.filename().string());
        log->clear();
        EXPECT_EQ(manager.synthesize(ids, file, promptIds, 1, 1, 0, 0).samples, five.samples);
        const auto warnings = log->messages("LuxTtsManager");
        ASSERT_FALSE(warnings.empty());
        EXPECT_EQ(warnings.front().rfind("LuxTTS prompt is 60.0 s; only the first 5.0 s condition the model", 0), 0u) << warnings.front();
    }
    // At another rate the head is converted as the whole file would be, reading 0.1 s past the cut.
    const auto at16k = directory / "minute16k.wav";
    tinyluxtts::writeWav(at16k, tinyluxtts::promptSamples(40.0), 16000);  // 960000 samples: a minute at 16 kHz
    const AudioConverter converter(24000.0, false);
    const auto head = converter.resampleAudioFileHead(at16k, 5.0);
    const auto whole = converter.resampleAudioFile(at16k);
    ASSERT_EQ(head.samples.size(), 120000u);
    EXPECT_DOUBLE_EQ(head.fileSeconds, 60.0);
    double worst = 0;
    for (std::size_t k = 0; k < head.samples.size(); ++k) worst = std::max(worst, static_cast<double>(std::abs(head.samples[k] - whole[k])));
    EXPECT_LT(worst, 1e-6);
}

// A vocoder whose n-th call gives speech bursts of 0.1 s separated by `gaps[n]` silences of 0.1 s (ten
// 10 ms frames, above the 80 ms pause minimum); the calls past the list repeat its last entry.
// The noise each pass starts from, by seed: re-draws take s + 1, s + 2, ...; spans s + 64 i, wrapping at
// 2^64. A decoder that keeps its input x at t = 0 (the pass's L frames of noise) and moves nothing shows
// which seed every pass drew; the reference is the NumPy/Python SplitMix64 and Box-Muller of the StyleTTS2
// fixture, written from the generator's definition.
TEST_F(LuxTtsManagerHub, RedrawsAndSpansDrawTheirOwnSeeds) {
    TINY_LUXTTS_OR_SKIP(tiny);
    const auto f32 = platform::MLMultiArrayDataType::float32;
    using platform::MLFeatureDescription;
    std::mutex mutex;
    std::vector<std::vector<float>> starts;
    testsupport::ScriptedModel decoder(
        platform::MLModelDescription{}
            .addInput(MLFeatureDescription::multiArray("t", {1}, f32))
            .addInput(MLFeatureDescription::multiArray("x", {1, 1024, 100}, f32))
            .addInput(MLFeatureDescription::multiArray("text_condition", {1, 1024, 100}, f32))
            .addInput(MLFeatureDescription::multiArray("speech_condition", {1, 1024, 100}, f32))
            .addInput(MLFeatureDescription::multiArray("guidance_scale", {1}, f32))
            .addInput(MLFeatureDescription::multiArray("padding_mask", {1, 1024}, f32))
            .addOutput(MLFeatureDescription::multiArray("v", {1, 1024, 100}, f32)),
        [&](const platform::MLFeatureProvider& in, platform::MLState*) {
            if (in.featureValue("t")->multiArrayValue()->data<float>()[0] == 0.0f) {
                const float* mask = in.featureValue("padding_mask")->multiArrayValue()->data<float>();
                std::int64_t frames = 0;
                while (frames < 1024 && mask[frames] == 0.0f) ++frames;
                const float* x = in.featureValue("x")->multiArrayValue()->data<float>();
                std::lock_guard lock(mutex);
                starts.emplace_back(x, x + frames * 100);
            }
            return platform::MLFeatureDictionary{{"v", platform::MLMultiArray::make({1, 1024, 100}, f32)}};
        });
    std::vector<int> gaps;
    std::atomic<std::size_t> calls{0};
    const auto vocoderBody = [&](const platform::MLFeatureProvider& inputs, platform::MLState*) {
        const std::int64_t bucket = inputs.featureValue("mel")->multiArrayValue()->shape()[2];
        auto audio = platform::MLMultiArray::make({1, bucket * 512}, f32);
        const int n = gaps[std::min(calls.fetch_add(1), gaps.size() - 1)];
        float* out = audio->data<float>();
        for (int burst = 0; burst <= n; ++burst) {
            for (std::int64_t i = 0; i < 4800; ++i) out[burst * 9600 + i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
        }
        return platform::MLFeatureDictionary{{"audio", audio}};
    };
    std::vector<std::unique_ptr<testsupport::ScriptedModel>> vocoders;
    const fs::path repo = base / "luxtts";
    tinyluxtts::writeRepository(tiny, repo, {"gpu"});
    fs::remove_all(repo / "gpu" / "FmDecoder.mlmodelc");
    decoder.writeCompiled(repo / "gpu", "FmDecoder.mlmodelc");
    for (const std::int64_t bucket : {282, 555}) {
        vocoders.push_back(std::make_unique<testsupport::ScriptedModel>(
            platform::MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("mel", {1, 100, bucket}, f32))
                .addOutput(MLFeatureDescription::multiArray("audio", {1, bucket * 512}, f32)),
            vocoderBody));
        fs::remove_all(repo / "vocoder" / ("Vocoder" + std::to_string(bucket) + ".mlmodelc"));
        vocoders.back()->writeCompiled(repo / "vocoder", "Vocoder" + std::to_string(bucket) + ".mlmodelc");
    }
    LuxTtsManager manager(base, "gpu");
    manager.initialize();
    const auto prompt = promptFile(1.0);

    const auto reference = [](const std::vector<std::pair<std::uint64_t, std::size_t>>& draws) {
        std::string list;
        for (const auto& [seed, count] : draws) list += (list.empty() ? "" : ",") + std::to_string(seed) + ":" + std::to_string(count);
        const auto fixture = tinyluxtts::script().parent_path().parent_path() / "styletts2" / "tiny_styletts2.py";
        const auto run = testsupport::runCommand(
            {"/usr/bin/python3", "-c",
             "import importlib.util, json, sys\n"
             "spec = importlib.util.spec_from_file_location('noise', sys.argv[1])\n"
             "module = importlib.util.module_from_spec(spec); spec.loader.exec_module(module)\n"
             "print(json.dumps([module.splitmix_gaussians(int(s), int(n)) for s, n in (d.split(':') for d in sys.argv[2].split(','))]))",
             fixture.string(), list});
        EXPECT_EQ(run.status, 0) << "Debian's /usr/bin/python3 with NumPy is needed";
        return run.status == 0 ? nlohmann::json::parse(run.output).get<std::vector<std::vector<float>>>()
                               : std::vector<std::vector<float>>{};
    };
    const auto expectDrawn = [&](const std::vector<std::uint64_t>& seeds) {
        ASSERT_EQ(starts.size(), seeds.size());
        std::vector<std::pair<std::uint64_t, std::size_t>> draws;
        // The first 20 frames name the seed; the pure-Python generator is slow over whole passes.
        for (std::size_t k = 0; k < seeds.size(); ++k) {
            ASSERT_GE(starts[k].size(), 2000u);
            starts[k].resize(2000);
            draws.emplace_back(seeds[k], starts[k].size());
        }
        const auto expected = reference(draws);
        ASSERT_EQ(expected.size(), seeds.size());
        for (std::size_t k = 0; k < seeds.size(); ++k) EXPECT_EQ(starts[k], expected[k]) << "pass " << k << ", seed " << seeds[k];
    };

    // Every pass has two pauses too many: the first pass and three re-draws.
    const std::vector<std::int64_t> promptIds(18, 10), ids(20, 9);
    gaps = {2};
    manager.synthesize(ids, prompt, promptIds, 1.0f, 11, 3, 0);
    expectDrawn({11, 12, 13, 14});

    // 250 ids in three spans, each clean at once; the seed near the top of the range wraps.
    std::vector<std::int64_t> longIds;
    for (int k = 0; k < 250; ++k) longIds.push_back(k % 9 == 8 ? 1 : 9 + k % 20);
    const std::vector<std::int64_t> spokenPromptIds{9, 10, 11, 1, 12, 13, 2, 1, 14, 15, 16, 3, 17, 18, 1, 19, 20, 4};
    starts.clear();
    gaps = {0};
    calls = 0;
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max() - 2;
    manager.synthesize(longIds, prompt, spokenPromptIds, 1.0f, top, 0, 0);
    expectDrawn({top, top + 64, top + 128});
}

TEST_F(LuxTtsManagerHub, SpuriousPausesAreRedrawnAndTheCleanestPassKept) {
    TINY_LUXTTS_OR_SKIP(tiny);
    std::vector<int> gaps;
    std::atomic<std::size_t> calls{0};
    const auto body = [&](const platform::MLFeatureProvider& inputs, platform::MLState*) {
        const auto mel = inputs.featureValue("mel")->multiArrayValue();
        const std::int64_t bucket = mel->shape()[2];
        auto audio = platform::MLMultiArray::make({1, bucket * 512}, platform::MLMultiArrayDataType::float32);
        const std::size_t call = calls.fetch_add(1);
        const int n = gaps[std::min(call, gaps.size() - 1)];
        float* out = audio->data<float>();
        for (int burst = 0; burst <= n; ++burst) {
            for (std::int64_t i = 0; i < 4800; ++i) out[burst * 9600 + i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
        }
        return platform::MLFeatureDictionary{{"audio", audio}};
    };
    std::vector<std::unique_ptr<testsupport::ScriptedModel>> vocoders;
    const fs::path repo = base / "luxtts";
    tinyluxtts::writeRepository(tiny, repo, {"gpu"});
    for (const std::int64_t bucket : {282, 555}) {
        vocoders.push_back(std::make_unique<testsupport::ScriptedModel>(
            platform::MLModelDescription{}
                .addInput(platform::MLFeatureDescription::multiArray("mel", {1, 100, bucket}, platform::MLMultiArrayDataType::float32))
                .addOutput(platform::MLFeatureDescription::multiArray("audio", {1, bucket * 512}, platform::MLMultiArrayDataType::float32)),
            body));
        fs::remove_all(repo / "vocoder" / ("Vocoder" + std::to_string(bucket) + ".mlmodelc"));
        vocoders.back()->writeCompiled(repo / "vocoder", "Vocoder" + std::to_string(bucket) + ".mlmodelc");
    }
    LuxTtsManager manager(base, "gpu");
    manager.initialize();
    const auto prompt = promptFile(1.0);
    // 18 prompt tokens over 94 frames and 20 text tokens without punctuation: ⌈104.4⌉ = 105 generated frames,
    // (105 − 1) × 512 samples, room for four gaps.
    const std::vector<std::int64_t> promptIds(18, 10), ids(20, 9);
    struct Case {
        std::vector<int> gaps;
        int maxRedraws;
        std::size_t passes;
        std::int64_t redraws, residual;
        bool warned;
    };
    const Case cases[] = {
        {{2, 2, 2, 2}, 3, 4, 3, 2, true},   // nothing better: the first pass stays
        {{2, 1, 0}, 3, 3, 2, 0, false},     // the second re-draw is clean
        {{3, 1, 2, 1}, 3, 4, 3, 1, true},   // the cleanest (the first with 1) is kept
        {{2}, 0, 1, 0, 2, false},           // no re-draws allowed
        {{2}, -1, 1, 0, 2, false},
        {{0}, 3, 1, 0, 0, false},           // a clean first pass
    };
    for (const auto& c : cases) {
        gaps = c.gaps;
        calls = 0;
        log->clear();
        const auto result = manager.synthesize(ids, prompt, promptIds, 1.0f, 11, c.maxRedraws, 0);
        EXPECT_EQ(calls.load(), c.passes) << c.gaps[0] << " max " << c.maxRedraws;
        EXPECT_EQ(result.redraws, c.redraws) << c.gaps[0] << " max " << c.maxRedraws;
        EXPECT_EQ(result.residualPauses, c.residual) << c.gaps[0] << " max " << c.maxRedraws;
        std::size_t warnings = 0;
        for (const auto& entry : log->entries()) {
            warnings += entry.category == "LuxTtsManager" && entry.message.find("remain after") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(warnings, c.warned ? 1u : 0u);
    }
    // The kept pass is the cleanest: with gaps 3, 1, 2, 1 the audio is the second pass's (one gap).
    gaps = {3, 1, 2, 1};
    calls = 0;
    const auto kept = manager.synthesize(ids, prompt, promptIds, 1.0f, 11, 3, 0);
    EXPECT_EQ(LuxTtsContinuation::innerPauseCount(LuxTtsContinuation::speechRuns(kept.samples, 48000), 48000), 1);
    // An extra allowance of 1 accepts one gap without re-drawing.
    gaps = {1};
    calls = 0;
    EXPECT_EQ(manager.synthesize(ids, prompt, promptIds, 1.0f, 11, 3, 1).redraws, 0);
    EXPECT_EQ(calls.load(), 1u);
}

}  // namespace luxtts_manager_tests
