/*
 * Tests for the ASR manager, driven by a scripted model set that emits the tokens of kTimeline
 * where the audio carries bursts. They cover a hub download followed by transcription, and
 * recovery when an empty first pass decodes audible speech. They also cover when recovery is
 * refused, input size limits, cancellation and the unloaded manager, and choosing a ladder encoder
 * for short audio. The standalone helpers tested are vocabulary swapping, token-to-text
 * conversion, frame alignment, length-policy naming and mel slicing. The fixture writes a set into
 * a temporary directory and loads it locally as the ultra version.
 */
#include "Murmel/ASR/AsrManager.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/ScriptedAsrSet.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace murmel;
using asrtest::ScriptedAsrSet;
namespace fs = std::filesystem;

namespace {

// Encoder frame to token id: five tokens whose pieces join to kText.
const std::map<int, int> kTimeline{{10, 100}, {20, 101}, {35, 102}, {45, 103}, {47, 104}};
// Pieces start a word with U+2581; 7883 is a period that the timeline never emits.
const std::map<int, std::string> kPieces{{100, "\u2581hello"}, {101, "\u2581world"}, {102, "\u2581from"},
                                         {103, "\u2581mur"},    {104, "mel"},          {7883, "."}};
constexpr const char* kText = "hello world from murmel";

// Six seconds of silence with a tone at every token frame of the timeline.
std::vector<float> recording(float amplitude = 0.5f) {
    // 96000 samples are the six seconds the result duration reports, at 16000 samples per second.
    std::vector<float> samples(96000, 0.0f);
    for (const auto& [frame, token] : kTimeline) asrtest::addBurst(samples, frame, amplitude);
    return samples;
}

// Blank token 8192 separates emissions. With emptyUnlessFullMel, the first pass decodes nothing,
// which drives the recovery tests below.
ScriptedAsrSet::Options options(bool emptyUnlessFullMel = false, float confidence = 0.9f) {
    return {.blank = 8192, .timeline = kTimeline, .pieces = kPieces, .confidence = confidence,
            .emptyUnlessFullMel = emptyUnlessFullMel};
}

class AsrManagerTest : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory directory;

    // Writes the set under parakeet-ultra and loads it from disk as the ultra version.
    AsrModels localSet(const ScriptedAsrSet& set) {
        set.writeTo(directory / "parakeet-ultra");
        return AsrModels::loadLocal(directory / "parakeet-ultra", AsrModelVersion::ultra);
    }
};

TEST_F(AsrManagerTest, TheHubServedScriptedSetTranscribesSixSecondsToTheScriptedText) {
    testsupport::TestHub hub;
    // Downloads in this test are served by the in-process hub.
    testsupport::HubTestEnvironment environment(&hub);
    ScriptedAsrSet set(options());
    set.publish(hub, Repo(Repo::parakeetUltra).remotePath(), directory / "published");

    // Fetches the published set into Models/parakeet-ultra and loads it with the int8 encoder
    // precision.
    const auto models = AsrModels::downloadAndLoad(directory / "Models" / "parakeet-ultra", std::nullopt,
                                                   AsrModelVersion::ultra, ParakeetEncoderPrecision::int8);
    AsrManager manager(ASRConfig::defaultConfig());
    manager.loadModels(models);
    ASSERT_TRUE(manager.isAvailable());
    EXPECT_EQ(manager.decoderLayerCount(), 2);
    // Loaded models report no mel chunk context, whereas the empty manager below reports one.
    EXPECT_FALSE(manager.melChunkContext());

    auto state = TdtDecoderState::make(manager.decoderLayerCount());
    const ASRResult result = manager.transcribe(recording(), state);
    EXPECT_EQ(result.text, kText);
    EXPECT_DOUBLE_EQ(result.duration, 6.0);
    EXPECT_FLOAT_EQ(result.confidence, 0.9f);
    ASSERT_TRUE(result.tokenTimings);
    ASSERT_EQ(result.tokenTimings->size(), 5u);
    // Timing tokens turn the word marker into a space.
    EXPECT_EQ(result.tokenTimings->front().token, " hello");
    // The decoder state keeps the last emitted token, 104 for "mel".
    EXPECT_EQ(state.lastToken, 104);

    // Silence gives nothing, the same manager and models serving again.
    auto fresh = TdtDecoderState::make(2);
    EXPECT_EQ(manager.transcribe(std::vector<float>(96000, 0.0f), fresh).text, "");
}

