// The pack configuration file: reading, its errors with their texts, and the derived call plans.
#include "Murmel/LFM3Audio/LFM3AudioError.hpp"
#include "Murmel/LFM3Audio/LFM3AudioPackConfig.hpp"
#include "Murmel/Shared/JSONDecodingError.hpp"
#include "Platform/JSONText.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace lfm3_pack_config_tests {

using namespace murmel;
using nlohmann::json;

// A complete config with deliberate oddities: unknown keys ("extra", "unknown"), a third rope
// entry, a null span, a function repeating p256's calls, an "encode" role and a capitalised
// "Decode" role. The tests show which of these reach the call plans.
json validConfig() {
    return platform::parseJSON(R"({
      "hidden_size": 2048, "vocab_size": 131072, "head_dim": 64, "cache_len": 4160, "fifo_len": 512,
      "sliding_window": 512, "extra": [1, 2],
      "rope": {"full": {"theta": 1000000.0, "pairs": 32}, "sliding": {"theta": 10000, "pairs": 16}, "other": {"theta": 1, "pairs": 1}},
      "embedding": {"file": "embed.bin", "shape": [131072, 2048]},
      "stages": [
        {"package": "A.mlpackage", "functions": [{"name": "ignored", "q": 1, "role": "decode"}]},
        {"package": "B", "functions": [
          {"name": "d1024", "q": 1, "span": 1024, "role": "decode"},
          {"name": "d4160", "q": 1, "role": "decode", "unknown": true},
          {"name": "p256", "q": 256, "span": null, "role": "prefill", "calls": ["pa256", "p256"]},
          {"name": "again", "q": 256, "role": "prefill", "calls": ["pa256", "p256"]},
          {"name": "enc", "q": 8, "role": "encode"},
          {"name": "Dec", "q": 1, "role": "Decode"}]}],
      "prefill": {"buckets": [256, 64], "pad_first": true},
      "topk": {"k": 8, "chunks": 4, "chunk_size": 32768},
      "head": {"package": "Head"}
    })");
}

class LFM3AudioPackConfigTest : public ::testing::Test {
protected:
    // Every call overwrites the same config.json in the fixture's directory and returns its path.
    std::filesystem::path write(const json& value) {
        const auto path = directory_ / "config.json";
        std::ofstream(path) << platform::dumpJSON(value);
        return path;
    }
    testsupport::TemporaryDirectory directory_;
};

TEST_F(LFM3AudioPackConfigTest, ReadsEveryFieldAndDerivesCallPlansFromTheLastStage) {
    const auto config = LFM3AudioPackConfig::load(write(validConfig()));
    EXPECT_EQ(config.hiddenSize, 2048);
    EXPECT_EQ(config.vocabSize, 131072);
    EXPECT_EQ(config.headDim, 64);
    EXPECT_EQ(config.cacheLen, 4160);
    EXPECT_EQ(config.rope.size(), 3u);
    // Rope values compare as theta, then pairs.
    EXPECT_EQ(config.rope.at("sliding"), (LFM3AudioPackConfig::Rope{10000, 16}));
    EXPECT_EQ(config.embedding.shape, (std::vector<std::int64_t>{131072, 2048}));
    EXPECT_EQ(config.stages[0].package, "A.mlpackage");
    EXPECT_EQ(config.prefill.buckets, (std::vector<std::int64_t>{256, 64}));
    EXPECT_TRUE(config.prefill.padFirst);
    ASSERT_TRUE(config.topk);
    EXPECT_EQ(config.topk->chunkSize, 32768);
    EXPECT_EQ(config.head.package, "Head");

    using Plan = LFM3AudioPackConfig::CallPlan;
    // Only the last stage gives plans, so stage 0's "ignored" function is absent. A decode
    // function without calls calls itself twice, and a missing or null span becomes cache_len,
    // 4160. "again" repeats p256's calls and is dropped, and "enc" and the "Decode"-role "Dec"
    // give no plan.
    EXPECT_EQ(config.callPlans(), (std::vector<Plan>{{1, 1024, {"d1024", "d1024"}},
                                                     {1, 4160, {"d4160", "d4160"}},
                                                     {256, 4160, {"pa256", "p256"}}}));
    // Written back and read again, the value is the same.
    EXPECT_EQ(LFM3AudioPackConfig::decode(config.toJSON()), config);
}

