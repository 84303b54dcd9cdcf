// The StyleTTS2 manager end to end through the test hub: its lifecycle, text to audio against the NumPy
// reference of the tiny chain, long text cut into chunks and joined with no gap, the refusals of blank
// text and empty recordings, and the lexicon that is fetched again when it does not load.
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2Manager.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2ModelStore.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2Phonemizer.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2TextCleaner.hpp"
#include "Murmel/TTS/StyleTTS2/TinyStyleTTS2.hpp"
#include "Murmel/TTS/Text/PhonemeChunker.hpp"
#include "Platform/Environment.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/GeneratedAudio.hpp"
#include "Support/PredictionTap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

namespace styletts2_manager_tests {

using namespace murmel;
namespace fs = std::filesystem;

// Fixture shared by every test here; SetUp generates the tiny chain, publishes it to the test hub
// and writes the voice recording, and it skips the test when generating or publishing reports a
// reason.
class StyleTTS2ManagerTest : public ::testing::Test {
protected:
    // A GTEST_SKIP in SetUp ends SetUp and skips the test body; `tiny` must be set before publish,
    // which reads it.
    void SetUp() override {
        std::string whyNot;
        const auto folder = tinystyletts2::generated(whyNot);
        if (!folder) GTEST_SKIP() << whyNot;
        tiny = *folder;
        if (!tinystyletts2::publish(hub, tiny, whyNot)) GTEST_SKIP() << whyNot;
        // The 0.8 given here is what TextBecomesTheReferencesAudioForTheSeed expects back as 0.8 ×
        // 24000 / 300 + 1 = 65 mel frames.
        voice = tinystyletts2::writeReferenceRecording(directory / "voice.wav", 0.8);
    }

    // Each call builds a fresh, uninitialized manager over the same models directory; cpuOnly is
    // why the ready log line reads "compute units: cpuOnly".
    std::unique_ptr<StyleTTS2Manager> make() const {
        return std::make_unique<StyleTTS2Manager>(models, platform::MLComputeUnits::cpuOnly);
    }

    // `rfind(prefix, 0) == 0` is a starts-with test, so this counts the category's captured
    // messages that begin with prefix.
    std::size_t countLogged(const std::string& category, const std::string& prefix) const {
        const auto messages = log->messages(category);
        return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(),
                                                      [&](const std::string& m) { return m.rfind(prefix, 0) == 0; }));
    }

    // The chain's audio for ids and a mel must match the NumPy reference within 1e-4 of its scale.
    void expectReference(const std::vector<float>& samples, const std::vector<std::int32_t>& ids,
                         const StyleTTS2MelExtractor::Result& mel, std::uint64_t seed, float alpha = 0.3f, float beta = 0.7f) {
        // The reference runs over the same ids, mel, alpha, beta and seed, with its working files
        // in scratch.
        const auto expected = tinystyletts2::reference(tiny, scratch.path(), ids, mel.mel, mel.frames, alpha, beta, seed);
        ASSERT_TRUE(expected) << "the reference refused these inputs";
        // The lengths must agree before the deviation is taken sample by sample.
        ASSERT_EQ(samples.size(), expected->audio.size());
        const auto d = tinystyletts2::deviation(samples, expected->audio);
        // Requiring a scale above 0.1 keeps near-silent output from passing the relative bound
        // below on its own.
        ASSERT_GT(d.scale, 0.1);
        // The bound scales with the audio: a scale of 0.5 allows a worst deviation of 5e-5.
        EXPECT_LE(d.worst, 1e-4 * d.scale);
    }

    // Scoped over the variable CI with no value, for as long as the fixture lives.
    platform::Environment::Scoped ci{"CI", std::nullopt};
    testsupport::TestHub hub;
    // Points hub access at the test hub, so every fetch is recorded in hub.requests() and can be
    // counted by the tests.
    testsupport::HubTestEnvironment environment{&hub};
    testsupport::TemporaryDirectory directory;
    testsupport::TemporaryDirectory scratch;
    // Members are initialized in declaration order, so `directory` must stay declared above this
    // line.
    fs::path models = directory / "Models";
    testsupport::ScopedLogCapture log;
    fs::path tiny;
    fs::path voice;
};