TEST_F(AsrManagerTest, AnEmptyFirstPassOfAudibleSpeechIsRecoveredAndItsStateAdopted) {
    ScriptedAsrSet set(options(/*emptyUnlessFullMel=*/true));
    AsrManager manager(ASRConfig::defaultConfig(), localSet(set));
    auto state = TdtDecoderState::make(2);
    // The caller's hidden-state array is held so identity can be checked after recovery.
    const auto callersArray = state.hiddenState;

    testsupport::ScopedLogCapture capture;
    const ASRResult result = manager.transcribe(recording(), state);
    EXPECT_EQ(result.text, kText);
    const auto lines = capture->messages("ASR");
    // The log names the duration, the length policy that recovered the text and its token count.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Empty decode of 6.0 s of speech recovered with the encoderFull length policy: 5 tokens"),
              lines.end());
    EXPECT_NE(state.hiddenState, callersArray);  // the accepted copy replaced the caller's state
    EXPECT_EQ(state.lastToken, 104);
}

TEST_F(AsrManagerTest, RejectedRetriesLeaveTheFirstPassResultAndTheCallersState) {
    // With confidence 0.69 every retry is rejected.
    ScriptedAsrSet set(options(/*emptyUnlessFullMel=*/true, /*confidence=*/0.69f));
    AsrManager manager(ASRConfig::defaultConfig(), localSet(set));
    auto state = TdtDecoderState::make(2);
    const auto callersArray = state.hiddenState;
    const long encoderRunsBefore = set.encoder->predictionCount();

    const ASRResult result = manager.transcribe(recording(), state);
    EXPECT_EQ(result.text, "");
    // An empty result reports confidence 0.1.
    EXPECT_FLOAT_EQ(result.confidence, 0.1f);
    EXPECT_EQ(set.encoder->predictionCount() - encoderRunsBefore, 6);  // first pass and five policies
    // Retries worked on copies, so the caller's array is both the same object and unchanged in
    // value.
    EXPECT_EQ(state.hiddenState, callersArray);
    EXPECT_EQ(state.hiddenState->value(0), 1.0);  // only the first pass's priming run
    EXPECT_FALSE(state.lastToken.has_value());
}

TEST_F(AsrManagerTest, QuietOrShortInputAndOtherVersionsAreNotRetried) {
    ScriptedAsrSet set(options(/*emptyUnlessFullMel=*/true));
    AsrModels models = localSet(set);
    struct Case {
        const char* name;
        std::vector<float> samples;
        AsrModelVersion version;
    };
    std::vector<float> shortSpeech(30000, 0.0f);  // frame-aligned to 30720: under 2 s
    asrtest::addBurst(shortSpeech, 10);
    const std::vector<Case> cases{
        {"near silence", recording(0.002f), AsrModelVersion::ultra},
        {"under two seconds", shortSpeech, AsrModelVersion::ultra},
        {"v2 model", recording(), AsrModelVersion::v2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        models.version = c.version;
        AsrManager manager(ASRConfig::defaultConfig(), models);
        auto state = TdtDecoderState::make(2);
        const long before = set.encoder->predictionCount();
        EXPECT_EQ(manager.transcribe(c.samples, state).text, "");
        // Exactly one encoder run means no recovery pass was attempted for the case.
        EXPECT_EQ(set.encoder->predictionCount() - before, 1);
    }
}

TEST_F(AsrManagerTest, InputLimitsAndAnEmptyManagerFailWithTheirErrors) {
    AsrManager empty;
    auto state = TdtDecoderState::make(2);
    EXPECT_FALSE(empty.isAvailable());
    // Without models the manager still reports two decoder layers and a mel chunk context.
    EXPECT_EQ(empty.decoderLayerCount(), 2);
    EXPECT_TRUE(empty.melChunkContext());
    try {
        empty.transcribe(recording(), state);
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.code(), ASRError::Code::notInitialized);
    }

    ScriptedAsrSet set(options());
    AsrManager manager(ASRConfig::defaultConfig(), localSet(set));
    try {
        // 4799 samples are refused; 4800, one sample more, is accepted on the next line.
        manager.transcribe(std::vector<float>(4799, 0.0f), state);
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.code(), ASRError::Code::invalidAudioData);
    }
    EXPECT_EQ(manager.transcribe(std::vector<float>(4800, 0.0f), state).text, "");
    // 240000 samples are 15 seconds, the largest input still handled in a single pass.
    EXPECT_EQ(manager.transcribe(std::vector<float>(240000, 0.0f), state).duration, 15.0);
    // Longer input takes the long-audio path, which finishes the progress session that was opened.
    auto stream = manager.transcriptionProgressStream();
    EXPECT_EQ(manager.transcribe(std::vector<float>(240001, 0.0f), state).text, "");
    // The progress stream opens at 0.0 and, drained until it ends, closes at 1.0.
    EXPECT_EQ(stream.next(), 0.0);
    std::optional<double> last, value;
    while ((value = stream.next())) last = value;
    EXPECT_EQ(last, 1.0);

    platform::CancellationToken cancelled;
    cancelled.cancel();
    // An already-cancelled token stops transcription with CancellationError.
    EXPECT_THROW(manager.transcribe(recording(), state, std::nullopt, cancelled), platform::CancellationError);

    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    // After cleanup no worker clone can be made, but the vocabulary still converts tokens.
    EXPECT_EQ(manager.makeWorkerClone(), nullptr);
    EXPECT_EQ(manager.convertTokensToText({100, 101}), "hello world");
}

