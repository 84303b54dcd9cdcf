// Exact traces of the greedy TDT decoder over scripted models: which frames the joint sees with which
// last token, what is emitted, how the state moves, and how many model calls each case costs.
#include "Murmel/ASR/TDT/TdtDecoderV2.hpp"
#include "Murmel/ASR/TDT/TdtDecoderV3.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Support/CapturingLogSink.hpp"
#include "TdtScript.hpp"

#include <gtest/gtest.h>

#include <cmath>

using murmel::ASRConfig;
using murmel::ASRError;
using murmel::Language;
using murmel::TdtDecoderState;
using murmel::TdtDecoderV2;
using murmel::TdtDecoderV3;
using murmel::TdtHypothesis;
using murmel::TokenIdSet;
using murmel::TokenVocabulary;
using tdttest::JointAnswer;
using tdttest::JointCall;
using tdttest::TdtScript;
using tdttest::TdtScriptOptions;

namespace {

// The blank id the V3 decoder expects. It is also the last token fed to prime a fresh state.
constexpr int blank = 8192;

// Bundles the arguments of `decodeWithTimings` with test defaults: a ten-frame window at stream
// offset 0 that is not the last chunk, with no language hint, vocabulary, punctuation set, emit
// frame or start override.
struct DecoderWindow {
    int frames = 10;
    int sequenceLength = -1;  // -1: `frames`
    int actualFrames = -1;    // -1: `frames`
    int contextFrameAdjustment = 0;
    bool isLastChunk = false;
    int globalFrameOffset = 0;
    std::optional<Language> language;
    const TokenVocabulary* vocabulary = nullptr;
    const TokenIdSet* punctuation = nullptr;
    std::optional<int> emitAfter;
    std::optional<int> startOverride;
    bool timeMajor = false;
};

// The default hidden size of 4 matches the scripted encoder. Passing 8 produces the mismatch
// checked in the failure test.
ASRConfig testConfig(int hidden = 4) {
    ASRConfig config;
    config.encoderHiddenSize = hidden;
    return config;
}

// Each call builds a new V3 decoder, so only `state` and the script's trace carry over between
// calls on the same objects.
TdtHypothesis decode(TdtScript& script, TdtDecoderState& state, const DecoderWindow& window, ASRConfig config = testConfig(),
                     const platform::CancellationToken& cancellation = {}) {
    TdtDecoderV3 decoder(std::move(config));
    // A negative `sequenceLength` or `actualFrames` stands for the window's full frame count.
    return decoder.decodeWithTimings(script.encoder(window.frames, window.timeMajor),
                                     window.sequenceLength < 0 ? window.frames : window.sequenceLength,
                                     window.actualFrames < 0 ? window.frames : window.actualFrames, *script.decoder,
                                     *script.joint, state, window.contextFrameAdjustment, window.isLastChunk,
                                     window.globalFrameOffset, window.language, window.vocabulary, window.punctuation,
                                     window.emitAfter, window.startOverride, cancellation);
}

// Frames the joint saw, in order.
std::vector<int> jointFrames(const TdtScript& script) {
    std::vector<int> frames;
    for (const auto& call : script.jointCalls()) frames.push_back(call.frame);
    return frames;
}

// Only an `ASRError` is caught here. Any other exception leaves the lambda and fails the test as
// an unexpected throw.
void expectDecoderProcessingFailure(const std::function<void()>& body, const std::string& message) {
    try {
        body();
        ADD_FAILURE() << "no error; expected " << message;
    } catch (const ASRError& error) {
        EXPECT_EQ(error.code(), ASRError::Code::processingFailed);
        EXPECT_EQ(error.message(), message);
        // The decoder's `what()` text is the fixed prefix followed by the bare message.
        EXPECT_EQ(std::string(error.what()), "ASR processing failed: " + message);
    }
}

// The basic script: token 5 (two frames) at 0, a blank at 2, then two zero-duration tokens at 3.
void scriptBasic(TdtScript& script) {
    // `answer(frame, lastToken, {token, confidence, duration})` scripts the joint for one frame
    // and last-token pair. Pairs that are not scripted answer with a one-frame blank.
    script.answer(0, blank, {5, 0.9f, 2})
        .answer(3, 5, {7, 0.8f, 0})
        .answer(3, 7, {9, 0.7f, 0});
}

}  // namespace

