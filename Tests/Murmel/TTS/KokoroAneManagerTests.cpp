// The Kokoro manager end to end through the test hub and the tiny chain: English text to 24 kHz WAV in
// several chunks with a voice chosen by name (audio against the NumPy reference of the chain), a
// cancellation between chunks, the single-chunk and blank-text cases, the English front end's lazy neural
// G2P and its lexicon, initialisation per variant, the bucketed generation behind its backend, and the
// Mandarin, Japanese, Spanish and French front ends: the ids that reach the chain are those of the front
// end's own phonemes for the same text.
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/ITN/TextNormalizer.hpp"
#include "Murmel/Mandarin/MandarinTestData.hpp"
#include "Murmel/TTS/G2P/MultilingualG2PModel.hpp"
#include "Murmel/TTS/Japanese/JapaneseTestDictionaries.hpp"
#include "Murmel/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"
#include "Murmel/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinBertTokenizer.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmmTables.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneManager.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneModelStore.hpp"
#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3Error.hpp"
#include "Murmel/TTS/KokoroAneTestHub.hpp"
#include "Murmel/TTS/Text/NemoTextNormalizer.hpp"
#include "Murmel/TTS/Text/PhonemeChunker.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"
#include "Platform/OperatingSystem.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/CmuLexicon.hpp"
#include "Support/FileContents.hpp"
#include "Support/PredictionTap.hpp"
#include "Support/SileroVadPackage.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <dlfcn.h>
#include <numeric>