TEST_F(LFM3AudioPackConfigTest, CallPlanEdgeCases) {
    auto value = validConfig();
    auto& functions = value["stages"][1]["functions"];
    // x and y differ in q but share their calls once joined, so only the first, x, keeps a plan; z
    // is a prefill with an explicit empty list.
    functions = json::array({{{"name", "x"}, {"q", 1}, {"role", "decode"}, {"calls", {"a", "b"}}},
                             {{"name", "y"}, {"q", 2}, {"role", "decode"}, {"calls", {"a|b"}}},
                             {{"name", "z"}, {"q", 3}, {"role", "prefill"}, {"calls", json::array()}}});
    const auto config = LFM3AudioPackConfig::load(write(value));
    using Plan = LFM3AudioPackConfig::CallPlan;
    // "a", "b" and "a|b" join to the same key; the explicit empty list stays empty.
    EXPECT_EQ(config.callPlans(), (std::vector<Plan>{{1, 4160, {"a", "b"}}, {3, 4160, {}}}));

    // A null topk and an absent one both read as no topk.
    value["topk"] = nullptr;
    EXPECT_FALSE(LFM3AudioPackConfig::load(write(value)).topk);
    value.erase("topk");
    EXPECT_FALSE(LFM3AudioPackConfig::load(write(value)).topk);
    // Read as 2048, while 1.5 for cache_len is refused in the error cases below.
    value["hidden_size"] = 2048.0;  // a whole number written with a fraction
    EXPECT_EQ(LFM3AudioPackConfig::load(write(value)).hiddenSize, 2048);
}

TEST_F(LFM3AudioPackConfigTest, ErrorsNameWhatIsWrong) {
    // The missing file must surface as LFM3AudioError with this text; the catch checks the text
    // and rethrows, so EXPECT_THROW still sees the type.
    EXPECT_THROW(
        {
            try {
                LFM3AudioPackConfig::load(directory_ / "assets" / "config.json");
            } catch (const LFM3AudioError& error) {
                EXPECT_STREQ(error.what(), "LFM3-Audio model not found: config.json");
                throw;
            }
        },
        LFM3AudioError);

    struct Case {
        std::function<void(json&)> change;
        std::string message;
    };
    // Values that parse but do not describe the expected backbone all give this one message:
    // another hidden size, a missing full or sliding rope, or no stages.
    const std::string unexpected = "Invalid LFM3-Audio model: unexpected backbone pack config";
    // Type and presence errors name the key by its path, with dots between objects and brackets
    // for array indexes, as in "stages[1].functions[2].q".
    const std::vector<Case> cases = {
        {[](json& v) { v["hidden_size"] = 4096; }, unexpected},
        {[](json& v) { v["rope"].erase("full"); }, unexpected},
        {[](json& v) { v["rope"].erase("sliding"); }, unexpected},
        {[](json& v) { v["stages"] = json::array(); }, unexpected},
        {[](json& v) { v.erase("vocab_size"); }, "No value associated with key \"vocab_size\"."},
        {[](json& v) { v["head_dim"] = nullptr; }, "Expected integer for key \"head_dim\"."},
        {[](json& v) { v["cache_len"] = 1.5; }, "Expected integer for key \"cache_len\"."},
        {[](json& v) { v["fifo_len"] = "512"; }, "Expected integer for key \"fifo_len\"."},
        {[](json& v) { v["topk"].erase("chunk_size"); }, "No value associated with key \"topk.chunk_size\"."},
        {[](json& v) { v["stages"][1]["functions"][2]["q"] = true; }, "Expected integer for key \"stages[1].functions[2].q\"."},
        {[](json& v) { v["stages"][0].erase("package"); }, "No value associated with key \"stages[0].package\"."},
        {[](json& v) { v["prefill"]["pad_first"] = 1; }, "Expected boolean for key \"prefill.pad_first\"."},
        {[](json& v) { v["embedding"]["shape"][1] = "wide"; }, "Expected integer for key \"embedding.shape[1]\"."},
        {[](json& v) { v["rope"]["full"]["theta"] = "big"; }, "Expected number for key \"rope.full.theta\"."},
        {[](json& v) { v["stages"][1]["functions"][0]["calls"] = {1}; },
         "Expected string for key \"stages[1].functions[0].calls[0]\"."},
    };
    // Each case edits a fresh copy of the valid config; errors are caught as std::exception, so
    // the text can be compared whatever the error's type.
    for (const auto& c : cases) {
        auto value = validConfig();
        c.change(value);
        try {
            LFM3AudioPackConfig::load(write(value));
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const std::exception& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    // A truncated document is a parse error and throws JSONDecodingError.
    std::ofstream(directory_ / "config.json") << "{\"hidden_size\": ";
    EXPECT_THROW(LFM3AudioPackConfig::load(directory_ / "config.json"), JSONDecodingError);
}

}  // namespace lfm3_pack_config_tests
