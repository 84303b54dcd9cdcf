/*
 * Tests AsrManager's windowed streaming decode against a scripted model set whose joint emits
 * chosen tokens at chosen window frames, and the static seam rules used to join overlapping
 * windows. The fixture writes the scripted set to a temporary folder and loads it with loadLocal.
 * Before each transcribeChunk call, decode() replaces the set's timeline, so the audio bursts and
 * the scripted emissions share the same frames. The window tests check tokens, timestamps,
 * confidences, dropped previous tokens, whether the caller's hidden state object was kept or
 * replaced, and the ASR log lines. The rule tests call the piece, word, plan and reconciliation
 * helpers directly with hand-built piece lists.
 */
#include "Murmel/ASR/AsrManager.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/ScriptedAsrSet.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace murmel;
using asrtest::ScriptedAsrSet;
using Pieces = std::vector<std::string>;

namespace {

// Word pieces of the scripted vocabulary.
enum : int {
    // Each run counts up from its first value, so cat is 201, sat 202 and on 203, and ing is 213.
    // The groups start far enough apart that no two ids collide.
    the = 200, cat, sat, on,
    runn = 210, running, fast, ing,
    walk = 220, s,
    a = 230, b, c, d,
    // These four ids map to pieces that are marked by a plain leading space instead of U+2581, so
    // TrailingWordQueries can show that a space also starts a word.
    spaceA = 300, plainB, spaceC, plainD,
};
// Serves as the scripted vocabulary. Pieces that begin with U+2581 or a space start a word. Bare
// pieces such as ing, s, b and d continue the word before them.
const std::map<int, std::string> kWindowPieces{
    {the, "\u2581the"},   {cat, "\u2581cat"},         {sat, "\u2581sat"},   {on, "\u2581on"},   {runn, "\u2581runn"},
    {running, "\u2581running"}, {fast, "\u2581fast"}, {ing, "ing"},         {walk, "\u2581walk"}, {s, "s"},
    {a, "\u2581a"},       {b, "\u2581b"},             {c, "\u2581c"},       {d, "\u2581d"},     {spaceA, " a"},
    {plainB, "b"},        {spaceC, " c"},             {plainD, "d"},        {7883, "."}};

// A window of silence with a tone at each listed window frame.
std::vector<float> window(const std::vector<int>& frames, std::size_t length = 64000) {
    // The default of 64000 samples is the window length that most tests use. Each listed frame
    // gets a burst from asrtest::addBurst, so sound lies exactly where the timeline expects
    // emissions.
    std::vector<float> samples(length, 0.0f);
    for (int frame : frames) asrtest::addBurst(samples, frame);
    return samples;
}

// Takes the keys in ascending order, as std::map iterates sorted. The tokens are not needed here
// because decode() hands the whole timeline to the set.
std::vector<int> frameKeys(const std::map<int, int>& timeline) {
    std::vector<int> frames;
    for (const auto& [frame, token] : timeline) frames.push_back(frame);
    return frames;
}

// Requires an exact match with a whole ASR-category message. A message that only starts with the
// line does not count; loggedSeam covers that case.
bool logged(const testsupport::ScopedLogCapture& capture, const std::string& line) {
    const auto lines = capture->messages("ASR");
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Matches any ASR message beginning with "Window seam". Tests use it to assert that no seam line
// of any kind was written.
bool loggedSeam(const testsupport::ScopedLogCapture& capture) {
    const auto lines = capture->messages("ASR");
    return std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Window seam"); });
}

// Each test gets its own temporary model folder and a manager loaded from it. The scripted set
// stays alive in the fixture so that decode() can change its options between calls.
class AsrManagerWindowTest : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory directory;
    // Blank id 8192 with an empty timeline. decode() rewrites the timeline through options()
    // before every transcription.
    ScriptedAsrSet set{ScriptedAsrSet::Options{.blank = 8192, .timeline = {}, .pieces = kWindowPieces}};
    std::shared_ptr<AsrManager> manager;

    // The set must be written before loadLocal reads the folder. Version ultra is used here,
    // matching the folder name.
    void SetUp() override {
        set.writeTo(directory / "parakeet-ultra");
        manager = std::make_shared<AsrManager>(ASRConfig::defaultConfig(),
                                               AsrModels::loadLocal(directory / "parakeet-ultra", AsrModelVersion::ultra));
    }

    // Scripts the joint with `timeline` (window frame -> token) and decodes a window sounding at its frames.
    AsrManager::ChunkResult decode(const std::map<int, int>& timeline, TdtDecoderState& state,
                                   const std::vector<int>& previous, const std::optional<std::vector<int>>& frames,
                                   int offset, int floor, bool last = false, std::size_t length = 64000) {
        // The timeline has to be in place before transcribeChunk runs, and the window is built
        // from its keys so that sound and scripted tokens coincide. The call passes offset, last,
        // a nullopt, then floor, in that order.
        set.options().timeline = timeline;
        return manager->transcribeChunk(window(frameKeys(timeline), length), state, previous, frames, offset, last,
                                        std::nullopt, floor);
    }
};

TEST_F(AsrManagerWindowTest, AFirstWindowDecodesWithoutAPlanAndCarriesTheCallersState) {
    // make(2) gives a fresh decoder state. The hiddenState handle is copied so that later checks
    // can tell in-place updates apart from a replacement.
    auto state = TdtDecoderState::make(2);
    const auto callersArray = state.hiddenState;
    // 50000 samples are aligned to 40 whole frames; every token is emitted at its window frame.
    const auto result = decode({{10, the}, {20, cat}, {30, sat}}, state, {}, std::nullopt, 7, 0, false, 50000);
    EXPECT_EQ(result.tokens, (std::vector<int>{the, cat, sat}));
    EXPECT_EQ(result.timestamps, (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(result.confidences, (std::vector<float>{0.9f, 0.9f, 0.9f}));
    EXPECT_EQ(result.droppedPreviousTokens, 0);
    EXPECT_GE(result.encoderSequenceLength, 40);
    EXPECT_EQ(state.hiddenState, callersArray);  // updated in place, not replaced
    EXPECT_EQ(state.lastToken, sat);
    EXPECT_TRUE(state.timeJump.has_value());  // a non-final window leaves where the next one starts
}

TEST_F(AsrManagerWindowTest, UntimedPreviousTokensKeepTheStateAndAreDeduplicatedById) {
    auto state = TdtDecoderState::make(2);
    const auto callersArray = state.hiddenState;
    testsupport::ScopedLogCapture capture;
    // Previous ids are given without frames. The leading cat and sat match the tail of the
    // previous ids and are removed, leaving only on. The caller's state object is kept, nothing
    // counts as dropped from previous, and no seam line appears.
    const auto result = decode({{10, cat}, {20, sat}, {30, on}}, state, {the, cat, sat}, std::nullopt, 40, 0);
    EXPECT_EQ(result.tokens, (std::vector<int>{on}));
    EXPECT_EQ(result.timestamps, (std::vector<int>{30}));
    EXPECT_EQ(result.confidences, (std::vector<float>{0.9f}));
    EXPECT_EQ(result.droppedPreviousTokens, 0);
    EXPECT_EQ(state.hiddenState, callersArray);
    EXPECT_FALSE(loggedSeam(capture));
}

TEST_F(AsrManagerWindowTest, TheTrailingWordIsRedecodedFromAFreshStateAndKeptOnce) {
    // Previous "the cat sat" at stream frames 10, 20, 30; this window starts at stream frame 20, so the
    // re-decode withholds what lies before window frame 30 − 20 − 5 = 5.
    auto state = TdtDecoderState::make(2);
    // Puts 100 in the caller's state. The later check for 4 then shows that decoding ran on a
    // state that did not start from this one.
    state.hiddenState->setValue(0, 100.0);
    const auto callersArray = state.hiddenState;
    testsupport::ScopedLogCapture capture;
    // Window frame plus offset 20 gives the stream frame. cat at window 0 lies below the limit 5
    // and is withheld. sat at window 10 (stream 30) is the one leading current token the seam line
    // reports. That leaves on at window frame 20.
    const auto result = decode({{0, cat}, {10, sat}, {20, on}}, state, {the, cat, sat}, std::vector<int>{10, 20, 30}, 20, 0);
    EXPECT_EQ(result.tokens, (std::vector<int>{on}));
    EXPECT_EQ(result.timestamps, (std::vector<int>{20}));
    EXPECT_EQ(result.confidences, (std::vector<float>{0.9f}));
    EXPECT_EQ(result.droppedPreviousTokens, 0);
    // A re-decoded window hands back a new hidden state object instead of updating the caller's.
    EXPECT_NE(state.hiddenState, callersArray);
    // Fresh: one priming run and one run per decoded token (cat withheld but fed, sat, on).
    EXPECT_EQ(state.hiddenState->value(0), 4.0);
    EXPECT_EQ(state.lastToken, on);
    EXPECT_TRUE(logged(capture, "Window seam: dropped 0 trailing previous token(s), 1 leading current token(s)"));
}

TEST_F(AsrManagerWindowTest, SeamOutcomesOfRedecodedWindows) {
    // Every case decodes at offset 0, so window and stream frames coincide with previousFrames.
    // floor is the last argument passed on to transcribeChunk.
    struct Case {
        const char* name;
        std::map<int, int> timeline;
        std::vector<int> previous, previousFrames;
        int floor;
        std::vector<int> tokens, timestamps;
        int dropped;
        const char* seamLine;  // null: no seam line
    };
    // In the first case runn at 20 is the cut trailing word; running at 22 replaces it and runn is
    // dropped from previous. In the second, ing at 22 is the tail of runn and is dropped from
    // current. In the third, with floor 2, walk, ing and s repeat at their own frames and two
    // leading current tokens go. In the fourth, floor 3 equals the previous count, so there is no
    // re-decode word and no seam line, yet a, b and c at their old frames still vanish, leaving d.
    const std::vector<Case> cases{
        {"a longer first word replaces the cut trailing word", {{10, the}, {22, running}, {30, fast}}, {the, runn},
         {10, 20}, 0, {running, fast}, {22, 30}, 1,
         "Window seam: dropped 1 trailing previous token(s), 0 leading current token(s)"},
        {"the tail of a cut word is dropped", {{22, ing}, {30, fast}}, {cat, runn}, {10, 20}, 0, {fast}, {30}, 0,
         "Window seam: dropped 0 trailing previous token(s), 1 leading current token(s)"},
        {"published head tokens decoded again are removed", {{10, the}, {20, walk}, {24, ing}, {26, s}, {35, on}},
         {the, walk, ing, s}, {10, 20, 24, 26}, 2, {on}, {35}, 0,
         "Window seam: dropped 0 trailing previous token(s), 2 leading current token(s)"},
        {"a floor past the last word skips the seam; the overlap goes by frames", {{10, a}, {27, b}, {30, c}, {40, d}},
         {a, b, c}, {10, 27, 30}, 3, {d}, {40}, 0, nullptr},
    };
    // Each case gets its own state and log capture, so one case's lines cannot satisfy another's
    // check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = TdtDecoderState::make(2);
        const auto callersArray = state.hiddenState;
        testsupport::ScopedLogCapture capture;
        const auto result = decode(c.timeline, state, c.previous, c.previousFrames, 0, c.floor);
        EXPECT_EQ(result.tokens, c.tokens);
        EXPECT_EQ(result.timestamps, c.timestamps);
        EXPECT_EQ(result.confidences, std::vector<float>(c.tokens.size(), 0.9f));
        EXPECT_EQ(result.droppedPreviousTokens, c.dropped);
        // Every case passes previous frames, so each ends on a new hidden state, including the
        // case that logs no seam line.
        EXPECT_NE(state.hiddenState, callersArray);
        if (c.seamLine) {
            EXPECT_TRUE(logged(capture, c.seamLine));
        } else {
            EXPECT_FALSE(loggedSeam(capture));
        }
    }
}

TEST_F(AsrManagerWindowTest, OversizedWindowsAndAnEmptyManagerFail) {
    auto state = TdtDecoderState::make(2);
    try {
        // 240001 is one sample over the limit named in the message. The call after the catch, with
        // exactly 240000 samples, must succeed, so the bound is inclusive.
        manager->transcribeChunk(std::vector<float>(240001, 0.0f), state, {}, std::nullopt, 0, true, std::nullopt, 0);
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.code(), ASRError::Code::processingFailed);
        EXPECT_STREQ(error.what(), "ASR processing failed: A window holds at most 240000 samples, got 240001");
    }
    EXPECT_NO_THROW(manager->transcribeChunk(std::vector<float>(240000, 0.0f), state, {}, std::nullopt, 0, true,
                                             std::nullopt, 0));

    // A default-constructed manager has no models loaded, so transcribeChunk reports
    // notInitialized instead of decoding.
    AsrManager empty;
    try {
        empty.transcribeChunk(window({10}), state, {}, std::nullopt, 0, false, std::nullopt, 0);
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.code(), ASRError::Code::notInitialized);
    }
}

