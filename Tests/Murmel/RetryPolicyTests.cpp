/*
 * Exercises the download retry loop and its two error classifiers against a fake clock and a
 * captured log. The fixture installs a manual clock for each test's lifetime, so every back-off
 * wait is recorded in sleeps() instead of actually passing. It also captures messages under the
 * DownloadUtils category so they can be compared word for word. The withRetry tests trace attempt
 * numbering, doubling waits, server wait hints, cancellation and which error finally reaches the
 * caller. The plain tests tabulate which failures isRetryable and isCancellation accept.
 */
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/RetryPolicy.hpp"
#include "Platform/Net/URLError.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ManualClock.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using murmel::AppLogger;
using murmel::DownloadError;
using murmel::RetryPolicy;
using platform::URLError;

namespace {

// Wraps a status code in the "HTTP" domain. The retryable table shows that only codes 500 through
// 599 in this domain count as retryable once wrapped in downloadFailed.
std::exception_ptr httpError(long code) { return std::make_exception_ptr(platform::DomainError("HTTP", code)); }

// Pairs an underlying failure with a server-suggested wait in seconds, so an attempt can throw a
// hint that competes with the computed back-off.
std::exception_ptr hint(DownloadError underlying, double seconds) {
    return std::make_exception_ptr(RetryPolicy::RetryAfterHint(std::make_exception_ptr(underlying), seconds));
}

class RetryPolicyTest : public ::testing::Test {
protected:
    // Declared before installed on purpose: members initialize in declaration order, and the
    // Scoped installer needs this clock to exist. The installer keeps the clock active until the
    // fixture is destroyed.
    std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
    platform::Clock::Scoped installed{clock};
    testsupport::ScopedLogCapture capture;
    // The category must match the one lines() reads, or every log expectation would see an empty
    // list.
    AppLogger logger{"DownloadUtils"};

    std::vector<std::string> lines() const { return capture->messages("DownloadUtils"); }
};

}  // namespace

// With 3 attempts and a 1.0 base, the waits are 1.0 after attempt 1 and 2.0 after attempt 2. No
// wait or log follows attempt 3, whose error (path p3) is rethrown. The doubled period in the log
// comes from the error text ending in a period before the log's own ". Retrying".
TEST_F(RetryPolicyTest, DoublesTheBackOffAndReturnsTheLastFailure) {
    std::vector<int> attempts;
    try {
        RetryPolicy::withRetry("model.bin", 3, 1.0, logger, [&](int attempt) -> int {
            attempts.push_back(attempt);
            throw DownloadError::stalled("p" + std::to_string(attempt), 120);
        });
        // Reached only if withRetry returned instead of throwing.
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.path(), "p3");
    }
    EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(clock->sleeps(), (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(lines(),
              (std::vector<std::string>{
                  "Download attempt 1 for model.bin failed: Download of p1 stalled (no meaningful progress for 120s); "
                  "cancelled for retry.. Retrying in 1.0s.",
                  "Download attempt 2 for model.bin failed: Download of p2 stalled (no meaningful progress for 120s); "
                  "cancelled for retry.. Retrying in 2.0s."}));
}

// Base 0.5 gives waits of 0.5 and 1.0. Attempt 3 succeeds, so its value is returned and attempt 4
// never runs.
TEST_F(RetryPolicyTest, ReturnsTheFirstSuccess) {
    const auto result = RetryPolicy::withRetry("f", 4, 0.5, logger, [](int attempt) {
        if (attempt < 3) throw URLError(URLError::networkConnectionLost);
        return std::string("done on ") + std::to_string(attempt);
    });
    EXPECT_EQ(result, "done on 3");
    EXPECT_EQ(clock->sleeps(), (std::vector<double>{0.5, 1.0}));
}

// rateLimited is retryable, so a single call for 1, 0 and -5 shows the attempt count being clamped
// to one, not the error being classified as final.
TEST_F(RetryPolicyTest, FewerThanOneAttemptMeansOne) {
    for (int maxAttempts : {1, 0, -5}) {
        int calls = 0;
        EXPECT_THROW(RetryPolicy::withRetry("f", maxAttempts, 1.0, logger,
                                            [&](int) -> int {
                                                ++calls;
                                                throw DownloadError::rateLimited(429, "m");
                                            }),
                     DownloadError);
        EXPECT_EQ(calls, 1) << maxAttempts;
    }
    EXPECT_TRUE(clock->sleeps().empty());
    // The last attempt's failure is rethrown without a log line or a wait.
    EXPECT_TRUE(lines().empty());
}

// In these cases the wait is the hint when it exceeds the back-off, capped at 30 (120 becomes 30).
// Otherwise the back-off is used, including when the hint is equal (2 vs 2) or negative. The
// "(server Retry-After)" tail appears only when the hint wins.
TEST_F(RetryPolicyTest, ServerHintsAgainstTheBackOff) {
    struct Case {
        double hint;
        double minBackoff;
        double wait;
        const char* tail;
    };
    const std::vector<Case> cases = {
        {120, 2, 30, "Retrying in 30.0s (server Retry-After)."},
        {1, 4, 4, "Retrying in 4.0s."},
        {2, 2, 2, "Retrying in 2.0s."},
        {-10, 1, 1, "Retrying in 1.0s."},
        {10, 1, 10, "Retrying in 10.0s (server Retry-After)."},
    };
    for (const auto& c : cases) {
        // The fixture persists across the loop, so the log is cleared and the sleep count is
        // measured relative to each case.
        capture->clear();
        const auto before = clock->sleeps().size();
        int calls = 0;
        RetryPolicy::withRetry("f", 2, c.minBackoff, logger, [&](int) {
            // Only the first call throws, so each case produces exactly one wait and one log line.
            if (++calls == 1) std::rethrow_exception(hint(DownloadError::rateLimited(429, "slow down"), c.hint));
            return 0;
        });
        ASSERT_EQ(clock->sleeps().size(), before + 1);
        EXPECT_EQ(clock->sleeps().back(), c.wait) << c.hint;
        ASSERT_EQ(lines().size(), 1u);
        EXPECT_EQ(lines()[0], std::string("Download attempt 1 for f failed: Hugging Face rate limit encountered: slow down. ") + c.tail);
    }
}

// modelNotFound is not retryable even inside a hint, so it propagates from attempt 1 with no wait,
// and the caller receives the DownloadError rather than the hint.
TEST_F(RetryPolicyTest, HintsAreUnwrappedAndNeverReachTheCaller) {
    // Not retryable underneath: passed on at once.
    EXPECT_THROW(RetryPolicy::withRetry("f", 4, 1, logger, [](int) -> int { std::rethrow_exception(hint(DownloadError::modelNotFound("m"), 5)); }),
                 DownloadError);
    EXPECT_TRUE(clock->sleeps().empty());
    // The last attempt's hint is unwrapped too.
    try {
        // Both attempts throw hints. The final rethrow unwraps the hint, and status 503 proves the
        // caller sees the inner error.
        RetryPolicy::withRetry("f", 2, 1, logger, [](int) -> int { std::rethrow_exception(hint(DownloadError::rateLimited(503, "m"), 1)); });
        FAIL();
    } catch (const RetryPolicy::RetryAfterHint&) {
        FAIL() << "the hint escaped";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.statusCode(), 503);
    }
}

