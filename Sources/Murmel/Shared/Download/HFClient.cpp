/*
 * Holds the hub client's shared state and the checks it applies to hub answers. One
 * proxy-configured session and an atomic offline flag are created on first use and shared by every
 * caller. Requests get the environment's token only when they go to the hub's own origin. A 429 or
 * 503 becomes DownloadError::rateLimited, wrapped with its Retry-After delay (a number of seconds
 * or an HTTP date) when one can be read. Bodies are sniffed for HTML in their first 512 bytes, and
 * a "Link" header is read for a "next" page.
 */
#include "Murmel/Shared/Download/HFClient.hpp"

#include "Platform/Text/UTF8.hpp"

#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/RetryPolicy.hpp"
#include "Platform/Environment.hpp"
#include "Platform/Net/Clock.hpp"

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <string_view>

namespace murmel {
namespace {

// A function-local static, so it is created once on first use and starts false until
// setOfflineMode stores otherwise.
std::atomic<bool>& offlineFlag() {
    static std::atomic<bool> flag{false};
    return flag;
}

// Both HTML checks look at no more than this many bytes, so markup after 512 bytes of leading
// white space goes unseen.
constexpr std::size_t hubSniffLength = 512;

// ASCII tab to carriage return, space, NEL, no-break space and the Unicode space, line and
// paragraph separators.
bool isWhitespaceOrNewline(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// A body of only white space yields an empty view, which matches no markup prefix.
std::u32string_view trimmedBody(std::u32string_view text) {
    while (!text.empty() && isWhitespaceOrNewline(text.front())) text.remove_prefix(1);
    while (!text.empty() && isWhitespaceOrNewline(text.back())) text.remove_suffix(1);
    return text;
}

// Expects text already lowercased; an input shorter than a prefix compares unequal, so an empty
// body gives false.
bool startsWithAnyMarkup(std::u32string_view lowered) {
    for (const std::u32string_view prefix : {std::u32string_view(U"<!doctype html"), std::u32string_view(U"<html"),
                                             std::u32string_view(U"<?xml")}) {
        if (lowered.substr(0, prefix.size()) == prefix) return true;
    }
    return false;
}

// Code points that attach to the one before them in what a reader sees as one character.
bool extendsCharacter(char32_t c) {
    // Combining diacritical blocks, variation selectors, emoji skin-tone modifiers, supplementary
    // variation selectors and the zero-width joiner.
    return (c >= 0x0300 && c <= 0x036f) || (c >= 0x1ab0 && c <= 0x1aff) || (c >= 0x1dc0 && c <= 0x1dff) ||
           (c >= 0x20d0 && c <= 0x20ff) || (c >= 0xfe20 && c <= 0xfe2f) || (c >= 0xfe00 && c <= 0xfe0f) ||
           (c >= 0x1f3fb && c <= 0x1f3ff) || (c >= 0xe0100 && c <= 0xe01ef) || c == 0x200d;
}

// The first `count` user-visible characters of `text`: a base code point with its combining marks,
// variation selectors and joined sequences counts once, as does "\r\n".
std::u32string_view prefixCharacters(std::u32string_view text, std::size_t count) {
    // Example: "e", U+0301, "x" with count 1 takes "e", skips the mark because it extends, stops
    // at "x" and returns two code points.
    std::size_t i = 0;
    std::size_t characters = 0;
    while (i < text.size() && characters < count) {
        const char32_t c = text[i++];
        if (c == U'\r' && i < text.size() && text[i] == U'\n') ++i;
        while (i < text.size() && extendsCharacter(text[i])) {
            // A joiner at the very end advances by one only, so `i` never passes the end.
            if (text[i] == 0x200d && i + 1 < text.size()) i += 2;  // a joiner binds the next code point too
            else ++i;
        }
        ++characters;
    }
    return text.substr(0, i);
}

// Encodes by code-point range alone; for example U+00E9 gives 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9.
std::string encodeUTF8(std::u32string_view text) {
    std::string out;
    for (const char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xc0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xe0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        } else {
            out.push_back(static_cast<char>(0xf0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        }
    }
    return out;
}

// A view into `body` without copying, so it must not outlive the caller's buffer.
std::string_view firstBytes(std::span<const std::byte> body) {
    return {reinterpret_cast<const char*>(body.data()), std::min(body.size(), hubSniffLength)};
}

// A whole-text decimal number: optional sign, digits, fraction, exponent, or an infinity / not-a-number
// spelling; no surrounding white space.
std::optional<double> parseHubNumber(std::string_view text) {
    // The sign is handled here because from_chars does not accept a leading "+"; a second sign
    // such as "+-5" is refused.
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
        if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    }
    double value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Any unparsed rest, leading white space or trailing text such as "12s", makes the whole value
    // invalid.
    if (ptr != text.data() + text.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too large: infinity; too small: zero. Tell them apart by the exponent's sign.
        const auto e = text.find_first_of("eE");
        // For example "1e400" becomes infinity and "1e-400" becomes 0, since from_chars leaves
        // `value` unset when out of range.
        value = (e != std::string_view::npos && text.substr(e + 1, 1) == "-") ? 0.0 : HUGE_VAL;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// "EEE, dd MMM yyyy HH:mm:ss zzz" in GMT.
std::optional<std::chrono::system_clock::time_point> parseHTTPDate(std::string_view text) {
    // Only the fixed-width form is read, by fixed offsets; the day name is checked for spelling
    // but not against the date.
    static constexpr std::array<std::string_view, 7> days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    if (text.size() < 29) return std::nullopt;
    const auto dayName = text.substr(0, 3);
    if (std::find(days.begin(), days.end(), dayName) == days.end()) return std::nullopt;
    if (text.substr(3, 2) != ", ") return std::nullopt;
    auto number = [&](std::size_t at, std::size_t length, int& out) {
        const auto piece = text.substr(at, length);
        const auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), out);
        return ec == std::errc() && ptr == piece.data() + piece.size();
    };
    std::tm tm{};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (!number(5, 2, day) || text[7] != ' ') return std::nullopt;
    const auto month = std::find(months.begin(), months.end(), text.substr(8, 3));
    if (month == months.end() || text[11] != ' ') return std::nullopt;
    if (!number(12, 4, year) || text[16] != ' ') return std::nullopt;
    if (!number(17, 2, hour) || text[19] != ':' || !number(20, 2, minute) || text[22] != ':' ||
        !number(23, 2, second) || text[25] != ' ') {
        return std::nullopt;
    }
    const auto zone = text.substr(26);
    // The zone must be exactly "GMT" or "UTC", so anything after it is refused.
    if (zone != "GMT" && zone != "UTC") return std::nullopt;
    // A second of 60 is allowed for a leap second.
    if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    tm.tm_year = year - 1900;
    tm.tm_mon = static_cast<int>(month - months.begin());
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, whereas mktime would apply the local zone.
    const std::time_t t = timegm(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(t);
}

// Only A to Z change; bytes of multi-byte UTF-8 pass unchanged.
std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

// Built once, under the language's thread-safe static initialisation, with ModelRegistry's proxy
// settings; every caller shares the same instance.
std::shared_ptr<platform::URLSession> HFClient::session() {
    static const std::shared_ptr<platform::URLSession> shared = [] {
        auto configuration = platform::URLSessionConfiguration::defaultConfiguration();
        configuration.connectionProxies = ModelRegistry::configureProxySettings();
        return std::make_shared<platform::URLSession>(std::move(configuration));
    }();
    return shared;
}

bool HFClient::offlineMode() { return offlineFlag().load(); }

void HFClient::setOfflineMode(bool offline) { offlineFlag().store(offline); }

// Names are tried in this order, and the first one Environment::get returns a value for wins.
std::optional<std::string> HFClient::huggingFaceToken() {
    for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) {
        if (auto value = platform::Environment::get(name)) return value;
    }
    return std::nullopt;
}

// The token is attached only when the request has the same origin() as the hub's base URL, so
// other hosts never receive it; an unparsable base URL sends no token.
void HFClient::authorize(platform::HTTPRequest& request) {
    const auto token = huggingFaceToken();
    if (!token) return;
    const auto hub = platform::URL::parse(ModelRegistry::baseURL());
    if (!hub || hub->origin() != request.url.origin()) return;
    request.setValue("Bearer " + *token, "Authorization");
}

// Only 429 and 503 count. `context` is called only when throwing, and an empty function adds no
// text, as in "Rate limited while  (HTTP 503)".
void HFClient::checkRateLimit(const platform::HTTPResponse& response, const std::function<std::string()>& context) {
    const int status = response.statusCode;
    if (status != 429 && status != 503) return;
    throw DownloadError::rateLimited(
        status, "Rate limited while " + (context ? context() : std::string()) + " (HTTP " + std::to_string(status) + ")");
}

void HFClient::checkRateLimitForRetry(const platform::HTTPResponse& response,
                                      const std::function<std::string()>& context) {
    // Only DownloadError is caught, so anything else thrown by `context` passes through unchanged.
    try {
        checkRateLimit(response, context);
    } catch (const DownloadError&) {
        // With a readable Retry-After the original error is wrapped with the delay; otherwise it
        // is rethrown as is.
        if (const auto seconds = retryAfter(response)) {
            throw RetryPolicy::RetryAfterHint(std::current_exception(), *seconds);
        }
        throw;
    }
}

// Example: "120" gives 120, "-5" or "nan" gives 0, a date 30 s after platform::Clock's now gives
// 30, a past date gives 0, and "soon" gives nothing.
std::optional<double> HFClient::retryAfter(const platform::HTTPResponse& response) {
    const auto header = response.value("Retry-After");
    if (!header) return std::nullopt;
    if (const auto number = parseHubNumber(*header)) {
        // Infinity is not clamped and is returned as it is.
        if (std::isnan(*number) || *number < 0) return 0.0;
        return *number;
    }
    if (const auto date = parseHTTPDate(*header)) {
        const auto now = platform::Clock::current()->now();
        const double seconds = std::chrono::duration<double>(*date - now).count();
        return seconds > 0 ? seconds : 0.0;
    }
    return std::nullopt;
}

bool HFClient::looksLikeHTML(std::span<const std::byte> body) {
    std::u32string text;
    // Lowercasing below touches only ASCII letters, enough for the markup prefixes, so "
    // <!DOCTYPE HTML>" is matched.
    platform::utf8::decode(firstBytes(body), false, text);
    for (auto& c : text) {
        if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
    }
    return startsWithAnyMarkup(trimmedBody(text));
}

void HFClient::validateJSONResponse(std::span<const std::byte> body, const std::string& path) {
    std::u32string text;
    // When this decode (flag true) succeeds, any body whose first non-white character is "<" is
    // refused, and its first 100 characters go into the message.
    if (platform::utf8::decode(firstBytes(body), true, text)) {
        const auto stripped = trimmedBody(text);
        if ((!stripped.empty() && stripped.front() == U'<') || looksLikeHTML(body)) {
            // The snippet is encoded before `text` goes away, since `stripped` views into it.
            throw DownloadError::htmlErrorResponse(path, encodeUTF8(prefixCharacters(stripped, 100)));
        }
        return;
    }
    // When that decode fails, only the looser markup test applies, and the message carries no
    // snippet.
    if (looksLikeHTML(body)) throw DownloadError::htmlErrorResponse(path, "");
}

// Walks comma-separated entries of the form "<url>; rel=...". The comma is searched after ">", so
// commas inside the URL do not split an entry.
std::optional<platform::URL> HFClient::nextPageURL(const platform::HTTPResponse& response) {
    const auto header = response.value("Link");
    if (!header || header->empty()) return std::nullopt;
    std::string_view rest = *header;
    while (!rest.empty()) {
        const auto open = rest.find('<');
        if (open == std::string_view::npos) return std::nullopt;
        const auto close = rest.find('>', open + 1);
        if (close == std::string_view::npos) return std::nullopt;
        const auto urlText = rest.substr(open + 1, close - open - 1);
        const auto comma = rest.find(',', close + 1);
        // Only the parameters are lowercased; the URL keeps its case.
        const auto parameters = asciiLower(rest.substr(close + 1, comma == std::string_view::npos ? std::string_view::npos
                                                                                                   : comma - close - 1));
        if (const auto rel = parameters.find("rel="); rel != std::string::npos) {
            std::string_view value = parameters;
            value.remove_prefix(rel + 4);
            value = value.substr(0, value.find(';'));
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
            while (!value.empty() && value.front() == '"') value.remove_prefix(1);
            while (!value.empty() && value.back() == '"') value.remove_suffix(1);
            // The rel value may be a space-separated list, so "prev next" also matches.
            while (!value.empty()) {
                const auto space = value.find(' ');
                // The first "next" decides: a URL that fails to parse returns nothing without
                // looking at later entries.
                if (value.substr(0, space) == "next") return platform::URL::parse(urlText);
                if (space == std::string_view::npos) break;
                value.remove_prefix(space + 1);
            }
        }
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return std::nullopt;
}

}  // namespace murmel
