// The LuxTTS model store on a test hub and the synthesizer's pass over the tiny graphs: the audio equals
// the NumPy reference of the same graphs and solver for a seed, the constant-velocity decoder lands on
// noise + v in closed form, and the pass's shape limits, loudness handling and errors.
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/ModelNames.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsConstants.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsError.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsModelStore.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsSynthesizer.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsTokenizer.hpp"
#include "Murmel/TTS/FailuresOfEachCall.hpp"
#include "Murmel/TTS/LuxTts/TinyLuxTts.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/PredictionTap.hpp"
#include "Support/FileContents.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace luxtts_synthesizer_tests {

using namespace murmel;
namespace fs = std::filesystem;
using testsupport::TestHub;

// Fails the test if the statement returns. A LuxTtsError must carry the given code, and its
// message must start with the given text. Any other exception type is not caught here.
#define EXPECT_LUXTTS_ERROR(statement, errorCode, message)                                          \
    try {                                                                                           \
        statement;                                                                                  \
        ADD_FAILURE() << #statement " did not fail";                                               \
    } catch (const LuxTtsError& luxError) {                                                         \
        EXPECT_EQ(luxError.code(), errorCode) << luxError.what();                                   \
        EXPECT_EQ(std::string(luxError.what()).find(message), 0u) << luxError.what();               \
    }

// A 220 Hz tone with Gaussian noise (standard deviation 0.2), both scaled by the amplitude. The
// seed defaults to 5, so equal arguments always give equal prompts.
std::vector<float> luxSynthPrompt(std::size_t count, float amplitude, unsigned seed = 5) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 0.2f);
    std::vector<float> samples(count);
    for (std::size_t k = 0; k < count; ++k) {
        samples[k] = amplitude * (std::sin(2.0f * 3.14159265f * 220.0f * static_cast<float>(k) / 24000.0f) + normal(random));
    }
    return samples;
}

// RMS over the first min(size, limit) samples, summed in double.
float luxSynthRms(const std::vector<float>& samples, std::size_t limit) {
    double sum = 0;
    const std::size_t n = std::min(samples.size(), limit);
    for (std::size_t k = 0; k < n; ++k) sum += static_cast<double>(samples[k]) * samples[k];
    return static_cast<float>(std::sqrt(sum / static_cast<double>(n)));
}

// Each test gets a fresh hub that the environment serves downloads from, a scratch Models folder
// as the store's base, and captured log output.
class LuxTtsHub : public ::testing::Test {
protected:
    TestHub hub;
    testsupport::HubTestEnvironment environment{&hub};
    testsupport::TemporaryDirectory directory;
    fs::path base = directory / "Models";
    testsupport::ScopedLogCapture log;

    // Variant "gpu" runs the tanh decoder, variant "ane" the constant-velocity one.
    void publish(const fs::path& tiny) {
        testsupport::TemporaryDirectory staging;
        tinyluxtts::writeRepository(tiny, staging.path(), {"gpu"}, "FmDecoder");
        tinyluxtts::writeRepository(tiny, staging.path(), {"ane"}, "FmDecoderConst");
        tinyluxtts::publish(hub, staging.path());
    }

    // Returns the store as a shared pointer, because the synthesizer holds one and can see a later
    // unload.
    std::shared_ptr<LuxTtsModelStore> loadedStore(const std::string& variant = "gpu") {
        auto store = std::make_shared<LuxTtsModelStore>(base, variant);
        store->loadIfNeeded();
        return store;
    }

    // Counts only file downloads (paths with "/resolve/") whose path holds the part. Passing "/"
    // counts every download.
    std::size_t fetched(const std::string& part) const {
        std::size_t count = 0;
        for (const auto& request : hub.requests()) {
            if (request.path.find("/resolve/") != std::string::npos && request.path.find(part) != std::string::npos) ++count;
        }
        return count;
    }
};

