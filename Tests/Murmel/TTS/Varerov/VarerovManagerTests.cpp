// The Varerov manager end to end through the test hub with the tiny ONNX models: its lifecycle, IPA and
// text against the NumPy reference (chunks, pauses, the seed of each chunk with its wrap-around), the
// refusals, and the English front end when its files are missing.
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/TTS/G2P/G2PModel.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2Phonemizer.hpp"
#include "Murmel/TTS/Varerov/TinyVarerov.hpp"
#include "Murmel/TTS/Varerov/VarerovError.hpp"
#include "Murmel/TTS/Varerov/VarerovManager.hpp"
#include "Murmel/TTS/Varerov/VarerovSymbols.hpp"
#include "Murmel/TTS/Varerov/VarerovModelStore.hpp"
#include "Platform/Environment.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/PredictionTap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace varerov_manager_tests {

using namespace murmel;
namespace fs = std::filesystem;

// Chosen so that the seed of the second chunk, seed + 1, wraps around to 0.
constexpr std::uint64_t varerovLastSeed = 0xFFFFFFFFFFFFFFFFULL;

// Each test gets the tiny nano models and the G2P and lexicon files served by `hub`, a models root
// of its own under a temporary directory, and a capture of the log. The whole test is skipped when
// the generator cannot run here.
class VarerovManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        const auto folder = tinyvarerov::generated(whyNot);
        // GTEST_SKIP in SetUp skips the test body, so no test runs against a half-built fixture.
        if (!folder) GTEST_SKIP() << whyNot;
        tiny = *folder;
        // With the default `Served`, both the G2P files and the lexicon are published as well as
        // the models.
        if (!tinyvarerov::publish(hub, tiny, whyNot)) GTEST_SKIP() << whyNot;
    }

    // Points the hub client at `other`, which serves what `served` says.
    void serveFrom(testsupport::TestHub& other, tinyvarerov::Served served) {
        std::string whyNot;
        ASSERT_TRUE(tinyvarerov::publish(other, tiny, whyNot, served)) << whyNot;
        // After this, downloads go to `other` instead of the fixture's `hub`. A test that needs a
        // partial hub calls this before it first calls `initialize`.
        ModelRegistry::setBaseURL(other.baseURL());
    }

    // Only builds the manager: it downloads nothing until `initialize`, as the first test checks.
    // The defaults are the noise scale and speed that `downloadAndCreate` reports.
    std::unique_ptr<VarerovManager> make(float noiseScale = 0.667f, float speed = 1.0f) const {
        return std::make_unique<VarerovManager>(VarerovVariant::nano, models, platform::MLComputeUnits::cpuOnly,
                                                noiseScale, speed);
    }

    // `rfind(prefix, 0) == 0` is a starts-with test, so messages that carry details after the
    // prefix still count.
    std::size_t countLogged(const std::string& category, const std::string& prefix) const {
        const auto messages = log->messages(category);
        return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(),
                                                      [&](const std::string& m) { return m.rfind(prefix, 0) == 0; }));
    }

    // The samples equal the NumPy reference of the same chunks within float rounding.
    void expectReference(const std::vector<float>& samples, const std::vector<std::string>& chunks, std::uint64_t seed,
                         float noiseScale = 0.667f, float speed = 1.0f) {
        const auto expected = tinyvarerov::reference(tiny, scratch.path(), chunks, seed, noiseScale, speed);
        ASSERT_TRUE(expected) << "the reference script failed";
        ASSERT_EQ(samples.size(), expected->size());
        // Largest absolute reference sample. The check after the loop makes a silent reference
        // fail, since two silences would otherwise match.
        float scale = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            ASSERT_NEAR(samples[i], (*expected)[i], 2e-5f) << "sample " << i;
            scale = std::max(scale, std::abs((*expected)[i]));
        }
        EXPECT_GT(scale, 0.1f);
    }

    // CI is held without a value while the fixture lives.
    platform::Environment::Scoped ci{"CI", std::nullopt};
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment{&hub};
    testsupport::TemporaryDirectory directory;
    testsupport::TemporaryDirectory scratch;
    // Starts absent: the first test checks that a new manager never creates it.
    fs::path models = directory / "Models";
    testsupport::ScopedLogCapture log;
    fs::path tiny;
};