namespace kokoro_manager_tests {

using namespace murmel;
using testsupport::readFile;
using testsupport::TestHub;
using testsupport::writeFile;
namespace fs = std::filesystem;

std::string kokoroManagerFailure(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

const std::string kokoroEmptyInput = "KokoroAne input processing failed: (empty input)";

class KokoroManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The front ends normalise through the shared text-normalisation library, which the dynamic
        // loader finds by its name once this build's copy is loaded (in a process of its own, as CTest
        // runs each test, it is loaded before anything asks for it).
        static void* const library = dlopen(QUILLO_TEXT_PROCESSING_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
        (void)library;
    }

    void SetUp() override {
        std::string whyNot;
        const auto generated = tinykokoro::generated(whyNot);
        if (!generated) GTEST_SKIP() << whyNot;
        tiny = *generated;
        const auto g2p = tinyg2p::graphs(whyNot);
        if (!g2p) GTEST_SKIP() << whyNot;
        g2pGraphs = *g2p;
        tinyVocab = readFile(tiny / "vocab.json");
    }

    // The english set (with `vocab`, the tiny chain's by default), the neural G2P files, and `lexicon` as
    // "us_lexicon_cache.json" when given.
    void publishEnglish(const std::optional<fs::path>& lexicon, const std::string& vocab = {}) {
        kokorotesthub::publishChain(hub, tiny, KokoroAneVariant::english, vocab.empty() ? tinyVocab : vocab);
        kokorotesthub::publishG2P(hub, g2pGraphs, true, true);
        if (lexicon) hub.addFile(kokorotesthub::remoteRepo, "us_lexicon_cache.json", readFile(*lexicon));
    }

    fs::path fixtureLexicon() const {
        return testsupport::SileroVadPackage::fixturesFolder() / "g2p" / "us_lexicon_fixture.json";
    }

    // A second voice on the grid of the chain: the tiny voice with every value negated.
    std::string negatedVoice() const {
        auto values = tinykokoro::readFloats(tiny / "voice.bin");
        for (auto& v : values) v = -v;
        return std::string(reinterpret_cast<const char*>(values.data()), values.size() * 4);
    }

    // Compares the part of `result` that chunk `chunkIndex` made (from `sampleOffset`, `idOffset`) with
    // the NumPy reference of the chain for the chunk's ids and its voice row; false when the reference
    // refused the inputs (a value at a rounding tie).
    bool matchesReference(const KokoroAneSynthesisResult& result, const std::vector<std::int32_t>& ids,
                          const std::vector<float>& voice, std::int64_t phonemes, std::size_t idOffset,
                          std::size_t sampleOffset, float speed) {
        const std::int64_t row = std::clamp<std::int64_t>(phonemes - 1, 0, 509);
        const std::vector<float> timbre(voice.begin() + row * 256, voice.begin() + row * 256 + 128);
        const std::vector<float> styleS(voice.begin() + row * 256 + 128, voice.begin() + row * 256 + 256);
        const auto expected = tinykokoro::reference(tiny, directory.path(), ids, styleS, timbre, speed);
        if (!expected) return false;
        const std::vector<std::int32_t> durations(result.predictedDurations.begin() + idOffset,
                                                  result.predictedDurations.begin() + idOffset + ids.size());
        EXPECT_EQ(durations, expected->durations);
        EXPECT_LE(sampleOffset + expected->audio.size(), result.samples.size());
        float scale = 0;
        double worst = 0;
        for (std::size_t k = 0; k < expected->audio.size() && sampleOffset + k < result.samples.size(); ++k) {
            scale = std::max(scale, std::abs(expected->audio[k]));
            worst = std::max(worst, static_cast<double>(std::abs(result.samples[sampleOffset + k] - expected->audio[k])));
        }
        EXPECT_LE(worst, 1e-4 * scale);
        return true;
    }

    // A store of the bucketed generation for `variant` behind `Backend`, over a folder holding the tiny
    // vocabulary and the index voice as the variant's default `voice`.
    template <typename Backend>
    std::shared_ptr<KokoroAneModelStore> bucketedStore(KokoroAneVariant variant, const std::string& voice) {
        const fs::path root = directory / "v3";
        fs::create_directories(root);
        writeFile(root / "vocab.json", tinyVocab);
        fs::copy_file(tiny / "index_voice.bin", root / (voice + ".bin"));
        return std::make_shared<KokoroAneModelStore>(models, KokoroAneComputeUnits::defaultUnits(), variant, KokoroAneVersion::v3,
                                                     std::make_shared<Backend>(root));
    }

    fs::path tiny;
    fs::path g2pGraphs;
    std::string tinyVocab;
    TestHub hub;
    testsupport::HubTestEnvironment environment{&hub};
    testsupport::TemporaryDirectory directory;
    fs::path models = directory / "Models";
    testsupport::ScopedLogCapture log;
};

// ------------------------------------------------------------------------------------------- English

// Two sentences of common words (every one in the pronunciation dictionary), the first long enough that
// the two do not fit one model run together, the second short.
const char* const kokoroLongEnglish =
    "The people of the town had always believed that the old house on the hill was empty, but every night "
    "somebody left a light burning in the window above the garden, and the children who walked past it on "
    "their way home from school would stop and look up at it and wonder who was living there and why they "
    "never came down to the village to buy bread or talk with their neighbors about the weather, and nobody "
    "could say who had lit it. "
    "One evening a small girl with a red coat and a basket of apples walked up the long road and knocked on "
    "the door.";

TEST_F(KokoroManagerTest, EnglishTextBecomesWavInSeveralChunksWithTheVoiceAskedFor) {
    std::string whyNot;
    const auto cmu = testsupport::CmuLexicon::folder(whyNot);
    if (!cmu) GTEST_SKIP() << whyNot;
    // A vocabulary with every one-symbol phoneme of the converted dictionary (the symbols its conversion
    // writes), so that no word loses all its phonemes to it (such a word would go to the neural model).
    const std::string symbols = "ˈˌː abdefhijklmnoprstuvwzæðŋɑɔəɛɪʃʊʌʒθ,.!?AIOWYɡɹʤʧ";
    const std::string vocab = kokorotesthub::vocabularyFor({symbols});
    publishEnglish(*cmu / "us_lexicon_cache.json", vocab);
    const std::string voiceBytes = negatedVoice();
    kokorotesthub::publishVoice(hub, KokoroAneVariant::english, "am_test", voiceBytes);
    std::vector<float> voice(voiceBytes.size() / 4);
    std::memcpy(voice.data(), voiceBytes.data(), voiceBytes.size());

    KokoroAneManager manager(KokoroAneVariant::english, std::nullopt, models);
    testsupport::PredictionTap tap;
    const auto result = manager.synthesizeDetailed(kokoroLongEnglish, "am_test", 1.0f);
    EXPECT_EQ(hub.countRequests("/resolve/main/ANE/am_test.bin"), 1u);
    EXPECT_EQ(result.sampleRate, 24000);
    EXPECT_EQ(result.normalizedText, std::optional<std::string>(kokoroLongEnglish));
    EXPECT_EQ(result.phonemes, manager.phonemes(kokoroLongEnglish));

    const auto chunks = PhonemeChunker::chunk(result.phonemes, 510, PhonemeChunker::defaultBoundaryPunctuation(), true);
    ASSERT_EQ(chunks.size(), 2u) << kokorotesthub::scalarCount(result.phonemes) << " " << result.phonemes;
    EXPECT_EQ(tap.predictions(), 14) << "seven models per chunk, and no neural G2P call for dictionary words";
    std::vector<std::int32_t> allIds;
    std::size_t idOffset = 0, sampleOffset = 0;
    int compared = 0;
    for (const auto& chunk : chunks) {
        SCOPED_TRACE(chunk);
        EXPECT_LE(kokorotesthub::scalarCount(chunk), 510);
        const auto ids = kokorotesthub::idsOf(chunk, vocab);
        ASSERT_LE(idOffset + ids.size(), result.inputIds.size());
        EXPECT_EQ(std::vector<std::int32_t>(result.inputIds.begin() + idOffset, result.inputIds.begin() + idOffset + ids.size()), ids);
        // The audio of the short chunk against the reference (the long one would take the reference long).
        if (ids.size() < 200) {
            compared += matchesReference(result, ids, voice, kokorotesthub::scalarCount(chunk), idOffset, sampleOffset, 1.0f);
        }
        const auto frames = std::accumulate(result.predictedDurations.begin() + idOffset,
                                            result.predictedDurations.begin() + idOffset + ids.size(), std::int64_t{0});
        idOffset += ids.size();
        sampleOffset += static_cast<std::size_t>(600 * frames);
        allIds.insert(allIds.end(), ids.begin(), ids.end());
    }
    EXPECT_EQ(compared, 1) << "the reference refused the short chunk";
    EXPECT_EQ(result.inputIds, allIds);
    EXPECT_EQ(result.samples.size(), sampleOffset);
    EXPECT_EQ(result.encoderTokens, static_cast<std::int64_t>(allIds.size()));

    // The WAV image: 16-bit PCM mono at 24000 Hz, each sample clamped and scaled by 32767, truncated.
    const auto wav = manager.synthesize(kokoroLongEnglish, "am_test", 1.0f);
    ASSERT_EQ(wav.size(), 44 + 2 * result.samples.size());
    const auto field = [&](std::size_t at, int width) {
        std::uint32_t value = 0;
        for (int k = width - 1; k >= 0; --k) value = value << 8 | wav[at + k];
        return value;
    };
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(field(22, 2), 1u);
    EXPECT_EQ(field(24, 4), 24000u);
    EXPECT_EQ(field(34, 2), 16u);
    for (std::size_t k = 0; k < result.samples.size(); k += 997) {
        const double clamped = std::clamp(static_cast<double>(result.samples[k]), -1.0, 1.0);
        const auto expected = static_cast<std::int16_t>(clamped >= 1.0 ? 32767 : std::trunc(clamped * 32767.0));
        EXPECT_EQ(static_cast<std::int16_t>(field(44 + 2 * k, 2)), expected) << k;
    }
}

TEST_F(KokoroManagerTest, ACancellationBetweenChunksStopsBeforeTheNext) {
    publishEnglish(fixtureLexicon());
    testsupport::PredictionTap tap;  // before the models load: it watches only models loaded after it
    KokoroAneManager manager(KokoroAneVariant::english, std::nullopt, models);
    // Three sentences of words the small lexicon holds, each too long to share a model run.
    std::string sentence;
    for (int k = 0; k < 40; ++k) sentence += "hello world the state of the bus, ";
    const std::string text = sentence + "cat. " + sentence + "bee. " + sentence + "bus.";
    const auto whole = manager.synthesizeDetailed(text);
    ASSERT_GE(PhonemeChunker::chunk(whole.phonemes, 510, PhonemeChunker::defaultBoundaryPunctuation(), true).size(), 3u);

    tap.reset();
    const platform::CancellationToken cancellation;
    tap.setAfter([&](long prediction) {
        if (prediction == 7 + 3) cancellation.cancel();  // the third model of the second chunk
    });
    EXPECT_THROW(manager.synthesizeDetailed(text, std::nullopt, 1.0f, cancellation), platform::CancellationError);
    tap.setAfter({});
    EXPECT_EQ(tap.predictions(), 10) << "the chain stops at its next check; the third chunk never starts";
    EXPECT_EQ(manager.synthesizeDetailed(text).samples, whole.samples);
}

TEST_F(KokoroManagerTest, PhonemeStringsRunWholeUpToTheLimitOfOneModelRun) {
    // Japanese text made of ASCII letters is taken as phonemes as it stands: the way to hand the chain an
    // exact string through the front end.
    kokorotesthub::publishChain(hub, tiny, KokoroAneVariant::japanese, tinyVocab);
    testsupport::PredictionTap tap;
    KokoroAneManager manager(KokoroAneVariant::japanese, std::nullopt, models);
    const auto voice = tinykokoro::readFloats(tiny / "voice.bin");

    // 100 phonemes: one run, 102 ids, voice row 99; audio against the reference.
    std::string hundred;
    for (int k = 0; k < 20; ++k) hundred += "badef";
    const auto short_ = manager.synthesizeFromPhonemesDetailed(hundred);
    EXPECT_EQ(short_.inputIds.size(), 102u);
    EXPECT_EQ(short_.phonemes, hundred);
    EXPECT_FALSE(short_.normalizedText);
    EXPECT_TRUE(matchesReference(short_, kokorotesthub::idsOf(hundred, tinyVocab), voice, 100, 0, 0, 1.0f));

    // 510 phonemes followed by spaces make one trimmed chunk, not a run of 513 scalars.
    std::string limit;
    for (int k = 0; k < 102; ++k) limit += "abdef";
    const auto full = manager.synthesizeDetailed(limit + "   ");
    EXPECT_EQ(full.inputIds.size(), 512u);
    EXPECT_EQ(full.phonemes, limit + "   ");
    EXPECT_EQ(full.samples, manager.synthesizeFromPhonemesDetailed(limit).samples) << "voice row 509, as for the trimmed chunk";
    // 511 without white space at either end become two runs; as phonemes it is one run too many.
    const auto split = manager.synthesizeDetailed("a" + limit);
    EXPECT_EQ(split.inputIds.size(), 511u + 4u);
    const auto tooLong = kokoroManagerFailure([&] { manager.synthesizeFromPhonemesDetailed("a" + limit); });
    EXPECT_EQ(tooLong, KokoroAneError::phonemeSequenceTooLong(511).what());

    // Text without phonemes is refused before any model runs, instead of speaking the ids 0, 0.
    tap.reset();
    for (const std::string blank : {" ", "   ", " , "}) {
        SCOPED_TRACE(blank);
        if (blank == " , ") {
            EXPECT_EQ(manager.synthesizeDetailed(blank).inputIds.size(), 3u) << "punctuation is a phoneme of its own";
            continue;
        }
        EXPECT_EQ(kokoroManagerFailure([&] { manager.synthesizeDetailed(blank); }), kokoroEmptyInput);
        EXPECT_EQ(kokoroManagerFailure([&] { manager.phonemes(blank); }), kokoroEmptyInput);
    }
    for (const std::string blank : {"", "  \n"}) {
        EXPECT_EQ(kokoroManagerFailure([&] { manager.synthesizeFromPhonemesDetailed(blank); }), kokoroEmptyInput);
    }
    // Letters the vocabulary lacks (it has no c, q, x) leave only the two pad ids: refused as well.
    const std::string unknownOnly = "KokoroAne input processing failed: no phoneme of 'xqc' is in the vocabulary";
    EXPECT_EQ(kokoroManagerFailure([&] { manager.synthesizeDetailed("xqc"); }), unknownOnly);
    EXPECT_EQ(kokoroManagerFailure([&] { manager.synthesizeFromPhonemesDetailed("xqc"); }), unknownOnly);
    EXPECT_EQ(manager.synthesizeFromPhonemesDetailed("xbq").inputIds.size(), 3u) << "one known phoneme is enough";
    EXPECT_EQ(tap.predictions(), 14) << "only the punctuation and the one known phoneme ran";
}

// The frames a phoneme string takes in one run at `speed`, read from a run at speed 1 (durations scale
// with 1 / speed before rounding, so this is close, not exact).
double kokoroFramesAt(KokoroAneManager& manager, const std::string& phonemes, double speed) {
    return static_cast<double>(manager.synthesizeFromPhonemesDetailed(phonemes).acousticFrames) / speed;
}

TEST_F(KokoroManagerTest, AChunkWhoseFramesPassTheCapIsCutAgainAtAWord) {
    kokorotesthub::publishChain(hub, tiny, KokoroAneVariant::japanese, tinyVocab);
    KokoroAneManager manager(KokoroAneVariant::japanese, std::nullopt, models);
    // 60 words: one chunk of 359 phonemes for the chunker, whose middle scalar (179) is a blank.
    std::string half;
    for (int k = 0; k < 30; ++k) half += (k ? " " : "") + std::string("badef");
    const std::string whole = half + " " + half;
    // A speed at which the whole takes about 3000 frames and each half about 1500: the whole is refused
    // by one run of the chain.
    const auto speed = static_cast<float>(kokoroFramesAt(manager, whole, 1.0) / 3000.0);
    const auto refused = kokoroManagerFailure([&] { manager.synthesizeFromPhonemesDetailed(whole, std::nullopt, speed); });
    ASSERT_NE(refused.find("frames > MAX_FRAMES=2000"), std::string::npos) << refused;

    const auto result = manager.synthesizeDetailed(whole, std::nullopt, speed);
    const auto piece = manager.synthesizeFromPhonemesDetailed(half, std::nullopt, speed);
    auto expectedSamples = piece.samples;
    expectedSamples.insert(expectedSamples.end(), piece.samples.begin(), piece.samples.end());
    auto expectedIds = piece.inputIds;
    expectedIds.insert(expectedIds.end(), piece.inputIds.begin(), piece.inputIds.end());
    EXPECT_EQ(result.samples, expectedSamples) << "the two halves, each with the voice row of its own length";
    EXPECT_EQ(result.inputIds, expectedIds);
    EXPECT_EQ(result.acousticFrames, 2 * piece.acousticFrames);
    EXPECT_EQ(result.phonemes, whole);

    // A single word with no blank to cut at still fails with the chain's error.
    std::string word;
    for (int k = 0; k < 8; ++k) word += "badef";
    const float wordSpeed = static_cast<float>(kokoroFramesAt(manager, word, 1.0) / 4000.0);
    const auto single = kokoroManagerFailure([&] { manager.synthesizeDetailed("badef " + word, std::nullopt, wordSpeed); });
    EXPECT_NE(single.find("frames > MAX_FRAMES=2000. Chunk the input."), std::string::npos) << single;
}

TEST_F(KokoroManagerTest, ACleanupOnAnotherThreadStopsARequestAsCancelled) {
    kokorotesthub::publishChain(hub, tiny, KokoroAneVariant::japanese, tinyVocab);
    testsupport::PredictionTap tap;
    KokoroAneManager manager(KokoroAneVariant::japanese, std::nullopt, models);
    const auto before = manager.synthesizeDetailed("badef badef").samples;
    tap.reset();
    // cleanup() lands between the second and the third model of the chain.
    tap.setAfter([&](long prediction) {
        if (prediction == 2) manager.cleanup();
    });
    EXPECT_THROW(manager.synthesizeDetailed("badef badef"), platform::CancellationError)
        << "not \"KokoroAne model 'KokoroAlignment.mlmodelc' not loaded. Call initialize() first.\"";
    tap.setAfter({});
    EXPECT_EQ(tap.predictions(), 2);
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.synthesizeDetailed("badef badef").samples, before) << "the next request loads again";
}