// Trace: blank at 0 gives 5 lasting 2, so the joint next sees frame 2. There a blank leads to
// frame 3, which yields 7 and then 9, both with duration 0. The second zero-duration token forces
// a step to frame 4, and frames 4..9 are blanks with last token 9.
TEST(TdtDecoderTest, DecodesTokensWithFramesDurationsAndConfidencesAndAdvancesTheStateInPlace) {
    // The same trace whichever axis order the encoder output and the decoder projection have.
    for (bool timeMajor : {false, true}) {
        for (bool projectionTimeLast : {true, false}) {
            SCOPED_TRACE(testing::Message() << "timeMajor " << timeMajor << ", projection [1,640,1] " << projectionTimeLast);
            TdtScriptOptions options;
            options.projectionTimeLast = projectionTimeLast;
            TdtScript script(options);
            scriptBasic(script);
            auto state = TdtDecoderState::make(2);
            const auto hidden = state.hiddenState;
            const auto cell = state.cellState;

            DecoderWindow window;
            window.globalFrameOffset = 100;
            window.timeMajor = timeMajor;
            const TdtHypothesis result = decode(script, state, window);

            EXPECT_EQ(result.tokenIds, (std::vector<int>{5, 7, 9}));
            // Timestamps add the global offset 100 to the local frames 0, 3 and 3.
            EXPECT_EQ(result.timestamps, (std::vector<int>{100, 103, 103}));
            // The second zero-duration token at the emission frame moves time by one frame.
            EXPECT_EQ(result.tokenDurations, (std::vector<int>{2, 0, 1}));
            EXPECT_EQ(result.confidences, (std::vector<float>{0.9f, 0.8f, 0.7f}));
            EXPECT_FLOAT_EQ(result.score, 0.9f + 0.8f + 0.7f);
            EXPECT_TRUE(result.contextTokenIds.empty());
            EXPECT_EQ(result.lastToken, 9);

            const std::vector<JointCall> calls{{0, blank}, {2, 5}, {3, 5}, {3, 7}, {4, 9},
                                               {5, 9},     {6, 9}, {7, 9}, {8, 9}, {9, 9}};
            EXPECT_EQ(script.jointCalls(), calls);
            EXPECT_EQ(script.fedTokens(), (std::vector<int>{blank, 5, 7, 9}));  // priming, then each token once
            // Four decoder runs: one priming run with the blank, then one for each of the three
            // tokens.
            EXPECT_EQ(script.decoderRuns(), 4);
            EXPECT_EQ(script.jointRuns(), 10);

            // Every run wrote into the caller's own arrays.
            EXPECT_EQ(state.hiddenState, hidden);
            EXPECT_EQ(state.cellState, cell);
            // The scripted decoder's hidden value at index 0 counts its runs, here 4.
            EXPECT_EQ(hidden->value(0), 4.0);
            EXPECT_EQ(cell->value(0), 9.0);
            EXPECT_EQ(state.lastToken, 9);
            EXPECT_EQ(state.timeJump, 0);
            EXPECT_EQ(state.predictorOutput, nullptr);  // a fresh state keeps no saved output
            ASSERT_TRUE(result.decoderState);
            EXPECT_EQ(result.decoderState->hiddenState, hidden);
        }
    }
}

// A sequence length of 1 is rejected before priming, so neither model runs and the caller's state
// is left exactly as it was.
TEST(TdtDecoderTest, TooShortWindowsReturnEmptyWithoutTouchingTheState) {
    TdtScript script;
    auto state = TdtDecoderState::make(2);
    state.hiddenState->setValue(5, 3.0);

    DecoderWindow window;
    window.sequenceLength = 1;
    const TdtHypothesis result = decode(script, state, window);
    EXPECT_TRUE(result.tokenIds.empty());
    EXPECT_FALSE(result.lastToken);
    EXPECT_EQ(script.decoderRuns() + script.jointRuns(), 0);
    EXPECT_EQ(state.hiddenState->value(5), 3.0);  // not primed, not reset
    EXPECT_FALSE(state.lastToken);
    EXPECT_FALSE(state.timeJump);
}

