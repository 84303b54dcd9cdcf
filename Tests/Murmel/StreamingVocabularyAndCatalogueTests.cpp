/*
 * Checks building blocks of streaming recognition: Tokenizer id parsing and piece decoding, the
 * StreamingAsrUtils buffer helpers, the StreamingModelVariant catalogue and the manager each
 * variant builds, and SlidingWindowAsrSession stream sharing and cleanup. It also checks that
 * three managers set up vocabulary boosting with their own preset. The scripted CTC models and
 * sliding-window fixtures supply models, token pieces, tone recordings and audio buffers.
 */
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CtcVocabularyBoostingSession.hpp"
#include "Murmel/ASR/Streaming/SlidingWindowAsrManager.hpp"
#include "Murmel/ASR/Streaming/SlidingWindowAsrSession.hpp"
#include "Murmel/ASR/Streaming/StreamingAsrUtils.hpp"
#include "Murmel/ASR/Streaming/StreamingEouAsrManager.hpp"
#include "Murmel/ASR/Streaming/StreamingModelVariant.hpp"
#include "Murmel/ASR/Streaming/StreamingNemotronAsrManager.hpp"
#include "Murmel/ASR/Streaming/StreamingUnifiedAsrManager.hpp"
#include "Murmel/ASR/Streaming/UnifiedAsrManager.hpp"
#include "Murmel/ASR/Streaming/Tokenizer.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Platform/Environment.hpp"
#include "Murmel/ScriptedCtcModels.hpp"
#include "Murmel/SlidingWindowFixtures.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <unordered_set>

using namespace murmel;