TEST_F(KokoroManagerTest, EnglishWordsOutsideTheLexiconFetchTheNeuralModelWhenFirstNeeded) {
    publishEnglish(std::nullopt);  // no lexicon on the hub either
    testsupport::PredictionTap tap;
    KokoroAneManager manager(KokoroAneVariant::english, std::nullopt, models);
    // Never initialised: the neural model's files are fetched by the first word that needs them.
    const std::string word = "zorblat";
    const auto expected = tinyg2p::referenceEnglish(g2pGraphs, {word});
    ASSERT_EQ(expected.size(), 1u);
    ASSERT_TRUE(expected[0]) << "the reference gives the word no phonemes";
    std::string spelled;
    for (const auto& token : *expected[0]) spelled += token;
    const auto result = manager.synthesizeDetailed(word);
    EXPECT_GT(hub.countRequests("/resolve/main/G2PEncoder.mlmodelc/"), 0u);
    EXPECT_GT(result.samples.size(), 0u);
    std::string flapped = spelled;
    for (std::size_t at = flapped.find("ɾ"); at != std::string::npos; at = flapped.find("ɾ")) flapped.replace(at, 2, "T");
    EXPECT_EQ(result.phonemes, flapped);
    // Without a lexicon the phonemiser is not kept: the next request asks the hub again.
    EXPECT_EQ(hub.countRequests("/resolve/main/us_lexicon_cache.json"), 1u);
    manager.phonemes(word);
    EXPECT_EQ(hub.countRequests("/resolve/main/us_lexicon_cache.json"), 2u);

    // Once the lexicon is there its words are read from it, and the caller's overrides come first, the
    // flap as "T" in both ways of asking.
    hub.addFile(kokorotesthub::remoteRepo, "us_lexicon_cache.json",
                R"({"lower": {"hello": ["h", "ə", "l", "ˈ", "o"], "cat": ["k", "ˈ", "æ", "t"]}, "caseSensitive": {"X": ["ɛ", "k", "s"]}})");
    tap.reset();
    EXPECT_EQ(manager.phonemes("hello cat"), "həlˈo kˈæt");
    EXPECT_EQ(tap.predictions(), 0) << "words of the lexicon do not reach the neural model";
    manager.setEnglishCustomLexicon({{"butter", "bˈʌɾɚ"}, {"cat", "kˈIt"}});
    EXPECT_EQ(manager.phonemes("butter cat"), "bˈʌTɚ kˈIt");
    EXPECT_EQ(manager.englishPhonemes("butter cat"), "bˈʌTɚ kˈIt");
    EXPECT_EQ(kokoroManagerFailure([&] { manager.synthesizeDetailed(" \t "); }), kokoroEmptyInput);
}

