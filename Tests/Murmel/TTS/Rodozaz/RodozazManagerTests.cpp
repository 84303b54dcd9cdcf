// The Rodozaz manager end to end through the test hub: the sentence splitter, the voices a version
// offers, the not-initialised and nothing-speakable errors, the English front end (lexicon words with the
// flap and the glottal stop rewritten, unknown words from the neural G2P model as they are or converted to
// British), a lexicon fetched again after a failed fetch, clean-up and a second initialisation, and the
// audio of text and of ready phonemes against the NumPy reference of the same tiny graphs (padded output
// layouts included, chunk seeds counted on from the caller's seed and wrapping past 2^64 − 1).
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "Murmel/TTS/Rodozaz/RodozazError.hpp"
#include "Murmel/TTS/Rodozaz/RodozazManager.hpp"
#include "Murmel/TTS/Rodozaz/RodozazModelStore.hpp"
#include "Murmel/TTS/Rodozaz/RodozazSynthesizer.hpp"
#include "Murmel/TTS/Rodozaz/TinyRodozaz.hpp"
#include "Platform/Environment.hpp"
#include "Support/CapturingLogSink.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace rodozaz_manager_tests {

using namespace murmel;
namespace fs = std::filesystem;

template <class Body>
RodozazError rodozazManagerCaught(Body body) {
    try {
        body();
    } catch (const RodozazError& error) {
        return error;
    }
    ADD_FAILURE() << "no RodozazError";
    return RodozazError::notInitialized();
}

TEST(RodozazSentences, SplitAtLineBreaksAndAtWhiteSpaceAfterATerminator) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> rows{
        {"Hello there. How are you?\nFine!", {"Hello there.", "How are you?", "Fine!"}},
        {"Wait\u2026  what", {"Wait\u2026", "what"}},
        // The space follows the closing quotation mark, not the point.
        {"He said \u201CHi.\u201D Then left.", {"He said \u201CHi.\u201D Then left."}},
        {"", {}},
        {"   ", {}},
        {"\n\n \t\n", {}},
        {"a\r\nb", {"a", "b"}},
        {"Dr. Smith", {"Dr.", "Smith"}},
        {"3.5 kg", {"3.5 kg"}},
        {" \t Lead.\t\tNext ", {"Lead.", "Next"}},
        {"One.\u2028Two\u2029Three\u0085Four\u000BFive\u000CSix", {"One.", "Two", "Three", "Four", "Five", "Six"}},
        {"Stop!! \u00A0 Go? Yes", {"Stop!!", "Go?", "Yes"}},
        {"x\u00A0y. z", {"x\u00A0y.", "z"}},
        // A point carrying a combining mark is another character.
        {"a.\u0301 b", {"a.\u0301 b"}},
        {"Line one\n\n\nLine two.", {"Line one", "Line two."}},
    };
    for (const auto& [text, expected] : rows) EXPECT_EQ(RodozazManager::sentences(text), expected) << text;
}

TEST(RodozazInitialState, ANewManagerAndStoreHoldNothingAndTouchNothing) {
    testsupport::TemporaryDirectory directory;
    const RodozazManager manager(RodozazVersion::v12, RodozazVariant::fp32, directory / "Models",
                                 platform::MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(manager.version(), RodozazVersion::v12);
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_FALSE(manager.englishFrontendReady());
    EXPECT_FALSE(manager.hasPhonemizer(false));
    EXPECT_FALSE(manager.hasPhonemizer(true));
    // Two caches of its own, empty and unloaded.
    for (const bool british : {false, true}) {
        EXPECT_FALSE(manager.lexiconCache(british).isLoaded());
        EXPECT_TRUE(manager.lexiconCache(british).lexicons().word.empty());
        EXPECT_TRUE(manager.lexiconCache(british).lexicons().caseSensitive.empty());
    }
    EXPECT_NE(&manager.lexiconCache(false), &manager.lexiconCache(true));
    const RodozazModelStore store(RodozazVersion::v10, RodozazVariant::int8, std::nullopt, platform::MLComputeUnits::all);
    EXPECT_FALSE(store.hasModels());
    EXPECT_EQ(store.vocabularyIfLoaded(), nullptr);
    EXPECT_EQ(store.directory(), std::nullopt);
    // Neither the GPU units nor a missing folder are looked at before the first load.
    EXPECT_FALSE(fs::exists(directory / "Models"));
}

class RodozazManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        const auto folder = tinyrodozaz::generated(whyNot);
        if (!folder) GTEST_SKIP() << whyNot;
        tiny = *folder;
        if (!tinyrodozaz::publish(hub, tiny, whyNot, true, servesBritishLexicon())) GTEST_SKIP() << whyNot;
    }
    virtual bool servesBritishLexicon() const { return true; }

    std::unique_ptr<RodozazManager> make(RodozazVersion version = RodozazVersion::v12) const {
        return std::make_unique<RodozazManager>(version, RodozazVariant::int8, models, platform::MLComputeUnits::cpuOnly);
    }

    // The reference's samples must match ours within 2e-5 of their scale (float sums in another order).
    void expectReference(const std::vector<float>& samples, const nlohmann::json& chunks, std::optional<int> voice,
                         float speed, std::uint64_t seed) {
        const auto expected = tinyrodozaz::reference(tiny, scratch.path(), chunks, voice, speed, seed);
        ASSERT_TRUE(expected) << "the NumPy reference failed";
        if (expected->nearTie) GTEST_SKIP() << "a frame count sits at a rounding tie for these inputs";
        ASSERT_EQ(samples.size(), expected->audio.size());
        double worst = 0, scale = 0;
        for (std::size_t k = 0; k < samples.size(); ++k) {
            worst = std::max(worst, std::abs(static_cast<double>(samples[k]) - expected->audio[k]));
            scale = std::max(scale, std::abs(static_cast<double>(expected->audio[k])));
        }
        ASSERT_GT(scale, 0.5);
        EXPECT_LE(worst, 2e-5 * scale);
    }

    platform::Environment::Scoped ci{"CI", std::nullopt};
    fs::path tiny;
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment{&hub};
    testsupport::TemporaryDirectory directory;
    testsupport::TemporaryDirectory scratch;
    fs::path models = directory / "Models";
    testsupport::ScopedLogCapture log;
};