// True only when the call throws StyleTTS2Error with that code; false when it returns normally;
// other exception types pass through. The message is filled in whenever a StyleTTS2Error is
// caught, even when its code differs.
bool styleManagerIsCode(const std::function<void()>& call, StyleTTS2Error::Code code, std::string* message = nullptr) {
    try {
        call();
    } catch (const StyleTTS2Error& error) {
        if (message) *message = error.what();
        return error.code() == code;
    }
    return false;
}

TEST_F(StyleTTS2ManagerTest, LifecycleAndTheNotInitializedErrorOfEveryOperation) {
    auto manager = make();
    testsupport::PredictionTap tap;
    // Checks that each entry point throws notInitialized and that none of them reached a model.
    const auto everyOperationRefuses = [&](const std::string& when) {
        SCOPED_TRACE(when);
        // Reset first so predictions from earlier synthesis do not count against this check.
        tap.reset();
        const auto code = StyleTTS2Error::Code::notInitialized;
        EXPECT_FALSE(manager->isAvailable());
        EXPECT_TRUE(styleManagerIsCode([&] { manager->synthesize("hello", voice); }, code));
        EXPECT_TRUE(styleManagerIsCode([&] { manager->synthesizeIPA("həlˈoʊ", voice); }, code));
        EXPECT_TRUE(styleManagerIsCode([&] { manager->synthesize(std::vector<std::int32_t>{0, 50}, voice); }, code));
        // The raw-mel entry point, given 80 values as one frame.
        EXPECT_TRUE(styleManagerIsCode([&] { manager->synthesize(std::vector<std::int32_t>{0, 50}, std::vector<float>(80), 1); }, code));
        EXPECT_TRUE(styleManagerIsCode([&] { manager->referenceMel(voice); }, code));
        EXPECT_EQ(tap.predictions(), 0);
    };
    everyOperationRefuses("created");
    manager->initialize();
    EXPECT_TRUE(manager->isAvailable());
    EXPECT_EQ(countLogged("StyleTTS2Manager", "StyleTTS2 ready (compute units: cpuOnly)"), 1u);
    // Taken after the first initialize, so the second one is shown to fetch nothing.
    const auto requests = hub.requests().size();
    manager->initialize();
    // The phonemizer line is still counted once, so the second initialize wrote no second set of
    // log lines.
    EXPECT_EQ(countLogged("StyleTTS2Manager", "StyleTTS2 phonemizer mirrors Kokoro"), 1u) << "a second initialize logs nothing";
    EXPECT_EQ(hub.requests().size(), requests);
    EXPECT_FALSE(manager->synthesize("hello", voice).empty());
    // Cleanup returns the manager to the refusing state; a second cleanup must not throw.
    manager->cleanup();
    everyOperationRefuses("after cleanup");
    EXPECT_NO_THROW(manager->cleanup());

    // Clearing the request log shows the next initialize reads the files already on disk.
    hub.clearRequests();
    manager->initialize();
    EXPECT_TRUE(hub.requests().empty()) << "the files stayed on disk";
    EXPECT_FALSE(manager->synthesize("hello", voice).empty());

    // The static factory returns a manager that is already available; its compute units appear in
    // its own ready line.
    const auto created = StyleTTS2Manager::downloadAndCreate(models, platform::MLComputeUnits::all);
    EXPECT_TRUE(created->isAvailable());
    EXPECT_EQ(countLogged("StyleTTS2Manager", "StyleTTS2 ready (compute units: all)"), 1u);
}