namespace {

// The unnamed ofstream is flushed and closed at the end of the statement, so the file is complete
// before the path is returned.
std::filesystem::path write(const testsupport::TemporaryDirectory& directory, const std::string& name, const std::string& text) {
    const auto path = directory / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

}  // namespace

TEST(TokenizerTest, DecodesPiecesIntoWordsAndSkipsWhatItDoesNotKnow) {
    testsupport::TemporaryDirectory directory;
    // Of 13 keys, "name", "5 " and the 20-digit one fail parseId. That leaves 10 entries,
    // including "+3" as 3, "004" as 4 and "-7" as -7.
    const auto path = write(directory, "vocab.json",
                            R"({"0": "\u2581we", "1": "ll", "2": "\u2581go", "+3": "\u2581", "004": "\u2581x",)"
                            R"( "-7": "neg", "name": "ignored", "5 ": "spaced", "99999999999999999999": "overflow",)"
                            R"( "6": "\n", "8": "\t", "9": "\u00a0", "10": ""})");
    const Tokenizer tokenizer(path);
    EXPECT_EQ(tokenizer.decode({}), "");
    // Unknown ids are skipped, so only unknown ids give an empty string.
    EXPECT_EQ(tokenizer.decode({42, 43}), "");
    // Pieces that are only the word marker give spaces, which are trimmed away.
    EXPECT_EQ(tokenizer.decode({3, 3}), "");
    // A piece starting with the word marker starts a new word; "ll" joins the word before it.
    EXPECT_EQ(tokenizer.decode({0, 1, 2}), "well go");
    EXPECT_EQ(tokenizer.decode({0, 42, 1}), "well");
    // Marker, lone marker, marker: the two spaces between words are kept.
    EXPECT_EQ(tokenizer.decode({0, 3, 2}), "we  go");  // inner spaces stay
    EXPECT_EQ(tokenizer.decode({4}), "x");
    EXPECT_EQ(tokenizer.piece(-7), "neg");
    EXPECT_EQ(tokenizer.rawToken(3), "\u2581");
    // Key "5 " was rejected, so id 5 has no piece.
    EXPECT_EQ(tokenizer.piece(5), std::nullopt);
    EXPECT_EQ(tokenizer.decode({0, 6}), "we\n");  // a line feed is not trimmed
    EXPECT_EQ(tokenizer.decode({0, 8, 9}), "we");  // a tab and a no-break space are
    // Empty pieces add nothing.
    EXPECT_EQ(tokenizer.decode({10, 0, 10}), "we");
    EXPECT_EQ(tokenizer.vocabulary().size(), 10u);
    EXPECT_EQ(StreamingAsrUtils::decodeTokens({0, 1}, tokenizer), "well");
    EXPECT_EQ(StreamingAsrUtils::decodeTokens({}, tokenizer), "");

    // The whole signed 64-bit range parses, and one past the maximum is refused.
    EXPECT_EQ(Tokenizer::parseId("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(Tokenizer::parseId("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(Tokenizer::parseId("9223372036854775808"), std::nullopt);
    // A single leading "+" is allowed, as key "+3" showed, but not two signs, decimals, exponents,
    // hex or surrounding spaces.
    for (const char* bad : {"", "+", "-", "1.0", "1e3", "0x10", " 1", "1 ", "++1"}) EXPECT_EQ(Tokenizer::parseId(bad), std::nullopt) << bad;

    // A missing file, invalid JSON, a non-object root and a non-string value all throw
    // runtime_error. An empty object gives an empty vocabulary.
    EXPECT_THROW(Tokenizer(directory / "missing.json"), std::runtime_error);
    EXPECT_THROW(Tokenizer(write(directory, "bad.json", "{not json")), std::runtime_error);
    EXPECT_THROW(Tokenizer(write(directory, "array.json", R"(["a"])")), std::runtime_error);
    EXPECT_THROW(Tokenizer(write(directory, "number.json", R"({"1": 2})")), std::runtime_error);
    EXPECT_TRUE(Tokenizer(write(directory, "empty.json", "{}")).vocabulary().empty());
}

TEST(StreamingAsrUtilsTest, TheLastChunkIsPaddedFlushedOnceAndAFailureKeepsIt) {
    std::vector<float> buffer;
    int calls = 0;
    // An empty buffer returns false without calling the callback.
    EXPECT_FALSE(StreamingAsrUtils::processRemainingAudio(buffer, 2560, [&](const std::vector<float>&) { ++calls; }));
    EXPECT_EQ(calls, 0);
    buffer = {0.5f};
    std::vector<float> seen;
    // One sample is padded with zeros to the 2560-sample chunk and handed on, and then the buffer
    // is empty.
    EXPECT_TRUE(StreamingAsrUtils::processRemainingAudio(buffer, 2560, [&](const std::vector<float>& chunk) { seen = chunk; }));
    ASSERT_EQ(seen.size(), 2560u);
    EXPECT_EQ(seen[0], 0.5f);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0.0f), 2559);
    EXPECT_TRUE(buffer.empty());
    buffer.assign(3000, 1.0f);
    // A buffer longer than one chunk still ends empty, and the chunk handed on has the chunk size.
    EXPECT_TRUE(StreamingAsrUtils::processRemainingAudio(buffer, 2560, [&](const std::vector<float>& chunk) { seen = chunk; }));
    EXPECT_EQ(seen.size(), 2560u);
    EXPECT_TRUE(buffer.empty());
    buffer = {1.0f, 2.0f};
    EXPECT_THROW(StreamingAsrUtils::processRemainingAudio(buffer, 4, [](const std::vector<float>&) { throw std::runtime_error("no"); }),
                 std::runtime_error);
    // When the callback throws, the padded samples (two zeros added to reach 4) stay in the buffer
    // for another try.
    EXPECT_EQ(buffer, (std::vector<float>{1.0f, 2.0f, 0.0f, 0.0f}));
    // A chunk size of 0 is refused.
    EXPECT_THROW(StreamingAsrUtils::processRemainingAudio(buffer, 0, [](const std::vector<float>&) {}), std::invalid_argument);

    std::vector<std::int64_t> tokens{1, 2};
    std::int64_t chunks = 7;
    // Clears the audio buffer and tokens and sets the chunk count back to 0.
    StreamingAsrUtils::resetSharedState(buffer, tokens, chunks);
    EXPECT_TRUE(buffer.empty() && tokens.empty());
    EXPECT_EQ(chunks, 0);

    const AudioConverter converter(16000.0, false);
    const std::vector<float> samples{0.25f, -0.5f, 0.125f};
    std::vector<float> appended{9.0f};
    // Mono samples at 16000 Hz are appended unchanged after the existing 9.0.
    StreamingAsrUtils::appendAudio(*slidingtest::monoBuffer(samples), converter, appended);
    EXPECT_EQ(appended, (std::vector<float>{9.0f, 0.25f, -0.5f, 0.125f}));
    EXPECT_ANY_THROW(StreamingAsrUtils::appendAudio(*slidingtest::unconvertibleBuffer(), converter, appended));
    // A buffer that cannot be converted throws and leaves the target untouched.
    EXPECT_EQ(appended.size(), 4u);
}

TEST(StreamingModelVariantTest, TheCatalogueListsElevenVariantsByRawValue) {
    const auto& all = StreamingModelVariant::allCases();
    // The test checks all 11 variants, in raw-value order from first to last, all distinct.
    ASSERT_EQ(all.size(), 11u);
    EXPECT_EQ(all.front(), StreamingModelVariant::Case::parakeetEou160ms);
    EXPECT_EQ(all.back(), StreamingModelVariant::Case::parakeetUnifiedOffline15s);
    std::unordered_set<StreamingModelVariant> distinct(all.begin(), all.end());
    EXPECT_EQ(distinct.size(), 11u);
    // Each raw value parses back to its variant.
    for (const auto variant : all) EXPECT_EQ(StreamingModelVariant::fromRawValue(variant.rawValue()), variant);
    EXPECT_EQ(StreamingModelVariant::fromRawValue("nemotron-560ms"), StreamingModelVariant::Case::nemotron560ms);
    // Parsing wants an exact match: a different case, surrounding spaces, a missing suffix or an
    // empty string all give no variant.
    for (const char* other : {"nemotron-560", "Nemotron-560ms", " nemotron-560ms", "nemotron-560ms ", ""}) {
        EXPECT_EQ(StreamingModelVariant::fromRawValue(other), std::nullopt) << other;
    }
    const StreamingModelVariant eou320 = StreamingModelVariant::Case::parakeetEou320ms;
    EXPECT_EQ(eou320.displayName(), "Parakeet EOU 120M (320ms)");
    EXPECT_EQ(eou320.repo(), Repo::parakeetEou320);
    EXPECT_EQ(eou320.eouChunkSize(), 320);
    // An EOU variant has an EOU chunk size but no Nemotron one.
    EXPECT_EQ(eou320.nemotronChunkSize(), std::nullopt);
    const StreamingModelVariant nemotron = StreamingModelVariant::Case::nemotron1120ms;
    EXPECT_EQ(nemotron.engineFamily(), StreamingModelVariant::EngineFamily::nemotron);
    EXPECT_EQ(nemotron.repo(), Repo::nemotronStreaming1120);
    EXPECT_EQ(nemotron.nemotronChunkSize(), 1120);
    // The unified latency is (chunk + right) frames of 80 ms; every unified variant shares one repository.
    const std::vector<std::pair<StreamingModelVariant::Case, int>> latencies{
        {StreamingModelVariant::Case::parakeetUnified2080ms, 2080}, {StreamingModelVariant::Case::parakeetUnified1120ms, 1120},
        {StreamingModelVariant::Case::parakeetUnified320ms, 320}, {StreamingModelVariant::Case::parakeetUnified640ms, 640}};
    for (const auto& [value, milliseconds] : latencies) {
        const StreamingModelVariant variant = value;
        ASSERT_TRUE(variant.unifiedConfig());
        // For example 2080 ms is 26 frames of 80 ms, chunk plus right.
        EXPECT_EQ((variant.unifiedConfig()->chunkFrames + variant.unifiedConfig()->rightFrames) * 80, milliseconds);
        EXPECT_EQ(variant.repo(), Repo::parakeetUnified);
        EXPECT_NE(variant.displayName().find(std::to_string(milliseconds) + "ms"), std::string_view::npos);
    }
    const StreamingModelVariant offline = StreamingModelVariant::Case::parakeetUnifiedOffline15s;
    // The offline variant has no unified streaming config but uses the same repository.
    EXPECT_EQ(offline.unifiedConfig(), std::nullopt);
    EXPECT_EQ(offline.repo(), Repo::parakeetUnified);
    EXPECT_EQ(rawValue(StreamingModelVariant::EngineFamily::parakeetUnified), "parakeet-unified");
    // Engine family names parse case-sensitively.
    EXPECT_EQ(engineFamilyFromRawValue("nemotron"), StreamingModelVariant::EngineFamily::nemotron);
    EXPECT_EQ(engineFamilyFromRawValue("Nemotron"), std::nullopt);
}

TEST(StreamingModelVariantTest, TheFactoryBuildsEachFamilysRecogniserNotYetLoaded) {
    platform::MLModelConfiguration cpu;
    cpu.computeUnits = platform::MLComputeUnits::cpuOnly;
    const std::map<std::string, std::string> names{
        {"parakeet-eou-160ms", "Parakeet EOU 120M (160ms)"},
        {"parakeet-eou-320ms", "Parakeet EOU 120M (630ms)"},  // the recogniser reports its chunk, not its shift
        {"parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)"},
        {"nemotron-2240ms", "Nemotron 0.6B (2240ms)"},  // the built-in geometry until its metadata is read
        {"nemotron-1120ms", "Nemotron 0.6B (2240ms)"},
        {"nemotron-560ms", "Nemotron 0.6B (2240ms)"},
        {"parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)"},
        {"parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)"},
        {"parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)"},
        {"parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)"},
        {"parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)"}};
    // Every variant must build a manager, whose display name comes from the table above.
    for (const auto variant : StreamingModelVariant::allCases()) {
        SCOPED_TRACE(std::string(variant.rawValue()));
        const auto manager = variant.createManager(cpu);
        ASSERT_TRUE(manager);
        EXPECT_EQ(manager->displayName(), names.at(std::string(variant.rawValue())));
        // A fresh manager has no partial transcript.
        EXPECT_EQ(manager->getPartialTranscript(), "");
        switch (variant.engineFamily()) {
        case StreamingModelVariant::EngineFamily::parakeetEou: {
            const auto eou = std::dynamic_pointer_cast<StreamingEouAsrManager>(manager);
            ASSERT_TRUE(eou);
            // EOU managers use a 1280 ms debounce with debug features off, keep the given CPU-only
            // setting and provide EOU events.
            EXPECT_EQ(eou->eouDebounceMs(), 1280);
            EXPECT_FALSE(eou->debugFeatures());
            EXPECT_EQ(eou->configuration().computeUnits, platform::MLComputeUnits::cpuOnly);
            EXPECT_TRUE(dynamic_cast<StreamingAsrEouProvider*>(manager.get()));
            break;
        }
        case StreamingModelVariant::EngineFamily::nemotron:
            ASSERT_TRUE(std::dynamic_pointer_cast<StreamingNemotronAsrManager>(manager));
            // Nemotron managers do not provide token timestamps.
            EXPECT_FALSE(dynamic_cast<StreamingAsrTokenTimestampProvider*>(manager.get()));
            // The given configuration, not the recogniser's own default.
            EXPECT_EQ(std::dynamic_pointer_cast<StreamingNemotronAsrManager>(manager)->mlConfiguration().computeUnits,
                      platform::MLComputeUnits::cpuOnly);
            break;
        case StreamingModelVariant::EngineFamily::parakeetUnified:
            if (variant == StreamingModelVariant::Case::parakeetUnifiedOffline15s) {
                const auto offline = std::dynamic_pointer_cast<UnifiedAsrManager>(manager);
                ASSERT_TRUE(offline);
                // The offline manager uses the English 13/13 config with an int8 encoder.
                EXPECT_EQ(offline->config(), UnifiedConfig::english(13, 13));
                EXPECT_EQ(offline->encoderPrecision(), UnifiedEncoderPrecision::int8);
            } else {
                const auto streaming = std::dynamic_pointer_cast<StreamingUnifiedAsrManager>(manager);
                ASSERT_TRUE(streaming);
                EXPECT_EQ(streaming->config().chunkFrames, variant.unifiedConfig()->chunkFrames);
                EXPECT_EQ(streaming->config().rightFrames, variant.unifiedConfig()->rightFrames);
                // Streaming unified managers take chunk and right frames from the variant, with 70
                // left frames and blank index 1024.
                EXPECT_EQ(streaming->config().leftFrames, 70);
                EXPECT_EQ(streaming->config().blankIdx, 1024);
            }
            break;
        }
    }
    // Without a configuration the recogniser gets the platform's default one.
    const auto nemotron = std::dynamic_pointer_cast<StreamingNemotronAsrManager>(
        StreamingModelVariant(StreamingModelVariant::Case::nemotron560ms).createManager());
    // With no configuration, the compute units are those of a default MLModelConfiguration and
    // low-precision GPU accumulation is off.
    EXPECT_EQ(nemotron->mlConfiguration().computeUnits, platform::MLModelConfiguration{}.computeUnits);
    EXPECT_FALSE(nemotron->mlConfiguration().allowLowPrecisionAccumulationOnGPU);
}

TEST(SlidingWindowAsrSessionTest, StreamsShareOneModelSetAndCleanupReturnsToTheStart) {
    slidingtest::ScriptedSet set;
    int loads = 0;
    // Counts each model load so the test can tell when models are loaded again.
    SlidingWindowAsrSession session([&] {
        ++loads;
        return *set.models;
    });
    testsupport::ScopedLogCapture capture;
    auto microphone = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
    auto system = session.createStream(AudioSource::system, SlidingWindowAsrConfig::streaming());
    // Two streams from different sources share one model load.
    EXPECT_EQ(loads, 1);
    EXPECT_NE(microphone, system);
    EXPECT_EQ(system->source(), AudioSource::system);
    // The same source gives the same recogniser; the new configuration is not applied.
    auto again = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::custom(5, 0.5));
    EXPECT_EQ(again, microphone);
    EXPECT_EQ(again->config(), SlidingWindowAsrConfig::defaultConfig());
    // Models already loaded are not loaded again.
    session.loadModels();
    EXPECT_EQ(loads, 1);
    {
        // The engine's models cannot be fetched offline: the engine is not kept.
        testsupport::TemporaryDirectory data;
        // An empty data home plus offline mode leaves the engine's models unreachable. Offline
        // mode is switched back off before leaving the block.
        platform::Environment::Scoped dataHome("XDG_DATA_HOME", data.path().string());
        HFClient::setOfflineMode(true);
        EXPECT_ANY_THROW(session.createEngine(StreamingModelVariant::Case::nemotron560ms, AudioSource::system));
        HFClient::setOfflineMode(false);
    }
    // The engine whose creation failed is not kept for that source.
    EXPECT_EQ(session.getEngine(AudioSource::system), nullptr);
    const auto log = capture->messages("SlidingWindowSession");
    // Asking again for a source that already has a stream logs that the existing stream is
    // returned.
    EXPECT_NE(std::find(log.begin(), log.end(), "Stream already exists for source: microphone. Returning existing stream."),
              log.end());

