/*
 * Checks HFClient's static helpers one at a time. It covers choosing a token from environment
 * variables, attaching the token only to requests for the hub's own origin, and turning 429 and
 * 503 answers into rate-limit errors with or without a Retry-After hint. It also covers reading
 * Retry-After as seconds or as an HTTP date, sniffing markup in bodies expected to be JSON,
 * finding the next page in a Link header, and the offline switch. Most tests build responses by
 * hand and call the client directly. The last test runs a TestHub and feeds the rate-limit check
 * into RetryPolicy::withRetry under a ManualClock, so the waits it records can be compared
 * exactly.
 */
#include "HubTestEnvironment.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/Shared/Download/RetryPolicy.hpp"
#include "Support/ManualClock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using murmel::DownloadError;
using murmel::HFClient;
using platform::Environment;
using platform::HTTPResponse;
using testsupport::TestHub;

namespace {

// Builds a response in which only the status and headers vary; every response here carries the
// same placeholder URL on the test hub.
HTTPResponse response(int status, platform::HTTPHeaders headers = {}) {
    return HTTPResponse{*platform::URL::parse("https://hub.test/x"), status, std::move(headers)};
}

// Copies the text byte for byte into the std::byte buffer that the body checks take. An empty
// string skips memcpy, whose pointers must not be null even for a zero count, and data() of an
// empty vector may be null.
std::vector<std::byte> bytes(const std::string& text) {
    std::vector<std::byte> out(text.size());
    if (!text.empty()) std::memcpy(out.data(), text.data(), text.size());
    return out;
}

class HFClientTest : public ::testing::Test {
protected:
    testsupport::HubTestEnvironment environment;
};

}  // namespace

// The precedence is HF_TOKEN, then HUGGING_FACE_HUB_TOKEN, then HUGGINGFACEHUB_API_TOKEN. When all
// three are unset, no token is expected at all.
TEST_F(HFClientTest, TheFirstTokenVariableThatIsSetWins) {
    struct Case {
        std::optional<std::string> hf, hub, api, expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"a", "b", "c", "a"},
        {std::nullopt, "b", "c", "b"},
        {std::nullopt, std::nullopt, "c", "c"},
        {"", "b", "c", ""},  // set but empty still wins
    };
    for (const auto& c : cases) {
        // A std::nullopt value stands for an unset variable. The three guards live for one
        // iteration only, so no case sees another case's values.
        Environment::Scoped hf("HF_TOKEN", c.hf);
        Environment::Scoped hub("HUGGING_FACE_HUB_TOKEN", c.hub);
        Environment::Scoped api("HUGGINGFACEHUB_API_TOKEN", c.api);
        EXPECT_EQ(HFClient::huggingFaceToken(), c.expected);
    }
}

TEST_F(HFClientTest, TheTokenGoesOnlyToTheHubsOwnServer) {
    // With the registry's base URL on hub.test, requests to that origin are the only ones that may
    // receive the token below.
    murmel::ModelRegistry::setBaseURL("https://hub.test");
    auto request = [](const char* url) { return platform::HTTPRequest(*platform::URL::parse(url)); };

    auto noToken = request("https://hub.test/a");
    // No token is set yet, so even a request to the hub itself gets no header.
    HFClient::authorize(noToken);
    EXPECT_FALSE(noToken.value("Authorization"));

    Environment::Scoped token("HF_TOKEN", "tok");
    // The case of the host does not matter, and an explicit :443 is the same origin as https
    // without a port.
    for (const char* url : {"https://hub.test/o/r/resolve/main/a", "https://HUB.test:443/api/models/o/r"}) {
        auto r = request(url);
        HFClient::authorize(r);
        EXPECT_EQ(r.value("Authorization"), "Bearer tok") << url;
    }
    // None of these get the header: a different host, plain http, another port, or a host that
    // only begins with the hub's name.
    for (const char* url : {"https://cdn.test/a", "http://hub.test/a", "https://hub.test:8443/a", "https://hub.test.evil/a"}) {
        auto r = request(url);
        HFClient::authorize(r);
        EXPECT_FALSE(r.value("Authorization")) << url;
    }
    // A set but empty token is still sent, as "Bearer " with nothing after it, in line with the
    // precedence test above.
    Environment::Scoped empty("HF_TOKEN", "");
    auto r = request("https://hub.test/a");
    HFClient::authorize(r);
    EXPECT_EQ(r.value("Authorization"), "Bearer ");
}

