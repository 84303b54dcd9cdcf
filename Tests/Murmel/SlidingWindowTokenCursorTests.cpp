/*
 * Tests the sliding-window token cursor, which numbers each update as a revision of one job and
 * checks every call against the last accepted update. A call passes the new tokens, the previous
 * count, how many earlier tokens are retained, the stable count, the sample window and its centre,
 * and a terminal flag. A call that breaks these rules throws SlidingWindowTokenStreamError and
 * leaves the cursor as it was. Once a terminal update is published, every later call fails.
 */
#include "Murmel/ASR/Streaming/SlidingWindowTokenCursor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

using namespace murmel;

namespace {

// A negative end, the default, gives start + 0.08 s, so token(1.0) ends at 1.08.
TokenTiming token(double start, double end = -1, float confidence = 0.9f) {
    return {" t", 1, start, end < 0 ? start + 0.08 : end, confidence};
}

// A cursor after one update of two tokens, one stable, window 0..208000, centre 0..176000.
SlidingWindowTokenCursor afterFirst() {
    SlidingWindowTokenCursor cursor;
    // Previous 0 and retained 0 open the stream; stable 1 of the 2 new tokens leaves one unstable
    // token that later calls may withdraw or keep.
    cursor.next({token(0.1), token(0.2)}, 0, 0, 1, {0, 208000}, {0, 176000}, false, true);
    return cursor;
}

// Takes the cursor by value, so every table case is judged against the same state and an accepted
// call never advances the caller's cursor; every rejection must carry invalidLineage.
bool accepts(SlidingWindowTokenCursor cursor, const std::vector<TokenTiming>& tokens, std::int64_t previous,
             std::int64_t retained, std::int64_t stable, SampleRange window, SampleRange center, bool terminal = false) {
    try {
        cursor.next(tokens, previous, retained, stable, window, center, terminal, false);
        return true;
    } catch (const SlidingWindowTokenStreamError& error) {
        EXPECT_EQ(error.code(), SlidingWindowTokenStreamError::Code::invalidLineage);
        return false;
    }
}

}  // namespace

TEST(SlidingWindowTokenCursorTest, TheFirstUpdateStartsTheJobAndTheCursorAdvances) {
    SlidingWindowTokenCursor cursor;
    const JobID job = cursor.jobID();
    EXPECT_NE(job, SlidingWindowTokenCursor().jobID());
    // The first ordinal is 1, and the revision echoes the counts, window and centre that were
    // passed.
    const auto update = cursor.next({token(0.1), token(0.2)}, 0, 0, 1, {0, 208000}, {0, 176000}, false, true);
    EXPECT_EQ(update.revision, (SlidingWindowTokenRevision{job, 1, 0, 0, 1, {0, 208000}, {0, 176000}, false}));
    EXPECT_TRUE(update.isConfirmed);
    EXPECT_EQ(cursor.count(), 2);
    EXPECT_EQ(cursor.stable(), 1);
    EXPECT_EQ(cursor.ordinal(), 1);
    // The closing call with no tokens passes on a fresh cursor too: ordinal 1, all counts 0.
    SlidingWindowTokenCursor fresh;
    // A fresh cursor's own window() and center() are valid here, so a terminal call with no tokens
    // and all counts 0 is accepted.
    const auto closing = fresh.next({}, 0, 0, 0, fresh.window(), fresh.center(), true, false);
    EXPECT_EQ(closing.revision.ordinal, 1);
    EXPECT_TRUE(closing.revision.isTerminal);
    // fresh is terminal now, so even an all-zero non-terminal call is refused.
    EXPECT_FALSE(accepts(fresh, {}, 0, 0, 0, {0, 0}, {0, 0}));
    EXPECT_EQ(JobID::random().uuidString().size(), 36u);
}