TEST_F(RetryPolicyTest, CancellingTheWaitEndsTheLoop) {
    platform::CancellationToken token;
    // Cancels the token during the first back-off wait. withRetry then throws CancellationError
    // instead of starting attempt 2, so calls stays at 1.
    clock->onSleep = [&](double) { token.cancel(); };
    int calls = 0;
    EXPECT_THROW(RetryPolicy::withRetry(
                     "f", 5, 1, logger,
                     [&](int) -> int {
                         ++calls;
                         throw URLError(URLError::timedOut);
                     },
                     token),
                 platform::CancellationError);
    EXPECT_EQ(calls, 1);
}

TEST_F(RetryPolicyTest, ATransferTheCallersTokenStoppedIsTheCancellation) {
    // The transfer of an attempt ends as URL error -999 once the token stopped it: the caller learns of its
    // cancellation, not of a failed transfer; without the token cancelled the error goes on as it came.
    const platform::CancellationToken token;
    const auto attempt = [&](int) -> int {
        token.cancel();
        throw URLError(URLError::cancelled);
    };
    EXPECT_THROW(RetryPolicy::withRetry("f", 5, 1, logger, attempt, token), platform::CancellationError);
    // With no cancelled token, a cancelled URL error is not retryable (see the table below), so it
    // passes through unchanged after one attempt.
    EXPECT_THROW(RetryPolicy::withRetry("f", 5, 1, logger, [](int) -> int { throw URLError(URLError::cancelled); }), URLError);
    EXPECT_THROW(RetryPolicy::rethrowAsCancellation(std::make_exception_ptr(URLError(URLError::cancelled)), token),
                 platform::CancellationError);
    // The token is already cancelled from the first call, yet a timeout is not converted.
    // rethrowAsCancellation throws only for errors that are themselves cancellations.
    EXPECT_NO_THROW(RetryPolicy::rethrowAsCancellation(std::make_exception_ptr(URLError(URLError::timedOut)), token));
}

