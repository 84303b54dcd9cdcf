#include "Murmel/ASR/Streaming/PunctuationCommitLayer.hpp"

#include "Support/ManualClock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>
#include <type_traits>

using namespace murmel;

namespace {

class PunctuationCommitLayerTest : public ::testing::Test {
protected:
    std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
    platform::Clock::Scoped scoped{clock};
    std::vector<CommitLayerUpdate> reported;

    std::shared_ptr<PunctuationCommitLayer> layer(bool commitOnTimeout = true, double timeout = 1.5) {
        auto made = PunctuationCommitLayer::make(timeout, std::set<std::string>{".", "?", "!"}, commitOnTimeout);
        made->setUpdateCallback([this](const CommitLayerUpdate& update) { reported.push_back(update); });
        return made;
    }
};

}  // namespace

TEST_F(PunctuationCommitLayerTest, TextIsCommittedUpToTheLastMarkWithTheWhitespaceAfterIt) {
    struct Case {
        std::string text, committed, ghost, mark;
    };
    const std::vector<Case> cases{
        {"Hello. How are", "Hello. ", "How are", "."},
        {"Hello.How", "Hello. ", "How", "."},
        {"Hi!  there", "Hi!  ", "there", "!"},
        {"Done.", "Done. ", "", "."},
        {"one. two. three", "one. two. ", "three", "."},
        {"Really?\n\tyes", "Really?\n\t", "yes", "?"},
    };
    for (const auto& c : cases) {
        auto commits = layer();
        const auto update = commits->processPartialText(c.text);
        EXPECT_EQ(update.committedText, c.committed) << c.text;
        EXPECT_EQ(update.ghostText, c.ghost) << c.text;
        EXPECT_EQ(update.totalText, c.committed + c.ghost);
        EXPECT_EQ(update.lastCommitReason, CommitReason::punctuation(c.mark));
        EXPECT_EQ(update.timestamp, clock->now());
        EXPECT_EQ(clock->pendingTimers(), 0u) << "a committed partial starts no timer";
    }
    EXPECT_EQ(reported.size(), cases.size());
}

TEST_F(PunctuationCommitLayerTest, AQuietPeriodCommitsTheGhostTextOnlyWhenNothingNewArrived) {
    auto commits = layer();
    EXPECT_EQ(commits->lastUpdateTime(), clock->now());
    commits->processPartialText("so I was");
    clock->advance(1.0);
    // A new partial replaces the ghost text and restarts the interval.
    const auto replaced = commits->processPartialText("so I was thinking");
    EXPECT_EQ(replaced.ghostText, "so I was thinking");
    EXPECT_EQ(replaced.lastCommitReason, std::nullopt);
    clock->advance(1.0);
    EXPECT_EQ(reported.size(), 2u);
    clock->advance(0.5);
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_EQ(reported.back().committedText, "so I was thinking");
    EXPECT_EQ(reported.back().ghostText, "");
    EXPECT_EQ(reported.back().lastCommitReason, CommitReason::debounceTimeout());
    EXPECT_EQ(reported.back().timestamp, clock->now());
    EXPECT_EQ(commits->lastUpdateTime(), clock->now());
    // Expiring with nothing left reports nothing; a commit cancels a pending timer.
    commits->processPartialText("");
    clock->advance(5);
    EXPECT_EQ(reported.size(), 4u);
    commits->processPartialText("and");
    commits->manualCommit();
    const auto before = reported.size();
    clock->advance(5);
    EXPECT_EQ(reported.size(), before);

    auto keeping = layer(false);
    keeping->processPartialText("waiting");
    clock->advance(10);
    EXPECT_EQ(keeping->manualCommit().committedText, "waiting");
}

TEST_F(PunctuationCommitLayerTest, EndOfUtteranceManualCommitAndResetReportEvenWithNothingToCommit) {
    auto commits = layer();
    commits->processPartialText("Hello");
    auto update = commits->processEOU();
    EXPECT_EQ(update.committedText, "Hello");
    EXPECT_EQ(update.lastCommitReason, CommitReason::endOfUtterance());
    commits->processPartialText("world");
    EXPECT_EQ(commits->processEOU().committedText, "Hello world");
    // A sentence that follows committed text keeps a space between them rather than "worldAgain.".
    EXPECT_EQ(commits->processPartialText("Again. and").committedText, "Hello world Again. ");
    auto other = layer();
    other->processPartialText("Again.");
    other->processPartialText("more");
    EXPECT_EQ(other->manualCommit().totalText, "Again. more");  // no second space after "Again. "
    const auto empty = commits->manualCommit();
    EXPECT_EQ(empty.ghostText, "");
    EXPECT_EQ(empty.lastCommitReason, CommitReason::manualCommit());
    reported.clear();
    commits->reset();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].totalText, "");
    EXPECT_EQ(reported[0].lastCommitReason, std::nullopt);
}