TEST_F(AsrManagerWindowTest, TrailingWordQueries) {
    // The two words " a b" and " c d" give 2 stable tokens: everything before the last word. With
    // a single word, no marked piece, an unknown id, or no ids at all, the count is 0.
    EXPECT_EQ(manager->stableStreamingTokenCount({spaceA, plainB, spaceC, plainD}), 2);
    EXPECT_EQ(manager->stableStreamingTokenCount({plainB, plainD}), 0);
    EXPECT_EQ(manager->stableStreamingTokenCount({spaceA, plainB}), 0);  // only the first piece is marked
    EXPECT_EQ(manager->stableStreamingTokenCount({the, 9999}), 0);       // an unknown id is an empty piece
    EXPECT_EQ(manager->stableStreamingTokenCount({}), 0);
    // The trailing word's pieces are joined without their marks. For the, runn, ing it is runn
    // plus ing, giving "running". Without any marked piece, the whole list "bd" is the word.
    EXPECT_EQ(manager->trailingWordText({}), "");
    EXPECT_EQ(manager->trailingWordText({the, runn, ing}), "running");
    EXPECT_EQ(manager->trailingWordText({plainB, plainD}), "bd");
    EXPECT_EQ(manager->trailingWordText({spaceA, plainB, spaceC, plainD}), "cd");
    // Over a leading part of the ids: the last word ends at the count, and a count past the end is the whole.
    const std::vector<int> ids{spaceA, plainB, spaceC, plainD};
    for (const auto& [count, text] : std::vector<std::pair<std::size_t, std::string>>{
             {0, ""}, {1, "a"}, {2, "ab"}, {3, "c"}, {4, "cd"}, {9, "cd"}}) {
        EXPECT_EQ(manager->trailingWordText(ids, count), text) << count;
    }
}

