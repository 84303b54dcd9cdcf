#include "HubTestEnvironment.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/Shared/Download/HFTreeLister.hpp"
#include "Platform/Crypto/Digest.hpp"
#include "Support/CapturingLogSink.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>

using murmel::DownloadError;
using murmel::HFTreeLister;
using murmel::RemoteFile;
using testsupport::TestHub;

namespace {

class HFTreeListerTest : public ::testing::Test {
protected:
    TestHub hub;
    testsupport::HubTestEnvironment environment{&hub};
    HFTreeLister::Fetch fetch = HFTreeLister::fetch(murmel::HFClient::session());

    static bool all(const std::string&, bool) { return true; }

    std::vector<RemoteFile> list(const std::string& startingAt = "", const HFTreeLister::Include& include = all) {
        return HFTreeLister::listTree("o/r", "main", startingAt, include, fetch);
    }

    std::vector<std::string> paths(const std::vector<RemoteFile>& files) {
        std::vector<std::string> out;
        for (const auto& f : files) out.push_back(f.path);
        return out;
    }

    std::vector<std::string> listingPaths() {
        std::vector<std::string> out;
        for (const auto& r : hub.requests()) out.push_back(r.target);
        return out;
    }

    void fillRepository() {
        hub.addFile("o/r", "config.json", R"({"a":1})");
        hub.addFile("o/r", "Encoder.mlmodelc/coremldata.bin", "manifest");
        hub.addFile("o/r", "Encoder.mlmodelc/weights/weight.bin", std::string(2048, 'w'), true);
        hub.addFile("o/r", "vocab.json", "[]");
    }

    // Expects `body` to fail with DownloadError of `code`.
    template <typename Body>
    static void expectDownloadError(Body body, DownloadError::Code code, const std::string& text = {}) {
        try {
            body();
            ADD_FAILURE() << "no error";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.code(), code) << e.what();
            if (!text.empty()) {
                EXPECT_EQ(std::string(e.what()), text);
            }
        }
    }
};

// A fetch that answers every page with `pages[path]` and records the paths asked for.
struct ScriptedFetch {
    std::map<std::string, std::string> pages;
    std::vector<std::string> asked;

    HFTreeLister::Fetch function() {
        return [this](const platform::URL& url) {
            asked.push_back(url.path());
            const auto it = pages.find(url.path());
            const std::string body = it == pages.end() ? "[]" : it->second;
            HFTreeLister::FetchResult result{{}, platform::HTTPResponse{url, 200, {}}};
            result.body.resize(body.size());
            std::memcpy(result.body.data(), body.data(), body.size());
            return result;
        };
    }
};

}  // namespace

TEST_F(HFTreeListerTest, ListsDepthFirstWithWholePathsSizesAndContentIDs) {
    fillRepository();
    const auto files = list();
    EXPECT_EQ(paths(files), (std::vector<std::string>{"Encoder.mlmodelc/coremldata.bin", "Encoder.mlmodelc/weights/weight.bin",
                                                      "config.json", "vocab.json"}));
    EXPECT_EQ(files[1].size, 2048);
    EXPECT_EQ(files[1].contentID, RemoteFile::ContentID::lfsSHA256(platform::Digest::hex(
                                      platform::Digest::Algorithm::sha256, std::string(2048, 'w'))));
    platform::Digest blob = platform::Digest::gitBlobSHA1(7);
    blob.update(R"({"a":1})");
    EXPECT_EQ(files[2].contentID, RemoteFile::ContentID::gitBlobSHA1(blob.finishHex()));
    EXPECT_EQ(listingPaths(), (std::vector<std::string>{"/api/models/o/r/tree/main", "/api/models/o/r/tree/main/Encoder.mlmodelc",
                                                        "/api/models/o/r/tree/main/Encoder.mlmodelc/weights"}));

    hub.clearRequests();
    EXPECT_EQ(paths(list("Encoder.mlmodelc/weights")), (std::vector<std::string>{"Encoder.mlmodelc/weights/weight.bin"}));
    EXPECT_EQ(listingPaths(), (std::vector<std::string>{"/api/models/o/r/tree/main/Encoder.mlmodelc/weights"}));
}

TEST_F(HFTreeListerTest, TheIncludeRulePrunesWithoutRequests) {
    fillRepository();
    std::vector<std::pair<std::string, bool>> asked;
    const auto files = list("", [&](const std::string& path, bool isDirectory) {
        asked.emplace_back(path, isDirectory);
        return path != "Encoder.mlmodelc" && path != "vocab.json";
    });
    EXPECT_EQ(paths(files), (std::vector<std::string>{"config.json"}));
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, bool>>{{"Encoder.mlmodelc", true}, {"config.json", false}, {"vocab.json", false}}));
    EXPECT_EQ(hub.requests().size(), 1u);
}

