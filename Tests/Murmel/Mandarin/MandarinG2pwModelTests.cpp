/*
 * Tests MandarinG2pwModel from four sides: a real tiny g2pW model converted from ONNX and checked
 * against a Python reference script, signature checks that reject mismatched models at
 * construction, scripted models whose scores are set per call to probe candidate choice and
 * prediction counts, and the static array, mask and feature-name helpers. The scripted models
 * record what they receive, so tests can check the inputs the model builds as well as its answers.
 * Tests that need the tiny model fixture are skipped when it cannot be found.
 */
#include "Murmel/Mandarin/MandarinTestData.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>

using namespace murmel;
using platform::MLFeatureDescription;
using platform::MLMultiArrayDataType;

namespace mandarin_g2pw_tests {

using Error = MandarinG2pwModel::InferenceError;

// A g2pW-shaped scripted model whose scores are chosen by the test.
platform::MLModelDescription scriptedDescription(std::int64_t labels, std::int64_t length = 16, bool withPositions = true) {
    // Mirrors the g2pW signature: three int32 token arrays of shape [1, length], a float mask and
    // a float output sized by the label count, and scalar character and position ids. The declared
    // length becomes the model's maxLength, which is 16 by default.
    platform::MLModelDescription description;
    for (const char* name : {"input_ids", "attention_mask", "token_type_ids"})
        description.addInput(MLFeatureDescription::multiArray(name, {1, length}, MLMultiArrayDataType::int32));
    description.addInput(MLFeatureDescription::multiArray("phoneme_mask", {1, labels}, MLMultiArrayDataType::float32));
    description.addInput(MLFeatureDescription::multiArray("char_ids", {1}, MLMultiArrayDataType::int32));
    // Dropping position_ids lets a test trigger the missing-input signature error.
    if (withPositions) description.addInput(MLFeatureDescription::multiArray("position_ids", {1}, MLMultiArrayDataType::int32));
    description.addOutput(MLFeatureDescription::multiArray("probs", {1, labels}, MLMultiArrayDataType::float32));
    return description;
}

// Five lines with five distinct pronunciations give five labels, which is why the scripted tests
// use scriptedDescription(5).
const char* smallCatalog = "行\tㄒㄧㄥˊ\n行\tㄏㄤˊ\n长\tㄓㄤˇ\n长\tㄔㄤˊ\n了\tㄌㄜ˙\n";  // labels: ㄌㄜ˙ ㄏㄤˊ ㄒㄧㄥˊ ㄓㄤˇ ㄔㄤˊ

MandarinBertTokenizer smallTokenizer() {
    // Ids 0–3 are special tokens and 中 has no entry. For {"中", "行"}, 行 therefore sits at token
    // position 2, after [CLS] and 中.
    return MandarinBertTokenizer({{"[PAD]", 0}, {"[UNK]", 1}, {"[CLS]", 2}, {"[SEP]", 3}, {"行", 4}, {"长", 5}, {"了", 6}});
}

class G2pwTinyModelTest : public ::testing::Test {
protected:
    // Runs once for the whole suite and stores either the fixture folder or the reason it is
    // missing, so each test can skip.
    static void SetUpTestSuite() {
        std::string whyNot;
        const auto folder = mandarintest::tinyG2pw(whyNot);
        if (!folder) {
            whyNot_ = whyNot;
            return;
        }
        folder_ = *folder;
    }
    void SetUp() override {
        if (folder_.empty()) GTEST_SKIP() << whyNot_;
    }
    // Compiles the ONNX file into the per-test temporary directory and loads it on the CPU only.
    std::shared_ptr<platform::MLModel> loadModel() {
        const auto onnx = folder_ / "g2pw.onnx";
        const auto compiled = platform::OnnxModelKind::writeCompiledFolder(directory.path() / "g2pw.mlmodelc", onnx,
                                                                          platform::OnnxModelKind::describe(onnx));
        platform::MLModelConfiguration configuration;
        configuration.computeUnits = platform::MLComputeUnits::cpuOnly;
        return platform::MLModel::load(compiled, configuration);
    }
    // Asks for 512 tokens; the ChoicesEqualTheNumPyReference test shows the model's own declared
    // length wins.
    MandarinG2pwModel makeModel() {
        return MandarinG2pwModel(loadModel(), MandarinBertTokenizer::load(folder_ / "vocab.txt"),
                                 MandarinPolyphoneCatalog::load(folder_ / "POLYPHONIC_CHARS.txt"), 512);
    }