// Each row pairs an error with its expected verdict, and the index is streamed so a failure names
// its row. The table shows that a bare HTTP-domain 503 is not retryable while the same kind of
// code wrapped in downloadFailed is, and that a null pointer is treated as not retryable.
TEST(RetryPolicy, RetryableFailures) {
    const std::vector<std::pair<std::exception_ptr, bool>> cases = {
        {std::make_exception_ptr(URLError(URLError::timedOut)), true},
        {std::make_exception_ptr(URLError(URLError::cannotFindHost)), true},
        {std::make_exception_ptr(URLError(URLError::cannotConnectToHost)), true},
        {std::make_exception_ptr(URLError(URLError::networkConnectionLost)), true},
        {std::make_exception_ptr(URLError(URLError::dnsLookupFailed)), true},
        {std::make_exception_ptr(URLError(URLError::resourceUnavailable)), true},
        {std::make_exception_ptr(URLError(URLError::notConnectedToInternet)), true},
        {std::make_exception_ptr(URLError(URLError::secureConnectionFailed)), true},
        {std::make_exception_ptr(URLError(URLError::cancelled)), false},
        {std::make_exception_ptr(URLError(URLError::badURL)), false},
        {std::make_exception_ptr(URLError(URLError::serverCertificateUntrusted)), false},
        {std::make_exception_ptr(URLError(URLError::unknown)), false},
        {std::make_exception_ptr(DownloadError::rateLimited(429, "m")), true},
        {std::make_exception_ptr(DownloadError::stalled("p", 1)), true},
        {std::make_exception_ptr(DownloadError::invalidArtifact("p", "r")), true},
        {std::make_exception_ptr(DownloadError::downloadFailed("p", httpError(500))), true},
        {std::make_exception_ptr(DownloadError::downloadFailed("p", httpError(599))), true},
        {std::make_exception_ptr(DownloadError::downloadFailed("p", httpError(499))), false},
        {std::make_exception_ptr(DownloadError::downloadFailed("p", httpError(600))), false},
        {std::make_exception_ptr(DownloadError::downloadFailed("p", httpError(404))), false},
        {std::make_exception_ptr(DownloadError::downloadFailed("p", std::make_exception_ptr(platform::DomainError("Other", 500)))), false},
        {std::make_exception_ptr(DownloadError::modelNotFound("p")), false},
        {std::make_exception_ptr(DownloadError::htmlErrorResponse("p", "s")), false},
        {std::make_exception_ptr(DownloadError::networkDisabled("o")), false},
        {std::make_exception_ptr(DownloadError::modelMissing("r", {})), false},
        {std::make_exception_ptr(DownloadError::invalidResponse()), false},
        {std::make_exception_ptr(platform::CancellationError()), false},
        {std::make_exception_ptr(std::filesystem::filesystem_error("disk", std::make_error_code(std::errc::no_space_on_device))), false},
        {std::make_exception_ptr(std::runtime_error("other")), false},
        {std::make_exception_ptr(platform::DomainError("HTTP", 503)), false},
        {nullptr, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(RetryPolicy::isRetryable(cases[i].first), cases[i].second) << i;
}

TEST(RetryPolicy, CancellationsAreFoundDownTheChain) {
    // Builds a chain of two runtime_errors with the cancelled URL error at the bottom. The
    // trailing empty return is reached only if nothing was thrown.
    auto nestedTwice = [] {
        try {
            try {
                throw URLError(URLError::cancelled);
            } catch (...) {
                std::throw_with_nested(std::runtime_error("transfer failed"));
            }
        } catch (...) {
            try {
                std::throw_with_nested(std::runtime_error("download failed"));
            } catch (...) {
                return std::current_exception();
            }
        }
        return std::exception_ptr();
    };
    const std::vector<std::pair<std::exception_ptr, bool>> cases = {
        {std::make_exception_ptr(platform::CancellationError()), true},
        {std::make_exception_ptr(URLError(URLError::cancelled)), true},
        {std::make_exception_ptr(platform::DomainError(RetryPolicy::cocoaErrorDomain, RetryPolicy::userCancelledCode)), true},
        {nestedTwice(), true},
        {std::make_exception_ptr(DownloadError::downloadFailed("p", std::make_exception_ptr(platform::CancellationError()))), true},
        {std::make_exception_ptr(URLError(URLError::timedOut)), false},
        {std::make_exception_ptr(platform::DomainError(RetryPolicy::cocoaErrorDomain, 3071)), false},
        {std::make_exception_ptr(DownloadError::downloadFailed("p", httpError(500))), false},
        {std::make_exception_ptr(std::runtime_error("x")), false},
        {nullptr, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(RetryPolicy::isCancellation(cases[i].first), cases[i].second) << i;
}