TEST_F(HFTreeListerTest, FollowsLinkPagesAndStopsAtARepeatedCursor) {
    for (int i = 0; i < 5; ++i) hub.addFile("o/r", "f" + std::to_string(i) + ".bin", "x");
    hub.addFile("o/r", "sub/a.bin", "a");
    hub.addFile("o/r", "sub/b.bin", "b");
    hub.addFile("o/r", "sub/c.bin", "c");
    hub.setPageSize(2);
    EXPECT_EQ(paths(list()), (std::vector<std::string>{"f0.bin", "f1.bin", "f2.bin", "f3.bin", "f4.bin", "sub/a.bin",
                                                       "sub/b.bin", "sub/c.bin"}));
    EXPECT_EQ(hub.countRequests("/api/models/"), 5u);

    // The sub-folder's last page points back at its first: that listing stops, the parent goes on.
    hub.clearRequests();
    hub.addFault({.fault = TestHub::Fault::repeatedCursor, .pathContains = "tree/main/sub"});
    testsupport::ScopedLogCapture capture;
    EXPECT_EQ(paths(list()).size(), 8u);
    EXPECT_EQ(capture->messages("HFTreeLister"),
              (std::vector<std::string>{"Pagination cursor for sub repeats " + hub.baseURL() +
                                        "/api/models/o/r/tree/main/sub; stopping after 2 page(s)."}));

    hub.clearFaults();
    hub.addFault({.fault = TestHub::Fault::repeatedCursor, .pathContains = "tree/main"});
    capture->clear();
    EXPECT_EQ(paths(list()).size(), 8u);
    EXPECT_EQ(capture->messages("HFTreeLister").back(),  // the root finishes last
              "Pagination cursor for repo root repeats " + hub.baseURL() + "/api/models/o/r/tree/main; stopping after 3 page(s).");
}

TEST_F(HFTreeListerTest, AnEmptyFirstPageMakesOneRequest) {
    hub.setAnswer("/api/models/o/empty/tree/main", {.body = "[]"});
    EXPECT_TRUE(HFTreeLister::listTree("o/empty", "main", "", all, fetch).empty());
    EXPECT_EQ(hub.requests().size(), 1u);
}

TEST_F(HFTreeListerTest, HubFailures) {
    fillRepository();
    hub.addFault({.fault = TestHub::Fault::rateLimited429, .pathContains = "tree/main", .times = 1});
    expectDownloadError([&] { list(); }, DownloadError::Code::rateLimited,
                        "Hugging Face rate limit encountered: Rate limited while listing files (HTTP 429)");
    hub.addFault({.fault = TestHub::Fault::unavailable503, .pathContains = "weights", .times = 1});
    expectDownloadError([&] { list(); }, DownloadError::Code::rateLimited,
                        "Hugging Face rate limit encountered: Rate limited while listing files in Encoder.mlmodelc/weights (HTTP 503)");
    hub.addFault({.fault = TestHub::Fault::htmlPage, .pathContains = "tree/main", .times = 1});
    expectDownloadError([&] { list(); }, DownloadError::Code::htmlErrorResponse);
    hub.addFault({.fault = TestHub::Fault::serverError500, .pathContains = "tree/main", .times = 1});
    expectDownloadError([&] { list(); }, DownloadError::Code::invalidResponse);  // a JSON error object
    expectDownloadError([&] { HFTreeLister::listTree("o/unknown", "main", "", all, fetch); },
                        DownloadError::Code::invalidResponse);
    hub.setAnswer("/api/models/o/text/tree/main", {.body = "not json", .contentType = "text/plain"});
    EXPECT_THROW(HFTreeLister::listTree("o/text", "main", "", all, fetch), nlohmann::json::parse_error);
    hub.setAnswer("/api/models/o/mixed/tree/main", {.body = R"([{"path":"a","type":"file"}, 3])"});
    expectDownloadError([&] { HFTreeLister::listTree("o/mixed", "main", "", all, fetch); }, DownloadError::Code::invalidResponse);

    murmel::ModelRegistry::setBaseURL("not a hub");
    EXPECT_THROW(list(), murmel::ModelRegistry::Error);
}

