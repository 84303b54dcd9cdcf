#pragma once
// How a URL session connects: its proxies and how far it follows redirects.
#include <optional>
#include <string>

namespace platform {

// Proxies by the scheme of the request they serve; host and port only.
struct ProxySettings {
    struct Proxy {
        std::string host;
        int port = 0;
        bool operator==(const Proxy&) const = default;
    };
    std::optional<Proxy> https;  // used for https:// requests
    std::optional<Proxy> http;   // used for http:// requests

    bool empty() const noexcept { return !https && !http; }
    bool operator==(const ProxySettings&) const = default;
};

struct URLSessionConfiguration {
    // Proxies of the session's requests; nothing: direct connections. The process environment's proxy
    // variables are never read by the session itself.
    std::optional<ProxySettings> connectionProxies;
    // Redirects followed per request before it fails with URLError::httpTooManyRedirects.
    int maximumRedirects = 16;

    static URLSessionConfiguration defaultConfiguration() { return {}; }
    bool operator==(const URLSessionConfiguration&) const = default;
};

}  // namespace platform