TEST_F(HFClientTest, RateLimitsAre429And503Only) {
    // Counts the calls that build the context text, which should be built only when a rate-limit
    // error is actually thrown.
    int contextCalls = 0;
    auto context = [&] {
        ++contextCalls;
        return std::string("listing files");
    };
    // Server errors 500 and 502 pass through; only 429 and 503 count as rate limits, and the count
    // staying 0 shows that context was never built for them.
    for (int status : {200, 404, 500, 502}) EXPECT_NO_THROW(HFClient::checkRateLimit(response(status), context));
    EXPECT_EQ(contextCalls, 0);
    for (int status : {429, 503}) {
        try {
            HFClient::checkRateLimit(response(status), context);
            FAIL();
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.code(), DownloadError::Code::rateLimited);
            EXPECT_EQ(e.statusCode(), status);
            // The detail joins the context text and the status, so "listing files" with 429 gives
            // "Rate limited while listing files (HTTP 429)".
            EXPECT_EQ(e.detail(), "Rate limited while listing files (HTTP " + std::to_string(status) + ")");
        }
    }
}

// When Retry-After parses, the check throws a RetryAfterHint carrying the seconds and the
// DownloadError it wraps. When the header is missing, or present but unparsable, the plain
// DownloadError is thrown instead.
TEST_F(HFClientTest, RateLimitWithARetryHint) {
    try {
        HFClient::checkRateLimitForRetry(response(429, {{"Retry-After", "7"}}), [] { return std::string("downloading a"); });
        FAIL();
    } catch (const murmel::RetryPolicy::RetryAfterHint& hint) {
        EXPECT_EQ(hint.retryAfter(), 7);
        EXPECT_THROW(std::rethrow_exception(hint.underlying()), DownloadError);
    }
    EXPECT_THROW(HFClient::checkRateLimitForRetry(response(503), [] { return std::string("x"); }), DownloadError);
    EXPECT_THROW(HFClient::checkRateLimitForRetry(response(503, {{"Retry-After", "soon"}}), [] { return std::string("x"); }),
                 DownloadError);
}

TEST_F(HFClientTest, RetryAfterSecondsAndDates) {
    // The manual clock fixes the current time, so an HTTP date turns into a fixed number of
    // seconds from it.
    auto clock = std::make_shared<testsupport::ManualClock>();  // 2024-01-01 00:00:00 GMT
    platform::Clock::Scoped installed(clock);
    // Numbers may carry a sign, a fraction or an exponent; negatives and nan come out as 0; white
    // space on either side makes the header invalid. A date ninety seconds after the clock's time
    // gives 90, a date already past gives 0, and a zone other than GMT is refused.
    const std::vector<std::pair<std::optional<std::string>, std::optional<double>>> cases = {
        {std::nullopt, std::nullopt},
        {"120", 120.0},
        {"1.5", 1.5},
        {"+3", 3.0},
        {"1e1", 10.0},
        {"-5", 0.0},
        {"nan", 0.0},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"soon", std::nullopt},
        {"Mon, 01 Jan 2024 00:01:30 GMT", 90.0},
        {"Sun, 31 Dec 2023 23:59:00 GMT", 0.0},
        {"Mon, 01 Jan 2024 00:01:30 PST", std::nullopt},
    };
    for (const auto& [header, expected] : cases) {
        platform::HTTPHeaders headers;
        // An absent optional leaves the header out, which must give no value rather than 0.
        if (header) headers.set("Retry-After", *header);
        EXPECT_EQ(HFClient::retryAfter(response(429, headers)), expected) << header.value_or("(absent)");
    }
}

// Leading white space is skipped before looking for a doctype, html or xml opening. The "<div>"
// case shows that other tags do not count, and a byte that is not UTF-8 in front stops the match.
TEST_F(HFClientTest, HTMLSniffing) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"  \n\t<!DOCTYPE HTML><html></html>", true},
        {"<html><body>x</body></html>", true},
        {"<?xml version=\"1.0\"?><Error/>", true},
        {"\xc2\xa0<html>", true},  // a no-break space is white space too
        {"[{\"path\":\"a\"}]", false},
        {"<div>", false},
        {"\xff<html>", false},
        {std::string(600, ' ') + "<html>", false},  // only the first 512 bytes are looked at
        {"", false},
    };
    for (const auto& [body, expected] : cases) EXPECT_EQ(HFClient::looksLikeHTML(bytes(body)), expected) << body;
}

