#include "Platform/Net/URL.hpp"

#include <cctype>

namespace platform {
namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Characters that may stand unescaped somewhere in a URL (RFC 3986 unreserved, reserved and "%").
bool isURLCharacter(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) return false;
    switch (c) {
        case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}': return false;
        default: return true;
    }
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool sawFragment = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!isURLCharacter(c)) return std::nullopt;
        if (c == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))) return std::nullopt;
        if (c == '#') {
            if (sawFragment) return std::nullopt;
            sawFragment = true;
        }
    }

    URL url;
    url.text_ = std::string(text);

    // scheme ":" "//"
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const auto scheme = text.substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
    for (const char c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    url.scheme_ = lower(scheme);
    auto rest = text.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return std::nullopt;
    rest.remove_prefix(2);

    // authority
    const auto authorityEnd = rest.find_first_of("/?#");
    auto authority = rest.substr(0, authorityEnd);
    rest = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const auto userinfo = authority.substr(0, at);
        const auto split = userinfo.find(':');
        url.user_ = std::string(userinfo.substr(0, split));
        if (split != std::string_view::npos) url.password_ = std::string(userinfo.substr(split + 1));
        if (userinfo.find_first_of("[]") != std::string_view::npos) return std::nullopt;
        authority.remove_prefix(at + 1);
    }
    std::string_view portText;
    bool hasPortSeparator = false;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos || close == 1) return std::nullopt;
        url.host_ = std::string(authority.substr(1, close - 1));
        for (const char c : url.host_) {
            if (!isHex(c) && c != ':' && c != '.') return std::nullopt;
        }
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            hasPortSeparator = true;
            portText = after.substr(1);
        }
    } else {
        const auto portColon = authority.rfind(':');
        const auto hostText = authority.substr(0, portColon);
        if (hostText.find_first_of("[]:") != std::string_view::npos) return std::nullopt;
        url.host_ = std::string(hostText);
        if (portColon != std::string_view::npos) {
            hasPortSeparator = true;
            portText = authority.substr(portColon + 1);
        }
    }
    if (url.host_.empty()) return std::nullopt;
    if (hasPortSeparator && !portText.empty()) {
        if (portText.size() > 5) return std::nullopt;
        int port = 0;
        for (const char c : portText) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
            port = port * 10 + (c - '0');
        }
        if (port > 65535) return std::nullopt;
        url.port_ = port;
    }

    // path, query, fragment
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        url.query_ = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (rest.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    url.path_ = std::string(rest);
    return url;
}

std::optional<int> URL::effectivePort() const noexcept {
    if (port_) return port_;
    if (scheme_ == "http") return 80;
    if (scheme_ == "https") return 443;
    return std::nullopt;
}

std::string URL::origin() const {
    const auto port = effectivePort();
    return scheme_ + "://" + lower(host_) + ":" + (port ? std::to_string(*port) : std::string());
}

std::string URL::redactingCredentials(std::string_view text) {
    const auto start = text.find("://");
    if (start == std::string_view::npos) return std::string(text);
    const auto authorityStart = start + 3;
    const auto authorityEnd = text.find_first_of("/?#", authorityStart);
    const auto authority = text.substr(authorityStart, authorityEnd == std::string_view::npos
                                                           ? std::string_view::npos
                                                           : authorityEnd - authorityStart);
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(text);
    return std::string(text.substr(0, authorityStart)) + "***" + std::string(text.substr(authorityStart + at));
}

}  // namespace platform
