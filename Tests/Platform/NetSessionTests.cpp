#include "Platform/Net/URLError.hpp"
#include "Platform/Net/URLSession.hpp"
#include "Support/RawHttpServer.hpp"
#include "Support/TestHub.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

using platform::DataTask;
using platform::DataTaskDelegate;
using platform::HTTPRequest;
using platform::HTTPResponse;
using platform::URL;
using platform::URLError;
using platform::URLSession;
using testsupport::TestHub;

namespace {

// Records what a data task reports and lets the test wait for its completion.
class RecordingDelegate : public DataTaskDelegate {
public:
    ResponseDisposition disposition = ResponseDisposition::allow;

    ResponseDisposition didReceiveResponse(DataTask&, const HTTPResponse& r) override {
        std::lock_guard lock(mutex);
        response = r;
        if (!headSeen.exchange(true)) head.set_value();
        return disposition;
    }
    void didReceiveData(DataTask&, std::span<const std::byte> data) override {
        std::lock_guard lock(mutex);
        body.append(reinterpret_cast<const char*>(data.data()), data.size());
        ++chunks;
    }
    void didComplete(DataTask&, std::exception_ptr e) override {
        std::lock_guard lock(mutex);
        error = e;
        done.set_value();
    }

    void waitForHead() { ASSERT_EQ(head.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready); }
    void waitForCompletion() { ASSERT_EQ(completion.wait_for(std::chrono::seconds(20)), std::future_status::ready); }
    long errorCode() {
        if (!error) return 0;
        try {
            std::rethrow_exception(error);
        } catch (const URLError& e) {
            return e.code();
        } catch (...) {
            return 1;
        }
    }

    std::mutex mutex;
    std::optional<HTTPResponse> response;
    std::string body;
    int chunks = 0;
    std::exception_ptr error;
    std::atomic<bool> headSeen{false};
    std::promise<void> head;
    std::promise<void> done;
    std::future<void> completion = done.get_future();
};

HTTPRequest requestFor(const std::string& url, double timeout = 30) {
    HTTPRequest request(*URL::parse(url));
    request.timeoutInterval = timeout;
    return request;
}

long urlErrorCode(const std::function<void()>& body) {
    try {
        body();
    } catch (const URLError& e) {
        return e.code();
    }
    return 0;
}

}  // namespace

TEST(NetSession, StreamsTheBodyWithTheRequestHeaders) {
    TestHub hub;
    hub.addGeneratedFile("o/r", "big.bin", 3 * 1024 * 1024 + 5);
    auto delegate = std::make_shared<RecordingDelegate>();
    URLSession session({}, delegate);
    auto request = requestFor(hub.baseURL() + "/o/r/resolve/main/big.bin");
    request.setValue("Bearer secret", "Authorization");
    request.setValue("bytes=0-", "X-Custom");
    auto task = session.dataTask(request);
    task->resume();
    delegate->waitForCompletion();

    EXPECT_EQ(delegate->errorCode(), 0);
    ASSERT_TRUE(delegate->response);
    EXPECT_EQ(delegate->response->statusCode, 200);
    EXPECT_EQ(delegate->response->expectedContentLength(), 3 * 1024 * 1024 + 5);
    EXPECT_EQ(task->response()->statusCode, 200);
    EXPECT_GT(delegate->chunks, 1);
    EXPECT_TRUE(delegate->body == TestHub::generatedContent(0, 3 * 1024 * 1024 + 5));
    const auto sent = hub.requests().back();
    EXPECT_EQ(sent.header("authorization"), "Bearer secret");
    EXPECT_EQ(sent.header("x-custom"), "bytes=0-");
    EXPECT_FALSE(sent.header("user-agent"));  // no user-agent of our own
}

TEST(NetSession, DataReturnsTheWholeBodySynchronously) {
    TestHub hub;
    hub.addFile("o/r", "config.json", R"({"a":1})");
    URLSession session;
    const auto result = session.data(requestFor(hub.baseURL() + "/o/r/resolve/main/config.json"));
    EXPECT_EQ(result.response.statusCode, 200);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(result.body.data()), result.body.size()), R"({"a":1})");
    const auto missing = session.data(requestFor(hub.baseURL() + "/o/r/resolve/main/nothing"));
    EXPECT_EQ(missing.response.statusCode, 404);  // a status is no transport error
}