TEST_F(KokoroManagerTest, InitializePreparesWhatTheVariantNeeds) {
    publishEnglish(fixtureLexicon());
    kokorotesthub::publishVoice(hub, KokoroAneVariant::english, "am_test", negatedVoice());

    struct SystemCase {
        platform::OperatingSystemVersion version;
        bool warns;
    };
    const std::vector<SystemCase> systems{{{26, 3, 0}, false}, {{26, 4, 0}, true}, {{26, 5, 1}, true},
                                          {{26, 6, 0}, false}, {{27, 0, 0}, false}};
    for (const auto& system : systems) {
        SCOPED_TRACE(system.version.minorVersion);
        platform::OperatingSystem::ScopedVersion scoped(system.version);
        log->clear();
        KokoroAneManager manager(KokoroAneVariant::english, std::nullopt, models);
        EXPECT_FALSE(manager.isAvailable());
        manager.initialize(std::vector<std::string>{"am_test"});
        EXPECT_TRUE(manager.isAvailable());
        const auto lines = log->messages("KokoroAneManager");
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.starts_with("This OS build has a known Apple BNNS bug"); }),
                  system.warns ? 1 : 0);
        EXPECT_TRUE(manager.store()->voicePack("am_test").storage().size() == 130560);
    }
    EXPECT_TRUE(fs::exists(models / "kokoro" / "us_lexicon_cache.json"));
    EXPECT_TRUE(fs::exists(models / "kokoro" / "G2PDecoder.mlmodelc"));

    // A second preparation touches neither the hub nor the model; an unknown preload voice ends the call
    // after the packs before it were cached, and the manager goes on working.
    KokoroAneManager manager(KokoroAneVariant::english, "am_test", models);
    manager.initialize();
    hub.clearRequests();
    manager.prepareEnglishFrontend();
    EXPECT_TRUE(hub.requests().empty());
    const auto failure = kokoroManagerFailure([&] { manager.initialize(std::vector<std::string>{"af_heart", "xx_none"}); });
    EXPECT_NE(failure.find("xx_none"), std::string::npos) << failure;
    EXPECT_FALSE(manager.synthesize("hello cat").empty());
    manager.setDefaultVoice("xx_none");
    EXPECT_NE(kokoroManagerFailure([&] { manager.synthesize("hello cat"); }).find("xx_none"), std::string::npos);
    manager.setDefaultVoice("am_test");

    // cleanup() releases the models; the next request loads them again and speaks the same.
    const auto before = manager.synthesizeDetailed("hello world").samples;
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.synthesizeDetailed("hello world").samples, before);

    // A mandarin manager: the variant's voice is the default one unless another is named.
    EXPECT_EQ(KokoroAneManager(KokoroAneVariant::mandarin, std::nullopt, models).defaultVoice(), "zf_001");
    EXPECT_EQ(KokoroAneManager(KokoroAneVariant::mandarin, "af_heart", models).defaultVoice(), "af_heart");
}

