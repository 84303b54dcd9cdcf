#pragma once
// A failure of the URL-loading layer: a transport error with one of the codes below, in the error domain
// "NSURLErrorDomain" that the retry and cancellation rules test for.
#include "Platform/DomainError.hpp"

namespace platform {

class URLError : public DomainError {
public:
    enum Code : long {
        unknown = -1,
        cancelled = -999,
        badURL = -1000,
        timedOut = -1001,
        unsupportedURL = -1002,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        networkConnectionLost = -1005,
        dnsLookupFailed = -1006,
        httpTooManyRedirects = -1007,
        resourceUnavailable = -1008,
        notConnectedToInternet = -1009,
        badServerResponse = -1011,
        cannotWriteToFile = -3003,
        secureConnectionFailed = -1200,
        serverCertificateUntrusted = -1202,
    };

    static constexpr const char* errorDomain = "NSURLErrorDomain";

    // `detail` (the transport's own words) is appended to the code's description when not empty.
    explicit URLError(Code code, const std::string& detail = {});

    Code urlCode() const noexcept { return static_cast<Code>(code()); }

    // The fixed description of `code`.
    static std::string describe(Code code);
};

}  // namespace platform
