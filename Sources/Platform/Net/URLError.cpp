/*
 * Builds URL-loading errors whose message is the code's fixed description, with a non-empty
 * transport detail appended in parentheses.
 */
#include "Platform/Net/URLError.hpp"

namespace platform {

URLError::URLError(Code code, const std::string& detail)
    : DomainError(errorDomain, code, detail.empty() ? describe(code) : describe(code) + " (" + detail + ")") {}

std::string URLError::describe(Code code) {
    // Each code has its own text, and `unknown` shares the fallback below.
    switch (code) {
        case cancelled: return "cancelled";
        case badURL: return "unsupported URL";
        case timedOut: return "The request timed out.";
        case unsupportedURL: return "unsupported URL";
        case cannotFindHost: return "A server with the specified hostname could not be found.";
        case cannotConnectToHost: return "Could not connect to the server.";
        case networkConnectionLost: return "The network connection was lost.";
        case dnsLookupFailed: return "The host name could not be resolved.";
        case httpTooManyRedirects: return "too many HTTP redirects";
        case resourceUnavailable: return "The requested resource is unavailable.";
        case notConnectedToInternet: return "The Internet connection appears to be offline.";
        case badServerResponse: return "The server returned a response that could not be understood.";
        case cannotWriteToFile: return "The received data could not be handed on.";
        case secureConnectionFailed: return "An SSL error has occurred and a secure connection to the server cannot be made.";
        case serverCertificateUntrusted: return "The certificate for this server is invalid.";
        case unknown: break;
    }
    // Reached for `unknown` and for any value outside the listed codes, since a long can be cast
    // to Code.
    return "An unknown network error occurred.";
}

}  // namespace platform