// Each case sets the override, the carried `timeJump` and the context adjustment, then reads the
// first frame the joint sees.
TEST(TdtDecoderTest, StartFrameComesFromTheOverrideOrTheCarriedTimeJump) {
    struct Case {
        const char* name;
        std::optional<int> override;
        std::optional<int> timeJump;
        int contextFrameAdjustment;
        int frames;
        std::optional<int> firstFrame;  // none: the call returns empty without a model run
    };
    const Case cases[] = {
        {"override wins over a time jump", 0, 3, 0, 10, 0},
        {"jump plus a negative context clamps at 0", std::nullopt, 2, -5, 10, 0},
        {"jump plus context", std::nullopt, 1, 2, 10, 3},
        {"context alone", std::nullopt, std::nullopt, 4, 10, 4},
        {"zero jump and zero context start at 25", std::nullopt, 0, 0, 30, 25},
        {"... which is past a 25-frame window", std::nullopt, 0, 0, 25, std::nullopt},
        {"override past the window", 12, std::nullopt, 0, 10, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TdtScript script;
        auto state = TdtDecoderState::make(2);
        state.timeJump = c.timeJump;
        DecoderWindow window;
        window.frames = c.frames;
        window.startOverride = c.override;
        window.contextFrameAdjustment = c.contextFrameAdjustment;
        const TdtHypothesis result = decode(script, state, window);
        // When no start frame is expected, the call must return before any model run and leave the
        // carried `timeJump` untouched.
        if (!c.firstFrame) {
            EXPECT_EQ(script.decoderRuns() + script.jointRuns(), 0);
            EXPECT_EQ(state.timeJump, c.timeJump);
            continue;
        }
        ASSERT_FALSE(script.jointCalls().empty());
        EXPECT_EQ(script.jointCalls().front().frame, *c.firstFrame);
        // Blanks of one frame each from the start to the end of the window.
        EXPECT_EQ(script.jointRuns(), c.frames - *c.firstFrame);
    }
}

// The override of -2 is used instead of the carried jump of 4. Priming still runs once before the
// first joint call rejects the frame.
TEST(TdtDecoderTest, NegativeStartPrimesThenFailsAtTheFirstJointCall) {
    TdtScript script;
    auto state = TdtDecoderState::make(2);
    state.timeJump = 4;
    DecoderWindow window;
    window.startOverride = -2;
    expectDecoderProcessingFailure([&] { decode(script, state, window); }, "Encoder frame index out of range: -2");
    EXPECT_EQ(script.decoderRuns(), 1);
    EXPECT_EQ(script.jointRuns(), 0);
    EXPECT_EQ(state.timeJump, 4);  // a failed call writes nothing back
    EXPECT_FALSE(state.lastToken);
}

// The fallback blank has duration 0, yet the joint sees each of the ten frames once, with only the
// priming decoder run.
TEST(TdtDecoderTest, BlanksOfDurationZeroStillMoveOneFrame) {
    TdtScript script;
    script.fallback({blank, 0.5f, 0});
    auto state = TdtDecoderState::make(2);
    const TdtHypothesis result = decode(script, state, DecoderWindow{});
    EXPECT_TRUE(result.tokenIds.empty());
    EXPECT_EQ(jointFrames(script), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(script.decoderRuns(), 1);
    EXPECT_EQ(state.timeJump, 0);
    EXPECT_FALSE(state.lastToken);
}

// The token at frame 5 with duration 1 ends at frame 6, the window's length. A window that is not
// the last drops it and carries a time jump of 0.
TEST(TdtDecoderTest, TokenRunningPastTheWindowIsDroppedButTheLastWindowFlushFindsIt) {
    // Token 11 at the last frame would end one frame past the window.
    auto scripted = [](TdtScript& script) { script.answer(5, blank, {11, 0.6f, 1}); };
    {
        TdtScript script;
        scripted(script);
        auto state = TdtDecoderState::make(2);
        DecoderWindow window;
        window.frames = 6;
        const TdtHypothesis result = decode(script, state, window);
        EXPECT_TRUE(result.tokenIds.empty());
        EXPECT_EQ(script.jointRuns(), 6);
        EXPECT_EQ(state.timeJump, 0);
    }
    {
        TdtScript script;
        scripted(script);
        auto state = TdtDecoderState::make(2);
        DecoderWindow window;
        window.frames = 6;
        window.isLastChunk = true;
        window.globalFrameOffset = 50;
        const TdtHypothesis result = decode(script, state, window);
        EXPECT_EQ(result.tokenIds, std::vector<int>{11});
        // 55 is the global offset 50 plus the local frame 5 where the flush found token 11.
        EXPECT_EQ(result.timestamps, std::vector<int>{55});
        EXPECT_EQ(result.tokenDurations, std::vector<int>{1});
        // Main loop 0..5, then the flush cycles through frames 5, 5, 4 until five blanks in a row.
        EXPECT_EQ(jointFrames(script), (std::vector<int>{0, 1, 2, 3, 4, 5, /*flush*/ 5, 5, 4, 5, 5, 4}));
        // After the flush emits 11, the next joint call sees 11 as its last token.
        EXPECT_EQ(script.jointCalls()[7], (JointCall{5, 11}));
        EXPECT_EQ(script.fedTokens(), (std::vector<int>{blank, 11}));
        EXPECT_FALSE(state.timeJump);
        EXPECT_EQ(state.lastToken, 11);
        EXPECT_EQ(state.predictorOutput, nullptr);
    }
}

// The main loop runs frames 0..3, but the token at 3 would end at 4, past the window, so only
// three are emitted there. Each of the 10 flush steps then emits a token at frame 3: 3 + 10 = 13
// tokens.
TEST(TdtDecoderTest, FinalFlushStopsAfterMaxSymbolsPerStepSteps) {
    // Every frame answers a one-frame token: the main loop emits at frames 0..2, and every flush step
    // finds another token, so only the step limit (10) ends the flush.
    TdtScript script;
    script.fallback({3, 0.9f, 1});
    auto state = TdtDecoderState::make(2);
    DecoderWindow window;
    window.frames = 4;
    window.isLastChunk = true;
    const TdtHypothesis result = decode(script, state, window);
    EXPECT_EQ(result.tokenIds.size(), 13u);
    EXPECT_EQ(script.jointRuns(), 4 + 10);
    // One priming run plus one decoder run for each of the 13 tokens.
    EXPECT_EQ(script.decoderRuns(), 1 + 13);
    const std::vector<int> expectedFrames{0, 1, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
    EXPECT_EQ(result.timestamps, expectedFrames);
    EXPECT_FALSE(state.timeJump);

    // With a step limit of 0 there is no flush at all.
    TdtScript quiet;
    quiet.fallback({3, 0.9f, 1});
    auto fresh = TdtDecoderState::make(2);
    auto config = testConfig();
    // Setting this limit to 0 leaves four joint runs, all from the main loop.
    config.tdtConfig.consecutiveBlankLimit = 0;
    decode(quiet, fresh, window, config);
    EXPECT_EQ(quiet.jointRuns(), 4);
}

TEST(TdtDecoderTest, OneSymbolPerStepForcesTimeOnAfterEveryToken) {
    TdtScript script;
    script.answer(0, blank, {5, 0.9f, 1}).answer(2, 5, {6, 0.9f, 0});
    auto state = TdtDecoderState::make(2);
    auto config = testConfig();
    config.tdtConfig.maxSymbolsPerStep = 1;
    DecoderWindow window;
    window.frames = 6;
    const TdtHypothesis result = decode(script, state, window, config);
    EXPECT_EQ(result.tokenIds, (std::vector<int>{5, 6}));
    EXPECT_EQ(result.timestamps, (std::vector<int>{0, 2}));
    // The recorded durations are the model's own, 1 and 0. The forced steps show up only in the
    // frames the joint is given.
    EXPECT_EQ(result.tokenDurations, (std::vector<int>{1, 0}));
    // Frame 1 is skipped after token 5 (0 + 1 + 1); the zero-duration token 6 still moves to 3.
    EXPECT_EQ(script.jointCalls(), (std::vector<JointCall>{{0, blank}, {2, 5}, {3, 6}, {4, 6}, {5, 6}}));
}

// With a limit of 2 tokens, the warning is logged when the third token appears at local frame 2
// (global 42). Decoding still goes on to the window's end.
TEST(TdtDecoderTest, WindowPastTheTokenLimitIsDecodedToItsEndWithAWarning) {
    testsupport::ScopedLogCapture capture;
    TdtScript script;
    script.fallback({3, 0.9f, 1});
    auto state = TdtDecoderState::make(2);
    auto config = testConfig();
    config.tdtConfig.maxTokensPerChunk = 2;
    DecoderWindow window;
    window.frames = 6;
    window.globalFrameOffset = 40;
    const TdtHypothesis result = decode(script, state, window, config);
    // Frames 0..4 each yield a token. The token at frame 5 would end at 6, past the window, and is
    // dropped.
    EXPECT_EQ(result.tokenIds, (std::vector<int>{3, 3, 3, 3, 3}));
    EXPECT_EQ(result.timestamps, (std::vector<int>{40, 41, 42, 43, 44}));
    EXPECT_EQ(script.jointRuns(), 6);
    EXPECT_EQ(state.timeJump, 0);  // nothing is left for the next window to pick up
    EXPECT_EQ(capture->messages("TDT"),
              std::vector<std::string>{"Window passed the limit of 2 tokens at frame 42; decoding the rest of the window"});
}

// With offset 90 and `emitAfter` 100, tokens at global frames 90..99 become context and tokens
// from 100 on are emitted. The token at local frame 13 would end past the 14-frame window, leaving
// three emitted tokens.
TEST(TdtDecoderTest, TokensBeforeTheEmitFrameAreFedAsContextButNotEmitted) {
    TdtScript script;
    script.fallback({3, 0.9f, 1});
    auto state = TdtDecoderState::make(2);
    DecoderWindow window;
    window.frames = 14;
    window.globalFrameOffset = 90;
    window.emitAfter = 100;
    const TdtHypothesis result = decode(script, state, window);
    EXPECT_EQ(result.contextTimestamps, (std::vector<int>{90, 91, 92, 93, 94, 95, 96, 97, 98, 99}));
    EXPECT_EQ(result.contextTokenIds, std::vector<int>(10, 3));
    EXPECT_EQ(result.timestamps, (std::vector<int>{100, 101, 102}));
    // The score sums the confidences of emitted tokens only. The ten context tokens add nothing.
    EXPECT_FLOAT_EQ(result.score, 3 * 0.9f);
    EXPECT_EQ(script.decoderRuns(), 1 + 13);  // context tokens are fed like emitted ones
}

TEST(TdtDecoderTest, ContextCarriesAcrossASplitIntoTheNextWindow) {
    TdtScript script;
    // Window A (stream frames 0..9): token 5 at frame 6; token 6 at frame 8 would run to frame 11.
    script.answer(6, blank, {5, 0.9f, 1}).answer(8, 5, {6, 0.9f, 3});
    // Window B (stream frames 6..15, local frames 0..9): re-decodes from stream frame 11.
    script.answer(5, 5, {6, 0.8f, 1}).answer(6, 6, {7, 0.7f, 1});
    auto state = TdtDecoderState::make(2);

    DecoderWindow a;
    const TdtHypothesis first = decode(script, state, a);
    EXPECT_EQ(first.tokenIds, std::vector<int>{5});
    // Token 6 at frame 8 with duration 3 would end at 11, one frame past the ten-frame window, so
    // it is dropped and 11 - 10 = 1 is carried as `timeJump`.
    EXPECT_EQ(state.timeJump, 1);
    EXPECT_EQ(state.lastToken, 5);
    // Two decoder runs in window A: priming, then token 5.
    EXPECT_EQ(script.decoderRuns(), 2);
    // Clears only the recorded calls, so the counts below cover window B alone while `state` keeps
    // window A's result.
    script.clearTrace();

    DecoderWindow b;
    b.globalFrameOffset = 6;
    b.contextFrameAdjustment = 4;  // four shared frames: decoding resumes at 1 + 4 = local 5 (stream 11)
    b.emitAfter = 12;
    b.isLastChunk = true;
    const TdtHypothesis second = decode(script, state, b);
    // Token 6 at local frame 5 is stream frame 11, before `emitAfter` 12, so it becomes context.
    // Token 7 at local 6 (stream 12) is emitted.
    EXPECT_EQ(second.contextTokenIds, std::vector<int>{6});
    EXPECT_EQ(second.contextTimestamps, std::vector<int>{11});
    EXPECT_EQ(second.tokenIds, std::vector<int>{7});
    EXPECT_EQ(second.timestamps, std::vector<int>{12});
    EXPECT_FLOAT_EQ(second.score, 0.7f);
    // No priming: the carried token is fed once more to get its projection, then 6 and 7.
    EXPECT_EQ(script.fedTokens(), (std::vector<int>{5, 6, 7}));
    const std::vector<JointCall> calls{{5, 5}, {6, 6}, {7, 7}, {8, 7}, {9, 7},
                                       /*flush*/ {9, 7}, {9, 7}, {8, 7}, {9, 7}, {9, 7}};
    EXPECT_EQ(script.jointCalls(), calls);
    // Two runs in window A plus three in window B give 5.
    EXPECT_EQ(state.hiddenState->value(0), 5.0);  // runs of both windows in one state
    EXPECT_FALSE(state.timeJump);
    EXPECT_EQ(state.lastToken, 7);
}

// With a Russian hint, an emitted token whose piece is Latin is swapped for the best Cyrillic
// candidate among the joint's top-K ids. Its confidence becomes the softmax of that candidate's
// logit over all K logits.
TEST(TdtDecoderTest, RussianHintReplacesLatinTokensByTheBestCyrillicCandidate) {
    const TokenVocabulary vocabulary{{10, "\u2581hello"}, {20, "\u2581привет"}, {30, "мир"}, {40, "\u2581world"}};
    auto scripted = [](TdtScript& script) {
        script.answer(0, blank, {10, 0.9f, 1, {10, 20, 30}, {5, 4, 4}});
        script.answer(1, 20, {40, 0.9f, 1, {40, 10, 8192}, {3, 2, 1}});
        // This pair is reached only when no replacement happens, as in the two later blocks.
        script.answer(1, 10, {40, 0.9f, 1, {40, 10, 8192}, {3, 2, 1}});
    };
    TdtScriptOptions options;
    options.topK = 3;
    {
        TdtScript script(options);
        scripted(script);
        auto state = TdtDecoderState::make(2);
        DecoderWindow window;
        window.frames = 3;
        window.language = Language::russian;
        window.vocabulary = &vocabulary;
        const TdtHypothesis result = decode(script, state, window);
        // 10 is Latin: the tie of 20 and 30 goes to the earlier one; the rejected logit still counts.
        // 40 is Latin too but no candidate is Cyrillic, so it stays.
        EXPECT_EQ(result.tokenIds, (std::vector<int>{20, 40}));
        const float e4 = std::exp(4.0f);
        // Confidence for 20 is e^4 / (e^5 + e^4 + e^4), about 0.212. The rejected 10's logit of 5
        // stays in the denominator.
        EXPECT_NEAR(result.confidences[0], e4 / (std::exp(5.0f) + 2 * e4), 1e-6);
        EXPECT_NEAR(result.confidences[0], 0.212f, 0.001f);
        EXPECT_FLOAT_EQ(result.confidences[1], 0.9f);
        // The replacement, not the original 10, is fed to the decoder and becomes the next last
        // token.
        EXPECT_EQ(script.fedTokens(), (std::vector<int>{blank, 20, 40}));
    }
    {
        TdtScript script(options);
        scripted(script);
        auto state = TdtDecoderState::make(2);
        DecoderWindow window;
        window.frames = 3;
        window.vocabulary = &vocabulary;  // no hint: nothing is replaced
        const TdtHypothesis result = decode(script, state, window);
        EXPECT_EQ(result.tokenIds, (std::vector<int>{10, 40}));
        EXPECT_EQ(result.confidences, (std::vector<float>{0.9f, 0.9f}));
    }
    {
        // A joint without top-K outputs: the hint has nothing to choose from, and that is no error.
        TdtScript script;
        scripted(script);
        auto state = TdtDecoderState::make(2);
        DecoderWindow window;
        window.frames = 3;
        window.language = Language::russian;
        window.vocabulary = &vocabulary;
        EXPECT_EQ(decode(script, state, window).tokenIds, (std::vector<int>{10, 40}));
    }
}

// With a French hint, the blocklisted English piece 506 is replaced. Among its candidates, blank,
// 1502 and the Cyrillic 700 are skipped, so 600 wins.
TEST(TdtDecoderTest, FrenchHintReplacesBlocklistedEnglishPieces) {
    const TokenVocabulary vocabulary{{506, "\u2581the"}, {1502, "\u2581and"}, {600, "\u2581le"}, {700, "\u2581привет"}};
    TdtScriptOptions options;
    options.topK = 5;
    TdtScript script(options);
    // Blank, the blocklisted 1502 and the Cyrillic 700 rank higher than 600 but are never chosen.
    script.answer(0, blank, {506, 0.9f, 1, {506, blank, 1502, 700, 600}, {9, 8, 7, 6.5f, 6}});
    auto state = TdtDecoderState::make(2);
    DecoderWindow window;
    window.frames = 2;
    window.language = Language::french;
    window.vocabulary = &vocabulary;
    const TdtHypothesis result = decode(script, state, window);
    EXPECT_EQ(result.tokenIds, std::vector<int>{600});
    // The softmax is taken over all five logits shifted by the highest, 9. The chosen logit 6
    // gives exp(-3) over the sum.
    const float sum = std::exp(0.0f) + std::exp(-1.0f) + std::exp(-2.0f) + std::exp(-2.5f) + std::exp(-3.0f);
    EXPECT_NEAR(result.confidences[0], std::exp(-3.0f) / sum, 1e-6);

    // The same label under an English hint stays.
    TdtScript english(options);
    english.answer(0, blank, {506, 0.9f, 1, {506, blank, 1502, 700, 600}, {9, 8, 7, 6.5f, 6}});
    auto other = TdtDecoderState::make(2);
    window.language = Language::english;
    EXPECT_EQ(decode(english, other, window).tokenIds, std::vector<int>{506});
}

// The state arrives with last token 42 and a saved predictor output, so the first joint call uses
// that output without a decoder run. After the call the output is kept only when the last emitted
// token is not punctuation.
TEST(TdtDecoderTest, SavedOutputSurvivesTheCallUnlessItEndsOnPunctuation) {
    struct Case {
        const char* name;
        int lastEmitted;
        const TokenIdSet* punctuation;
        bool keepsSavedOutput;
    };
    const TokenIdSet custom{77};
    const Case cases[] = {
        {"default punctuation 7883", 7883, nullptr, false},
        {"ordinary token", 77, nullptr, true},
        {"caller's punctuation set", 77, &custom, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TdtScript script;
        script.answer(0, 42, {c.lastEmitted, 0.9f, 1});
        auto state = TdtDecoderState::make(2);
        auto saved = platform::MLMultiArray::make({1, 640, 1}, tdttest::f32);
        // Fills every element of the saved [1, 640, 1] output with 42.
        for (int k = 0; k < 640; ++k) saved->setValue(k, 42);
        state.lastToken = 42;
        state.predictorOutput = saved;
        DecoderWindow window;
        window.frames = 4;
        window.punctuation = c.punctuation;
        const TdtHypothesis result = decode(script, state, window);
        EXPECT_EQ(result.tokenIds, std::vector<int>{c.lastEmitted});
        EXPECT_EQ(script.fedTokens(), std::vector<int>{c.lastEmitted});  // the saved output spared a run
        EXPECT_EQ(state.lastToken, c.lastEmitted);
        EXPECT_EQ(state.predictorOutput, c.keepsSavedOutput ? saved : nullptr);
    }
}

// The blank id set in the config is overridden: the V2 decoder reports 1024 and a step limit of 10
// whatever it is given. 8192 is then an ordinary token.
TEST(TdtDecoderTest, V2DecodesWithBlank1024AndNeverFilters) {
    TdtScriptOptions options;
    options.blankId = 1024;
    options.layers = 1;
    TdtScript script(options);
    script.answer(0, 1024, {8192, 0.9f, 1}).answer(1, 8192, {10, 0.8f, 2});
    auto config = testConfig();
    config.tdtConfig.blankId = 8192;
    const TdtDecoderV2 decoder(config);
    EXPECT_EQ(decoder.config().tdtConfig.blankId, 1024);
    EXPECT_EQ(decoder.config().tdtConfig.maxSymbolsPerStep, 10);

    auto state = TdtDecoderState::make(1);
    const TdtHypothesis result = decoder.decodeWithTimings(script.encoder(6), 6, 6, *script.decoder, *script.joint, state,
                                                           0, false, 0, nullptr, std::nullopt, std::nullopt);
    EXPECT_EQ(result.tokenIds, (std::vector<int>{8192, 10}));  // 8192 is an ordinary token here
    EXPECT_EQ(result.timestamps, (std::vector<int>{0, 1}));
    EXPECT_EQ(script.fedTokens(), (std::vector<int>{1024, 8192, 10}));
    // The token 10 at frame 1 lasts 2, so frame 2 is skipped and frames 3..5 are blanks.
    EXPECT_EQ(jointFrames(script), (std::vector<int>{0, 1, 3, 4, 5}));
}

// Each block checks one failure path: a bad decoder output name, a duration bin out of range, a
// wrongly typed top-K id array, a missing logits output, an early cancellation and a hidden size
// mismatch.
TEST(TdtDecoderTest, FailuresOfTheModelsAndCancellationReachTheCaller) {
    {
        TdtScriptOptions options;
        options.decoderOutputNamedDecoder = false;
        TdtScript script(options);
        auto state = TdtDecoderState::make(2);
        expectDecoderProcessingFailure([&] { decode(script, state, DecoderWindow{}); }, "Invalid decoder output");
    }
    {
        TdtScript script;
        script.answer(0, blank, {5, 0.9f, 7});
        auto state = TdtDecoderState::make(2);
        expectDecoderProcessingFailure([&] { decode(script, state, DecoderWindow{}); }, "Duration bin index out of range: 7");
        EXPECT_EQ(state.hiddenState->value(0), 1.0);  // the priming run already wrote into the state
        // The failure left the state's last token unset even though the priming run had already
        // written into it.
        EXPECT_FALSE(state.lastToken);
    }
    {
        TdtScriptOptions options;
        options.topK = 2;
        options.topKIdsType = tdttest::f32;
        TdtScript script(options);
        auto state = TdtDecoderState::make(2);
        DecoderWindow window;
        window.language = Language::english;
        // The top-K arrays are read, and their type checked, only when a language hint is given.
        expectDecoderProcessingFailure([&] { decode(script, state, window); }, "Expected Int32 for top_k_ids, got 65568");
        // Without a hint the top-K outputs are not read at all.
        auto other = TdtDecoderState::make(2);
        EXPECT_NO_THROW(decode(script, other, DecoderWindow{}));
    }
    {
        TdtScriptOptions options;
        options.topK = 2;
        options.topKLogitsOutput = false;
        TdtScript script(options);
        auto state = TdtDecoderState::make(2);
        DecoderWindow window;
        window.language = Language::english;
        expectDecoderProcessingFailure([&] { decode(script, state, window); },
                                "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
    }
    {
        TdtScript script;
        auto state = TdtDecoderState::make(2);
        platform::CancellationToken cancellation;
        // The token is cancelled before the call, so the decoder throws before any joint run.
        cancellation.cancel();
        EXPECT_THROW(decode(script, state, DecoderWindow{}, testConfig(), cancellation), platform::CancellationError);
        EXPECT_EQ(script.jointRuns(), 0);
    }
    {
        TdtScript script;
        auto state = TdtDecoderState::make(2);
        expectDecoderProcessingFailure([&] { decode(script, state, DecoderWindow{}, testConfig(8)); },
                                "Encoder hidden size mismatch: [1, 4, 10], expected 8");
        // The hidden size is checked before priming, so no decoder run happens.
        EXPECT_EQ(script.decoderRuns(), 0);
    }
}