// Constructing a manager or a store must load nothing, create no directory and send no request.
TEST_F(StyleTTS2ManagerTest, ANewManagerAndStoreHoldNothingAndTouchNoFile) {
    const fs::path absent = directory / "not-yet";
    StyleTTS2Manager manager(absent, platform::MLComputeUnits::cpuAndGPU);
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.store(), nullptr);
    EXPECT_EQ(manager.phonemizer(), nullptr);
    EXPECT_EQ(manager.melExtractor(), nullptr);
    EXPECT_EQ(manager.synthesizer(), nullptr);
    EXPECT_EQ(manager.directory(), absent);
    EXPECT_EQ(manager.computeUnits(), platform::MLComputeUnits::cpuAndGPU);
    StyleTTS2ModelStore store(absent, platform::MLComputeUnits::cpuOnly);
    // Each of the stage values 0 through 7 is refused before the store is initialized.
    for (int stage = 0; stage < 8; ++stage) {
        EXPECT_TRUE(styleManagerIsCode([&] { store.model(static_cast<StyleTTS2ModelStore::Stage>(stage)); },
                                       StyleTTS2Error::Code::notInitialized));
    }
    EXPECT_TRUE(styleManagerIsCode([&] { store.repoDir(); }, StyleTTS2Error::Code::notInitialized));
    EXPECT_TRUE(styleManagerIsCode([&] { store.bertModel(10); }, StyleTTS2Error::Code::notInitialized));
    // Nothing above created the directory.
    EXPECT_FALSE(fs::exists(absent));
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(StyleTTS2ManagerTest, TextBecomesTheReferencesAudioForTheSeed) {
    auto manager = make();
    manager->initialize();
    const auto mel = manager->referenceMel(voice);
    EXPECT_EQ(mel.frames, 0.8 * 24000 / 300 + 1);
    const std::string text = "Hello, world.";
    const std::string phonemes = "həlˈoʊ , wˈɜɹld .";
    // The phonemizer's output is pinned so the ids below are the ones the text path uses.
    ASSERT_EQ(manager->phonemizer()->phonemize(text), phonemes);
    // Encoded with the pad, as the text path encodes.
    const auto ids = StyleTTS2TextCleaner::encode(phonemes, true);
    // Each seed must match the reference, and the IPA, ids-and-file and ids-and-mel entry points
    // must give the very same samples as the text.
    for (const std::uint64_t seed : {0ull, 5ull}) {
        SCOPED_TRACE(seed);
        const auto samples = manager->synthesize(text, voice, 0.3f, 0.7f, seed);
        expectReference(samples, ids, mel, seed);
        EXPECT_EQ(manager->synthesizeIPA(phonemes, voice, 0.3f, 0.7f, seed), samples);
        EXPECT_EQ(manager->synthesize(ids, voice, 0.3f, 0.7f, seed), samples);
        EXPECT_EQ(manager->synthesize(ids, mel.mel, mel.frames, 0.3f, 0.7f, seed), samples);
    }
    // A blend leaning on the sampled style (alpha 0.9, beta 0.1) is checked against the reference
    // too.
    const auto blended = manager->synthesize(text, voice, 0.9f, 0.1f, 3);
    expectReference(blended, ids, mel, 3, 0.9f, 0.1f);
    const std::string prefix = "StyleTTS2 alignment: " + std::to_string(ids.size()) + " tokens \u2192 ";
    // Nine chain runs: four entry points for each of two seeds, plus the blended call.
    EXPECT_EQ(countLogged("StyleTTS2Synthesizer", prefix), 9u) << "one line per chain run";
    // The frame count logged last relates to the blended audio length as (samples + 50) / 300,
    // integer division; for 19200 samples that is 19250 / 300 = 64.
    EXPECT_EQ(log->messages("StyleTTS2Synthesizer").back(), prefix + std::to_string((blended.size() + 50) / 300) + " frames");
}