// A test's stand-in for the bucketed generation: the tiny chain's vocabulary and voice, and a pipeline
// that answers with one sample per id.
class KokoroManagerV3Backend : public KokoroAneV3Backend {
public:
    explicit KokoroManagerV3Backend(fs::path root) : root_(std::move(root)) {}
    fs::path ensureAssets(KokoroAneVariant, const std::optional<fs::path>&, const platform::CancellationToken&) override {
        return root_;
    }
    fs::path ensureVoice(const std::string& voice, KokoroAneVariant, const fs::path& root,
                         const platform::CancellationToken&) override {
        return root / (voice + ".bin");
    }
    std::unique_ptr<Pipeline> openPipeline(const fs::path&, const fs::path&, const fs::path&) override {
        struct Echo : Pipeline {
            Output synthesize(std::span<const std::int32_t> ids, std::span<const float> style, float speed,
                              const platform::CancellationToken&) override {
                Output output;
                for (const auto id : ids) output.samples.push_back(static_cast<float>(id) * speed + style[0]);
                output.predictedDurations.assign(ids.size(), 1);
                output.acousticFrames = static_cast<std::int64_t>(ids.size());
                return output;
            }
        };
        return std::make_unique<Echo>();
    }

private:
    fs::path root_;
};

TEST_F(KokoroManagerTest, TheBucketedGenerationRunsBehindItsInterface) {
    const auto store = bucketedStore<KokoroManagerV3Backend>(KokoroAneVariant::english, "af_heart");
    KokoroAneManager manager(KokoroAneVariant::english, std::nullopt, std::nullopt, KokoroAneComputeUnits::cpuOnly(), store);
    const auto result = manager.synthesizeFromPhonemesDetailed("bad", std::nullopt, 2.0f);
    const auto ids = kokorotesthub::idsOf("bad", tinyVocab);
    EXPECT_EQ(result.inputIds, ids);
    ASSERT_EQ(result.samples.size(), ids.size());
    for (std::size_t k = 0; k < ids.size(); ++k) {
        EXPECT_EQ(result.samples[k], static_cast<float>(ids[k]) * 2.0f + 2000.0f) << "voice row 2, timbre first";
    }
    EXPECT_EQ(result.phonemes, "bad");

    // The library's own manager reaches the pinned asset set: offline, its first file is what it asks for.
    KokoroAneManager standard(KokoroAneVariant::english, std::nullopt, models, KokoroAneComputeUnits::defaultUnits(), nullptr,
                              KokoroAneVersion::v3);
    HFClient::setOfflineMode(true);
    const auto offline = kokoroManagerFailure([&] { standard.synthesizeFromPhonemes("bad"); });
    HFClient::setOfflineMode(false);
    EXPECT_NE(offline.find("fetchFile(Kokoro ANE-v3 ANE-v3/manifest.json)"), std::string::npos) << offline;
}