// MARK: - Piece rules

TEST(AsrManagerSeamRules, PieceClassification) {
    // A piece is punctuation when, after the U+2581 marks and spaces, something remains and all of
    // it is punctuation. So "a." is not punctuation because of its letter, while a mark alone, an
    // empty piece or a mark with a space is not punctuation because nothing remains. U+3002 counts
    // as punctuation.
    for (const auto& [piece, punctuation] : std::vector<std::pair<std::string, bool>>{
             {".", true}, {"\u2581.", true}, {" !?", true}, {"\u2581\u00bf", true}, {"\u2581", false}, {"", false},
             {"\u2581 ", false}, {"a.", false}, {"\u2581the", false}, {"\u3002", true}}) {
        EXPECT_EQ(AsrManager::isPunctuationPiece(piece), punctuation) << piece;
    }
    struct Start {
        Pieces pieces;
        std::size_t index;
        bool starts;
    };
    // A marked piece starts a word unless it is punctuation. A marked straight or curly apostrophe
    // still starts one when an unmarked piece follows, as in 's. A marked hyphen never starts one.
    // An index past the end gives false.
    for (const auto& c : std::vector<Start>{{{"\u2581the"}, 0, true},
                                            {{" a"}, 0, true},
                                            {{"the"}, 0, false},
                                            {{"\u2581."}, 0, false},
                                            {{"\u2581'", "s"}, 0, true},
                                            {{"\u2581\u2019", "s"}, 0, true},
                                            {{"\u2581'", "\u2581s"}, 0, false},
                                            {{"\u2581-", "."}, 0, false},
                                            {{"\u2581-"}, 0, false},
                                            {{"\u2581a"}, 3, false}}) {
        EXPECT_EQ(AsrManager::startsWordPiece(c.pieces, c.index), c.starts) << c.pieces[0];
    }
    struct Extent {
        Pieces pieces;
        std::size_t from, end;
    };
    // The result is the index one past the word that begins at from. The apostrophe and t join
    // "don", and the curly apostrophe and s join "it". The full stop ends the word before c. A
    // hyphen alone is not joined, and an empty piece does not break the word. from equal to the
    // size returns from.
    for (const auto& c : std::vector<Extent>{{{"\u2581don", "'", "t", "\u2581go"}, 0, 3},
                                             {{"\u2581it", "\u2019", "s"}, 0, 3},
                                             {{"\u2581a", "b", ".", "c"}, 0, 2},
                                             {{"\u2581a", "-"}, 0, 1},
                                             {{"\u2581a", "-", "\u2581b"}, 0, 1},
                                             {{"\u2581a", "", "b"}, 0, 3},
                                             {{"\u2581a"}, 1, 1}}) {
        EXPECT_EQ(AsrManager::wordExtent(c.pieces, c.from), c.end) << c.pieces.size() << " from " << c.from;
    }
    // wordCore joins all pieces and lowercases them, É included. It strips leading and trailing
    // punctuation and marks, keeps inner hyphens, and turns the curly apostrophe into a straight
    // one. Punctuation alone or no pieces gives the empty string.
    for (const auto& [pieces, core] : std::vector<std::pair<Pieces, std::string>>{
             {{"\u2581Don", "\u2019", "t"}, "don't"},
             {{"\u2581\u00abHello\u00bb,"}, "hello"},
             {{"\u2581\u00c9COLE"}, "\u00e9cole"},
             {{"\u2581", "."}, ""},
             {{"\u2581new", "-", "york", "!"}, "new-york"},
             {{}, ""}}) {
        EXPECT_EQ(AsrManager::wordCore(pieces), core);
    }
}

