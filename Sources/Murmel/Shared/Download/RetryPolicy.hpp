#pragma once
// The one place that decides whether a failed hub operation is tried again, how long to wait first
// (doubling back-off from a minimum, or the server's Retry-After hint up to 30 s), and whether a failure
// was a cancellation. Waits go through platform::Clock, so tests run them without real sleeping.
#include "Murmel/Shared/AppLogger.hpp"
#include "Platform/Net/CancellationToken.hpp"
#include "Platform/Net/Clock.hpp"
#include "Platform/PrintableError.hpp"

#include <exception>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace murmel {

class RetryPolicy {
public:
    // A real failure together with the seconds a server asked the client to wait. Never reaches the
    // callers of withRetry: they get `underlying`.
    class RetryAfterHint : public platform::RuntimeError {
    public:
        RetryAfterHint(std::exception_ptr underlying, double retryAfter);
        std::exception_ptr underlying() const noexcept { return underlying_; }
        double retryAfter() const noexcept { return retryAfter_; }

    private:
        std::exception_ptr underlying_;
        double retryAfter_;
    };

    // The longest server hint honoured, in seconds.
    static constexpr double maximumRetryAfter = 30;

    // Runs `operation(attempt)` (attempt 1, 2, ...) until it returns, `maxAttempts` attempts were made (a
    // value below 1 counts as 1), or a failure is not retryable; then throws the last failure, unwrapped
    // from RetryAfterHint. Between attempts it logs a warning through `logger` and waits (minBackoff
    // seconds doubled per attempt, or the hint when larger); a cancelled `cancellation` ends the wait
    // with platform::CancellationError. A failure that is the cancellation of `cancellation` (a transfer
    // it stopped ends as URL error -999) is thrown as platform::CancellationError.
    template <typename Operation>
    static auto withRetry(const std::string& label, int maxAttempts, double minBackoff, const AppLogger& logger,
                          Operation&& operation, const platform::CancellationToken& cancellation = {})
        -> std::invoke_result_t<Operation&, int> {
        for (int attempt = 1;; ++attempt) {
            double delay = 0;
            try {
                return operation(attempt);
            } catch (...) {
                rethrowAsCancellation(std::current_exception(), cancellation);
                delay = delayBeforeRetry(std::current_exception(), attempt, maxAttempts, minBackoff, label, logger);
            }
            platform::Clock::current()->sleep(delay, cancellation);
        }
    }

    // After attempt `attempt` failed with `failure`: throws the unwrapped failure when no further
    // attempt is due; otherwise logs the retry notice and returns the seconds to wait.
    static double delayBeforeRetry(std::exception_ptr failure, int attempt, int maxAttempts, double minBackoff,
                                   const std::string& label, const AppLogger& logger);

    // True for transient failures: URL errors timed out, cannot find / connect to host, connection lost,
    // DNS lookup failed, resource unavailable, not connected, secure connection failed; DownloadError
    // rateLimited, stalled, invalidArtifact, and downloadFailed over an "HTTP" error of 500...599.
    static bool isRetryable(std::exception_ptr error);
    // True for platform::CancellationError, URL error -999 or user-cancelled error 3072 of domain
    // "NSCocoaErrorDomain", also when found among the underlying (nested) errors.
    static bool isCancellation(std::exception_ptr error);
    // Throws platform::CancellationError when `cancellation` is cancelled and `error` is a cancellation
    // (isCancellation): what the caller's token stopped reaches the caller as its cancellation, whatever
    // the transfer ended with. Returns otherwise.
    static void rethrowAsCancellation(std::exception_ptr error, const platform::CancellationToken& cancellation);

    static constexpr const char* cocoaErrorDomain = "NSCocoaErrorDomain";
    static constexpr long userCancelledCode = 3072;
};

}  // namespace murmel