TEST_F(RodozazManagerTest, AVersionRefusesVoicesItDoesNotOfferBeforeAnyWork) {
    const auto manager = make(RodozazVersion::v10);
    EXPECT_EQ(manager->voices(), std::vector<RodozazVoice>{RodozazVoice::afHeart});
    EXPECT_EQ(manager->sampleRate(), 24000);
    for (const auto voice : {RodozazVoice::bfIsabella, RodozazVoice::amPuck, RodozazVoice::bmFable}) {
        const std::string expected = "Rodozaz 1.0 has no voice " + RodozazVoices::rawValue(voice) +
                                     "; v1.2 has af_heart, bf_isabella, am_puck and bm_fable.";
        EXPECT_EQ(rodozazManagerCaught([&] { manager->synthesize("Hello.", voice); }).what(), expected);
        EXPECT_EQ(rodozazManagerCaught([&] { manager->synthesizePhonemes("həlˈO", voice); }).what(), expected);
    }
    EXPECT_TRUE(hub.requests().empty());
    // The phonemes of any voice's accent are offered whatever the version.
    manager->initialize();
    EXPECT_EQ(manager->phonemes("Hello", RodozazVoice::bmFable), "həlˈQ");
    EXPECT_EQ(manager->phonemes("Hello", RodozazVoice::afHeart), "həlˈO");
}

TEST_F(RodozazManagerTest, NotInitialisedAndNothingSpeakable) {
    const auto manager = make();
    EXPECT_FALSE(manager->isAvailable());
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { manager->synthesize("Hello world.", RodozazVoice::afHeart); },
             [&] { manager->synthesize("", RodozazVoice::afHeart); },
             [&] { manager->synthesizePhonemes("həlˈO", RodozazVoice::afHeart); },
             [&] { manager->phonemes("Hello", RodozazVoice::afHeart); }}) {
        EXPECT_STREQ(rodozazManagerCaught(call).what(), "Rodozaz backend is not initialized; call initialize() first.");
    }
    manager->initialize();
    EXPECT_TRUE(manager->isAvailable());
    EXPECT_TRUE(manager->englishFrontendReady());
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { manager->synthesize("", RodozazVoice::afHeart); },
             [&] { manager->synthesize(" \n\t  \r\n", RodozazVoice::amPuck); },
             // Symbols the vocabulary does not know leave a chunk without ids: it is skipped.
             [&] { manager->synthesizePhonemes("§¤ ", RodozazVoice::afHeart); }}) {
        EXPECT_STREQ(rodozazManagerCaught(call).what(), "Rodozaz input processing failed: no speakable phonemes in input");
    }
}