TEST(SlidingWindowTokenCursorTest, UpdatesThatBreakTheLineageAreRejectedAndLeaveTheCursorUnchanged) {
    const auto cursor = afterFirst();  // count 2, stable 1
    const SampleRange window{144000, 384000}, center{176000, 352000};
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::vector<TokenTiming> tokens;
        std::int64_t previous, retained, stable;
        SampleRange window, center;
        bool terminal;
        bool accepted;
    };
    // With count 2 and stable 1, a call must pass previous 2 and retained 1 or 2. Stable must be
    // at least 1 and at most retained plus the new tokens: 2 + 1 = 3, so 4 fails. A terminal call
    // needs stable equal to that total. The window starts at 0 or later and holds the centre,
    // whose ends may not move back though the window's may. Token times are finite and
    // non-negative, with end not before start and starts non-decreasing. Confidence stays within
    // 0..1, and -0.0 passes.
    const std::vector<Case> cases{
        {"a plain continuation", {token(1.0)}, 2, 2, 2, window, center, false, true},
        {"withdrawing the unstable token", {token(1.0)}, 2, 1, 1, window, center, false, true},
        {"previous off by one", {token(1.0)}, 3, 2, 2, window, center, false, false},
        {"previous off by one below", {token(1.0)}, 1, 1, 1, window, center, false, false},
        {"retained below the last stable", {token(1.0)}, 2, 0, 1, window, center, false, false},
        {"retained above previous", {token(1.0)}, 2, 3, 2, window, center, false, false},
        {"stable shrinking", {token(1.0)}, 2, 2, 0, window, center, false, false},
        {"stable above the new count", {token(1.0)}, 2, 2, 4, window, center, false, false},
        {"terminal with unstable tokens", {token(1.0)}, 2, 2, 2, window, center, true, false},
        {"terminal making all stable", {token(1.0)}, 2, 2, 3, window, center, true, true},
        {"window below 0", {token(1.0)}, 2, 2, 2, {-1, 384000}, center, false, false},
        {"centre outside the window", {token(1.0)}, 2, 2, 2, {180000, 384000}, center, false, false},
        {"centre end moving back", {token(1.0)}, 2, 2, 2, {0, 384000}, {176000, 170000}, false, false},
        {"window moving back, centre not", {token(1.0)}, 2, 2, 2, {0, 384000}, center, false, true},
        {"end before start", {token(1.0, 0.5)}, 2, 2, 2, window, center, false, false},
        {"negative start", {token(-0.1)}, 2, 2, 2, window, center, false, false},
        {"infinite end", {token(1.0, inf)}, 2, 2, 2, window, center, false, false},
        {"NaN start", {token(nan, 1.0)}, 2, 2, 2, window, center, false, false},
        {"confidence above 1", {token(1.0, -1, 1.5f)}, 2, 2, 2, window, center, false, false},
        {"confidence below 0", {token(1.0, -1, -0.1f)}, 2, 2, 2, window, center, false, false},
        {"NaN confidence", {token(1.0, -1, std::nanf(""))}, 2, 2, 2, window, center, false, false},
        {"negative zero confidence", {token(1.0, -1, -0.0f)}, 2, 2, 2, window, center, false, true},
        {"equal starts", {token(1.0), token(1.0)}, 2, 2, 2, window, center, false, true},
        {"decreasing starts", {token(1.0), token(0.9)}, 2, 2, 2, window, center, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(accepts(cursor, c.tokens, c.previous, c.retained, c.stable, c.window, c.center, c.terminal), c.accepted)
            << c.what;
    }
    // After the centre 176000..352000, a centre starting at 100 is refused even though the window
    // widens.
    auto moved = afterFirst();
    moved.next({token(1.0)}, 2, 2, 2, window, center, false, false);
    EXPECT_FALSE(accepts(moved, {token(2.0)}, 3, 3, 3, {0, 600000}, {100, 528000})) << "centre start moving back";
    EXPECT_TRUE(accepts(moved, {token(2.0)}, 3, 3, 3, {0, 600000}, {176000, 528000}));
    // A rejected call changes nothing: the next one is judged against the last published update.
    auto kept = afterFirst();
    EXPECT_THROW(kept.next({token(1.0)}, 3, 2, 2, window, center, false, false), SlidingWindowTokenStreamError);
    EXPECT_EQ(kept.ordinal(), 1);
    // Only published updates count, so the rejected call leaves no gap in the ordinals.
    EXPECT_EQ(kept.next({token(1.0)}, 2, 2, 2, window, center, false, false).revision.ordinal, 2);
    // After a terminal update every call fails.
    kept.next({}, 3, 3, 3, window, center, true, false);
    EXPECT_FALSE(accepts(kept, {}, 3, 3, 3, window, center, true));
}

TEST(SlidingWindowTokenCursorTest, ErrorsOfOneCaseAreEqualAndOthersNot) {
    using E = SlidingWindowTokenStreamError;
    // Equality compares only the code, and what() gives the case name.
    EXPECT_EQ(E(E::Code::unavailableJob), E(E::Code::unavailableJob));
    EXPECT_FALSE(E(E::Code::unavailableJob) == E(E::Code::invalidLineage));
    EXPECT_STREQ(E(E::Code::multipleSubscribers).what(), "multipleSubscribers");
}