TEST_F(AsrManagerTest, AShortWindowRunsTheShortestCoveringLadderFunctionOnSlicedMel) {
    ScriptedAsrSet set(options());
    AsrModels models = localSet(set);
    // Counts runs of the ladder encoder separately from the full encoder.
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto optionsCopy = std::make_shared<ScriptedAsrSet::Options>(options());
    testsupport::ScriptedModel fiveSeconds(ScriptedAsrSet::encoderDescription(501, 63),
                                           ScriptedAsrSet::encoderBody(optionsCopy, 63, calls));
    // A single five-second rung; its model is driven by a copy of the same options.
    models.encoderLadder = {{5.0, 501, fiveSeconds.load(directory.path(), "Five.mlmodelc")}};
    AsrManager manager(ASRConfig::defaultConfig(), models);
    EXPECT_TRUE(manager.hasEncoderLadder());
    EXPECT_EQ(manager.encoderLadderSeconds(), std::vector<double>{5.0});

    // 64000 samples are four seconds, with bursts only at frames 10 and 20, so only tokens 100 and
    // 101 can appear.
    std::vector<float> fourSeconds(64000, 0.0f);
    asrtest::addBurst(fourSeconds, 10);
    asrtest::addBurst(fourSeconds, 20);
    auto state = TdtDecoderState::make(2);
    const long fullBefore = set.encoder->predictionCount();
    EXPECT_EQ(manager.transcribe(fourSeconds, state).text, "hello world");
    EXPECT_EQ(*calls, 1);
    // The full encoder did not run for audio the ladder covers.
    EXPECT_EQ(set.encoder->predictionCount(), fullBefore);

    auto again = TdtDecoderState::make(2);
    EXPECT_EQ(manager.transcribe(recording(), again).text, kText);  // 6 s: beyond the ladder
    EXPECT_EQ(*calls, 1);
    EXPECT_EQ(set.encoder->predictionCount(), fullBefore + 1);
}

// Transcriptions read the vocabulary without copying it: a reader that took it before a reload keeps
// the pieces it took, while the manager and later readers see the new set's.
TEST(AsrManagerPieces, AReloadReplacesTheVocabularyWithoutChangingOneAlreadyTaken) {
    AsrModels first;
    first.vocabulary = {{1, "\u2581old"}, {2, "."}};
    first.version = AsrModelVersion::ultra;
    AsrModels second;
    second.vocabulary = {{1, "\u2581new"}, {3, "?"}};
    second.version = AsrModelVersion::ultra;
    AsrManager manager(ASRConfig::defaultConfig(), first);
    // The shared handle keeps the vocabulary it points to, and the punctuation ids are taken by
    // value.
    const auto taken = manager.sharedVocabulary();
    const auto punctuation = manager.punctuationTokenIds();

    manager.loadModels(second);
    EXPECT_EQ(*taken, first.vocabulary);
    EXPECT_EQ(punctuation, (TokenIdSet{2}));
    EXPECT_EQ(*manager.sharedVocabulary(), second.vocabulary);
    EXPECT_EQ(manager.vocabulary(), second.vocabulary);
    EXPECT_EQ(manager.punctuationTokenIds(), (TokenIdSet{3}));
    // The leading word marker is dropped and the question mark attaches without a space.
    EXPECT_EQ(manager.convertTokensToText({1, 3}), "new?");
    EXPECT_EQ(manager.asrModels()->vocabulary, second.vocabulary);
}