TEST(AsrManagerSeamRules, WordsAndWordStarts) {
    using W = AsrManager::SeamWord;
    const Pieces sentence{"\u2581The", "\u2581cat", "s", ".", "\u2581", "\u2581'", "d"};
    // Each word carries its first piece's frame. The full stop joins "cats" and is stripped. The
    // bare mark at frame 5 becomes an empty word. The apostrophe piece and d form "d" at frame 6.
    EXPECT_EQ(AsrManager::words(sentence, {1, 2, 3, 4, 5, 6, 7}, 99),
              (std::vector<W>{{"the", 1}, {"cats", 2}, {"", 5}, {"d", 6}}));
    // The third argument caps how many pieces are read: with 2, s is excluded and the second word
    // is just "cat". A frame list of 3 caps the read the same way.
    EXPECT_EQ(AsrManager::words(sentence, {1, 2, 3, 4, 5, 6, 7}, 2), (std::vector<W>{{"the", 1}, {"cat", 2}}));
    EXPECT_EQ(AsrManager::words(sentence, {1, 2, 3}, 99), (std::vector<W>{{"the", 1}, {"cats", 2}}));
    // Leading punctuation and continuation pieces are skipped. The first word's pieces are
    // returned, or none when no word starts.
    EXPECT_EQ(AsrManager::firstWordPieces({".", "ing", "\u2581run", "s", "\u2581x"}), (Pieces{"\u2581run", "s"}));
    EXPECT_EQ(AsrManager::firstWordPieces({".", "a"}), Pieces{});

    const Pieces theCatSat{"\u2581the", "\u2581cat", "\u2581sat"};
    // The result is the index of the last word's first piece. It is none when there is only one
    // word (the full stop joins a), or when no piece is marked.
    EXPECT_EQ(AsrManager::trailingWordStartIndex(theCatSat), 2);
    EXPECT_EQ(AsrManager::trailingWordStartIndex({"\u2581only", "b"}), std::nullopt);
    EXPECT_EQ(AsrManager::trailingWordStartIndex({"a", "b"}), std::nullopt);
    EXPECT_EQ(AsrManager::trailingWordStartIndex({"\u2581a", "."}), std::nullopt);
    EXPECT_EQ(AsrManager::trailingWordStartIndex({"\u2581a", "\u2581.", "x"}), 1);  // no punctuation test
    // Every example fits the trailing word's start raised to the floor. For walk/in/g/s the start
    // is 1 and the floor is 2, giving 2. A floor of 3 on three pieces, or a list with no second
    // word, gives none.
    EXPECT_EQ(AsrManager::redecodeWordStart(theCatSat, 0), 2);
    EXPECT_EQ(AsrManager::redecodeWordStart(theCatSat, -4), 2);
    EXPECT_EQ(AsrManager::redecodeWordStart({"\u2581walk", "\u2581in", "g", "s"}, 2), 2);
    EXPECT_EQ(AsrManager::redecodeWordStart(theCatSat, 3), std::nullopt);
    EXPECT_EQ(AsrManager::redecodeWordStart({"\u2581only", "b"}, 0), std::nullopt);
}

