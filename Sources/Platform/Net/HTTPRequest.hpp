#pragma once
// One HTTP request: method, URL, header fields and the inactivity time-out.
#include "Platform/Net/HTTPHeaders.hpp"
#include "Platform/Net/URL.hpp"

namespace platform {

struct HTTPRequest {
    explicit HTTPRequest(URL url) : url(std::move(url)) {}

    URL url;
    std::string httpMethod = "GET";
    HTTPHeaders headers;
    // Seconds without any byte arriving (while connecting, waiting for the answer or receiving the body)
    // after which the request fails with URLError::timedOut; never a limit on the whole transfer.
    double timeoutInterval = 60;

    void setValue(std::string value, std::string_view field) { headers.set(field, std::move(value)); }
    std::optional<std::string> value(std::string_view field) const { return headers.value(field); }
};

}  // namespace platform
