#include "Platform/Net/HTTPResponse.hpp"

#include <charconv>

namespace platform {

std::int64_t HTTPResponse::expectedContentLength() const {
    const auto text = value("Content-Length");
    if (!text) return -1;
    std::int64_t length = -1;
    const auto* begin = text->data();
    const auto* end = begin + text->size();
    while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t')) --end;
    const auto [ptr, ec] = std::from_chars(begin, end, length);
    if (ec != std::errc() || ptr != end || length < 0) return -1;
    return length;
}

}  // namespace platform