TEST_F(PunctuationCommitLayerTest, MarksAreWholeCharactersAndATimerOutlivingItsLayerDoesNothing) {
    auto commits = PunctuationCommitLayer::make(1.0, std::set<std::string>{"\u3002", "!"}, true);
    const auto update = commits->processPartialText("\u4F60\u597D\u3002\u518D");  // 你好。再
    EXPECT_EQ(update.committedText, "\u4F60\u597D\u3002 ");
    EXPECT_EQ(update.ghostText, "\u518D");
    commits->processPartialText("pending");
    EXPECT_EQ(clock->pendingTimers(), 1u);
    commits.reset();
    clock->advance(2);  // the timer finds no layer
}

TEST_F(PunctuationCommitLayerTest, ADebounceIntervalWithoutAWholeNanosecondCountIsRefused) {
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    for (const double timeout : {-0.1, nan, inf, -inf, 1e300, 2e10}) {
        EXPECT_THROW(PunctuationCommitLayer::make(timeout, {"."}, true), std::invalid_argument) << timeout;
    }
    for (const double timeout : {0.0, 1.5, PunctuationCommitLayer::maximumDebounceTimeout}) {
        EXPECT_NO_THROW(PunctuationCommitLayer::make(timeout, {"."}, true)) << timeout;
    }
    // A zero interval commits as soon as the clock moves at all.
    auto immediate = layer(true, 0.0);
    immediate->processPartialText("now");
    clock->advance(0);
    EXPECT_EQ(reported.back().committedText, "now");
}

TEST_F(PunctuationCommitLayerTest, BytesThatAreNotUtf8KeepTheMarksAndTextInTheirPlaces) {
    // A cut-off character (a lone lead byte, a stray continuation byte, a five-byte form) must not
    // shift the positions of the marks and spaces after it.
    struct Case {
        std::string text, committed, ghost;
    };
    const std::vector<Case> cases{
        {"caf\xC3. next", "caf\xC3. ", "next"},
        {"\xFF\xFE ok. then more", "\xFF\xFE ok. ", "then more"},
        {"a\x80\x80\x80 b! c", "a\x80\x80\x80 b! ", "c"},
        {"\xF8\x88\x80\x80\x80 word. \xE2\x82", "\xF8\x88\x80\x80\x80 word. ", "\xE2\x82"},
    };
    for (const auto& c : cases) {
        auto commits = layer();
        const auto update = commits->processPartialText(c.text);
        EXPECT_EQ(update.committedText, c.committed) << c.text;
        EXPECT_EQ(update.ghostText, c.ghost) << c.text;
    }
    // Text committed earlier that ends in a stray byte is still followed by a space.
    auto commits = layer();
    commits->processPartialText("x\xFF\xFF");
    commits->processEOU();
    EXPECT_EQ(commits->processPartialText("next.").committedText, "x\xFF\xFF next. ");
}

// A layer outside a shared_ptr could never be reached by its debounce timer; it cannot be built.
static_assert(!std::is_constructible_v<PunctuationCommitLayer, double, std::set<std::string>, bool>);
static_assert(!std::is_default_constructible_v<PunctuationCommitLayer>);

// The callback runs without the layer's lock: it may call back into the layer, from a commit and from the
// debounce timer, and every update still reaches it once, in the order the layer made them.
TEST_F(PunctuationCommitLayerTest, ACallbackThatCallsBackIntoTheLayerGetsEveryUpdateInOrder) {
    auto commits = layer();
    std::vector<std::string> seen;
    std::optional<CommitLayerUpdate> inner;
    commits->setUpdateCallback([&](const CommitLayerUpdate& update) {
        seen.push_back(update.totalText + "|" + (update.lastCommitReason ? std::to_string(static_cast<int>(update.lastCommitReason->kind)) : "-"));
        if (update.lastCommitReason == CommitReason::punctuation(".")) inner = commits->processEOU();
        if (update.lastCommitReason == CommitReason::debounceTimeout()) commits->processPartialText("after");
        (void)commits->lastUpdateTime();
    });
    // A deadlock would never return: the guard fails the test instead of hanging the run (the stuck
    // thread is left behind, blocked for good).
    std::promise<std::string> finished;
    auto result = finished.get_future();
    std::thread run([&, done = std::move(finished)]() mutable {
        const auto outer = commits->processPartialText("Hello. wor");
        commits->processPartialText("quiet");
        clock->advance(1.5);
        done.set_value(outer.ghostText);
    });
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        run.detach();
        FAIL() << "the callback deadlocked";
    }
    run.join();
    EXPECT_EQ(result.get(), "wor");
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->committedText, "Hello. wor");
    const std::string punctuation = std::to_string(static_cast<int>(CommitReason::Kind::punctuation));
    const std::string eou = std::to_string(static_cast<int>(CommitReason::Kind::endOfUtterance));
    const std::string timeout = std::to_string(static_cast<int>(CommitReason::Kind::debounceTimeout));
    EXPECT_EQ(seen, (std::vector<std::string>{"Hello. wor|" + punctuation, "Hello. wor|" + eou, "Hello. worquiet|-",
                                              "Hello. wor quiet|" + timeout, "Hello. wor quietafter|-"}));
}