// A bucketed pipeline that refuses, as the real one does when the predicted frames pass its limit, any
// run of more than 12 ids, and otherwise answers with one sample per id.
class KokoroManagerCappedV3Backend : public KokoroManagerV3Backend {
public:
    using KokoroManagerV3Backend::KokoroManagerV3Backend;
    std::unique_ptr<Pipeline> openPipeline(const fs::path& base, const fs::path& fast, const fs::path& decoder) override {
        struct Capped : Pipeline {
            std::unique_ptr<Pipeline> echo;
            Output synthesize(std::span<const std::int32_t> ids, std::span<const float> style, float speed,
                              const platform::CancellationToken& cancellation) override {
                if (ids.size() > 12) throw KokoroAneV3Error::invalidInput("Audio exceeds 2000-frame limit");
                return echo->synthesize(ids, style, speed, cancellation);
            }
        };
        auto capped = std::make_unique<Capped>();
        capped->echo = KokoroManagerV3Backend::openPipeline(base, fast, decoder);
        return capped;
    }
};

TEST_F(KokoroManagerTest, TheBucketedGenerationCutsAChunkAgainWhenItsFramesPassTheLimit) {
    const auto store = bucketedStore<KokoroManagerCappedV3Backend>(KokoroAneVariant::japanese, "jf_alpha");
    KokoroAneManager manager(KokoroAneVariant::japanese, std::nullopt, std::nullopt, KokoroAneComputeUnits::cpuOnly(), store);
    // 21 ids: cut at the blank nearest the middle into "bad bad" and "bad bad bad", whose 13 ids are cut
    // again into "bad" and "bad bad".
    const auto result = manager.synthesizeDetailed("bad bad bad bad bad");
    std::vector<std::int32_t> ids;
    std::vector<float> samples;
    for (const std::string piece : {"bad bad", "bad", "bad bad"}) {
        const auto pieceIds = kokorotesthub::idsOf(piece, tinyVocab);
        const auto row = static_cast<float>(kokorotesthub::scalarCount(piece) - 1);
        for (const auto id : pieceIds) samples.push_back(static_cast<float>(id) + 1000.0f * row);
        ids.insert(ids.end(), pieceIds.begin(), pieceIds.end());
    }
    EXPECT_EQ(result.inputIds, ids);
    EXPECT_EQ(result.samples, samples);
    EXPECT_EQ(result.phonemes, "bad bad bad bad bad");
    // One word past the limit cannot be cut.
    EXPECT_EQ(kokoroManagerFailure([&] { manager.synthesizeDetailed("badbadbadbad"); }),
              "invalidInput(\"Audio exceeds 2000-frame limit\")");
}

// ------------------------------------------------------------------------------- other languages

bool frenchPhonemesHaveNoDigit(const std::string& phonemes) {
    return std::none_of(phonemes.begin(), phonemes.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Runs every sentence through the manager and checks that what reached the chain is the front end's own
// phoneme string for it, encoded by the vocabulary.
void expectFrontEndReachesChain(KokoroAneManager& manager, const std::vector<std::string>& sentences,
                                const std::vector<std::string>& expected, const std::string& vocab) {
    for (std::size_t k = 0; k < sentences.size(); ++k) {
        SCOPED_TRACE(sentences[k]);
        const auto result = manager.synthesizeDetailed(sentences[k]);
        EXPECT_EQ(result.phonemes, expected[k]);
        EXPECT_EQ(result.inputIds, kokorotesthub::idsOf(expected[k], vocab));
        EXPECT_GT(result.inputIds.size(), 2u) << "the vocabulary covers the front end's symbols";
        EXPECT_FALSE(result.samples.empty());
    }
}

TEST_F(KokoroManagerTest, MandarinTextReachesTheChainAsItsFrontEndSpellsIt) {
    std::string whyNot;
    const auto g2pw = mandarintest::tinyG2pw(whyNot);
    if (!g2pw) GTEST_SKIP() << whyNot;
    const auto jieba = mandarintest::jiebaPeer(whyNot);  // real jieba tables where Debian's jieba is there

    // The dictionaries, written in their file formats; the same bytes go to the hub and to the test's own
    // front end.
    const auto single = [](char32_t c, const std::string& reading) {
        const auto v = static_cast<std::uint32_t>(c);
        return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), 0, 1, char(reading.size())} + reading;
    };
    const auto phrase = [](const std::string& key, const std::vector<std::string>& readings) {
        std::string out{char(key.size()), 0};
        out += key + char(readings.size());
        for (const auto& r : readings) out += char(r.size()) + r;
        return out;
    };
    std::string singles;
    for (const auto& [c, r] : std::vector<std::pair<char32_t, std::string>>{
             {U'你', "nǐ"}, {U'好', "hǎo"}, {U'世', "shì"}, {U'界', "jiè"}, {U'我', "wǒ"}, {U'有', "yǒu"}, {U'三', "sān"},
             {U'个', "gè"}, {U'行', "xíng"}, {U'长', "zhǎng"}, {U'银', "yín"}, {U'很', "hěn"}, {U'中', "zhōng"},
             {U'国', "guó"}, {U'人', "rén"}, {U'不', "bù"}, {U'是', "shì"}, {U'一', "yī"}, {U'点', "diǎn"}, {U'儿', "ér"}}) {
        singles += single(c, r);
    }
    const std::string phrases = phrase("你好", {"nǐ", "hǎo"}) + phrase("世界", {"shì", "jiè"}) +
                                phrase("银行", {"yín", "háng"}) + phrase("中国", {"zhōng", "guó"});

    std::optional<MandarinJiebaHmm> hmm;
    if (jieba) {
        hmm.emplace(MandarinJiebaHmmTables::load(*jieba));
        for (const char* name : {"jieba_hmm_start.bin", "jieba_hmm_trans.bin", "jieba_hmm_emit.bin"}) {
            hub.addFile(kokorotesthub::remoteRepo, std::string("ANE-zh/assets/") + name, readFile(*jieba / name));
        }
    }
    testsupport::TemporaryDirectory compiled;
    tinyg2p::compile(*g2pw / "g2pw.onnx", compiled / "g2pw.mlmodelc");
    platform::MLModelConfiguration cpu;
    cpu.computeUnits = platform::MLComputeUnits::cpuOnly;
    const auto g2pwModel = std::make_shared<const MandarinG2pwModel>(
        platform::MLModel::load(compiled / "g2pw.mlmodelc", cpu), MandarinBertTokenizer::load(*g2pw / "vocab.txt"),
        MandarinPolyphoneCatalog::load(*g2pw / "POLYPHONIC_CHARS.txt"), 512);
    const MandarinG2P own(MandarinPinyinDict(MandarinPinyinDict::parsePhrases(phrases), MandarinPinyinDict::parseSingles(singles)),
                          hmm, g2pwModel);

    const std::vector<std::string> sentences{"你好，世界！", "我有3个银行。", "银行行长很长", "中国人不是一点儿", "我 有 三 个"};
    std::vector<std::string> expected;
    for (const auto& sentence : sentences) {
        expected.push_back(own.phonemize(NemoTextNormalizer::normalize(sentence, NemoTextNormalizer::Language::mandarin)));
    }
    const std::string vocab = kokorotesthub::vocabularyFor(expected);
    kokorotesthub::publishChain(hub, tiny, KokoroAneVariant::mandarin, vocab);
    kokorotesthub::publishFolder(hub, compiled.path(), "ANE-zh/g2pw/");
    hub.addFile(kokorotesthub::remoteRepo, "ANE-zh/g2pw/vocab.txt", readFile(*g2pw / "vocab.txt"));
    hub.addFile(kokorotesthub::remoteRepo, "ANE-zh/g2pw/POLYPHONIC_CHARS.txt", readFile(*g2pw / "POLYPHONIC_CHARS.txt"));
    hub.addFile(kokorotesthub::remoteRepo, "ANE-zh/assets/pinyin_single.bin", singles);
    hub.addFile(kokorotesthub::remoteRepo, "ANE-zh/assets/pinyin_phrases.bin", phrases);

    KokoroAneManager manager(KokoroAneVariant::mandarin, std::nullopt, models);
    manager.initialize();
    EXPECT_FALSE(fs::exists(models / "kokoro-82m-coreml" / "ANE-zh" / "g2p")) << "initialize builds no Mandarin pipeline";
    expectFrontEndReachesChain(manager, sentences, expected, vocab);

    // Text without ideographs is spoken as phonemes; blank text is refused.
    const auto ipa = manager.synthesizeDetailed("ㄋㄧㄏㄠ");
    EXPECT_FALSE(ipa.normalizedText);
    EXPECT_EQ(kokoroManagerFailure([&] { manager.synthesizeDetailed(""); }), kokoroEmptyInput);
    // A custom lexicon set now is in force for the next request, without a rebuild.
    manager.setMandarinCustomLexicon(MandarinCustomLexicon::parse("你好 ni3 hao4\n"));
    auto withLexicon = MandarinG2P(MandarinPinyinDict(MandarinPinyinDict::parsePhrases(phrases), MandarinPinyinDict::parseSingles(singles)),
                                   hmm, g2pwModel);
    withLexicon.setCustomLexicon(MandarinCustomLexicon::parse("你好 ni3 hao4\n"));
    EXPECT_EQ(manager.phonemes("你好"), withLexicon.phonemize("你好"));
}

