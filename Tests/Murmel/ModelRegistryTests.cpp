#include "HubTestEnvironment.hpp"
#include "Murmel/ModelRegistry.hpp"
#include "Support/CapturingLogSink.hpp"

#include <gtest/gtest.h>

#include <thread>

using murmel::ModelRegistry;
using platform::Environment;

namespace {

class ModelRegistryTest : public ::testing::Test {
protected:
    testsupport::HubTestEnvironment environment;
};

}  // namespace

TEST_F(ModelRegistryTest, BaseAddressPrecedence) {
    EXPECT_EQ(ModelRegistry::baseURL(), ModelRegistry::publicHubBaseURL);
    {
        Environment::Scoped model("MODEL_REGISTRY_URL", "https://model.test");
        EXPECT_EQ(ModelRegistry::baseURL(), "https://model.test");
        Environment::Scoped registry("REGISTRY_URL", "https://registry.test");
        EXPECT_EQ(ModelRegistry::baseURL(), "https://registry.test");
        {
            // A set but empty variable would break every address; it counts as unset.
            Environment::Scoped empty("REGISTRY_URL", "");
            EXPECT_EQ(ModelRegistry::baseURL(), "https://model.test");
        }
        ModelRegistry::setBaseURL("https://program.test");
        EXPECT_EQ(ModelRegistry::baseURL(), "https://program.test");
        ModelRegistry::setBaseURL(std::nullopt);
        EXPECT_EQ(ModelRegistry::baseURL(), "https://registry.test");
    }
    Environment::Scoped emptyModel("MODEL_REGISTRY_URL", "");
    EXPECT_EQ(ModelRegistry::baseURL(), ModelRegistry::publicHubBaseURL);
}

TEST_F(ModelRegistryTest, BuildsHubAddresses) {
    ModelRegistry::setBaseURL("https://hub.test");
    EXPECT_EQ(ModelRegistry::resolveModel("o/r", "Encoder.mlmodelc/weight.bin", "main").absoluteString(),
              "https://hub.test/o/r/resolve/main/Encoder.mlmodelc/weight.bin");
    EXPECT_EQ(ModelRegistry::apiModels("o/r", "tree/main/sub").absoluteString(), "https://hub.test/api/models/o/r/tree/main/sub");
    EXPECT_EQ(ModelRegistry::apiDatasets("d/s", "tree/main").absoluteString(), "https://hub.test/api/datasets/d/s/tree/main");
    EXPECT_EQ(ModelRegistry::resolveDataset("d/s", "a.wav", "v1").absoluteString(), "https://hub.test/datasets/d/s/resolve/v1/a.wav");
    EXPECT_EQ(ModelRegistry::resolveDatasetBase("d/s", "v1"), "https://hub.test/datasets/d/s/resolve/v1");

    ModelRegistry::setBaseURL("https://hub.test/");  // no normalisation
    EXPECT_EQ(ModelRegistry::apiModels("o/r", "tree/main").absoluteString(), "https://hub.test//api/models/o/r/tree/main");

    ModelRegistry::setBaseURL("hub test");
    try {
        ModelRegistry::apiModels("o/r", "tree/main");
        FAIL() << "expected an invalid URL";
    } catch (const ModelRegistry::Error& e) {
        EXPECT_EQ(e.code(), ModelRegistry::Error::Code::invalidURL);
        EXPECT_EQ(e.text(), "hub test/api/models/o/r/tree/main");
        EXPECT_STREQ(e.what(), "Invalid URL construction: hub test/api/models/o/r/tree/main");
    }
    EXPECT_EQ(ModelRegistry::resolveDatasetBase("d/s", "main"), "hub test/datasets/d/s/resolve/main");
}

TEST_F(ModelRegistryTest, RepositoryOverridesPreferTheLongestKey) {
    ModelRegistry::setBaseURL("https://hub.test");
    ModelRegistry::setRepoOverrides({{"Tidewell", "Mirror"}, {"Tidewell/kokoro-82m-coreml", "Other/kokoro"}});
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Tidewell/kokoro-82m-coreml", "Other/kokoro"},
        {"Tidewell/parakeet-tdt-0.6b-v3-coreml", "Mirror/parakeet-tdt-0.6b-v3-coreml"},
        {"TidewellLabs/x", "TidewellLabs/x"},
        {"Tidewell", "Mirror"},
        {"Someone/else", "Someone/else"},
    };
    for (const auto& [path, mapped] : cases) EXPECT_EQ(ModelRegistry::mapRepoPath(path), mapped) << path;
    EXPECT_EQ(ModelRegistry::apiModels("Tidewell/kokoro-82m-coreml", "tree/main").absoluteString(),
              "https://hub.test/api/models/Other/kokoro/tree/main");
    EXPECT_EQ(ModelRegistry::resolveModel("Tidewell/vad", "a.bin", "main").absoluteString(),
              "https://hub.test/Mirror/vad/resolve/main/a.bin");
    EXPECT_EQ(ModelRegistry::apiDatasets("Tidewell/data", "x").absoluteString(), "https://hub.test/api/datasets/Tidewell/data/x");
}

