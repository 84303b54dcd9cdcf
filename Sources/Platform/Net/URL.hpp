#pragma once
// An absolute URL ("scheme://authority/path?query#fragment") parsed strictly: text with characters that a
// URL may not hold unescaped (spaces, quotes, angle brackets, braces, backslashes, non-ASCII, control
// characters, a "%" without two hex digits) is rejected, as is a URL without a host.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class URL {
public:
    // The URL of `text`, or nothing when it is not a valid absolute URL with a host.
    static std::optional<URL> parse(std::string_view text);

    // The text the URL was parsed from, unchanged.
    const std::string& absoluteString() const noexcept { return text_; }
    // Lower-cased scheme ("https").
    const std::string& scheme() const noexcept { return scheme_; }
    // User and password of the authority, as written (percent-escapes kept); empty when absent.
    const std::string& user() const noexcept { return user_; }
    const std::string& password() const noexcept { return password_; }
    // Host as written, without the brackets of an IPv6 literal.
    const std::string& host() const noexcept { return host_; }
    // The explicit port (0...65535), or nothing when the URL names none.
    std::optional<int> port() const noexcept { return port_; }
    // The explicit port, else the scheme's usual one (80 for http, 443 for https), else nothing.
    std::optional<int> effectivePort() const noexcept;
    // Path as written (percent-escapes kept); empty when the URL has none.
    const std::string& path() const noexcept { return path_; }
    // Query without "?", or nothing.
    const std::optional<std::string>& query() const noexcept { return query_; }

    // "scheme://host:port" with the lower-cased host and the effective port; two URLs with the same
    // origin address the same server.
    std::string origin() const;

    // `text` with the user information of a URL-like authority ("scheme://user:secret@host") replaced by
    // "***", for logging; text without such a part is returned unchanged. Works on text that does not
    // parse as well.
    static std::string redactingCredentials(std::string_view text);

    bool operator==(const URL& other) const { return text_ == other.text_; }

private:
    std::string text_;
    std::string scheme_;
    std::string user_;
    std::string password_;
    std::string host_;
    std::optional<int> port_;
    std::string path_;
    std::optional<std::string> query_;
};

}  // namespace platform
