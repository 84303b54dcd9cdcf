#pragma once
// The head of an HTTP answer: the final URL after redirects, the status code and the header fields.
#include "Platform/Net/HTTPHeaders.hpp"
#include "Platform/Net/URL.hpp"

#include <cstdint>

namespace platform {

struct HTTPResponse {
    URL url;
    int statusCode = 0;
    HTTPHeaders headers;

    std::optional<std::string> value(std::string_view field) const { return headers.value(field); }
    // The body length announced by "Content-Length", or -1 when the answer gives none.
    std::int64_t expectedContentLength() const;
};

}  // namespace platform