TEST_F(KokoroManagerTest, JapaneseTextReachesTheChainAsItsFrontEndSpellsIt) {
    std::string whyNot;
    const auto dictionary = japanesetest::kanaIPADIC(whyNot);
    if (!dictionary) GTEST_SKIP() << whyNot;
    const std::string words = "看板\n学校\n";
    testsupport::TemporaryDirectory ownFolder;
    for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin"}) {
        fs::create_symlink(*dictionary / name, ownFolder / name);
        hub.addFile(kokorotesthub::remoteRepo, std::string("ANE-ja/assets/") + name, readFile(*dictionary / name), true);
    }
    writeFile(ownFolder / "ja_words.txt", words);
    hub.addFile(kokorotesthub::remoteRepo, "ANE-ja/assets/ja_words.txt", words);
    JapaneseG2P own(ownFolder.path());

    const std::vector<std::string> sentences{"東京に行きました。", "新聞を読みます", "ｺｰﾋｰとケーキ", "3個", "学校へ行った。"};
    std::vector<std::string> expected;
    for (const auto& sentence : sentences) {
        const auto folded = JapaneseCutlet::foldingHalfWidthForms(sentence);
        expected.push_back(own.phonemize(NemoTextNormalizer::normalize(folded, NemoTextNormalizer::Language::japanese)));
    }
    const std::string vocab = kokorotesthub::vocabularyFor(expected);
    kokorotesthub::publishChain(hub, tiny, KokoroAneVariant::japanese, vocab);

    KokoroAneManager manager(KokoroAneVariant::japanese, std::nullopt, models);
    // The pipeline is built before the models load: its folder comes from the variant.
    EXPECT_EQ(manager.phonemes(sentences[0]), expected[0]);
    EXPECT_FALSE(manager.isAvailable());
    expectFrontEndReachesChain(manager, sentences, expected, vocab);
    EXPECT_EQ(manager.synthesizeDetailed("konnichiwa").phonemes, "konnichiwa") << "romanised text is taken as phonemes";
    EXPECT_EQ(manager.phonemes("3 ko"), own.phonemize(NemoTextNormalizer::normalize("3 ko", NemoTextNormalizer::Language::japanese)))
        << "one digit sends it through the front end";
    EXPECT_EQ(kokoroManagerFailure([&] { manager.synthesizeDetailed("   "); }), kokoroEmptyInput);
}