TEST(AsrManagerSeamRules, RedecodePlanAndReemittedHead) {
    using Plan = AsrManager::RedecodePlan;
    const std::vector<int> tokens{1, 2, 3};
    const std::optional<std::vector<int>> frames = std::vector<int>{10, 20, 30};
    // The second value is the given frame, or the last previous frame when none is given, minus
    // the offset and 5, floored at 0. So 30 − 0 − 5 = 25, 20 − 0 − 5 = 15, and 30 − 100 − 5 clamps
    // to 0. An empty frame list also gives 0. A false flag, absent frames or no tokens give no
    // plan.
    EXPECT_EQ(AsrManager::redecodePlan(true, tokens, frames, 0, 30), (Plan{0, 25}));
    EXPECT_EQ(AsrManager::redecodePlan(true, tokens, frames, 0, 20), (Plan{0, 15}));
    EXPECT_EQ(AsrManager::redecodePlan(true, tokens, frames, 0, std::nullopt), (Plan{0, 25}));
    EXPECT_EQ(AsrManager::redecodePlan(true, tokens, frames, 100, 30), (Plan{0, 0}));
    EXPECT_EQ(AsrManager::redecodePlan(true, tokens, std::vector<int>{}, 0, std::nullopt), (Plan{0, 0}));
    EXPECT_EQ(AsrManager::redecodePlan(false, tokens, frames, 0, 30), std::nullopt);
    EXPECT_EQ(AsrManager::redecodePlan(true, tokens, std::nullopt, 0, 30), std::nullopt);
    EXPECT_EQ(AsrManager::redecodePlan(true, {}, frames, 0, 30), std::nullopt);

    // previous[1, 3) is 6, 7 at frames 20 and 24. The current head is removed only when it repeats
    // these tokens in order, each within the last argument (10 frames) of its previous frame. So
    // 34 − 24 = 10 matches but 35 − 24 = 11 does not.
    const std::vector<int> previous{5, 6, 7, 8}, previousFrames{10, 20, 24, 26};
    struct Head {
        const char* name;
        int wordStart, floored;
        std::vector<int> current, currentFrames;
        int removed;
    };
    for (const auto& c : std::vector<Head>{
             {"repeated at its frames", 1, 3, {6, 7, 9}, {21, 34, 40}, 2},
             {"one frame too far", 1, 3, {6, 7, 9}, {21, 35, 40}, 0},
             {"another token", 1, 3, {6, 9, 9}, {21, 24, 40}, 0},
             {"start not below the floor", 2, 2, {7, 8}, {24, 26}, 0},
             {"too few current tokens", 1, 3, {6}, {20}, 0},
             {"mismatched current frames", 1, 2, {6, 9}, {20}, 0},
             {"floor beyond the previous list", 3, 5, {8, 9}, {26, 30}, 0},
         }) {
        // Any mismatch gives 0: a different token, wordStart not below floored, fewer current
        // tokens than needed, current frames of another size, or floored beyond the previous list.
        EXPECT_EQ(AsrManager::reemittedStableWordHead(previous, previousFrames, c.wordStart, c.floored, c.current,
                                                      c.currentFrames, 10),
                  c.removed)
            << c.name;
    }
    // Previous frames shorter than previous also give 0.
    EXPECT_EQ(AsrManager::reemittedStableWordHead(previous, {10, 20}, 1, 2, {6}, {20}, 10), 0);
}