TEST(AsrManagerPieces, TokensBecomeTextWithoutUnknownOrEmptyPieces) {
    AsrModels models;
    models.vocabulary = {{1, "\u2581Hello"}, {2, ","}, {3, "\u2581world"}, {4, "<unk>"}, {5, ""}, {6, "\u2581a"},
                         {7, "."}};
    models.version = AsrModelVersion::ultra;
    AsrManager manager(ASRConfig::defaultConfig(), models);
    EXPECT_EQ(manager.convertTokensToText({}), "");
    EXPECT_EQ(manager.convertTokensToText({1, 2, 3}), "Hello, world");
    // The <unk> piece and the unknown id 99 are skipped.
    EXPECT_EQ(manager.convertTokensToText({4, 6, 99}), "a");
    EXPECT_EQ(manager.convertTokensToText({4, 5}), "");
    // Every word marker becomes a space, including the leading one.
    EXPECT_EQ(AsrManager::normalizedTimingToken("\u2581a\u2581b"), " a b");
    // Only the period counts as punctuation here; the comma does not.
    EXPECT_EQ(manager.punctuationTokenIds(), (TokenIdSet{7}));

    // With no tokens the result has empty text, confidence 0.1, an empty timings list and no
    // performance metrics.
    const ASRResult empty = manager.processTranscriptionResult({}, {}, {}, {}, 0, 16000, 0.5);
    EXPECT_EQ(empty.text, "");
    EXPECT_FLOAT_EQ(empty.confidence, 0.1f);
    ASSERT_TRUE(empty.tokenTimings);
    EXPECT_TRUE(empty.tokenTimings->empty());
    EXPECT_FALSE(empty.performanceMetrics);

    std::vector<AsrManager::WindowProgress> reports;
    manager.setWindowHandler([&](const AsrManager::WindowProgress& p) { reports.push_back(p); });
    // Frames 25 and 50 at 0.08 s per frame give the reported 2.0 and 4.0 seconds.
    manager.reportWindow(1, 3, 25, 50, {1, 3});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_DOUBLE_EQ(reports[0].startSeconds, 2.0);
    EXPECT_DOUBLE_EQ(reports[0].endSeconds, 4.0);
    EXPECT_EQ(reports[0].text, "Hello world");
}

TEST(AsrManagerPieces, FrameAlignmentAndLengthPolicies) {
    struct Case {
        int count;
        bool allow;
        int expected;
    };
    // With padding allowed, counts round up to a multiple of 1280, so 100000 becomes 79 × 1280 =
    // 101120. 239361 is kept as it is, since its next multiple of 1280, 240640, lies past 240000.
    // Zero stays zero, and with padding off 1279 is kept.
    for (const auto& c : std::vector<Case>{{1279, true, 1280}, {1280, true, 1280}, {239361, true, 239361},
                                           {0, true, 0}, {1279, false, 1279}, {100000, true, 101120}}) {
        const auto [samples, length] = AsrManager::frameAlignedAudio(std::vector<float>(c.count, 1.0f), c.allow);
        EXPECT_EQ(length, c.expected) << c.count;
        EXPECT_EQ(static_cast<int>(samples.size()), c.expected);
    }
    using P = AsrManager::InferenceLengthPolicy;
    // A policy without flags is described as actual; set flags are joined with a plus sign.
    EXPECT_EQ(P{}.description(), "actual");
    EXPECT_EQ((P{P::preprocessorFull | P::trimmedTail}.description()), "preprocessorFull+trimmedTail");
    std::vector<std::string> order;
    // Recovery tries the policies in this fixed order.
    for (const auto& p : AsrManager::recoveryPolicies()) order.push_back(p.description());
    EXPECT_EQ(order, (std::vector<std::string>{"encoderFull", "preprocessorFull", "trimmedTail",
                                               "encoderFull+trimmedTail", "preprocessorFull+trimmedTail"}));
}

TEST(AsrManagerPieces, MelSlicingKeepsLeadingFramesAndRefusesWhatItCannotCut) {
    using platform::MLMultiArray;
    auto mel = MLMultiArray::make({1, 2, 5}, asrtest::f32, {0, 1, 2, 3, 4, 10, 11, 12, 13, 14});
    auto length = MLMultiArray::make({1}, asrtest::i32, {5});
    auto provider = AsrManager::createFeatureProvider({{"mel", mel}, {"mel_length", length}});
    // Slicing to 3 frames keeps the first three values of each of the two mel rows.
    const auto sliced = AsrManager::slicingMel(provider, 3);
    EXPECT_EQ(sliced->featureValue("mel")->multiArrayValue()->floatValues(), (std::vector<float>{0, 1, 2, 10, 11, 12}));
    // The length feature is passed through as the same array, still saying 5.
    EXPECT_EQ(sliced->featureValue("mel_length")->multiArrayValue(), length);
    // The declared length is set to the sliced mel's frame count of 3.
    EXPECT_EQ(AsrManager::declaringFullMelLength(sliced)->featureValue("mel_length")->multiArrayValue()->value(0), 3);
    // Slicing to the full frame count returns the original provider.
    EXPECT_EQ(AsrManager::slicingMel(provider, 5), provider);
    try {
        AsrManager::slicingMel(provider, 6);
        FAIL();
    } catch (const ASRError& error) {
        // The message gives the mel's shape and numeric type along with the requested frame count.
        EXPECT_STREQ(error.what(), "ASR processing failed: Cannot slice mel [1, 2, 5] of type 65568 to 6 frames");
    }
    auto half = AsrManager::createFeatureProvider({{"mel", MLMultiArray::make({1, 2, 5}, platform::MLMultiArrayDataType::float16)}});
    // A half-precision mel is refused.
    EXPECT_THROW(AsrManager::slicingMel(half, 3), ASRError);
}

}  // namespace