TEST_F(RodozazManagerTest, ASentenceWithoutPhonemesIsLeftOutAndOnlyATextOfSuchFails) {
    const auto manager = make();
    manager->initialize();
    // The same speech as the text without the line that yields no phoneme.
    const auto expected = manager->synthesize("Hello world.\nThe sky is blue.", RodozazVoice::afHeart, 1.0f, 3);
    for (const std::string line : {"---", "\u2022", "#"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(manager->synthesize("Hello world.\n" + line + "\nThe sky is blue.", RodozazVoice::afHeart, 1.0f, 3), expected);
        // Alone, the engine's own error, not another engine's.
        EXPECT_STREQ(rodozazManagerCaught([&] { manager->synthesize(line, RodozazVoice::afHeart); }).what(),
                     "Rodozaz input processing failed: no speakable phonemes in input");
    }
}

TEST_F(RodozazManagerTest, FrontEndRewritesTheFlapAndGlottalStopAndConvertsG2PWordsToBritish) {
    const auto manager = make();
    manager->initialize();
    // Lexicon words of either accent: "ɾ" becomes "T" and "ʔ" becomes "t".
    EXPECT_EQ(manager->phonemes("water button", RodozazVoice::amPuck), "wˈɔTəɹ bˈʌtn");
    EXPECT_EQ(manager->phonemes("Water", RodozazVoice::bfIsabella), "wˈɔːtə");
    EXPECT_TRUE(manager->hasPhonemizer(false));
    EXPECT_TRUE(manager->hasPhonemizer(true));

    // Words no lexicon knows come from the G2P model: as its tokens for American voices, converted to
    // British for British voices (here O → Q, æ → a and ɑ → ɒ unless "ː" follows, the rules these tokens meet).
    const std::vector<std::string> words{"blorf", "quab", "frimple", "dazo", "pemkin", "tuvol", "gask", "snoddle"};
    const auto tokens = tinyg2p::referenceEnglish(models / "kokoro", words);
    ASSERT_EQ(tokens.size(), words.size());
    int compared = 0, changed = 0;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (!tokens[k] || tokens[k]->empty()) continue;
        std::string american, british;
        std::vector<std::string> list = *tokens[k];
        for (std::size_t t = 0; t < list.size(); ++t) {
            american += list[t];
            const bool lengthFollows = t + 1 < list.size() && list[t + 1] == "ː";
            british += list[t] == "O" ? "Q" : list[t] == "æ" ? "a" : (list[t] == "ɑ" && !lengthFollows) ? "ɒ" : list[t];
        }
        EXPECT_EQ(manager->phonemes(words[k], RodozazVoice::afHeart), american) << words[k];
        EXPECT_EQ(manager->phonemes(words[k], RodozazVoice::bmFable), british) << words[k];
        ++compared;
        if (american != british) ++changed;
    }
    EXPECT_GE(compared, 4);
    EXPECT_GE(changed, 1) << "no G2P word met a British rule; pick other words";
}

class RodozazManagerWithoutBritishLexicon : public RodozazManagerTest {
protected:
    bool servesBritishLexicon() const override { return false; }
};

TEST_F(RodozazManagerWithoutBritishLexicon, SynthesisGoesOnWithTheG2PAndTheLexiconIsTriedAgain) {
    const auto manager = make();
    manager->initialize();
    const auto audio = manager->synthesize("Hello world.", RodozazVoice::bfIsabella);
    EXPECT_FALSE(audio.empty());
    EXPECT_FALSE(manager->hasPhonemizer(true));
    EXPECT_EQ(hub.countRequests("gb_lexicon_cache.json"), 1u);

    hub.addFile(tinyrodozaz::kokoroRepo, "gb_lexicon_cache.json", testsupport::readFile(tiny / "gb_lexicon_cache.json"));
    EXPECT_EQ(manager->phonemes("Hello", RodozazVoice::bfIsabella), "həlˈQ");
    EXPECT_TRUE(manager->hasPhonemizer(true));
    EXPECT_EQ(hub.countRequests("gb_lexicon_cache.json"), 2u);
}

TEST_F(RodozazManagerTest, ACachedLexiconThatDoesNotReadStaysAndTheG2PModelSpeaks) {
    testsupport::writeFile(models / "kokoro" / "us_lexicon_cache.json", "{\"lower\": ");
    const auto manager = make();
    manager->initialize();
    EXPECT_EQ(hub.countRequests("us_lexicon_cache.json"), 0u);
    // Every call speaks with the G2P model and warns; the file stays as it is and is not fetched again
    // (one rule for the lexicon every engine shares).
    for (int call = 0; call < 2; ++call) {
        log->clear();
        manager->phonemes("Hello", RodozazVoice::afHeart);
        EXPECT_FALSE(manager->hasPhonemizer(false));
        const auto warnings = log->messages("RodozazManager");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].rfind("American English lexicon unavailable (Processing failed: Failed to load lexicon cache", 0), 0u)
            << warnings[0];
        EXPECT_TRUE(warnings[0].ends_with("); using BART G2P only")) << warnings[0];
    }
    EXPECT_EQ(testsupport::readFile(models / "kokoro" / "us_lexicon_cache.json"), "{\"lower\": ");
    EXPECT_EQ(hub.countRequests("us_lexicon_cache.json"), 0u);
}