TEST(NetSession, TheResponseHeadCanCancelBeforeAnyBodyByte) {
    TestHub hub;
    hub.addFile("o/r", "f.bin", std::string(100000, 'x'));
    auto delegate = std::make_shared<RecordingDelegate>();
    delegate->disposition = DataTaskDelegate::ResponseDisposition::cancel;
    URLSession session({}, delegate);
    auto task = session.dataTask(requestFor(hub.baseURL() + "/o/r/resolve/main/f.bin"));
    task->resume();
    delegate->waitForCompletion();
    EXPECT_EQ(delegate->errorCode(), URLError::cancelled);
    EXPECT_EQ(delegate->chunks, 0);
    EXPECT_TRUE(delegate->response);
}

TEST(NetSession, TransportFailuresBecomeURLErrors) {
    int closedPort = 0;
    {
        TestHub gone;
        closedPort = gone.port();
    }
    URLSession session;
    EXPECT_EQ(urlErrorCode([&] { session.data(requestFor("http://127.0.0.1:" + std::to_string(closedPort) + "/x")); }),
              URLError::cannotConnectToHost);
    EXPECT_EQ(urlErrorCode([&] { session.data(requestFor("ftp://127.0.0.1/x")); }), URLError::unsupportedURL);

    TestHub hub;
    hub.addFile("o/r", "f.bin", std::string(500000, 'y'));
    hub.addFault({.fault = TestHub::Fault::truncatedBody, .pathContains = "f.bin", .afterBytes = 1000});
    auto delegate = std::make_shared<RecordingDelegate>();
    URLSession streaming({}, delegate);
    auto task = streaming.dataTask(requestFor(hub.baseURL() + "/o/r/resolve/main/f.bin"));
    task->resume();
    delegate->waitForCompletion();
    EXPECT_EQ(delegate->errorCode(), URLError::networkConnectionLost);
    EXPECT_EQ(delegate->body.size(), 1000u);
    ASSERT_TRUE(task->response());  // the head had arrived
    EXPECT_EQ(task->response()->statusCode, 200);
}

TEST(NetSession, CancellationFromAnotherThreadStopsAStalledTransfer) {
    TestHub hub;
    hub.addFile("o/r", "f.bin", std::string(10000, 'z'));
    hub.addFault({.fault = TestHub::Fault::stallAfterHeaders, .pathContains = "f.bin", .afterBytes = 10});
    auto delegate = std::make_shared<RecordingDelegate>();
    URLSession session({}, delegate);
    auto task = session.dataTask(requestFor(hub.baseURL() + "/o/r/resolve/main/f.bin"));
    task->resume();
    delegate->waitForHead();
    std::thread([task] { task->cancel(); }).join();
    delegate->waitForCompletion();
    EXPECT_EQ(delegate->errorCode(), URLError::cancelled);

    // The synchronous form stops when its token is cancelled.
    platform::CancellationToken token;
    std::thread canceller([token] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        token.cancel();
    });
    EXPECT_EQ(urlErrorCode([&] { URLSession().data(requestFor(hub.baseURL() + "/o/r/resolve/main/f.bin"), token); }),
              URLError::cancelled);
    canceller.join();
    hub.releaseStalls();
}

TEST(NetSession, TheTimeOutCountsInactivityNotTheWholeTransfer) {
    TestHub hub;
    hub.addFile("o/r", "stall.bin", std::string(1000, 's'));
    hub.addFile("o/r", "drip.bin", std::string(1024, 'd'));
    hub.addFault({.fault = TestHub::Fault::stallAfterHeaders, .pathContains = "stall.bin"});
    hub.addFault({.fault = TestHub::Fault::dripBody, .pathContains = "drip.bin", .afterBytes = 64, .dripInterval = 0.1});
    URLSession session;
    EXPECT_EQ(urlErrorCode([&] { session.data(requestFor(hub.baseURL() + "/o/r/resolve/main/stall.bin", 0.3)); }),
              URLError::timedOut);
    // About 1.5 s in all, longer than the time-out, but never more than 0.1 s without a byte: a tenth of
    // the time-out, so that a loaded machine (or a sanitizer build) does not stretch a gap past it.
    const auto drip = session.data(requestFor(hub.baseURL() + "/o/r/resolve/main/drip.bin", 1.0));
    EXPECT_EQ(drip.body.size(), 1024u);
    hub.releaseStalls();
}