// A load whose token table cannot be read keeps nothing it had loaded: every later call tries again and
// fails the same way until the table can be mended, never reporting a store it has only half loaded.
TEST_F(LuxTtsHub, ALoadThatFailedAtTheTokenTableLeavesTheStoreUnloaded) {
    // The first load puts a complete copy on disk. The token table is then damaged, and offline
    // mode stops the next store from fetching a fresh one.
    TINY_LUXTTS_OR_SKIP(tiny);
    publish(tiny);
    loadedStore();
    const fs::path tokens = base / "luxtts" / ModelNames::LuxTts::tokensFile;
    const std::string whole = testsupport::readFile(tokens);
    testsupport::writeFile(tokens, "not\ta\ttoken table\n");
    LuxTtsModelStore store(base, "gpu");
    HFClient::setOfflineMode(true);
    // Two calls in a row must fail the same way. The failed load must not leave behind anything
    // that a second call could mistake for a loaded store.
    const auto failures = testsupport::failuresOfEachCall<LuxTtsError>(2, [&] { store.loadIfNeeded(); });
    HFClient::setOfflineMode(false);
    ASSERT_EQ(failures.size(), 2u);
    for (const auto& failure : failures) EXPECT_EQ(failure.code(), LuxTtsError::Code::tokenizerFailed) << failure.what();
    EXPECT_STREQ(failures[1].what(), failures[0].what());
    EXPECT_LUXTTS_ERROR((void)store.textEncoder(), LuxTtsError::Code::notInitialized, "LuxTTS is not initialized");
    EXPECT_LUXTTS_ERROR((void)store.tokenizer(), LuxTtsError::Code::notInitialized, "LuxTTS is not initialized");
    // Back online, the load fetches the table again, and the file on disk matches the original
    // byte for byte.
    store.loadIfNeeded();
    EXPECT_EQ(testsupport::readFile(tokens), whole);
    EXPECT_EQ(store.tokenizer().padId(), 0);
}

