#include "Platform/Net/URL.hpp"

#include <gtest/gtest.h>

using platform::URL;

TEST(NetURL, ParsesAbsoluteURLs) {
    const auto hub = URL::parse("https://hub.example/api/models/o/r/tree/main?cursor=2#frag");
    ASSERT_TRUE(hub);
    EXPECT_EQ(hub->scheme(), "https");
    EXPECT_EQ(hub->host(), "hub.example");
    EXPECT_FALSE(hub->port());
    EXPECT_EQ(hub->effectivePort(), 443);
    EXPECT_EQ(hub->path(), "/api/models/o/r/tree/main");
    EXPECT_EQ(hub->query(), "cursor=2");
    EXPECT_EQ(hub->absoluteString(), "https://hub.example/api/models/o/r/tree/main?cursor=2#frag");

    const auto proxy = URL::parse("http://user:secret@proxy.local:3128");
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->user(), "user");
    EXPECT_EQ(proxy->password(), "secret");
    EXPECT_EQ(proxy->host(), "proxy.local");
    EXPECT_EQ(proxy->port(), 3128);
    EXPECT_EQ(proxy->path(), "");

    EXPECT_EQ(URL::parse("http://proxy:0")->port(), 0);
    EXPECT_EQ(URL::parse("http://[::1]:8080/x")->host(), "::1");
    EXPECT_EQ(URL::parse("http://h/a%20b")->path(), "/a%20b");
}

TEST(NetURL, RejectsTextThatIsNoAbsoluteURL) {
    for (const char* text : {"", "no scheme", "/api/models/o/r", "localhost:3128", "http://", "http://:80/x",
                             "http://host/with space", "http://host/a<b", "http://host/%zz", "http://host/%2",
                             "http://host:99999", "http://host:12ab", "https://ex\xc3\xa4mple.com", "http://host/a\\b",
                             "http://host/a#b#c", "http://host/\"q\"", "1http://host", "http://ho[st/"}) {
        EXPECT_FALSE(URL::parse(text)) << text;
    }
}

TEST(NetURL, OriginsCompareSchemeHostAndPort) {
    EXPECT_EQ(URL::parse("HTTP://Hub.Example:80/a")->origin(), URL::parse("http://hub.example/b")->origin());
    EXPECT_NE(URL::parse("http://hub.example/a")->origin(), URL::parse("https://hub.example/a")->origin());
    EXPECT_NE(URL::parse("http://hub.example:8080/a")->origin(), URL::parse("http://hub.example/a")->origin());
}

TEST(NetURL, RedactsCredentialsForLogs) {
    EXPECT_EQ(URL::redactingCredentials("http://user:pw@proxy:1"), "http://***@proxy:1");
    EXPECT_EQ(URL::redactingCredentials("http://u:p w@proxy/x@y"), "http://***@proxy/x@y");
    EXPECT_EQ(URL::redactingCredentials("http://proxy:1/a@b"), "http://proxy:1/a@b");
    EXPECT_EQ(URL::redactingCredentials("not a url"), "not a url");
}