TEST(NetSession, RedirectsAreFollowedAndTheAuthorizationStaysWithItsServer) {
    TestHub origin;
    TestHub other;
    origin.addFile("o/r", "here.txt", "same server");
    other.addFile("o/r", "there.txt", "other server");
    origin.setAnswer("/same", {.status = 302, .body = "", .contentType = "text/plain",
                               .headers = {{"Location", origin.baseURL() + "/o/r/resolve/main/here.txt"}}});
    origin.setAnswer("/away", {.status = 302, .body = "", .contentType = "text/plain",
                               .headers = {{"Location", other.baseURL() + "/o/r/resolve/main/there.txt"}}});
    URLSession session;
    auto same = requestFor(origin.baseURL() + "/same");
    same.setValue("Bearer t", "Authorization");
    const auto sameResult = session.data(same);
    EXPECT_EQ(sameResult.response.statusCode, 200);
    EXPECT_EQ(origin.requests().back().header("authorization"), "Bearer t");

    auto away = requestFor(origin.baseURL() + "/away");
    away.setValue("Bearer t", "Authorization");
    const auto awayResult = session.data(away);
    EXPECT_EQ(awayResult.response.statusCode, 200);
    EXPECT_EQ(awayResult.response.url.absoluteString(), other.baseURL() + "/o/r/resolve/main/there.txt");
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_FALSE(other.requests().back().header("authorization"));
}

TEST(NetSession, ProxiesComeFromTheConfigurationOnly) {
    TestHub proxy;
    TestHub direct;
    direct.addFile("o/r", "f.txt", "direct");
    // The process environment is not read: a proxy variable there must not divert requests. (This one
    // test touches the real environment, because that is what it checks.)
    const char* previous = std::getenv("http_proxy");
    const std::string saved = previous ? previous : "";
    setenv("http_proxy", proxy.baseURL().c_str(), 1);
    URLSession plain;
    const auto result = plain.data(requestFor(direct.baseURL() + "/o/r/resolve/main/f.txt"));
    if (previous) setenv("http_proxy", saved.c_str(), 1);
    else unsetenv("http_proxy");
    EXPECT_EQ(result.response.statusCode, 200);
    EXPECT_EQ(proxy.requests().size(), 0u);

    platform::URLSessionConfiguration configuration;
    configuration.connectionProxies = platform::ProxySettings{std::nullopt, {{"127.0.0.1", proxy.port()}}};
    URLSession proxied(configuration);
    proxied.data(requestFor("http://models.invalid/o/r/resolve/main/f.txt"));
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests().back().target, "http://models.invalid/o/r/resolve/main/f.txt");
}

// A response head with a line longer than the transport takes (100 KiB), or larger in all than it
// takes (256 KiB): the error says so, rather than "An unknown network error occurred. (Out of memory)"
// or a lost connection, and it is a bad server response, which the download rules do not retry (the
// same server sends the same head again). A head of many short lines within the bound passes.
TEST(NetSession, AResponseHeadTooLargeIsABadServerResponseThatSaysSo) {
    const auto head = [](const std::string& lines) {
        return "HTTP/1.1 200 OK\r\n" + lines + "Content-Length: 2\r\nConnection: close\r\n\r\n[]";
    };
    const auto shortLines = [](int count) {
        std::string lines;
        for (int i = 0; i < count; ++i) lines += "X-Line-" + std::to_string(i) + ": " + std::string(1000, 'b') + "\r\n";
        return lines;
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"X-Padding: " + std::string(300 * 1024, 'a') + "\r\n", "a line of the response head is longer than the 102400 bytes allowed"},
        {"X-Padding: " + std::string(101 * 1024, 'a') + "\r\n", "a line of the response head is longer than the 102400 bytes allowed"},
        {shortLines(400), "the response head is larger than the 262144 bytes allowed"},
    };
    URLSession session;
    for (const auto& [lines, detail] : cases) {
        SCOPED_TRACE(detail);
        testsupport::RawHttpServer server({{head(lines)}});
        try {
            session.data(requestFor(server.baseURL() + "/x"));
            ADD_FAILURE() << "no error";
        } catch (const URLError& e) {
            EXPECT_EQ(e.code(), URLError::badServerResponse);
            EXPECT_EQ(std::string(e.what()), "The server returned a response that could not be understood. (" + detail + ")");
        }
    }
    testsupport::RawHttpServer within({{head(shortLines(100) + "X-Long: " + std::string(90 * 1024, 'c') + "\r\n")}});
    const auto [body, response] = session.data(requestFor(within.baseURL() + "/x"));
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(body.size(), 2u);
}