// Returns the VarerovError that `body` throws and lets any other exception through. When nothing
// is thrown it records a failure and returns a placeholder error, so the caller's checks still
// run.
template <class Body>
VarerovError varerovManagerCaught(Body body) {
    try {
        body();
    } catch (const VarerovError& error) {
        return error;
    }
    ADD_FAILURE() << "no VarerovError";
    return VarerovError::downloadFailed("(none)");
}

// 300 symbols of the table without spaces whose only boundary character is a full stop at position 200.
std::string varerovLongPhonemes() {
    const std::vector<std::string> cycle{"h", "ə", "l", "ˈ", "o", "ʊ", "w", "ɜ", "ɹ", "d", "æ", "ŋ", "ɪ"};
    std::string text;
    // The 13 symbols repeat with i % 13, and only index 200 becomes '.'. The string therefore has
    // no spaces and a single place where it can be cut.
    for (int i = 0; i < 300; ++i) text += i == 200 ? std::string(".") : cycle[static_cast<std::size_t>(i) % cycle.size()];
    return text;
}

// Before `initialize`, every synthesis call fails with notInitialized. Nothing is written under
// the models root and no request reaches the hub.
TEST_F(VarerovManagerTest, ANewManagerHoldsNothingAndTouchesNoFile) {
    auto manager = make();
    EXPECT_FALSE(manager->isAvailable());
    EXPECT_FALSE(manager->store());
    EXPECT_FALSE(manager->synthesizer());
    EXPECT_FALSE(manager->phonemizer());
    EXPECT_EQ(VarerovManager::sampleRate(), 24000);
    EXPECT_EQ(varerovManagerCaught([&] { manager->synthesize("Hello.", 1); }).code(), VarerovError::Code::notInitialized);
    EXPECT_STREQ(varerovManagerCaught([&] { manager->synthesizeIPA("həlˈoʊ", 1); }).what(),
                 "Varerov backend is not initialized; call initialize() first.");
    EXPECT_FALSE(fs::exists(models));
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(VarerovManagerTest, LifecycleLoadsOnceAndASecondInitializeAfterCleanupDownloadsNothing) {
    testsupport::PredictionTap tap;
    auto manager = make();
    manager->initialize();
    ASSERT_TRUE(manager->isAvailable());
    ASSERT_TRUE(manager->phonemizer());
    EXPECT_EQ(countLogged("VarerovManager", "Varerov nano ready \u2014 lexicon 12 entries, compute cpuOnly"), 1u);
    EXPECT_EQ(countLogged("VarerovManager", "English frontend load failed"), 0u);
    // Counts model loads made after this point. A second `initialize` on a ready manager must
    // leave it unchanged.
    const long loads = tap.loads();
    manager->initialize();  // ready: nothing is loaded or logged again
    EXPECT_EQ(tap.loads(), loads);
    EXPECT_EQ(countLogged("VarerovManager", "Varerov nano ready"), 1u);
    const auto first = manager->synthesizeIPA("həlˈoʊ wˈɜɹld.", 3);

    const auto store = manager->store();
    manager->cleanup();
    EXPECT_FALSE(manager->isAvailable());
    EXPECT_FALSE(manager->phonemizer());
    // The store taken before `cleanup` no longer gives out its encoder. `cleanup` therefore
    // unloads the shared store, not only the manager's reference to it.
    EXPECT_EQ(varerovManagerCaught([&] { store->encoder(); }).code(), VarerovError::Code::notInitialized);
    EXPECT_EQ(varerovManagerCaught([&] { manager->synthesizeIPA("həlˈoʊ", 1); }).code(), VarerovError::Code::notInitialized);
    EXPECT_EQ(varerovManagerCaught([&] { manager->synthesize("Hello.", 1); }).code(), VarerovError::Code::notInitialized);
    manager->cleanup();  // twice is harmless

    // The files stay on disk after cleanup, so the next `initialize` only loads them and makes no
    // request.
    const auto requests = hub.requests().size();
    manager->initialize();
    EXPECT_EQ(hub.requests().size(), requests) << "the files stay on disk";
    // Synthesis is deterministic: the same input, settings and seed give identical samples after a
    // reload.
    EXPECT_EQ(manager->synthesizeIPA("həlˈoʊ wˈɜɹld.", 3), first) << "same input, settings and seed";

    // Same root as `make`, so the created manager finds the files already downloaded.
    auto created = VarerovManager::downloadAndCreate(VarerovVariant::nano, models, platform::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(created->isAvailable());
    EXPECT_EQ(created->noiseScale(), 0.667f);
    EXPECT_EQ(created->speed(), 1.0f);
}

TEST_F(VarerovManagerTest, IpaEqualsTheNumPyReferenceWithChunksPausesAndWrappedSeeds) {
    auto manager = make();
    manager->initialize();
    const std::string shortIpa = "həlˈoʊ, wˈɜɹld!";
    // Short enough to stay one chunk, so the reference is asked for exactly one chunk with the
    // same seed.
    expectReference(manager->synthesizeIPA(shortIpa, 11), {shortIpa}, 11);

    // Two chunks, cut after the full stop: the first chunk, 5280 zero samples, the second chunk.
    const std::string text = varerovLongPhonemes();
    // One past the full stop, so the stop ends the first chunk. 5280 is the pause the pause table
    // gives after '.'.
    const auto firstEnd = text.find('.') + 1;
    const std::vector<std::string> chunks{text.substr(0, firstEnd), text.substr(firstEnd)};
    for (const std::uint64_t seed : {std::uint64_t{42}, varerovLastSeed}) {
        SCOPED_TRACE(seed);
        const auto samples = manager->synthesizeIPA(text, seed);
        expectReference(samples, chunks, seed);
        const auto firstOnly = tinyvarerov::reference(tiny, scratch.path(), {chunks[0]}, seed, 0.667f, 1.0f);
        ASSERT_TRUE(firstOnly);
        // There must be samples beyond the first chunk and its pause, or the second chunk produced
        // nothing.
        ASSERT_GT(samples.size(), firstOnly->size() + 5280);
        EXPECT_TRUE(std::all_of(samples.begin() + firstOnly->size(), samples.begin() + firstOnly->size() + 5280,
                                [](float s) { return s == 0.0f; }));
        // Sample 200 of the second chunk is not zero, so audio resumes after the 5280 silent
        // samples.
        EXPECT_NE(samples[firstOnly->size() + 5280 + 200], 0.0f);
        // Chunk 1 takes seed + 1: after 2^64 − 1 that is 0, which starts where the golden seed does.
        const auto second = manager->synthesizeIPA(chunks[1], seed + 1);
        // The second chunk alone with seed + 1 equals the tail of the whole call. Chunk i is
        // therefore synthesized with seed + i and nothing else carries over between chunks.
        EXPECT_TRUE(std::equal(second.begin(), second.end(), samples.end() - static_cast<std::ptrdiff_t>(second.size())));
    }
    const std::string secondAlone = chunks[1];
    // Seed 0 and the golden seed give the same audio, which is why the wrapped seed above still
    // matches its reference.
    EXPECT_EQ(manager->synthesizeIPA(secondAlone, 0), manager->synthesizeIPA(secondAlone, 0x9E3779B97F4A7C15ULL));

    // A first chunk of nothing the table holds: no audio of its own, but the silence after it stays.
    const std::string unknownFirst = [] {
        std::string s;
        // 240 copies of a letter that is not in the symbol table, then a space and a short known
        // word.
        for (int i = 0; i < 240; ++i) s += "\u0416";
        return s + " h\u0259l\u02C8o\u028A.";
    }();
    const auto leading = manager->synthesizeIPA(unknownFirst, 5);
    expectReference(leading, {unknownFirst.substr(0, unknownFirst.find(' ')), "h\u0259l\u02C8o\u028A."}, 5);
    // 1920 is the pause after a chunk ending in an ordinary character. It comes first because the
    // unknown chunk adds no samples of its own.
    EXPECT_TRUE(std::all_of(leading.begin(), leading.begin() + 1920, [](float s) { return s == 0.0f; }));
}

TEST_F(VarerovManagerTest, ChunksAreCutByTheSymbolsTheEncoderCounts) {
    auto manager = make();
    manager->initialize();
    // 40 syllables of six characters but seven symbols ("n̩" is two): 239 characters after trimming, so
    // one chunk for the character count, but 279 symbols, 559 ids with their blanks.
    std::string ipa;
    // Each syllable ends with a space, so the only cuts available fall between syllables.
    for (int k = 0; k < 40; ++k) ipa += "b\u02C8\u028C\u0294n\u0329 ";
    const auto chunks = VarerovManager::encoderSizedChunks(ipa);
    ASSERT_GE(chunks.size(), 2u);
    std::string joined;
    for (const auto& chunk : chunks) {
        // Each symbol is followed by a blank, plus one leading blank, giving 2n + 1 ids. These
        // must fit the encoder's 512 slots.
        EXPECT_LE(2 * VarerovSymbols::sequence(chunk).size() + 1, 512u) << chunk;
        joined += (joined.empty() ? "" : " ") + chunk;
    }
    // The input ends with a space. Joining the chunks with single spaces and adding that space
    // back gives the input exactly, so no character was dropped or moved.
    EXPECT_EQ(joined + " ", ipa) << "cut at blanks only";
    const auto samples = manager->synthesizeIPA(ipa, 4);
    expectReference(samples, chunks, 4);
    // A chunk the encoder can take whole is left as the characters cut it.
    EXPECT_EQ(VarerovManager::encoderSizedChunks(varerovLongPhonemes()).size(), 2u);
}

// Only the last character that is not trailing space, tab or no-break space decides the pause; a
// newline is not skipped. Empty or blank chunks, unlisted characters and marks after a stop get
// 1920 samples, which is 80 ms at 24000 Hz. For example, '.' gives 5280 (220 ms) and '?' gives
// 6720.
TEST_F(VarerovManagerTest, PauseAfterAChunkFollowsItsLastCharacter) {
    const std::vector<std::pair<std::string, int>> cases{
        {"", 1920},         {" \t ", 1920},       {"ab?", 6720},          {"ab!", 5760},       {"ab.", 5280},
        {"ab;", 3840},      {"ab:", 3120},        {"ab,", 2160},          {"ab\u2026", 1920},  {"ab\u2014", 1920},
        {"ab", 1920},       {"ab. \t", 5280},     {"ab,\u00A0", 2160},    {"ab.\n", 1920},     {"?ab", 1920},
        {".\u0301", 1920},  {"\u0416!", 5760},
    };
    for (const auto& [chunk, samples] : cases) EXPECT_EQ(VarerovManager::pauseSamples(chunk), samples) << chunk;
}

TEST_F(VarerovManagerTest, TextGoesThroughTheLexiconAndEqualsItsPhonemes) {
    auto manager = make();
    manager->initialize();
    const std::string phonemes = manager->phonemizer()->phonemize("Hello, world.");
    // Punctuation comes out as its own space-separated token, and this whole string is spoken as
    // one chunk.
    EXPECT_EQ(phonemes, "h\u0259l\u02C8o\u028A , w\u02C8\u025C\u0279ld .");
    const auto samples = manager->synthesize("Hello, world.", 9);
    expectReference(samples, {phonemes}, 9);
}

TEST_F(VarerovManagerTest, InputsWithNothingToSpeakAndBadSettingsAreRefused) {
    testsupport::PredictionTap tap;
    auto manager = make();
    manager->initialize();
    // Counts only predictions made after `initialize`, so the zero below proves no refused input
    // reached a model.
    tap.reset();
    struct Case {
        std::string ipa;
        const char* message;
    };
    const std::vector<Case> cases{
        {"", "Varerov input processing failed: no speakable phonemes in input"},
        {" \t\n ", "Varerov input processing failed: no speakable phonemes in input"},
        {"123\u0416\u0416\u4E2D", "Varerov input processing failed: synthesis produced no audio"},
    };
    for (const Case& c : cases) EXPECT_STREQ(varerovManagerCaught([&] { manager->synthesizeIPA(c.ipa, 1); }).what(), c.message) << c.ipa;
    EXPECT_STREQ(varerovManagerCaught([&] { manager->synthesize("   ", 1); }).what(),
                 "Varerov input processing failed: no speakable phonemes in input");
    EXPECT_EQ(tap.predictions(), 0);

    // A speed that is not a positive number never reaches the frame count; a very slow one overflows the
    // largest bucket. Either way the whole call fails and no audio comes back.
    for (const float speed : {0.0f, -1.0f, std::nanf("")}) {
        auto slow = make(0.667f, speed);
        slow->initialize();
        const auto error = varerovManagerCaught([&] { slow->synthesizeIPA("h\u0259l\u02C8o\u028A", 1); });
        EXPECT_EQ(error.code(), VarerovError::Code::inputProcessingFailed) << speed;
        EXPECT_NE(std::string(error.what()).find("speed must be > 0"), std::string::npos) << error.what();
    }
    // At speed 0.001 every duration is multiplied by 1000, so even one word passes 2048 frames and
    // the call fails as durationOverflow.
    auto slow = make(0.667f, 0.001f);
    slow->initialize();
    EXPECT_EQ(varerovManagerCaught([&] { slow->synthesizeIPA("h\u0259l\u02C8o\u028A", 1); }).code(),
              VarerovError::Code::durationOverflow);
}

TEST_F(VarerovManagerTest, WithoutTheLexiconTextRestsOnTheManagersOwnG2PModel) {
    testsupport::TestHub partial;
    serveFrom(partial, {.g2p = true, .lexicon = false});
    auto manager = make();
    manager->initialize();
    ASSERT_TRUE(manager->isAvailable());
    EXPECT_EQ(countLogged("VarerovManager", "English frontend load failed ("), 1u);
    const auto phonemizer = manager->phonemizer();
    ASSERT_TRUE(phonemizer);
    // The lexicon map is empty, so every word goes through the neural G2P.
    EXPECT_TRUE(phonemizer->wordToPhonemes.empty());
    // The G2P instance is the one shared for the manager's own models root.
    EXPECT_EQ(phonemizer->g2p.get(), G2PModel::shared(models).get()) << "the models root of the manager, not the default one";
    EXPECT_TRUE(phonemizer->g2p->isLoaded());
    EXPECT_FALSE(manager->synthesize("Hello, world.", 1).empty());
}

TEST_F(VarerovManagerTest, WithoutAUsableG2PModelTextFailsInsteadOfSpeakingLetters) {
    testsupport::TestHub partial;
    serveFrom(partial, {.g2p = false, .lexicon = false});
    testsupport::PredictionTap tap;
    auto manager = make();
    manager->initialize();
    ASSERT_TRUE(manager->isAvailable()) << "the models loaded; only text is out of reach";
    EXPECT_EQ(countLogged("VarerovManager", "English frontend load failed ("), 1u);
    tap.reset();
    // Text cannot be phonemized, so the call fails before any model runs.
    const auto error = varerovManagerCaught([&] { manager->synthesize("Hello, world.", 1); });
    EXPECT_EQ(error.code(), VarerovError::Code::phonemizationFailed);
    EXPECT_NE(std::string(error.what()).find("Failed to load G2P"), std::string::npos) << error.what();
    EXPECT_EQ(tap.predictions(), 0) << "no Latin letters were synthesised";
    // IPA input skips the front end and still speaks.
    EXPECT_FALSE(manager->synthesizeIPA("h\u0259l\u02C8o\u028A", 1).empty());
}

TEST_F(VarerovManagerTest, AFailedInitializeLeavesTheManagerAsItWas) {
    testsupport::TestHub empty;
    // A hub that serves nothing, so the download inside `initialize` fails.
    ModelRegistry::setBaseURL(empty.baseURL());
    auto manager = make();
    const auto error = varerovManagerCaught([&] { manager->initialize(); });
    EXPECT_EQ(error.code(), VarerovError::Code::downloadFailed);
    EXPECT_FALSE(manager->isAvailable());
    EXPECT_FALSE(manager->store());

    platform::CancellationToken cancelled;
    cancelled.cancel();
    ModelRegistry::setBaseURL(hub.baseURL());
    // A cancelled token surfaces as CancellationError, not wrapped in VarerovError. The manager
    // stays unavailable.
    EXPECT_THROW(manager->initialize(cancelled), platform::CancellationError);
    EXPECT_FALSE(manager->isAvailable());
    // A failure leaves no half-ready state behind, so initializing again with the real hub
    // succeeds.
    manager->initialize();
    EXPECT_TRUE(manager->isAvailable());
}

}  // namespace varerov_manager_tests