// The markup error carries the path and a snippet. For the second body, the leading newline and
// spaces are dropped and the snippet keeps 100 characters: "<error>" plus 93 of the 300 letters.
TEST_F(HFClientTest, JSONBodiesThatAreMarkupAreRejected) {
    EXPECT_NO_THROW(HFClient::validateJSONResponse(bytes(R"([{"path":"a"}])"), "p"));
    try {
        HFClient::validateJSONResponse(bytes("\n  <error>" + std::string(300, 'a')), "sub/dir");
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.code(), DownloadError::Code::htmlErrorResponse);
        EXPECT_EQ(e.path(), "sub/dir");
        EXPECT_EQ(e.detail(), "<error>" + std::string(93, 'a'));
    }
    // The first 512 bytes end inside a two-byte character: not valid UTF-8 there, so only real markup fails.
    const std::string cut = "[" + std::string(510, ' ') + "\xc3\xa9]";
    // "[" and 510 spaces fill 511 bytes, so the 512th byte is the first half of the two-byte
    // letter. That prefix is not valid UTF-8, and the body is not taken for markup.
    EXPECT_NO_THROW(HFClient::validateJSONResponse(bytes(cut), "p"));
    try {
        // "<html>" and 505 spaces also make 511 bytes, so again the prefix ends inside the letter.
        // This body is still refused as markup, but with an empty detail, so what() ends right
        // after the colon.
        HFClient::validateJSONResponse(bytes("<html>" + std::string(505, ' ') + "\xc3\xa9"), "p");
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.detail(), "");
        EXPECT_STREQ(e.what(), "HuggingFace returned HTML instead of JSON for p (rate limit or server issue): ");
    }
    // The snippet counts characters, not bytes.
    std::string accented = "<";
    // Each pair is three bytes but one character, so the 100-character snippet is "<" plus 99
    // pairs: 1 + 99 × 3 = 298 bytes.
    for (int i = 0; i < 120; ++i) accented += "e\xcc\x81";  // e + combining acute: one character each
    try {
        HFClient::validateJSONResponse(bytes(accented), "p");
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.detail().size(), 1u + 99u * 3u);
    }
}

// rel is matched without regard to case, as one word of a space-separated list, quoted or not, but
// never as the prefix of a longer word. A comma inside the angle brackets stays part of the URL.
// When the first next link is not a URL the result is none, even though a later one is.
TEST_F(HFClientTest, NextPageFromTheLinkHeader) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"(<https://h.test/a?cursor=2>; rel="next")", "https://h.test/a?cursor=2"},
        {R"(<https://h.test/prev>; rel="prev", <https://h.test/next>; rel="next")", "https://h.test/next"},
        {R"(<https://h.test/N>; REL="NEXT")", "https://h.test/N"},
        {R"(<https://h.test/n>; rel="prev next")", "https://h.test/n"},
        {R"(<https://h.test/n>; rel=next)", "https://h.test/n"},
        {R"(<https://h.test/n>; rel="nextpage")", std::nullopt},
        {R"(<https://h.test/a,b>; rel="next")", "https://h.test/a,b"},
        {R"(<not a url>; rel="next", <https://h.test/later>; rel="next")", std::nullopt},
        {R"(<https://h.test/n>; title="x")", std::nullopt},
        {"", std::nullopt},
        {"garbage", std::nullopt},
    };
    for (const auto& [link, expected] : cases) {
        platform::HTTPHeaders headers;
        headers.set("Link", link);
        const auto next = HFClient::nextPageURL(response(200, headers));
        EXPECT_EQ(next ? std::optional<std::string>(next->absoluteString()) : std::nullopt, expected) << link;
    }
    // With no Link header at all, there is no next page.
    EXPECT_FALSE(HFClient::nextPageURL(response(200)));
}

TEST_F(HFClientTest, OfflineSwitchAndSharedSession) {
    // Offline mode starts off and is switched back off before the test ends.
    EXPECT_FALSE(HFClient::offlineMode());
    HFClient::setOfflineMode(true);
    EXPECT_TRUE(HFClient::offlineMode());
    HFClient::setOfflineMode(false);
    // The session is one shared object: two calls give the same pointer.
    EXPECT_EQ(HFClient::session(), HFClient::session());
}

TEST(HFClientWithHub, RateLimitAnswersAreRetriedAfterTheServersHint) {
    // The hub answers the first request with 429 and Retry-After 3, the second with 503 and no
    // hint, then serves the file.
    TestHub hub;
    testsupport::HubTestEnvironment environment(&hub);
    hub.addFile("o/r", "config.json", "{}");
    hub.addFault({.fault = TestHub::Fault::rateLimited429, .pathContains = "config.json", .times = 1, .retryAfter = "3"});
    hub.addFault({.fault = TestHub::Fault::unavailable503, .pathContains = "config.json", .times = 1});
    auto clock = std::make_shared<testsupport::ManualClock>();
    platform::Clock::Scoped installed(clock);
    const murmel::AppLogger logger("DownloadUtils");
    platform::HTTPRequest request(*platform::URL::parse(hub.baseURL() + "/o/r/resolve/main/config.json"));
    // The attempt number is unused. Each attempt sends the same request through the shared session
    // and lets the rate-limit check throw, leaving the wait to withRetry.
    const auto body = murmel::RetryPolicy::withRetry("config.json", 4, 1.0, logger, [&](int) {
        auto [data, head] = HFClient::session()->data(request);
        HFClient::checkRateLimitForRetry(head, [] { return std::string("fetching config.json"); });
        return std::string(reinterpret_cast<const char*>(data.data()), data.size());
    });
    EXPECT_EQ(body, "{}");
    EXPECT_EQ(clock->sleeps(), (std::vector<double>{3.0, 2.0}));  // the hint, then the doubled back-off
    // Three requests reach the hub: the two refused ones and the one that succeeds.
    EXPECT_EQ(hub.countRequests("config.json"), 3u);
}