TEST_F(StyleTTS2ManagerTest, LongTextIsCutIntoChunksThatAreJoinedWithNoGap) {
    testsupport::PredictionTap tap;  // before the loads, so that every model is watched
    auto manager = make();
    manager->initialize();
    std::string text;
    while (text.size() < 400) text += "The blue sky is green, and the grass is blue; ";
    const std::string phonemes = manager->phonemizer()->phonemize(text);
    // 255 is the longest chunk, as StyleTTS2Constants::maxPhonemeChunkChars() asserts in the
    // numbers tests.
    const auto chunks = PhonemeChunker::chunk(phonemes, 255, PhonemeChunker::defaultBoundaryPunctuation(), false);
    // With a single chunk there would be no join to check.
    ASSERT_GE(chunks.size(), 2u) << phonemes.size();
    const auto mel = manager->referenceMel(voice);

    tap.reset();
    const auto samples = manager->synthesize(text, voice, 0.3f, 0.7f, 11);
    // Eight predictions for each chunk, and nothing else runs a model.
    EXPECT_EQ(tap.predictions(), static_cast<long>(8 * chunks.size())) << "one chain run per chunk";
    std::vector<float> joined;
    for (const auto& chunk : chunks) {
        SCOPED_TRACE(chunk);
        const auto ids = StyleTTS2TextCleaner::encode(chunk, true);
        // 255 characters plus the pad fit the 256-token largest bucket.
        EXPECT_LE(ids.size(), 256u);
        // Each chunk is run alone with the same mel and seed 11; the join of these must equal the
        // text call, so the text path adds nothing between chunks.
        const auto part = manager->synthesize(ids, mel.mel, mel.frames, 0.3f, 0.7f, 11);
        expectReference(part, ids, mel, 11);
        joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(samples, joined);
}

// `value` as `bytes` little-endian bytes.
std::string styleManagerLittleEndian(std::uint64_t value, int bytes) {
    // Least significant byte first: 24000 with 4 bytes gives 0xC0, 0x5D, 0x00, 0x00.
    std::string out;
    for (int k = 0; k < bytes; ++k) out += static_cast<char>((value >> (8 * k)) & 0xFF);
    return out;
}

TEST_F(StyleTTS2ManagerTest, BlankTextAndEmptyRecordingsAreRefusedBeforeAnyModelRuns) {
    auto manager = make();
    manager->initialize();
    // Created after initialize; the final check shows that none of the refusals below reached a
    // model.
    testsupport::PredictionTap tap;
    for (const std::string blank : {"", "  ", "\t\n \r\n"}) {
        std::string message;
        EXPECT_TRUE(styleManagerIsCode([&] { manager->synthesize(blank, voice); }, StyleTTS2Error::Code::phonemizationFailed, &message));
        EXPECT_EQ(message, "StyleTTS2 phonemization failed: the text is empty or holds only white space");
    }
    // The empty string, digits and a tab yield no symbol (encode drops digits and tabs, as the
    // numbers tests show), so the IPA path refuses them as phonemization failures.
    for (const std::string ipa : {"", "123", "\t"}) {
        EXPECT_TRUE(styleManagerIsCode([&] { manager->synthesizeIPA(ipa, voice); }, StyleTTS2Error::Code::phonemizationFailed)) << ipa;
    }
    // An empty id list is refused as a shape error rather than a phonemization one.
    EXPECT_TRUE(styleManagerIsCode([&] { manager->synthesize(std::vector<std::int32_t>{}, voice); },
                                   StyleTTS2Error::Code::invalidTensorShape));

    const fs::path empty = directory / "empty.wav";
    // A well-formed WAV file at 24000 Hz with zero samples.
    SynthesisAudioFile::writeWAV(std::vector<float>{}, 24000, false, empty);
    std::string message;
    EXPECT_TRUE(styleManagerIsCode([&] { manager->synthesize("hello", empty); }, StyleTTS2Error::Code::unsupportedReferenceAudio, &message));
    // The message names the file by its file name only, not by its full path.
    EXPECT_EQ(message, "StyleTTS2 reference audio could not be loaded: reference audio at empty.wav holds no samples");
    EXPECT_TRUE(styleManagerIsCode([&] { manager->referenceMel(empty); }, StyleTTS2Error::Code::unsupportedReferenceAudio));
    EXPECT_TRUE(styleManagerIsCode([&] { manager->synthesize("hello", directory / "absent.wav"); },
                                   StyleTTS2Error::Code::unsupportedReferenceAudio, &message));
    // Only the prefix is pinned here, since the reason for a missing file comes from the loader.
    EXPECT_EQ(message.rfind("StyleTTS2 reference audio could not be loaded: ", 0), 0u);
    // The file begins with RIFF but does not hold a readable WAV structure.
    testsupport::writeFile(directory / "noise.wav", "RIFF this is not audio");
    EXPECT_TRUE(styleManagerIsCode([&] { manager->synthesize("hello", directory / "noise.wav"); },
                                   StyleTTS2Error::Code::unsupportedReferenceAudio));
    // A recording holding a sample that is not a number is the recording's fault, named as such (it was
    // blamed on the duration stage, which met it first).
    std::vector<float> samples(24000, 0.1f);
    // One second of 0.1 with a single NaN at sample 1234.
    samples[1234] = std::numeric_limits<float>::quiet_NaN();
    // A 44-byte header: RIFF size 36 plus the data bytes, format code 3 (IEEE float), 1 channel,
    // 24000 Hz, byte rate 24000 × 4 = 96000, block align 4, 32 bits, then a data size of 96000.
    std::string wav = "RIFF" + styleManagerLittleEndian(36 + 4 * samples.size(), 4) + "WAVEfmt " + styleManagerLittleEndian(16, 4) +
                      styleManagerLittleEndian(3, 2) + styleManagerLittleEndian(1, 2) + styleManagerLittleEndian(24000, 4) +
                      styleManagerLittleEndian(96000, 4) + styleManagerLittleEndian(4, 2) + styleManagerLittleEndian(32, 2) + "data" +
                      styleManagerLittleEndian(4 * samples.size(), 4);
    // The float samples are appended in the host's byte order.
    wav.append(reinterpret_cast<const char*>(samples.data()), 4 * samples.size());
    testsupport::writeFile(directory / "nan.wav", wav);
    // Both the text and the IPA path must blame the recording.
    for (const auto& call : {std::function<void()>([&] { manager->synthesize("hello", directory / "nan.wav"); }),
                             std::function<void()>([&] { manager->synthesizeIPA("həlˈoʊ", directory / "nan.wav"); })}) {
        EXPECT_TRUE(styleManagerIsCode(call, StyleTTS2Error::Code::unsupportedReferenceAudio, &message));
        // The message continues after "holds nan at " with where the NaN was met.
        EXPECT_TRUE(message.starts_with("StyleTTS2 reference audio could not be loaded: reference audio at nan.wav holds nan at ")) << message;
    }
    EXPECT_EQ(tap.predictions(), 0);
}

TEST_F(StyleTTS2ManagerTest, AnyRecordingIsReadAsMonoAt24kHz) {
    // Skips this test when QUILLO_SKIP_WITHOUT_AUDIO_TOOLS finds the audio tools missing.
    QUILLO_SKIP_WITHOUT_AUDIO_TOOLS();
    testsupport::GeneratedAudio audio;
    // A tone recorded with options for two channels at 44100 Hz, so the loader must mix down and
    // resample.
    const auto stereo = audio.tone("stereo.wav", 300, 2.01, "-ac 2 -ar 44100");
    auto manager = make();
    manager->initialize();
    const auto mel = manager->referenceMel(stereo);
    // 2.01 × 24000 = 48240 samples; 48240 / 300 = 160 in integer division, plus 1 gives 161
    // frames.
    EXPECT_EQ(mel.frames, 48240 / 300 + 1);  // 2.01 s at 24 kHz
    EXPECT_FALSE(manager->synthesize("blue sky", stereo).empty());
}

TEST_F(StyleTTS2ManagerTest, ALexiconThatDoesNotLoadStaysAndTheG2PModelServesAlone) {
    // A cached file that does not load, online or offline: no fetch, nothing deleted, one warning, and the
    // G2P model serves every word.
    for (const std::string damaged : {R"({"lower": 5})", "[1,2,3]", R"({"lower": {"blue": [)"}) {
        for (const bool offline : {false, true}) {
            SCOPED_TRACE(damaged + (offline ? " offline" : ""));
            // Removed so the set-up manager fetches the G2P files and a whole lexicon again each
            // round.
            fs::remove_all(models / "kokoro");
            auto setUp = make();
            setUp->initialize();  // the G2P files and a whole lexicon on disk
            testsupport::writeFile(models / "kokoro" / "us_lexicon_cache.json", damaged);
            // Cleared so that only the second manager's requests and log lines are checked.
            hub.clearRequests();
            log->clear();
            // Offline mode is process-wide, so it is switched back right after initialize, letting
            // the next round's set-up fetch again.
            HFClient::setOfflineMode(offline);
            auto manager = make();
            manager->initialize();
            HFClient::setOfflineMode(false);
            EXPECT_TRUE(hub.requests().empty());
            // The damaged file is left byte for byte as written.
            EXPECT_EQ(testsupport::readFile(models / "kokoro" / "us_lexicon_cache.json"), damaged);
            // No word entry was loaded from the damaged cache.
            EXPECT_TRUE(manager->phonemizer()->wordToPhonemes.empty());
            const auto lines = log->messages("StyleTTS2Manager");
            // Exactly one fallback warning per manager.
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [](const std::string& line) {
                                        return line.starts_with("Lexicon cache load failed (") &&
                                               line.ends_with("); falling back to G2P-only path");
                                    }),
                      1);
            EXPECT_FALSE(manager->synthesize("blue sky", voice).empty());
        }
    }

    // The hub's own file has no word entry: it is fetched once, kept, and the G2P model serves alone.
    hub.addFile(tinystyletts2::kokoroRepo, "us_lexicon_cache.json",
                R"({"lower": {}, "caseSensitive": {"A": ["ˈ", "A"]}})");
    // Removed so the manager has to fetch the hub's file.
    fs::remove(models / "kokoro" / "us_lexicon_cache.json");
    hub.clearRequests();
    auto fallback = make();
    fallback->initialize();
    // Fetched once and not fetched again after it fails to load.
    EXPECT_EQ(hub.countRequests("us_lexicon_cache.json"), 1u);
    EXPECT_TRUE(fallback->phonemizer()->wordToPhonemes.empty());
    EXPECT_TRUE(fallback->phonemizer()->caseSensitiveWordToPhonemes.empty());
    EXPECT_EQ(countLogged("StyleTTS2Manager", "Lexicon cache load failed (Processing failed: us_lexicon_cache.json had no entries within the "
                                              "allowed token set); falling back to G2P-only path"),
              1u);
    EXPECT_FALSE(fallback->synthesize("blue sky", voice).empty());
}

