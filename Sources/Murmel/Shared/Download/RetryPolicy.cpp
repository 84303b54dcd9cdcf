/*
 * Classifies failed hub operations and sizes the wait before the next attempt. delayBeforeRetry
 * unwraps a RetryAfterHint, rethrows when the attempts are spent or isRetryable says no, and
 * otherwise returns the doubling back-off or the capped server hint. isCancellation follows the
 * chain of underlying and nested errors, so a cancellation wrapped in a DownloadError is still
 * recognised. rethrowAsCancellation turns such a failure into platform::CancellationError only
 * when the caller's token was cancelled.
 */
#include "Murmel/Shared/Download/RetryPolicy.hpp"

#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Platform/Net/URLError.hpp"
#include "Platform/PrintableError.hpp"

#include <cmath>
#include <vector>

namespace murmel {
namespace {

// The error one level down: a DownloadError's or a hint's underlying error, or a nested exception.
std::exception_ptr underlyingOf(const std::exception& e) {
    // A DownloadError without an underlying error falls through to the hint and nested-exception
    // checks below.
    if (const auto* download = dynamic_cast<const DownloadError*>(&e)) {
        if (download->underlying()) return download->underlying();
    }
    if (const auto* hint = dynamic_cast<const RetryPolicy::RetryAfterHint*>(&e)) return hint->underlying();
    if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e)) return nested->nested_ptr();
    return nullptr;
}

bool isHTTPServerError(std::exception_ptr error) {
    try {
        // The error is rethrown only to inspect its type; any error that is not a domain error
        // counts as not a server error.
        std::rethrow_exception(error);
    } catch (const platform::DomainError& e) {
        return e.domain() == "HTTP" && e.code() >= 500 && e.code() <= 599;
    } catch (...) {
        return false;
    }
}

}  // namespace

RetryPolicy::RetryAfterHint::RetryAfterHint(std::exception_ptr underlying, double retryAfter)
    : platform::RuntimeError(describeException(underlying)), underlying_(std::move(underlying)), retryAfter_(retryAfter) {}

double RetryPolicy::delayBeforeRetry(std::exception_ptr failure, int attempt, int maxAttempts, double minBackoff,
                                     const std::string& label, const AppLogger& logger) {
    std::exception_ptr error = failure;
    double hint = 0;
    try {
        std::rethrow_exception(failure);
    } catch (const RetryAfterHint& h) {
        error = h.underlying();
        // The server hint is capped at 30 s, so a server cannot hold the client arbitrarily long;
        // the computed back-off itself has no cap.
        hint = std::min(h.retryAfter(), maximumRetryAfter);
    } catch (...) {
    }
    // Fewer than one attempt would never end the loop; one attempt is the least there is.
    if (attempt >= std::max(1, maxAttempts) || !isRetryable(error)) std::rethrow_exception(error);

    // A NaN, infinite, zero or negative minimum becomes 0, which leaves the server hint as the
    // only source of delay.
    const double minimum = std::isfinite(minBackoff) && minBackoff > 0 ? minBackoff : 0;
    // ldexp doubles the minimum per attempt: minBackoff 2 gives 2 s after attempt 1, 4 s after
    // attempt 2 and 8 s after attempt 3.
    const double backoff = std::ldexp(minimum, attempt - 1);
    // Example: a back-off of 8 with a hint of 12 waits 12 s; with a hint of 5 it waits 8 s.
    const double delay = backoff <= hint ? hint : backoff;
    const std::string seconds = fixedDecimal(delay, 1);
    logger.warning("Download attempt " + std::to_string(attempt) + " for " + label +
                   " failed: " + describeException(error) + ". Retrying in " + seconds + "s" +
                   (backoff < hint ? " (server Retry-After)" : "") + ".");
    return delay;
}

bool RetryPolicy::isRetryable(std::exception_ptr error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const DownloadError& e) {
        switch (e.code()) {
            case DownloadError::Code::rateLimited:
            case DownloadError::Code::stalled:
            case DownloadError::Code::invalidArtifact: return true;
            // A failed download is retried only when its underlying error is an HTTP 5xx; a 404 or
            // any other underlying error makes it final.
            case DownloadError::Code::downloadFailed: return isHTTPServerError(e.underlying());
            default: return false;
        }
    } catch (const platform::DomainError& e) {
        // Only URL errors are judged by their code; a domain error of any other domain is final.
        if (e.domain() != platform::URLError::errorDomain) return false;
        switch (e.code()) {
            case platform::URLError::timedOut:
            case platform::URLError::cannotFindHost:
            case platform::URLError::cannotConnectToHost:
            case platform::URLError::networkConnectionLost:
            case platform::URLError::dnsLookupFailed:
            case platform::URLError::resourceUnavailable:
            case platform::URLError::notConnectedToInternet:
            case platform::URLError::secureConnectionFailed: return true;
            default: return false;
        }
    } catch (...) {
        return false;
    }
}

void RetryPolicy::rethrowAsCancellation(std::exception_ptr error, const platform::CancellationToken& cancellation) {
    if (cancellation.isCancelled() && isCancellation(error)) throw platform::CancellationError();
}

bool RetryPolicy::isCancellation(std::exception_ptr error) {
    // Each error visited is remembered, so an underlying chain that loops back ends instead of
    // walking forever.
    std::vector<std::exception_ptr> visited;
    while (error) {
        visited.push_back(error);
        std::exception_ptr next;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            if (dynamic_cast<const platform::CancellationError*>(&e) != nullptr) return true;
            if (const auto* domain = dynamic_cast<const platform::DomainError*>(&e)) {
                if (domain->domain() == platform::URLError::errorDomain && domain->code() == platform::URLError::cancelled) {
                    return true;
                }
                if (domain->domain() == cocoaErrorDomain && domain->code() == userCancelledCode) return true;
            }
            next = underlyingOf(e);
        } catch (...) {
            return false;
        }
        for (const auto& seen : visited) {
            if (seen == next) return false;  // a chain that refers back to itself ends here
        }
        error = next;
    }
    return false;
}

}  // namespace murmel
