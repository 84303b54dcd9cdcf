// The hub's repository listing: JSON pages with their "Link" headers, directories listed depth first.
//
// Property: a listing either ends with the files it found or fails with one of its documented errors
// (DownloadError such as rateLimited, htmlErrorResponse or invalidResponse, ModelRegistry::Error, the
// JSON parser's error), whose message is UTF-8 when the folder asked for is; every file returned has a
// safe path and was accepted by the include rule; the walk asks for a bounded number of pages, whatever
// the pages link to. The back-offs between attempts run on a clock of the target's own that passes them
// at once, so the fuzzer's time goes to the walk.
#include "FuzzSupport.hpp"

#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/HFTreeLister.hpp"
#include "Platform/Environment.hpp"
#include "Platform/Net/Clock.hpp"
#include "Platform/Text/UTF8.hpp"

#include <nlohmann/json.hpp>

#include <mutex>

using namespace murmel;

namespace {

constexpr int kStatuses[] = {200, 200, 200, 200, 429, 503, 404, 500};

struct Page {
    int status = 200;
    std::string link;
    std::string body;
};

bool included(const std::string& path, bool) { return path.find("skip") == std::string::npos; }

// Time that moves only by the waits asked of it, each passed at once.
class InstantClock final : public platform::Clock {
public:
    std::chrono::system_clock::time_point now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void sleep(double seconds, const platform::CancellationToken& cancellation) override {
        cancellation.throwIfCancelled();
        if (!(seconds > 0)) return;
        std::lock_guard lock(mutex_);
        now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(std::min(seconds, 1.0e6)));
    }

private:
    mutable std::mutex mutex_;
    std::chrono::system_clock::time_point now_ = std::chrono::system_clock::from_time_t(1704067200);
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    platform::Environment::setOverride("REGISTRY_URL", std::string("https://hub.test"));
    platform::Clock::setCurrent(std::make_shared<InstantClock>());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteReader reader(data, size);
    const std::string startingAt = reader.flag() ? reader.string(64) : std::string();
    std::vector<Page> pages;
    while (!reader.empty()) {
        Page page;
        page.status = kStatuses[reader.byte() % std::size(kStatuses)];
        page.link = reader.string(512);
        page.body = reader.string();
        pages.push_back(std::move(page));
    }

    const std::size_t mostFetches = pages.size() + size + 1;
    std::size_t fetches = 0;
    const HFTreeLister::Fetch fetch = [&](const platform::URL& url) {
        ++fetches;
        FUZZ_EXPECT(fetches <= mostFetches, "the walk keeps asking for pages: " + url.absoluteString());
        HFTreeLister::FetchResult result;
        const Page page = fetches <= pages.size() ? pages[fetches - 1] : Page{200, "", "[]"};
        const auto* bytes = reinterpret_cast<const std::byte*>(page.body.data());
        result.body.assign(bytes, bytes + page.body.size());
        result.response.url = url;
        result.response.statusCode = page.status;
        if (!page.link.empty()) result.response.headers.add("Link", page.link);
        return result;
    };

    // What the pages hold reaches the messages as text: a message is UTF-8 whatever bytes they hold (the
    // folder asked for is the caller's, so only when it is UTF-8 itself).
    const bool utf8Asked = platform::utf8::isValid(startingAt);
    const auto expectText = [&](const std::string& message) {
        FUZZ_EXPECT(!utf8Asked || platform::utf8::isValid(message), "a message that is not UTF-8: " + message);
    };
    std::vector<RemoteFile> files;
    try {
        files = HFTreeLister::listTree("owner/name", "main", startingAt, included, fetch);
    } catch (const DownloadError& error) {
        FUZZ_EXPECT(error.code() != DownloadError::Code::networkDisabled, "a listing over a given fetch went offline");
        expectText(error.what());
        return 0;
    } catch (const ModelRegistry::Error& error) {
        expectText(error.what());
        return 0;
    } catch (const nlohmann::json::exception& error) {
        expectText(error.what());
        return 0;
    }
    for (const RemoteFile& file : files) {
        FUZZ_EXPECT(RemoteFile::isSafePath(file.path), "an unsafe path was listed: " + file.path);
        FUZZ_EXPECT(included(file.path, false), "a file the rule leaves out was listed: " + file.path);
    }
    return 0;
}