TEST_F(KokoroManagerTest, SpanishAndFrenchTextReachTheChainAsTheirFrontEndsSpellIt) {
    const std::string spanishLexicon = R"({"lower": {"méxico": ["m", "ˈe", "x", "i", "k", "o"], "de": ["d", "e"]}})";
    const std::string frenchLexicon =
        R"({"lower": {"bonjour": ["b", "ɔ̃", "ʒ", "u", "ʁ"], "le": ["l", "ə"], "monde": ["m", "ɔ̃", "d"], "chat": ["ʃ", "a"],
                     "j'ai": ["ʒ", "e"], "trois": ["t", "ʁ", "w", "a"], "chats": ["ʃ", "a"]}})";
    // The French fallback: the tiny multilingual model, as the store's pipeline uses it.
    testsupport::TemporaryDirectory ownModels;
    tinyg2p::install(g2pGraphs, ownModels / "kokoro", false, true);
    const auto multilingual = std::make_shared<MultilingualG2PModel>(ownModels.path());
    FrenchG2P ownFrench(KokoroAneLexicon::fromJSON(frenchLexicon, "fr_lexicon_cache.json"),
                        [&](const std::string& word) -> std::optional<std::string> {
                            const auto tokens = multilingual->phonemize(word, MultilingualG2PLanguage::french);
                            if (!tokens) return std::nullopt;
                            return std::accumulate(tokens->begin(), tokens->end(), std::string());
                        });
    const auto ownSpanishLexicon = KokoroAneLexicon::fromJSON(spanishLexicon, "es_lexicon_cache.json");

    const std::vector<std::string> spanish{"Hola, ¿cómo estás?", "Tengo 25 años en México.", "La UNAM y el ITAM."};
    const std::vector<std::string> french{"Bonjour le monde.", "J'ai 3 chats.", "Le zorblat mange."};
    std::vector<std::string> expectedSpanish, expectedFrench;
    for (const auto& s : spanish) {
        expectedSpanish.push_back(SpanishG2P::phonemize(NemoTextNormalizer::normalize(s, NemoTextNormalizer::Language::spanish), ownSpanishLexicon));
    }
    for (const auto& s : french) {
        expectedFrench.push_back(ownFrench.phonemize(NemoTextNormalizer::normalize(s, NemoTextNormalizer::Language::french)));
    }
    std::vector<std::string> all = expectedSpanish;
    all.insert(all.end(), expectedFrench.begin(), expectedFrench.end());
    const std::string vocab = kokorotesthub::vocabularyFor(all);
    kokorotesthub::publishChain(hub, tiny, KokoroAneVariant::english, vocab);  // the shared "ANE" set
    kokorotesthub::publishVoice(hub, KokoroAneVariant::spanish, "ef_dora", readFile(tiny / "voice.bin"));
    kokorotesthub::publishVoice(hub, KokoroAneVariant::french, "ff_siwis", readFile(tiny / "voice.bin"));
    kokorotesthub::publishG2P(hub, g2pGraphs, false, true);
    hub.addFile(kokorotesthub::remoteRepo, "es_lexicon_cache.json", spanishLexicon);
    hub.addFile(kokorotesthub::remoteRepo, "fr_lexicon_cache.json", frenchLexicon);

    KokoroAneManager spanishManager(KokoroAneVariant::spanish, std::nullopt, models);
    spanishManager.initialize();
    if (TextNormalizer::shared().isNativeAvailable()) {
        // Numbers are spoken: the grammars ran on the text before the front end.
        EXPECT_EQ(spanishManager.synthesizeDetailed(spanish[1]).normalizedText->find("25"), std::string::npos);
        EXPECT_EQ(frenchPhonemesHaveNoDigit(expectedFrench[1]), true);
    }
    EXPECT_EQ(hub.countRequests("/resolve/main/es_lexicon_cache.json"), 1u) << "initialize loads the Spanish lexicon";
    expectFrontEndReachesChain(spanishManager, spanish, expectedSpanish, vocab);

    KokoroAneManager frenchManager(KokoroAneVariant::french, std::nullopt, models);
    frenchManager.initialize();
    EXPECT_TRUE(KokoroAneResourceDownloader::isCompiledModelComplete(models / "kokoro" / "MultilingualG2PEncoder.mlmodelc"));
    expectFrontEndReachesChain(frenchManager, french, expectedFrench, vocab);

    // Text with no letter among its phonemes fails in both, naming the text as given.
    for (auto* manager : {&spanishManager, &frenchManager}) {
        EXPECT_EQ(kokoroManagerFailure([&] { manager->synthesizeDetailed("¿?"); }),
                  "KokoroAne input processing failed: G2P produced no phonemes for '¿?'.");
        EXPECT_EQ(kokoroManagerFailure([&] { manager->synthesizeDetailed(""); }),
                  "KokoroAne input processing failed: G2P produced no phonemes for ''.");
    }
}

TEST_F(KokoroManagerTest, AVariantThatDoesNotFitTheStoreGivesItsError) {
    kokorotesthub::publishChain(hub, tiny, KokoroAneVariant::english, tinyVocab);
    const auto english = std::make_shared<KokoroAneModelStore>(models);
    const std::string prefix = "KokoroAne input processing failed: ";
    const std::vector<std::pair<KokoroAneVariant, std::string>> cases{
        {KokoroAneVariant::mandarin, prefix + "Mandarin G2P requested on a non-mandarin store"},
        {KokoroAneVariant::japanese, prefix + "Japanese G2P requested on a non-japanese store"},
        {KokoroAneVariant::french, prefix + "French G2P requested on a non-french store"},
    };
    for (const auto& [variant, message] : cases) {
        KokoroAneManager manager(variant, std::nullopt, std::nullopt, KokoroAneComputeUnits::defaultUnits(), english);
        EXPECT_EQ(kokoroManagerFailure([&] { manager.synthesizeDetailed("\u4F60\u597D Bonjour \u6771\u4EAC"); }), message);
    }
}

}  // namespace kokoro_manager_tests