TEST_F(ModelRegistryTest, RevisionOverrides) {
    EXPECT_EQ(ModelRegistry::mapRevision("Tidewell/vad", "main"), "main");
    ModelRegistry::setRevisionOverrides({{"Tidewell", "abc123"}, {"Tidewell/vad", "pinned"}});
    EXPECT_EQ(ModelRegistry::mapRevision("Tidewell/vad", "main"), "pinned");
    EXPECT_EQ(ModelRegistry::mapRevision("Tidewell/kokoro", "main"), "abc123");
    EXPECT_EQ(ModelRegistry::mapRevision("Tidewellx/kokoro", "main"), "main");
}

TEST_F(ModelRegistryTest, ProxySettingsFromTheEnvironment) {
    testsupport::ScopedLogCapture capture;
    EXPECT_FALSE(ModelRegistry::configureProxySettings());
    {
        Environment::Scoped https("https_proxy", "http://proxy.local");
        Environment::Scoped http("http_proxy", "http://cache.local:3128");
        const auto settings = ModelRegistry::configureProxySettings();
        ASSERT_TRUE(settings);
        EXPECT_FALSE(settings->https);
        EXPECT_EQ(settings->http, (platform::ProxySettings::Proxy{"cache.local", 3128}));
        EXPECT_EQ(capture->messages("ModelRegistry"),
                  (std::vector<std::string>{"Invalid HTTPS proxy URL: http://proxy.local",
                                            "Configured HTTP proxy: cache.local:3128"}));
    }
    capture->clear();
    Environment::Scoped https("https_proxy", "http://gate.local:0");
    Environment::Scoped upper("HTTPS_PROXY", "http://ignored.local:1");
    const auto settings = ModelRegistry::configureProxySettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->https, (platform::ProxySettings::Proxy{"gate.local", 0}));
    EXPECT_EQ(capture->messages("ModelRegistry"), (std::vector<std::string>{"Configured HTTPS proxy: gate.local:0"}));
}

TEST_F(ModelRegistryTest, ProxyCredentialsNeverReachTheLog) {
    testsupport::ScopedLogCapture capture;
    EXPECT_FALSE(ModelRegistry::parseProxyURL("http://user:s3cret@proxy.local", "HTTPS"));
    EXPECT_TRUE(ModelRegistry::parseProxyURL("http://user:s3cret@proxy.local:8080", "HTTP"));
    EXPECT_FALSE(ModelRegistry::parseProxyURL("http://user:s3cret word@proxy.local:8080", "HTTP"));
    EXPECT_FALSE(ModelRegistry::parseProxyURL("http://proxy.local:8080", "SOCKS"));  // no log line
    const auto lines = capture->messages("ModelRegistry");
    EXPECT_EQ(lines, (std::vector<std::string>{"Invalid HTTPS proxy URL: http://***@proxy.local",
                                               "Configured HTTP proxy: proxy.local:8080",
                                               "Invalid HTTP proxy URL: http://***@proxy.local:8080"}));
    for (const auto& line : lines) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST_F(ModelRegistryTest, SettingsAreReadAndWrittenUnderOneLock) {
    std::atomic<bool> go{true};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            ModelRegistry::setRepoOverrides({{"a", "b" + std::to_string(i % 3)}});
            ModelRegistry::setBaseURL(i % 2 ? std::optional<std::string>("https://one.test") : std::nullopt);
        }
        go = false;
    });
    // Reads go on while the writer runs (at least one even when the writer wins the race to finish).
    do {
        const auto mapped = ModelRegistry::mapRepoPath("a/x");
        EXPECT_TRUE(mapped == "b0/x" || mapped == "b1/x" || mapped == "b2/x" || mapped == "a/x") << mapped;
    } while (go);
    writer.join();
}
