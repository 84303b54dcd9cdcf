// The staged backbone on the tiny pack: greedy tokens and hidden rows against the NumPy full
// recomputation, whatever the prefill plan or the way the prompt is split into feeds; span selection,
// deferred functions, the context limit, and packs whose tensors do not fit their configuration.
#include "Murmel/LFM3Audio/LFM3AudioCoreMLBackbone.hpp"
#include "Murmel/LFM3Audio/LFM3AudioCoreMLEncoder.hpp"
#include "Murmel/LFM3Audio/LFM3AudioError.hpp"
#include "Murmel/LFM3Audio/LFM3AudioModels.hpp"
#include "Murmel/LFM3/TinyLFM3.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <random>
#include <cmath>
#include <fstream>
#include <functional>

namespace lfm3_backbone_tests {

using namespace murmel;
namespace fs = std::filesystem;

// This is the token id that marks one audio row in promptIds. It is passed to
// LFM3AudioRows::mixed, and the decoding tests also suppress it so it is never chosen.
constexpr std::int32_t placeholder = 125031;

// The suite generates the tiny graphs and loads one pack once, and every test shares them. Each
// test gets its own temporary directory for reference requests and results.
class LFM3AudioBackboneTest : public ::testing::Test {
protected:
    // When the graphs cannot be generated, whyNot explains why. graphs_ then stays empty, nothing
    // else is built, and SetUp skips each test with that reason.
    static void SetUpTestSuite() {
        std::string whyNot;
        graphs_ = tinylfm3::generated(whyNot);
        if (!graphs_) {
            whyNot_ = whyNot;
            return;
        }
        packs_ = new testsupport::TemporaryDirectory();
        // The pack is written under a suite-wide temporary directory and loaded with the Core ML
        // backend.
        tinylfm3::writePack(*graphs_, *packs_ / "pack");
        models_ = new LFM3AudioModels(LFM3AudioModels::load(*packs_ / "pack", LFM3AudioBackend::coreML, std::nullopt, false, {}));
    }
    // Deletes models_ before packs_, the reverse of creation order, then nulls both pointers.
    // Deleting a null pointer does nothing when setup returned early.
    static void TearDownTestSuite() {
        delete models_;
        delete packs_;
        models_ = nullptr;
        packs_ = nullptr;
    }
    void SetUp() override {
        if (!graphs_) GTEST_SKIP() << whyNot_;
    }

    // Builds a fresh backbone over the shared embedding, stages and head, so each test starts at
    // slot 0 and may pass an altered config.
    static std::unique_ptr<LFM3AudioCoreMLBackbone> backbone(const LFM3AudioPackConfig& config) {
        return std::make_unique<LFM3AudioCoreMLBackbone>(config, models_->embedding, models_->languageModel.stages,
                                                         models_->languageModel.head);
    }
    static std::unique_ptr<LFM3AudioCoreMLBackbone> backbone() { return backbone(models_->config); }

    // 21 prompt ids with three audio placeholders, and three audio rows of half values.
    static std::vector<std::int32_t> promptIds() {
        // There are 21 ids with placeholders at indices 4, 6 and 7. Ids 0 to 4 hold one
        // placeholder, ids 5 to 15 hold two, and ids 16 to 20 hold none, which is how the split
        // test below divides the audio.
        return {300, 301, 17, 250, placeholder, 42, placeholder, placeholder, 99, 5, 6, 7, 8, 9, 302, 301, 120, 121, 64, 65, 66};
    }
    static std::vector<std::uint16_t> audioRows() {
        // The fixed seed 5 gives the same three 2048-wide rows on every call, so the backbone and
        // the reference see identical audio.
        std::mt19937 random(5);
        std::normal_distribution<float> normal(0.0f, 1.0f);
        std::vector<std::uint16_t> rows(3 * 2048);
        for (auto& value : rows) value = platform::Float16::fromFloat(normal(random));
        return rows;
    }

    struct Reference {
        std::vector<std::int32_t> tokens;
        std::vector<float> hidden;
    };
    // Writes the audio and a JSON request, runs the NumPy reference for the backbone, and reads
    // back its greedy tokens and final hidden row. A failed run is recorded by EXPECT_TRUE, but
    // reading the result still proceeds.
    Reference reference(int steps, const std::set<std::int32_t>& suppress) const {
        const auto audio = directory_ / "audio.f16";
        const auto rows = audioRows();
        // Each half value is written as 2 raw bytes, so the file holds 3 * 2048 * 2 bytes.
        std::ofstream(audio, std::ios::binary).write(reinterpret_cast<const char*>(rows.data()), static_cast<std::streamsize>(rows.size() * 2));
        nlohmann::json request = {{"ids", promptIds()}, {"placeholder", placeholder}, {"audio", audio.string()},
                                  {"steps", steps}, {"suppress", std::vector<std::int32_t>(suppress.begin(), suppress.end())}};
        tinylfm3::writeText(directory_ / "request.json", request.dump());
        EXPECT_TRUE(tinylfm3::runReference(*graphs_, "backbone", {(directory_ / "request.json").string(), (directory_ / "result.json").string()}));
        const auto result = platform::parseJSON(tinylfm3::fileText(directory_ / "result.json"));
        return {result["tokens"].get<std::vector<std::int32_t>>(), result["hidden"].get<std::vector<float>>()};
    }