    // Static so the folder found in SetUpTestSuite is shared by every test; an empty path means
    // the fixture is unavailable.
    static inline std::filesystem::path folder_;
    static inline std::string whyNot_;
    // Per-test scratch space for the compiled model and the query and answer files.
    testsupport::TemporaryDirectory directory;
};

TEST_F(G2pwTinyModelTest, ChoicesEqualTheNumPyReference) {
    const auto model = makeModel();
    EXPECT_EQ(model.maxLength(), 64);  // the model's declared length replaces the store's 512
    const std::vector<std::string> sentences{
        "银行行长说他长得很高",
        "我们还要重新为了快乐而努力",
        "都是中国的好音乐，你还好吗？行不行",
        "了",
        std::string("前面有很多字") + "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八" + "行长",
    };
    std::vector<std::pair<std::ptrdiff_t, std::string>> queries;
    std::vector<std::map<std::ptrdiff_t, std::string>> ours;
    for (const auto& sentence : sentences) {
        const auto chars = mandarintext::characters(sentence);
        // Targets -1 and chars.size() lie outside the sentence and must produce no entry. The size
        // check after the reference comparison catches any entry they add.
        std::vector<std::ptrdiff_t> targets{-1, static_cast<std::ptrdiff_t>(chars.size())};
        for (std::size_t i = 0; i < chars.size(); ++i) targets.push_back(static_cast<std::ptrdiff_t>(i));
        ours.push_back(model.disambiguate(chars, targets));
        // Only in-range positions are sent to the reference, one query per character, so the
        // answers can be read back in the same order.
        for (std::size_t i = 0; i < chars.size(); ++i) queries.emplace_back(static_cast<std::ptrdiff_t>(i), sentence);
    }
    {
        // The inner scope closes the stream, so the file is flushed before the Python script reads
        // it.
        std::ofstream in(directory.path() / "queries.txt");
        for (const auto& [position, sentence] : queries) in << position << '\t' << sentence << '\n';
    }
    // The script writes one line per query, with "-" where it makes no choice.
    ASSERT_EQ(testsupport::runCommand({"/usr/bin/python3", mandarintest::fixture("tiny_g2pw.py").string(), "reference",
                                       folder_.string(), (directory.path() / "queries.txt").string(),
                                       (directory.path() / "answers.txt").string()})
                  .status,
              0);
    std::ifstream answers(directory.path() / "answers.txt");
    // query runs across all sentences because the answer lines form a single sequence.
    std::size_t query = 0, decided = 0;
    for (std::size_t s = 0; s < sentences.size(); ++s) {
        const auto count = mandarintext::characterCount(sentences[s]);
        std::size_t expectedDecided = 0;
        for (std::size_t i = 0; i < count; ++i, ++query) {
            std::string expected;
            std::getline(answers, expected);
            const auto found = ours[s].find(static_cast<std::ptrdiff_t>(i));
            // A position missing from our map is compared as "-".
            EXPECT_EQ(found == ours[s].end() ? std::string("-") : found->second, expected) << sentences[s] << " @" << i;
            if (expected != "-") ++expectedDecided;
        }
        EXPECT_EQ(ours[s].size(), expectedDecided) << sentences[s];
        decided += expectedDecided;
    }
    // Guards against a vacuous pass in which both sides decide nothing.
    EXPECT_GT(decided, 15u);
    // The last sentence's 行长 lies beyond 62 characters: cut off, so not decided.
    EXPECT_TRUE(ours.back().empty() || ours.back().rbegin()->first < 62);
}

TEST_F(G2pwTinyModelTest, SignatureMismatchesAreRefusedAtCreation) {
    const auto tokenizer = MandarinBertTokenizer::load(folder_ / "vocab.txt");
    const auto catalog = MandarinPolyphoneCatalog::load(folder_ / "POLYPHONIC_CHARS.txt");
    const auto labels = catalog.labels().size();
    const auto expectError = [&](const std::shared_ptr<platform::MLModel>& model, const MandarinPolyphoneCatalog& c,
                                 const std::string& detail) {
        try {
            MandarinG2pwModel g2pw(model, tokenizer, c);
            ADD_FAILURE() << "no error for " << detail;
        } catch (const Error& error) {
            EXPECT_EQ(error.code(), Error::Code::signatureMismatch);
            EXPECT_EQ(std::string(error.what()), "g2pW model signature mismatch: " + detail);
        }
    };
    // Prepending a line for a new character adds exactly one label, so the catalog no longer
    // matches the model's output width.
    const MandarinPolyphoneCatalog larger("一\tㄧ\n" + mandarintext::readFile(folder_ / "POLYPHONIC_CHARS.txt"));
    ASSERT_EQ(larger.labels().size(), labels + 1);
    expectError(loadModel(), larger,
                "model emits " + std::to_string(labels) + " labels but POLYPHONIC_CHARS.txt defines " + std::to_string(labels + 1));

    // Its prediction closure never runs, because construction fails first on the missing
    // position_ids input.
    testsupport::ScriptedModel withoutPositions(scriptedDescription(static_cast<std::int64_t>(labels), 64, false),
                                                [](const platform::MLFeatureProvider&, platform::MLState*) {
                                                    return platform::MLFeatureDictionary{};
                                                });
    expectError(withoutPositions.load(directory.path(), "nopositions.mlmodelc"), catalog, "missing input 'position_ids'");
}

TEST(MandarinG2pwModelTest, ScoresPickTheBestCandidateAndTiesKeepTheFirst) {
    testsupport::TemporaryDirectory directory;
    const MandarinPolyphoneCatalog catalog(smallCatalog);
    std::vector<float> scores;
    std::vector<std::int32_t> seenPositions, seenChars;
    std::vector<std::vector<float>> seenMasks;
    // Each call records the position, character id and mask it was given. It returns the current
    // scores as float64, so the model must accept an output type other than the float32 it
    // declares.
    testsupport::ScriptedModel scripted(scriptedDescription(5), [&](const platform::MLFeatureProvider& in, platform::MLState*) {
        seenPositions.push_back(in.featureValue("position_ids")->multiArrayValue()->data<std::int32_t>()[0]);
        seenChars.push_back(in.featureValue("char_ids")->multiArrayValue()->data<std::int32_t>()[0]);
        seenMasks.push_back(in.featureValue("phoneme_mask")->multiArrayValue()->floatValues());
        return platform::MLFeatureDictionary{
            {"probs", platform::MLFeatureValue::withMultiArray(platform::MLMultiArray::make({1, 5}, MLMultiArrayDataType::float64,
                                                                                              {scores.begin(), scores.end()}))}};
    });
    // The 512 request gives way to the declared length of 16.
    const MandarinG2pwModel model(scripted.load(directory.path(), "g2pw.mlmodelc"), smallTokenizer(), catalog, 512);
    EXPECT_EQ(model.maxLength(), 16);
    using Map = std::map<std::ptrdiff_t, std::string>;
    // 行's candidates in file order: ㄒㄧㄥˊ (2), ㄏㄤˊ (1).
    scores = {0, 0.5f, 0.5f, 0, 0};  // a tie: the first listed wins
    EXPECT_EQ(model.disambiguate({"行"}, {0}), (Map{{0, "ㄒㄧㄥˊ"}}));
    // Index 0 is ㄌㄜ˙, which is not one of 行's candidates, so 0.9 is ignored and 0.6 at ㄏㄤˊ wins
    // over 0.5.
    scores = {0.9f, 0.6f, 0.5f, 0, 0};  // a non-candidate's higher score does not count
    EXPECT_EQ(model.disambiguate({"中", "行"}, {1}), (Map{{1, "ㄏㄤˊ"}}));
    EXPECT_EQ(seenPositions.back(), 2);
    EXPECT_EQ(seenChars.back(), 1);  // 行 sorts after 了
    // The mask has 1 only at 行's candidate labels, ㄏㄤˊ (1) and ㄒㄧㄥˊ (2).
    EXPECT_EQ(seenMasks.back(), (std::vector<float>{0, 1, 1, 0, 0}));
    // NaN never compares greater, so no candidate displaces the first.
    scores = {0, NAN, NAN, 0, 0};  // nothing usable: the first candidate stands
    EXPECT_EQ(model.disambiguate({"行"}, {0}), (Map{{0, "ㄒㄧㄥˊ"}}));
    scores = {0, 0, 0, 0, 0};
    const long before = scripted.predictionCount();
    // A single-candidate character costs a prediction; unknown characters, positions out of range and an
    // empty target list cost none.
    EXPECT_EQ(model.disambiguate({"了", "中"}, {0, 1, 2, -1}), (Map{{0, "ㄌㄜ˙"}}));
    EXPECT_EQ(scripted.predictionCount(), before + 1);
    EXPECT_TRUE(model.disambiguate({"行"}, {}).empty());
    EXPECT_EQ(scripted.predictionCount(), before + 1);
    // Cut off by the tokenizer (16 tokens: 14 characters).
    EXPECT_TRUE(model.disambiguate(std::vector<std::string>(20, "行"), {14, 19}).empty());
}

// Checks the two failure points: a missing output at prediction time and a label-count mismatch at
// construction.
TEST(MandarinG2pwModelTest, PredictionFailuresAndMissingOutputsThrow) {
    testsupport::TemporaryDirectory directory;
    const MandarinPolyphoneCatalog catalog(smallCatalog);
    testsupport::ScriptedModel noProbs(scriptedDescription(5), [](const platform::MLFeatureProvider&, platform::MLState*) {
        return platform::MLFeatureDictionary{};
    });
    try {
        // A temporary model, so the missing output is only found when disambiguate runs a
        // prediction.
        MandarinG2pwModel(noProbs.load(directory.path(), "a.mlmodelc"), smallTokenizer(), catalog).disambiguate({"行"}, {0});
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "g2pW model output 'probs' is missing");
    } catch (const std::exception&) {
        // The runtime may refuse the incomplete outputs itself; either way the call fails.
    }
    // Four output labels against the five-label catalog, so construction throws before any
    // prediction.
    testsupport::ScriptedModel wrongLabels(scriptedDescription(4), [](const platform::MLFeatureProvider&, platform::MLState*) {
        return platform::MLFeatureDictionary{};
    });
    EXPECT_THROW(MandarinG2pwModel(wrongLabels.load(directory.path(), "b.mlmodelc"), smallTokenizer(), catalog), Error);
}