TEST_F(HFTreeListerTest, OfflineModeSendsNothing) {
    fillRepository();
    murmel::HFClient::setOfflineMode(true);
    expectDownloadError([&] { list(); }, DownloadError::Code::networkDisabled,
                        "Murmel offline mode: listTree(/api/models/o/r/tree/main) blocked");
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(HFTreeListerTest, TheTokenGoesToTheHubButNotToAnotherServer) {
    TestHub elsewhere;
    elsewhere.setAnswer("/api/models/o/r/tree/main", {.body = R"([{"type":"file","path":"late.bin","size":1}])"});
    hub.setAnswer("/api/models/o/r/tree/main",
                  {.body = R"([{"type":"file","path":"first.bin","size":1}])",
                   .headers = {{"Link", "<" + elsewhere.baseURL() + "/api/models/o/r/tree/main>; rel=\"next\""}}});
    platform::Environment::Scoped token("HF_TOKEN", "hub-token");
    EXPECT_EQ(paths(list()), (std::vector<std::string>{"first.bin", "late.bin"}));
    EXPECT_EQ(hub.requests().back().header("authorization"), "Bearer hub-token");
    ASSERT_EQ(elsewhere.requests().size(), 1u);
    EXPECT_FALSE(elsewhere.requests().back().header("authorization"));
}

TEST_F(HFTreeListerTest, EntryRules) {
    ScriptedFetch scripted;
    scripted.pages["/api/models/o/r/tree/main"] = R"([
        {"type":"file","path":"plain.bin","oid":"ABCDEF","size":12},
        {"type":"file","path":"lfs.bin","oid":"own","size":5,"lfs":{"oid":"Sha256Hex","size":999}},
        {"type":"file","path":"lfs-null.bin","oid":"own","lfs":null},
        {"type":"file","path":"lfs-no-oid.bin","oid":"own","lfs":{"size":3}},
        {"type":"file","path":"no-size.bin"},
        {"type":"file","path":"null-size.bin","size":null},
        {"type":"file","path":"text-size.bin","size":"12"},
        {"type":"file","path":"fraction.bin","size":1.5},
        {"type":"file","path":"whole-float.bin","size":12.0},
        {"type":"file","path":"zero.bin","size":0},
        {"path":"untyped.bin"},
        {"type":"unknown","path":"odd.bin"},
        {"type":"file"},
        {"type":"file","path":7}
    ])";
    const auto files = HFTreeLister::listTree("o/r", "main", "", all, scripted.function());
    using ID = RemoteFile::ContentID;
    const std::vector<RemoteFile> expected = {
        {"plain.bin", 12, ID::gitBlobSHA1("ABCDEF")},
        {"lfs.bin", 5, ID::lfsSHA256("Sha256Hex")},
        {"lfs-null.bin", -1, std::nullopt},
        {"lfs-no-oid.bin", -1, std::nullopt},
        {"no-size.bin", -1, std::nullopt},
        {"null-size.bin", -1, std::nullopt},
        {"text-size.bin", -1, std::nullopt},
        {"fraction.bin", -1, std::nullopt},
        {"whole-float.bin", 12, std::nullopt},
        {"zero.bin", 0, std::nullopt},
    };
    EXPECT_EQ(files, expected);
}

TEST_F(HFTreeListerTest, UnsafeEntriesAreRejectedNeverFollowed) {
    const std::vector<std::string> unsafeFiles = {"/etc/passwd", "../x.bin", "a/../../x.bin", "a/./b.bin", "a\\b.bin",
                                                  std::string("a\0b", 3), "a//b.bin", "a/", ""};
    for (const auto& path : unsafeFiles) {
        ScriptedFetch scripted;
        scripted.pages["/api/models/o/r/tree/main"] = nlohmann::json::array({{{"type", "file"}, {"path", path}}}).dump();
        expectDownloadError([&] { HFTreeLister::listTree("o/r", "main", "", all, scripted.function()); },
                            DownloadError::Code::invalidResponse);
    }
    // Directories must lie strictly below the one listed: itself, an ancestor or a sibling would loop.
    for (const char* entry : {"sub", "", "other", "sub/../sub/deep", "subx/deep"}) {
        ScriptedFetch scripted;
        scripted.pages["/api/models/o/r/tree/main/sub"] =
            nlohmann::json::array({{{"type", "directory"}, {"path", entry}}}).dump();
        scripted.pages["/api/models/o/r/tree/main/other"] =
            nlohmann::json::array({{{"type", "directory"}, {"path", "sub"}}}).dump();
        expectDownloadError([&] { HFTreeLister::listTree("o/r", "main", "sub", all, scripted.function()); },
                            DownloadError::Code::invalidResponse);
        EXPECT_EQ(scripted.asked.size(), 1u) << entry;
    }
    // What the include rule leaves out is neither followed nor judged.
    ScriptedFetch scripted;
    scripted.pages["/api/models/o/r/tree/main"] = R"([{"type":"directory","path":".."},{"type":"file","path":"ok.bin"}])";
    const auto files = HFTreeLister::listTree("o/r", "main", "", [](const std::string& p, bool) { return p != ".."; },
                                              scripted.function());
    EXPECT_EQ(files.size(), 1u);
}