TEST_F(LuxTtsHub, StoreDownloadsOnceLoadsLazilyAndUnloads) {
    TINY_LUXTTS_OR_SKIP(tiny);
    publish(tiny);
    LuxTtsModelStore store(base, "ane");
    EXPECT_LUXTTS_ERROR((void)store.tokenizer(), LuxTtsError::Code::notInitialized, "LuxTTS is not initialized");
    // Asking for a vocoder bucket before loading fails the same way as the other accessors.
    EXPECT_LUXTTS_ERROR((void)store.vocoder(282), LuxTtsError::Code::notInitialized, "LuxTTS is not initialized");
    EXPECT_FALSE(store.loadedTokenizer());
    store.loadIfNeeded();
    // On the "ane" variant the main graphs run on CPU and Neural Engine, while the vocoder runs on
    // CPU and GPU.
    EXPECT_EQ(store.mainUnits(), platform::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(store.vocoderUnits(), platform::MLComputeUnits::cpuAndGPU);
    EXPECT_TRUE(fs::exists(base / "luxtts" / "ane" / "TextEncoder.mlmodelc"));
    EXPECT_FALSE(fs::exists(base / "luxtts" / "gpu")) << "only the asked variant is fetched";
    EXPECT_EQ(store.tokenizer().padId(), 0);
    const auto v282 = store.vocoder(282);
    // A bucket's vocoder is kept and handed out again, and a different bucket gets a different
    // one.
    EXPECT_EQ(store.vocoder(282), v282);
    const auto v300 = store.vocoder(300);
    EXPECT_NE(v300, v282);
    // From here on, the requests only record what the reload and a second store fetch.
    hub.clearRequests();
    store.loadIfNeeded();
    LuxTtsModelStore again(base, "ane");
    again.loadIfNeeded();
    EXPECT_EQ(fetched("/"), 0u) << "a complete folder loads without the hub";
    store.unload();
    EXPECT_LUXTTS_ERROR((void)store.textEncoder(), LuxTtsError::Code::notInitialized, "LuxTTS is not initialized");
    EXPECT_FALSE(store.loadedTokenizer());
    store.loadIfNeeded();
    EXPECT_NE(store.fmDecoder(), nullptr);

    // The "gpu" variant uses CPU and GPU for the main graphs. Passing cpuOnly sets both the main
    // graphs and the vocoder to CPU.
    EXPECT_EQ(LuxTtsModelStore(base, "gpu").mainUnits(), platform::MLComputeUnits::cpuAndGPU);
    const LuxTtsModelStore cpu(base, "ane", platform::MLComputeUnits::cpuOnly);
    EXPECT_EQ(cpu.mainUnits(), platform::MLComputeUnits::cpuOnly);
    EXPECT_EQ(cpu.vocoderUnits(), platform::MLComputeUnits::cpuOnly);

    // A missing config.json (never read) still triggers a download; a damaged tokens.txt is fetched again.
    fs::remove(base / "luxtts" / "config.json");
    testsupport::writeFile(base / "luxtts" / "tokens.txt", "no tab here\n");
    hub.clearRequests();
    LuxTtsModelStore repaired(base, "ane");
    repaired.loadIfNeeded();
    EXPECT_EQ(fetched("config.json"), 1u);
    EXPECT_EQ(fetched("tokens.txt"), 1u);
    EXPECT_EQ(repaired.tokenizer().vocabSize(), store.tokenizer().vocabSize());
}

// A damaged token table that cannot be mended: the tokenizer's own error, once, with why no fresh copy helped.
TEST_F(LuxTtsHub, ADamagedTokenTableThatCannotBeMendedSaysWhyOnce) {
    // The tokenizer's own message is taken first, so the store's message can be checked as that
    // message plus its offline note.
    TINY_LUXTTS_OR_SKIP(tiny);
    publish(tiny);
    loadedStore("gpu");
    const fs::path tokens = base / "luxtts" / "tokens.txt";
    testsupport::writeFile(tokens, "no tab here\n");
    std::string own;
    try {
        LuxTtsTokenizer{tokens};
    } catch (const LuxTtsError& error) {
        own = error.what();
    }
    ASSERT_EQ(own.rfind("LuxTTS tokenizer failure: ", 0), 0u) << own;
    HFClient::setOfflineMode(true);
    std::string message;
    try {
        LuxTtsModelStore(base, "gpu").loadIfNeeded();
    } catch (const LuxTtsError& error) {
        message = error.what();
    }
    HFClient::setOfflineMode(false);
    EXPECT_EQ(message, own + "; offline mode is on, so no fresh copy was fetched");
}

TEST_F(LuxTtsHub, DownloadAndLoadFailuresAreTyped) {
    TINY_LUXTTS_OR_SKIP(tiny);
    // Nothing is published yet, so the first load must fail as a download failure.
    EXPECT_LUXTTS_ERROR(LuxTtsModelStore(base, "gpu").loadIfNeeded(), LuxTtsError::Code::downloadFailed, "LuxTTS model download failed: ");
    publish(tiny);
    LuxTtsModelStore odd(base, "cpu");  // no such variant folder on the hub
    EXPECT_THROW(odd.loadIfNeeded(), LuxTtsError);
}

TEST_F(LuxTtsHub, PassEqualsTheNumPyReferenceOfTheSolverOverTheSameGraphs) {
    TINY_LUXTTS_OR_SKIP(tiny);
    testsupport::TemporaryDirectory scratch;
    publish(tiny);
    for (const auto& [variant, decoder] : std::vector<std::pair<std::string, std::string>>{{"gpu", "FmDecoder"}, {"ane", "FmDecoderConst"}}) {
        SCOPED_TRACE(decoder);
        const LuxTtsSynthesizer synthesizer(AppLogger("LuxTtsSynthesizer"), loadedStore(variant));
        // Fixed token ids go straight to the synthesizer, so the pass is compared without running
        // the tokenizer.
        const std::vector<std::int64_t> promptIds{9, 10, 11, 1, 12, 13, 2, 1, 14, 15, 16, 3};
        const std::vector<std::int64_t> textIds{20, 21, 22, 1, 23, 24, 25, 4};
        struct Case {
            std::size_t promptSamples;
            float amplitude;
            float speed;
            std::uint64_t seed;
        };
        // The 130000-sample prompt is longer than the 469 frames of 120000 samples. The all-ones
        // seed covers the top of the 64-bit seed range.
        for (const auto& c : {Case{12000, 0.3f, 1.0f, 42}, Case{9000, 0.05f, 0.8f, 0}, Case{130000, 0.25f, 1.3f, 0xFFFFFFFFFFFFFFFFULL}}) {
            SCOPED_TRACE(c.promptSamples);
            const auto prompt = luxSynthPrompt(c.promptSamples, c.amplitude);
            const auto ours = synthesizer.synthesize(promptIds, textIds, prompt, c.speed, c.seed);
            const auto numpy = tinyluxtts::reference(scratch.path(), promptIds, textIds, prompt, c.speed, c.seed, decoder);
            if (!numpy) GTEST_SKIP() << "the NumPy reference could not run";
            EXPECT_EQ(ours.promptFrames, numpy->promptFrames);
            EXPECT_EQ(ours.generatedFrames, numpy->generatedFrames);
            EXPECT_EQ(ours.featuresLength, numpy->featuresLength);
            EXPECT_EQ(ours.sampleRate, 48000);
            ASSERT_EQ(ours.samples.size(), numpy->samples.size());
            // The vocoder gives 512 samples per generated frame, one frame fewer than generated.
            EXPECT_EQ(ours.samples.size(), static_cast<std::size_t>((ours.generatedFrames - 1) * 512));
            double worst = 0, scale = 0;
            for (std::size_t k = 0; k < ours.samples.size(); ++k) {
                worst = std::max(worst, std::abs(static_cast<double>(ours.samples[k]) - numpy->samples[k]));
                scale = std::max(scale, std::abs(static_cast<double>(numpy->samples[k])));
            }
            EXPECT_GT(scale, 1e-3);
            // The tolerance grows with the loudest reference sample once that sample passes 1.
            EXPECT_LE(worst, 2e-4 * std::max(1.0, scale)) << "scale " << scale;
            // Running the same inputs again must reproduce the samples exactly.
            EXPECT_EQ(synthesizer.synthesize(promptIds, textIds, prompt, c.speed, c.seed).samples, ours.samples) << "a seed fixes the audio";
        }
        const auto prompt = luxSynthPrompt(12000, 0.3f);
        EXPECT_NE(synthesizer.synthesize(promptIds, textIds, prompt, 1.0f, 0).samples,
                  synthesizer.synthesize(promptIds, textIds, prompt, 1.0f, 1).samples);
    }
}

TEST_F(LuxTtsHub, PassLimitsAndLoudness) {
    TINY_LUXTTS_OR_SKIP(tiny);
    publish(tiny);
    auto store = loadedStore();
    const LuxTtsSynthesizer synthesizer(AppLogger("LuxTtsSynthesizer"), store);
    const auto prompt = luxSynthPrompt(24000, 0.3f);  // 94 frames
    const std::vector<std::int64_t> one{5};
    using Code = LuxTtsError::Code;
    // Each input error is checked on its own, with every other argument valid.
    EXPECT_LUXTTS_ERROR(synthesizer.synthesize({}, one, prompt, 1, 1), Code::tokenizerFailed, "LuxTTS tokenizer failure: prompt produced no tokens");
    EXPECT_LUXTTS_ERROR(synthesizer.synthesize(one, {}, prompt, 1, 1), Code::tokenizerFailed, "LuxTTS tokenizer failure: text produced no tokens");
    EXPECT_LUXTTS_ERROR(synthesizer.synthesize(one, one, {}, 1, 1), Code::invalidPromptAudio, "LuxTTS prompt audio invalid: no samples");
    EXPECT_LUXTTS_ERROR(synthesizer.synthesize(one, one, prompt, 0.0f, 1), Code::invalidPromptAudio,
                        "LuxTTS prompt audio invalid: speed must be > 0 (got 0.0)");
    EXPECT_LUXTTS_ERROR(synthesizer.synthesize(one, one, prompt, std::nanf(""), 1), Code::invalidPromptAudio,
                        "LuxTTS prompt audio invalid: speed must be > 0 (got nan)");
    EXPECT_LUXTTS_ERROR(synthesizer.synthesize(one, one, std::vector<float>(5000, 0.0f), 1, 1), Code::invalidPromptAudio,
                        "LuxTTS prompt audio invalid: prompt audio is silent");
    // A sample that is not a finite number is not silence.
    for (const float bad : {std::nanf(""), std::numeric_limits<float>::infinity()}) {
        auto damaged = prompt;
        damaged[100] = bad;
        EXPECT_LUXTTS_ERROR(synthesizer.synthesize(one, one, damaged, 1, 1), Code::invalidPromptAudio,
                            "LuxTTS prompt audio invalid: prompt audio holds values that are not finite numbers");
    }
    // 100 samples is under the 128 needed for one mel frame.
    EXPECT_LUXTTS_ERROR(synthesizer.synthesize(one, one, luxSynthPrompt(100, 0.3f), 1, 1), Code::invalidPromptAudio,
                        "LuxTTS prompt audio invalid: prompt too short for one mel frame");
    // The text encoder takes 32-bit ids: a wider id wrapped to another token, a negative one too.
    {
        // The tap counts model predictions. Zero means the out-of-range ids were refused before
        // any graph ran.
        testsupport::PredictionTap tap;
        // (1 << 32) + 5 = 4294967301, which would wrap to 5 if cut to 32 bits.
        EXPECT_LUXTTS_ERROR(synthesizer.synthesize(one, {5, (std::int64_t{1} << 32) + 5}, prompt, 1, 1), Code::tokenizerFailed,
                            "LuxTTS tokenizer failure: token id 4294967301 is outside the text encoder's 0...2147483647");
        EXPECT_LUXTTS_ERROR(synthesizer.synthesize({-1}, one, prompt, 1, 1), Code::tokenizerFailed,
                            "LuxTTS tokenizer failure: token id -1 is outside the text encoder's 0...2147483647");
        EXPECT_EQ(tap.predictions(), 0);
    }

    // Tokens: 255 with the pad slot fit, 256 do not. 469 prompt frames (120000 samples) over 250 prompt
    // tokens and 5 text tokens give L = 469 + ⌈9.38⌉ = 479, G = 10.
    const auto longPrompt = luxSynthPrompt(120000, 0.3f);
    const std::vector<std::int64_t> prompt250(250, 5), text5(5, 6), text6(6, 6);
    // 250 + 5 = 255 tokens, plus the pad slot, is exactly 256.
    EXPECT_EQ(synthesizer.synthesize(prompt250, text5, longPrompt, 1, 1).generatedFrames, 10);
    EXPECT_LUXTTS_ERROR(synthesizer.synthesize(prompt250, text6, longPrompt, 1, 1), Code::inputTooLong,
                        "LuxTTS input exceeds the fixed CoreML shape bucket: prompt + text tokens 256 + pad slot > 256");
    // G = 1: 94 frames over 94 prompt tokens, one text token at speed 1 → ⌈1⌉.
    EXPECT_LUXTTS_ERROR(synthesizer.synthesize(std::vector<std::int64_t>(94, 5), one, prompt, 1, 1), Code::tokenizerFailed,
                        "LuxTTS tokenizer failure: estimated only 1 generated frames — text too short");
    // Buckets and the frame limit: 94 frames, 1 prompt token → 94 frames per text token at speed s.
    const std::vector<std::int64_t> p1{5};
    // G = ⌈94 / s⌉ with s = 94 / (g − 0.5): g frames exactly; L = 94 + g.
    const auto speedFor = [](double frames, double generated) { return static_cast<float>(frames / (generated - 0.5)); };
    // 282 frames fit the 282 bucket, and one more frame moves the pass up to the 555 bucket. The
    // bucket shows up in the last log message.
    for (const auto& [generated, bucket] : std::vector<std::pair<std::int64_t, int>>{{282, 282}, {283, 555}, {555, 555}}) {
        log->clear();
        const auto result = synthesizer.synthesize(p1, one, prompt, speedFor(94, static_cast<double>(generated)), 3);
        EXPECT_EQ(result.generatedFrames, generated);
        EXPECT_LE(result.samples.size(), static_cast<std::size_t>((generated - 1) * 512));
        const auto messages = log->messages("LuxTtsSynthesizer");
        ASSERT_FALSE(messages.empty());
        EXPECT_NE(messages.back().find("(bucket " + std::to_string(bucket) + ")"), std::string::npos) << messages.back();
    }
    EXPECT_LUXTTS_ERROR(synthesizer.synthesize(p1, one, prompt, speedFor(94, 556), 1), Code::inputTooLong,
                        "LuxTTS input exceeds the fixed CoreML shape bucket: generated frames 556 exceed the largest vocoder bucket (555)");
    // L = 1024 fits, 1025 does not: 469 prompt frames, one prompt token.
    EXPECT_EQ(synthesizer.synthesize(p1, one, longPrompt, speedFor(469, 555), 1).featuresLength, 1024);
    EXPECT_LUXTTS_ERROR(synthesizer.synthesize(p1, one, longPrompt, speedFor(469, 556), 1), Code::inputTooLong,
                        "LuxTTS input exceeds the fixed CoreML shape bucket: features length 1025 > 1024 frames");
    // Degenerate: 1 frame per 2 tokens.
    EXPECT_LUXTTS_ERROR(synthesizer.synthesize(std::vector<std::int64_t>(100, 5), std::vector<std::int64_t>(100, 6),
                                               luxSynthPrompt(200 * 256 / 4, 0.3f), 1, 1),
                        Code::degenerateDuration, "LuxTTS duration estimate is degenerate: features length 100 < token count 200");

    // A quiet prompt (RMS 0.05) is boosted twofold before the mel and the output halved; a loud one is not.
    const std::vector<std::int64_t> promptIds(20, 5), textIds(20, 6);
    const auto loud = luxSynthPrompt(24000, 0.3f);
    std::vector<float> quiet = loud;
    const float loudRms = luxSynthRms(loud, loud.size());
    ASSERT_GT(loudRms, 0.1f);
    // The quiet copy has RMS 0.05 and the boosted copy RMS 0.1, exactly twice the quiet one. So
    // quiet output must equal half the boosted output when the same seed is used.
    for (float& s : quiet) s *= 0.05f / loudRms;
    std::vector<float> boosted = loud;
    for (float& s : boosted) s *= 0.1f / loudRms;
    const auto fromQuiet = synthesizer.synthesize(promptIds, textIds, quiet, 1, 9);
    const auto fromBoosted = synthesizer.synthesize(promptIds, textIds, boosted, 1, 9);
    ASSERT_EQ(fromQuiet.samples.size(), fromBoosted.samples.size());
    // Every 97th sample is compared.
    for (std::size_t k = 0; k < fromQuiet.samples.size(); k += 97) EXPECT_NEAR(fromQuiet.samples[k], fromBoosted.samples[k] * 0.5f, 1e-5f) << k;
    const auto fromLoud = synthesizer.synthesize(promptIds, textIds, loud, 1, 9);
    // The loud prompt's RMS is above 0.1, so it is not rescaled to the boosted level.
    EXPECT_NE(fromLoud.samples, fromBoosted.samples) << "a loud prompt is used as it is";
    for (const float s : fromLoud.samples) ASSERT_LE(std::abs(s), 1.0f);

    // After the store is unloaded a pass fails as not initialised.
    store->unload();
    // The synthesizer shares the store, so an unload done through the store is seen by the next
    // pass.
    EXPECT_LUXTTS_ERROR(synthesizer.synthesize(promptIds, textIds, loud, 1, 9), Code::notInitialized, "LuxTTS is not initialized");
}

TEST(LuxTtsSynthesizerArrays, CopyRowsHonoursStridesAndRefusesOtherLayouts) {
    using platform::MLMultiArray;
    using platform::MLMultiArrayDataType;
    std::vector<float> storage(2 * 4);
    for (std::size_t k = 0; k < storage.size(); ++k) storage[k] = static_cast<float>(k);
    // Two rows of three, the rows four apart.
    const auto strided = MLMultiArray::make(storage.data(), {1, 2, 3}, MLMultiArrayDataType::float32, {8, 4, 1}, {});
    std::vector<float> out(6);
    // Two rows of three are read.
    LuxTtsSynthesizer::copyRows(*strided, out.data(), 2, 3, "S");
    EXPECT_EQ(out, (std::vector<float>{0, 1, 2, 4, 5, 6}));
    // A 3 × 3 read does not match the [1, 2, 3] shape and must fail, with the layout spelled out
    // in the message.
    EXPECT_LUXTTS_ERROR(LuxTtsSynthesizer::copyRows(*strided, out.data(), 3, 3, "S"), LuxTtsError::Code::inferenceFailed,
                        "LuxTTS inference failed at S: unexpected output layout: shape [1, 2, 3] strides [8, 4, 1] dtype 65568 for 3×3 read");
    const auto ints = MLMultiArray::make({1, 4}, MLMultiArrayDataType::int32);
    // An int32 array is refused even though its shape fits the read.
    EXPECT_LUXTTS_ERROR(LuxTtsSynthesizer::copyRows(*ints, out.data(), 1, 4, "V"), LuxTtsError::Code::inferenceFailed,
                        "LuxTTS inference failed at V: unexpected output layout: shape [1, 4] strides [4, 1] dtype 131104 for 1×4 read");
    const auto flat = MLMultiArray::make({4}, MLMultiArrayDataType::float32);
    // A one-dimensional array is refused too.
    EXPECT_THROW(LuxTtsSynthesizer::copyRows(*flat, out.data(), 1, 4, "V"), LuxTtsError);
    EXPECT_EQ(LuxTtsSynthesizer::makeArray({2, 3}, MLMultiArrayDataType::float32)->count(), 6);
    // An empty shape fails during allocation, with an inference error.
    EXPECT_LUXTTS_ERROR((void)LuxTtsSynthesizer::makeArray({}, MLMultiArrayDataType::float32), LuxTtsError::Code::inferenceFailed,
                        "LuxTTS inference failed at allocation: ");
}

}  // namespace luxtts_synthesizer_tests