TEST(MandarinG2pwModelTest, ArraysMasksAndFeatures) {
    try {
        // 511 values cannot fill a [1, 512] shape, and the message reports both counts.
        MandarinG2pwModel::makeArray(std::vector<float>(511), {1, 512}, MLMultiArrayDataType::float32);
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), Error::Code::shapeMismatch);
        EXPECT_STREQ(error.what(), "g2pW shape mismatch: expected 512 elements for shape [1, 512], got 511");
    }
    const auto ints = MandarinG2pwModel::makeArray(std::vector<std::int32_t>{1, 2, 3}, {1, 3}, MLMultiArrayDataType::int32);
    EXPECT_EQ(ints->data<std::int32_t>()[2], 3);
    // Indices 0 and 3 become 1; -1 and 9 fall outside the four labels and are ignored rather than
    // written.
    EXPECT_EQ(MandarinG2pwModel::phonemeMask({0, 3, -1, 9}, 4), (std::vector<float>{1, 0, 0, 1}));
    // These values are exact in half precision, so they convert back to float without rounding.
    const auto halves = platform::MLMultiArray::make({2, 2}, MLMultiArrayDataType::float16, {0.5, -2, 1, 4});
    EXPECT_EQ(MandarinG2pwModel::flatten(*halves), (std::vector<float>{0.5f, -2, 1, 4}));
    // The six inputs match those built in scriptedDescription with positions.
    EXPECT_EQ(MandarinG2pwModel::inputs().size(), 6u);
    EXPECT_STREQ(MandarinG2pwModel::rawValue(MandarinG2pwModel::Feature::positionIds), "position_ids");
    EXPECT_EQ(MandarinG2pwModel::featureFromRawValue("probs"), MandarinG2pwModel::Feature::probs);
    EXPECT_EQ(MandarinG2pwModel::featureFromRawValue("logits"), std::nullopt);
}

}  // namespace mandarin_g2pw_tests