    // A removed recogniser keeps working for its holder.
    session.removeStream(AudioSource::system);
    // Removing the same source twice is harmless; only the microphone stream stays listed.
    session.removeStream(AudioSource::system);
    EXPECT_EQ(session.activeStreams().size(), 1u);
    const auto recording = slidingtest::toneRecording(5, 11);
    system->streamAudio(*slidingtest::monoBuffer(recording.samples));
    // The removed stream still transcribes the tone recording completely.
    EXPECT_EQ(system->finish(), recording.text);

    // Cleanup drops every stream and unloads the models.
    session.cleanup();
    EXPECT_TRUE(session.activeStreams().empty());
    EXPECT_FALSE(session.hasLoadedModels());
    EXPECT_EQ(session.getStream(AudioSource::microphone), nullptr);
    // Cancelled: its input is closed.
    microphone->streamAudio(*slidingtest::monoBuffer(recording.samples));
    EXPECT_EQ(microphone->finish(), "");
    session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
    // A stream created after cleanup loads the models again: the second load.
    EXPECT_EQ(loads, 2);
    session.cleanup();
}

// Each recogniser builds its boosting session from a vocabulary and CTC models itself: the sliding-window
// recogniser with the rescorer's preset, the unified ones with the boosting session's own preset, a given
// configuration unchanged; a session that cannot be built leaves the earlier one in place.
TEST(ConfigureVocabularyBoostingTest, EachRecogniserBuildsItsSessionWithItsPreset) {
    using murmel::CtcVocabularyBoostingSession;
    using murmel::VocabularyRescorer;
    // The scripted models know three pieces. The one vocabulary term, "Kubernetes", is given no
    // token ids, so the session has to tokenise it.
    rescorer_fixture::ScriptedCtcModels set({"\u2581kuber", "netes", "\u2581we"});
    const auto vocabulary = rescorer_fixture::vocabulary({rescorer_fixture::term("Kubernetes")});
    VocabularyRescorer::Config given;
    given.spotterRescueEnabled = false;
    // Differs from both presets, so the test can see that a given config is used unchanged.
    given.referenceTokenCount = 7;

    murmel::SlidingWindowAsrManager sliding;
    murmel::UnifiedAsrManager offline(std::nullopt, murmel::UnifiedConfig::english(13, 13));
    murmel::StreamingUnifiedAsrManager streaming(std::nullopt, murmel::UnifiedConfig::english(13, 13));
    struct Case {
        const char* name;
        std::function<void(const std::optional<VocabularyRescorer::Config>&)> configure;
        std::function<std::shared_ptr<murmel::VocabularyBoostingSession>()> session;
        VocabularyRescorer::Config preset;
    };
    const std::vector<Case> cases = {
        {"sliding window", [&](const auto& config) { sliding.configureVocabularyBoosting(vocabulary, set.models, config); },
         [&] { return sliding.vocabularyBoosting(); }, VocabularyRescorer::Config::defaultConfig()},
        {"unified offline", [&](const auto& config) { offline.configureVocabularyBoosting(vocabulary, set.models, config); },
         [&] { return offline.vocabularyBoosting(); }, CtcVocabularyBoostingSession::itnDefaultConfig()},
        {"unified streaming", [&](const auto& config) { streaming.configureVocabularyBoosting(vocabulary, set.models, config); },
         [&] { return streaming.vocabularyBoosting(); }, CtcVocabularyBoostingSession::itnDefaultConfig()},
    };
    // The two presets must differ, or the test could not tell which one a manager picked.
    ASSERT_NE(VocabularyRescorer::Config::defaultConfig(), CtcVocabularyBoostingSession::itnDefaultConfig());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With no config given, each manager uses its own preset.
        c.configure(std::nullopt);
        auto session = std::dynamic_pointer_cast<CtcVocabularyBoostingSession>(c.session());
        ASSERT_TRUE(session);
        EXPECT_EQ(session->rescorer().config, c.preset);
        // The term was tokenised into the ids of its two pieces, "kuber" with the word marker and
        // then "netes".
        EXPECT_EQ(session->vocabulary().terms.at(0).ctcTokenIds, (rescorer_fixture::Ids{set.t["\u2581kuber"], set.t["netes"]}));

        c.configure(given);
        session = std::dynamic_pointer_cast<CtcVocabularyBoostingSession>(c.session());
        ASSERT_TRUE(session);
        EXPECT_EQ(session->rescorer().config, given);

        // Without a tokenizer for the untokenised term the session cannot be built; the last one stays.
        const auto before = c.session();
        // Moving tokenizer.json aside makes tokenising the term fail; it is put back before the
        // next case.
        std::filesystem::rename(set.models.tokenizerDirectory() / "tokenizer.json", set.directory.path() / "aside.json");
        EXPECT_THROW(c.configure(std::nullopt), murmel::CtcTokenizer::Error);
        std::filesystem::rename(set.directory.path() / "aside.json", set.models.tokenizerDirectory() / "tokenizer.json");
        // The failed configure left the earlier session in place.
        EXPECT_EQ(c.session(), before);
    }
}