TEST(AsrManagerSeamRules, FinalWindowSeamReconciliation) {
    // Token ids are the piece's index in this table.
    const Pieces table{"\u2581the", "\u2581cat", "\u2581runn", "ing", "\u2581running", "\u2581fast", "\u2581sat",
                       ".",         "\u2581s",   "at",         "\u2581on", "\u2581big", "\u2581cats", "\u2581x"};
    // A piece not in the table maps to table.size().
    const auto id = [&](const std::string& piece) {
        return static_cast<int>(std::find(table.begin(), table.end(), piece) - table.begin());
    };
    const auto ids = [&](const Pieces& pieces) {
        std::vector<int> result;
        for (const auto& piece : pieces) result.push_back(id(piece));
        return result;
    };
    struct Case {
        const char* name;
        Pieces previous;
        std::vector<int> previousFrames;
        int trailingStart;
        Pieces current;
        std::vector<int> currentFrames;
        Pieces suppressed;
        std::vector<int> suppressedFrames;
        AsrManager::SeamDrops drops;
    };
    // Drops read as trailing previous tokens, then leading current tokens. The first four cases
    // give nothing because the input is out of range or mismatched. Moving x to 25 where fast was
    // at 30 turns {1, 0} into no drops. Pieces s and at still count as a re-emitted sat. A
    // suppressed sat at 19 turns that case's {0, 2} into no drops.
    const std::vector<Case> cases{
        {"trailing start 0", {"\u2581cat", "\u2581runn"}, {10, 20}, 0, {"ing"}, {21}, {}, {}, {0, 0}},
        {"trailing start past the list", {"\u2581cat", "\u2581runn"}, {10, 20}, 2, {"ing"}, {21}, {}, {}, {0, 0}},
        {"no current tokens", {"\u2581cat", "\u2581runn"}, {10, 20}, 1, {}, {}, {}, {}, {0, 0}},
        {"mismatched previous frames", {"\u2581cat", "\u2581runn"}, {10}, 1, {"ing"}, {21}, {}, {}, {0, 0}},
        {"cut word tail", {"\u2581cat", "\u2581runn"}, {10, 20}, 1, {"ing", "\u2581the"}, {21, 30}, {}, {}, {0, 1}},
        {"longer first word replaces", {"\u2581cat", "\u2581runn"}, {10, 20}, 1, {"\u2581running", "\u2581fast"},
         {22, 30}, {}, {}, {1, 0}},
        {"all within the jitter keeps", {"\u2581cat", "\u2581runn"}, {10, 20}, 1, {"\u2581running", "\u2581x"},
         {22, 25}, {}, {}, {0, 0}},
        {"re-emitted word and its full stop", {"\u2581the", "\u2581sat", "."}, {10, 20, 21}, 1, {"\u2581sat", "."},
         {20, 21}, {}, {}, {0, 2}},
        {"re-emitted in other pieces", {"\u2581the", "\u2581sat"}, {10, 20}, 1, {"\u2581s", "at", "\u2581on"},
         {22, 23, 40}, {}, {}, {0, 2}},
        {"withheld copy means it is not a re-emission", {"\u2581the", "\u2581sat"}, {10, 20}, 1,
         {"\u2581s", "at", "\u2581on"}, {22, 23, 40}, {"\u2581sat"}, {19}, {0, 0}},
        {"earlier word repeated, then replaced", {"\u2581the", "\u2581big", "\u2581cat"}, {10, 15, 20}, 2,
         {"\u2581big", "\u2581cats", "\u2581on"}, {16, 21, 30}, {}, {}, {1, 1}},
        {"tokens already kept at their frames", {"\u2581the", "\u2581cat", "\u2581sat"}, {10, 20, 30}, 2,
         {"\u2581cat", "\u2581sat", "\u2581on"}, {21, 30, 40}, {}, {}, {0, 2}},
    };
    for (const auto& c : cases) {
        // Each case passes both ids and pieces, plus 5 and 10 as the last arguments.
        EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(ids(c.previous), c.previousFrames, c.trailingStart,
                                                       ids(c.current), c.currentFrames, c.current, c.previous,
                                                       c.suppressed, c.suppressedFrames, 5, 10),
                  c.drops)
            << c.name;
    }
}

}  // namespace