TEST_F(RodozazManagerTest, CleanupDropsModelsAndPhonemizersAndInitializeLoadsAgain) {
    const auto manager = make();
    manager->initialize();
    const auto first = manager->synthesize("The sky is blue.", RodozazVoice::afHeart, 1.0f, 11);
    manager->cleanup();
    manager->cleanup();
    EXPECT_FALSE(manager->isAvailable());
    EXPECT_TRUE(manager->englishFrontendReady());
    EXPECT_FALSE(manager->hasPhonemizer(false));
    EXPECT_EQ(rodozazManagerCaught([&] { manager->synthesize("The sky is blue.", RodozazVoice::afHeart); }).code(),
              RodozazError::Code::notInitialized);
    // Phonemes still come, from a phonemizer without the vocabulary, with the warning.
    log->clear();
    EXPECT_FALSE(manager->phonemes("blue", RodozazVoice::afHeart).empty());
    const auto warnings = log->messages("RodozazManager");
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "American English lexicon unavailable (Rodozaz backend is not initialized; call initialize() "
                        "first.); using BART G2P only"),
              warnings.end());
    EXPECT_FALSE(manager->hasPhonemizer(false));
    manager->initialize();
    EXPECT_EQ(manager->synthesize("The sky is blue.", RodozazVoice::afHeart, 1.0f, 11), first);
}

TEST_F(RodozazManagerTest, TextAudioEqualsTheNumPyReference) {
    struct Row {
        RodozazVersion version;
        RodozazVoice voice;
        float speed;
        std::uint64_t seed;
    };
    for (const auto& row : std::vector<Row>{{RodozazVersion::v12, RodozazVoice::amPuck, 1.0f, 5},
                                            {RodozazVersion::v12, RodozazVoice::bfIsabella, 1.25f,
                                             std::numeric_limits<std::uint64_t>::max()},
                                            {RodozazVersion::v10, RodozazVoice::afHeart, 0.8f, 0}}) {
        const auto manager = make(row.version);
        manager->initialize();
        const std::string text = "Hello world. The sky is blue,\nand green!";
        const auto samples = manager->synthesize(text, row.voice, row.speed, row.seed);
        // Each sentence is one chunk here, seeded with the caller's seed plus its position.
        nlohmann::json chunks = nlohmann::json::array();
        for (const auto& sentence : RodozazManager::sentences(text)) chunks.push_back(manager->phonemes(sentence, row.voice));
        ASSERT_EQ(chunks.size(), 3u);
        std::optional<int> voice;
        if (row.version == RodozazVersion::v12) voice = RodozazVoices::ordinal(row.voice);
        expectReference(samples, chunks, voice, row.speed, row.seed);
        // The same phonemes given directly speak the same chunks (here one chunk: one seed).
        const std::string joined = chunks[0].get<std::string>() + " " + chunks[1].get<std::string>();
        expectReference(manager->synthesizePhonemes(joined, row.voice, row.speed, row.seed), nlohmann::json::array({joined}),
                        voice, row.speed, row.seed);
        fs::remove_all(models);
    }
}

TEST_F(RodozazManagerTest, PaddedOutputLayoutsGiveTheReferenceAudio) {
    // Models whose outputs come back with padded rows and spaced samples, read by the synthesizer alone.
    tinyrodozaz::PaddedModels wrappers;
    const fs::path folder = models / "rodozaz-8m-coreml" / "v1.2" / "int8";
    tinyrodozaz::writeModels(tiny, folder, true, &wrappers);
    RodozazModelStore store(RodozazVersion::v12, RodozazVariant::int8, models, platform::MLComputeUnits::cpuOnly);
    store.loadIfNeeded();
    const auto vocab = store.vocabulary();
    const std::string phonemes = "ðə skˈI ɪz blˈu, ænd ɡɹˈin!";
    const auto ids = vocab->encode(phonemes);
    const auto models = store.models();
    for (const std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{0x9E3779B97F4A7C15ULL}, std::uint64_t{42}}) {
        const auto samples = RodozazSynthesizer::synthesize(ids, 2, 1.0f, seed, *models.text, *models.acoustic);
        expectReference(samples, nlohmann::json::array({phonemes}), 2, 1.0f, seed);
    }
    EXPECT_GT(wrappers.acoustic->predictionCount(), 0);
}

}  // namespace rodozaz_manager_tests