    // first is the token already chosen by the prompt feed. Each later step feeds the last token
    // back as a one-row run until steps tokens exist, with the same suppressed ids excluded at
    // every step.
    static std::vector<std::int32_t> decode(LFM3AudioLanguageModel& model, std::int32_t first, int steps,
                                            const std::set<std::int32_t>& suppress) {
        std::vector<std::int32_t> tokens = {first};
        while (static_cast<int>(tokens.size()) < steps) {
            tokens.push_back(model.feed(LFM3AudioRows::tokens({tokens.back()}), LFM3AudioWant::token(suppress)).token);
        }
        return tokens;
    }

    // graphs_ stays empty when generation fails. packs_ and models_ are raw pointers owned by the
    // suite and freed in TearDownTestSuite.
    static inline std::optional<fs::path> graphs_;
    static inline std::string whyNot_;
    static inline testsupport::TemporaryDirectory* packs_ = nullptr;
    static inline LFM3AudioModels* models_ = nullptr;
    testsupport::TemporaryDirectory directory_;
};

TEST_F(LFM3AudioBackboneTest, GreedyTokensAndTheHiddenRowEqualTheFullRecomputation) {
    const std::set<std::int32_t> suppress = {3, 7, 125031, 125032};
    // The reference decodes 30 steps, and the size check makes sure the comparison below covers
    // all 30 tokens.
    const auto expected = reference(30, suppress);
    ASSERT_EQ(expected.tokens.size(), 30u);

    auto model = backbone();
    const auto prompt = LFM3AudioRows::mixed(promptIds(), audioRows(), placeholder);
    // 21 rows with buckets [16, 13, 4] and pad_first: a 13-wide call with 8 pad rows, then 16 rows.
    const auto first = model->feed(prompt, LFM3AudioWant::token(suppress));
    // 13 + 16 = 29 slots hold the 21 prompt rows plus 8 pad rows.
    EXPECT_EQ(model->slot(), 29);
    EXPECT_EQ(model->padRows(), 8);
    // A token request returns no hidden row.
    EXPECT_TRUE(first.hidden.empty());
    // Decoding crosses from the 32-slot decode function to the 64-slot one at slot 32.
    EXPECT_EQ(decode(*model, first.token, 30, suppress), expected.tokens);

    // reset returns the slot and the pad count to 0, so the same prompt can be fed again from the
    // start.
    model->reset();
    EXPECT_EQ(model->slot(), 0);
    EXPECT_EQ(model->padRows(), 0);
    const auto hidden = model->feed(prompt, LFM3AudioWant::hidden());
    // A hidden request returns token -1 and one 2048-value half row. Each value is compared within
    // 0.02 plus 0.4% of the reference value.
    EXPECT_EQ(hidden.token, -1);
    ASSERT_EQ(hidden.hidden.size(), 2048u);
    for (std::size_t i = 0; i < 2048; ++i) {
        EXPECT_NEAR(platform::Float16::toFloat(hidden.hidden[i]), expected.hidden[i], 2e-2 + 4e-3 * std::fabs(expected.hidden[i])) << i;
    }
}

TEST_F(LFM3AudioBackboneTest, ThePromptSplitIntoFeedsOrPlannedWithoutPaddingGivesTheSameTokens) {
    const std::set<std::int32_t> suppress = {125031, 125032};
    const auto expected = reference(12, suppress).tokens;

    // Three feeds: 5 rows (a padded 13-wide call at slot 0), 11 rows (4, 4 and three single rows), 5 rows.
    auto staged = backbone();
    const auto ids = promptIds();
    const auto audio = audioRows();
    const auto slice = [&](std::size_t from, std::size_t to, std::size_t audioFrom, std::size_t audioRowsUsed) {
        return LFM3AudioRows::mixed(std::vector<std::int32_t>(ids.begin() + from, ids.begin() + to),
                                    std::vector<std::uint16_t>(audio.begin() + audioFrom * 2048,
                                                               audio.begin() + (audioFrom + audioRowsUsed) * 2048),
                                    placeholder);
    };
    // This feed has 5 rows with one placeholder, and it runs padded to 13, which leaves the slot
    // at 13.
    staged->feed(slice(0, 5, 0, 1), LFM3AudioWant::hidden());
    EXPECT_EQ(staged->slot(), 13);
    // The next 11 rows take audio rows 1 and 2, so the slot becomes 13 + 11 = 24.
    staged->feed(slice(5, 16, 1, 2), LFM3AudioWant::hidden());
    EXPECT_EQ(staged->slot(), 24);
    // The last 5 rows hold no placeholder, so an empty audio slice is passed. The token it chooses
    // must still start the reference sequence.
    const auto first = staged->feed(slice(16, 21, 3, 0), LFM3AudioWant::token(suppress));
    EXPECT_EQ(decode(*staged, first.token, 12, suppress), expected);

    auto config = models_->config;
    // With padFirst off, no pad rows are added: the slot equals the 21 prompt rows, and the tokens
    // still match the reference.
    config.prefill.padFirst = false;
    auto plain = backbone(config);
    const auto plainFirst = plain->feed(LFM3AudioRows::mixed(ids, audio, placeholder), LFM3AudioWant::token(suppress));
    EXPECT_EQ(plain->slot(), 21);
    EXPECT_EQ(plain->padRows(), 0);
    EXPECT_EQ(decode(*plain, plainFirst.token, 12, suppress), expected);
}

TEST_F(LFM3AudioBackboneTest, FunctionsAreSortedByDeferredAndLoadedOnFirstUse) {
    auto model = backbone();
    // Prefill buckets are listed largest first. Width 1 has two decode spans, 32 and 64.
    EXPECT_EQ(model->buckets(), (std::vector<std::int64_t>{16, 13, 4}));
    EXPECT_EQ(model->spans(1), (std::vector<std::int64_t>{32, 64}));
    // pending gives one flag per function of a width. Widths 1 and 4 are ready at construction,
    // while 13 and 16 are deferred.
    EXPECT_EQ(model->pending(1), (std::vector<bool>{false, false}));
    EXPECT_EQ(model->pending(4), (std::vector<bool>{false}));
    EXPECT_EQ(model->pending(13), (std::vector<bool>{true}));
    EXPECT_EQ(model->pending(16), (std::vector<bool>{true}));
    // prepare loads only the functions of the given width, so preparing 13 leaves 16 pending.
    model->prepare(13);
    EXPECT_EQ(model->pending(13), (std::vector<bool>{false}));
    EXPECT_EQ(model->pending(16), (std::vector<bool>{true}));
    model->prepare(7);  // no function of that width: nothing to do
    // A 16-row feed uses the 16-wide function and loads it on that first use.
    model->feed(LFM3AudioRows::tokens(std::vector<std::int32_t>(16, 11)), LFM3AudioWant::hidden());
    EXPECT_EQ(model->pending(16), (std::vector<bool>{false}));
}

TEST_F(LFM3AudioBackboneTest, TheContextEndsAtTheLargestSpanAndFeedsFailClearly) {
    auto model = backbone();
    // 48 rows followed by 16 single tokens fill exactly 64 slots, the largest decode span.
    model->feed(LFM3AudioRows::tokens(std::vector<std::int32_t>(48, 2)), LFM3AudioWant::hidden());
    EXPECT_EQ(model->slot(), 48);
    for (int i = 0; i < 16; ++i) model->feed(LFM3AudioRows::tokens({4}), LFM3AudioWant::token({}));
    EXPECT_EQ(model->slot(), 64);
    try {
        // A 65th slot needs one more position than the 64 available, so feed throws with code
        // contextFull and states both counts.
        model->feed(LFM3AudioRows::tokens({4}), LFM3AudioWant::token({}));
        FAIL() << "a 65th slot was fed";
    } catch (const LFM3AudioError& error) {
        EXPECT_EQ(error.code(), LFM3AudioError::Code::contextFull);
        EXPECT_STREQ(error.what(), "LFM3-Audio context full: 65 positions needed, 64 available");
    }

    struct Case {
        LFM3AudioRows rows;
        LFM3AudioWant want;
        const char* message;
    };
    // The four cases are: no rows; a token id of 320, which is past the table; a placeholder with
    // no audio; and 100 raw values, which is fewer than one 2048-wide row. Each must fail with
    // exactly its message.
    const std::vector<Case> cases = {
        {LFM3AudioRows::tokens({}), LFM3AudioWant::hidden(), "LFM3-Audio processing failed: empty feed"},
        {LFM3AudioRows::tokens({1, 320}), LFM3AudioWant::hidden(), "LFM3-Audio processing failed: token id 320 out of range"},
        {LFM3AudioRows::mixed({1, placeholder}, {}, placeholder), LFM3AudioWant::hidden(),
         "LFM3-Audio processing failed: more placeholders than audio rows"},
        {LFM3AudioRows::embeddings(std::vector<std::uint16_t>(100)), LFM3AudioWant::hidden(), "LFM3-Audio processing failed: empty feed"},
    };
    for (const auto& c : cases) {
        // The model is reset before each case, so one case's state never reaches the next.
        model->reset();
        try {
            model->feed(c.rows, c.want);
            ADD_FAILURE() << c.message;
        } catch (const LFM3AudioError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    // Every candidate of the head suppressed.
    model->reset();
    std::set<std::int32_t> everything;
    // Suppressing every id from 0 to 319 leaves the head no candidate, which feed reports as an
    // error rather than returning an id.
    for (std::int32_t id = 0; id < 320; ++id) everything.insert(id);
    try {
        model->feed(LFM3AudioRows::tokens({1}), LFM3AudioWant::token(everything));
        ADD_FAILURE() << "a suppressed token was chosen";
    } catch (const LFM3AudioError& error) {
        EXPECT_STREQ(error.what(), "LFM3-Audio processing failed: head returned no candidate");
    }
    // A pack without buckets cannot feed at all.
    auto config = models_->config;
    // With the buckets cleared, there is no backbone call that could run even a single row.
    config.prefill.buckets.clear();
    try {
        backbone(config)->feed(LFM3AudioRows::tokens({1}), LFM3AudioWant::hidden());
        ADD_FAILURE() << "fed without buckets";
    } catch (const LFM3AudioError& error) {
        EXPECT_STREQ(error.what(), "LFM3-Audio processing failed: no backbone call");
    }
}

TEST_F(LFM3AudioBackboneTest, ConstructionRejectsMissingFunctionsAndTensorsThatDoNotFitThePack) {
    const auto expectInvalid = [](const std::function<void()>& body, const std::string& message) {
        try {
            body();
            ADD_FAILURE() << "accepted: " << message;
        } catch (const LFM3AudioError& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    };
    // These tests edit copies of the shared stages and config, so models_ stays intact for later
    // tests.
    auto stages = models_->languageModel.stages;
    // Removing one prefill function from stage 1 is enough for construction to fail and name that
    // stage and function.
    stages.erase("1:prefill4");
    expectInvalid([&] { LFM3AudioCoreMLBackbone(models_->config, models_->embedding, stages, models_->languageModel.head); },
                  "LFM3-Audio model not found: backbone stage 1 function prefill4");

    auto noDecode = models_->config;
    // Removes every function with role decode from every stage of the copied config.
    for (auto& stage : noDecode.stages) {
        std::erase_if(stage.functions, [](const auto& function) { return function.role == "decode"; });
    }
    expectInvalid([&] { backbone(noDecode); }, "Invalid LFM3-Audio model: pack has no decode function");

    auto noRope = models_->config;
    // Erasing the "sliding" RoPE entry alone makes construction reject the config.
    noRope.rope.erase("sliding");
    expectInvalid([&] { backbone(noRope); }, "Invalid LFM3-Audio model: pack config has no RoPE tables");

    // Rotary tables twice as wide as the models' inputs: writing them would run past the arrays.
    auto wideHeads = models_->config;
    // A headDim of 32 calls for 32 cos values, but the stage model's cos_g input holds only 16, so
    // construction refuses the pack.
    wideHeads.headDim = 32;
    expectInvalid([&] { backbone(wideHeads); },
                  "Invalid LFM3-Audio model: backbone stage 0 (q 1, span 32): cos_g holds 16 values, needs at least 32");

    // A stage model in place of the head: its input is "x", not "h".
    expectInvalid([&] {
        // A decode stage model is passed as the head, and construction checks the head's input
        // tensor names before accepting it.
        LFM3AudioCoreMLBackbone(models_->config, models_->embedding, models_->languageModel.stages,
                                models_->languageModel.stages.at("0:decode_s32").model);
    }, "Invalid LFM3-Audio model: missing tensor h");

    // An encoder function given for another rows-per-call size would be fed and read at the wrong sizes.
    expectInvalid([&] { LFM3AudioCoreMLEncoder({{96, models_->encoder.at(12)}}); },
                  "Invalid LFM3-Audio model: AudioEncoder function n96: input mel holds 13312 values, expected 99328");
}

}  // namespace lfm3_backbone_tests