TEST_F(StyleTTS2ManagerTest, AFailedInitializeLeavesTheManagerUninitialisedAndCanBeRetried) {
    // Offline with nothing on disk: the first initialize fails with downloadFailed and creates no
    // store.
    HFClient::setOfflineMode(true);
    auto manager = make();
    EXPECT_TRUE(styleManagerIsCode([&] { manager->initialize(); }, StyleTTS2Error::Code::downloadFailed));
    EXPECT_FALSE(manager->isAvailable());
    EXPECT_EQ(manager->store(), nullptr);

    // The models arrive, the G2P files cannot: the store stays, the manager is still not initialised.
    HFClient::setOfflineMode(false);
    // The model bundles are written straight into the models directory.
    tinystyletts2::writeBundles(tiny, models / "styletts2", false);
    HFClient::setOfflineMode(true);
    EXPECT_TRUE(styleManagerIsCode([&] { manager->initialize(); }, StyleTTS2Error::Code::downloadFailed));
    EXPECT_FALSE(manager->isAvailable());
    // The store made from the bundles is kept even though initialize failed again.
    EXPECT_NE(manager->store(), nullptr);

    HFClient::setOfflineMode(false);
    const platform::CancellationToken cancelled;
    // An already cancelled token makes initialize throw CancellationError.
    cancelled.cancel();
    EXPECT_THROW(manager->initialize(cancelled), platform::CancellationError);
    // A plain retry afterwards succeeds, so the failed and cancelled attempts left nothing that
    // blocks it.
    manager->initialize();
    EXPECT_TRUE(manager->isAvailable());
}

}  // namespace styletts2_manager_tests
