/*
 * Checks BpeTokenizer, loaded from a folder's tokenizer.json, and CtcTokenizer, which picks that
 * folder for a CTC model variant and wraps the BPE loader's failures. Tests write small
 * tokenizer.json files into a temporary directory, load them and compare the ids from encode,
 * encodeWithoutBoundary and encodeVariants. A last test compares against ids from a peer
 * implementation when its reference files are present.
 */
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "Murmel/Shared/JSONDecodingError.hpp"
#include "Murmel/VocabularyReferences.hpp"
#include "Platform/Environment.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

using murmel::BpeTokenizer;
using murmel::CtcTokenizer;
namespace fs = std::filesystem;
using Ids = std::vector<std::int64_t>;

namespace {

// "▁"=0 a=1 b=2 ab=3 "▁ab"=4 c=5 "▁▁"=6 "<unk>"=9; merges a b, ▁ ab, a b (again), ▁ ▁.
const char* smallTokenizer = R"({
  "model": {"type": "BPE",
            "vocab": {"\u2581": 0, "a": 1, "b": 2, "ab": 3, "\u2581ab": 4, "c": 5, "\u2581\u2581": 6, "é": 7},
            "merges": ["a b", "\u2581 ab", "a b", "\u2581 \u2581", "  c  d", "single", "x "]},
  "added_tokens": [{"content": "<unk>", "id": 9}, {"content": "c", "id": 15}, {"id": 3}, {"content": "zz"},
                   {"content": "c", "id": 25}]
})";

// The write replaces any tokenizer.json already there, so one folder serves several cases in turn.
fs::path writeTokenizer(const fs::path& folder, const std::string& json) {
    fs::create_directories(folder);
    std::ofstream(folder / "tokenizer.json") << json;
    return folder;
}

}  // namespace

TEST(BpeTokenizer, MergesByRankAndLooksUpAddedTokensFirst) {
    testsupport::TemporaryDirectory directory;
    const auto tokenizer = BpeTokenizer::load(writeTokenizer(directory.path(), smallTokenizer));
    // The repeated "a b" entry is not dropped, so five of the seven entries remain.
    EXPECT_EQ(tokenizer->merges().size(), 5u);  // "single" and "x " are skipped; "  c  d" is ("c", " d")
    struct Case { const char* text; bool boundary; Ids ids; };
    // A boundary puts ▁ in front: "ab" is 3 alone and 4 once ▁ and ab merge. Case is folded, a
    // no-break space splits words like a space, two spaces merge into ▁▁ = 6, and the later added
    // "c" (25) beats 15 and the vocabulary's 5. Tab and d have no piece and give <unk> 9; e with
    // U+0301 and É both reach é = 7, while a with U+0302 and İ stay whole symbols with no piece.
    for (const Case& c : {Case{"", false, {}}, {"", true, {0}}, {"ab", false, {3}}, {"ab", true, {4}}, {"AB", true, {4}},
                         {"ab ab", false, {3, 4}}, {"ab\u00a0ab", false, {3, 4}}, {"aab", false, {1, 3}}, {"abab", false, {3, 3}},
                         {"a  b", false, {1, 6, 2}}, {"c", false, {25}}, {"a\tb", false, {1, 9, 2}}, {"d", false, {9}},
                         {"e\u0301", false, {7}}, {"\u00c9", false, {7}},
                         // One user-perceived character is one symbol, even when it is two code points.
                         {"a\u0302b", false, {9, 2}}, {"\u0130", false, {9}}}) {
        EXPECT_EQ(tokenizer->encode(c.text, false, c.boundary), c.ids) << c.text;
        // The special-tokens flag changes none of these ids.
        EXPECT_EQ(tokenizer->encode(c.text, true, c.boundary), c.ids) << c.text << " with special tokens";
    }
    // Without an unknown piece, symbols found nowhere are dropped.
    const auto noUnknown = BpeTokenizer::load(writeTokenizer(directory / "plain",
        R"({"model": {"type": "BPE", "vocab": {"a": 1}, "merges": []}})"));
    // With no <unk>, the ? and the boundary's ▁, which has no id either, vanish and only the two
    // a's remain.
    EXPECT_EQ(noUnknown->encode("a?a", false, true), (Ids{1, 1}));
}

TEST(BpeTokenizer, LoadingFailsWithTheFieldThatIsWrong) {
    testsupport::TemporaryDirectory directory;
    struct Case { const char* json; BpeTokenizer::Error::Code code; const char* message; };
    // Checks run root, model, model.type, the type's value (case-sensitive, so "bpe" is refused),
    // vocab, then merges; a vocab value that is not a number, or merges written as arrays, count
    // as the field missing.
    const std::vector<Case> cases = {
        {"[]", BpeTokenizer::Error::Code::invalidJSON, "Invalid JSON: Root is not a dictionary"},
        {"{}", BpeTokenizer::Error::Code::missingField, "Missing required field: model"},
        {R"({"model": {}})", BpeTokenizer::Error::Code::missingField, "Missing required field: model.type"},
        {R"({"model": {"type": "bpe"}})", BpeTokenizer::Error::Code::unsupportedTokenizerType,
         "Unsupported tokenizer type: bpe. Only 'BPE' is supported."},
        {R"({"model": {"type": "BPE", "merges": []}})", BpeTokenizer::Error::Code::missingField, "Missing required field: model.vocab"},
        {R"({"model": {"type": "BPE", "vocab": {"a": "1"}, "merges": []}})", BpeTokenizer::Error::Code::missingField,
         "Missing required field: model.vocab"},
        {R"({"model": {"type": "BPE", "vocab": {"a": 1}, "merges": [["a", "b"]]}})", BpeTokenizer::Error::Code::missingField,
         "Missing required field: model.merges"},
    };
    for (const auto& c : cases) {
        try {
            BpeTokenizer::load(writeTokenizer(directory.path(), c.json));
            ADD_FAILURE() << c.json;
        } catch (const BpeTokenizer::Error& error) {
            EXPECT_EQ(error.code(), c.code) << c.json;
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    // Truncated JSON raises a decoding error rather than BpeTokenizer::Error.
    EXPECT_THROW(BpeTokenizer::load(writeTokenizer(directory.path(), "{\"model\": ")), murmel::JSONDecodingError);
    try {
        BpeTokenizer::load(directory / "nowhere");
        ADD_FAILURE();
    } catch (const BpeTokenizer::Error& error) {
        // A missing folder is reported with the tokenizer.json path that was looked for.
        EXPECT_EQ(std::string(error.what()), "tokenizer.json not found at " + (directory / "nowhere" / "tokenizer.json").string());
    }
}

TEST(CtcTokenizer, LoadsFromTheVariantsFolderAndWrapsBpeFailures) {
    testsupport::TemporaryDirectory directory;
    // XDG_DATA_HOME points at the temporary directory for this test, so the variant folders
    // resolve under Murmel/Models there; each folder gives "a" a different id, showing which one
    // was read.
    platform::Environment::Scoped data("XDG_DATA_HOME", directory.path().string());
    const fs::path models = directory / "Murmel" / "Models";
    writeTokenizer(models / "parakeet-ctc-110m-coreml", R"({"model": {"type": "BPE", "vocab": {"a": 110}, "merges": []}})");
    writeTokenizer(models / "parakeet-ctc-0.6b-coreml", R"({"model": {"type": "BPE", "vocab": {"a": 600}, "merges": []}})");
    // The default stays the 110m folder; a 0.6b model gets its own ids.
    EXPECT_EQ(CtcTokenizer::load()->encodeWithoutBoundary("a"), (Ids{110}));
    EXPECT_EQ(CtcTokenizer::load(murmel::CtcModelVariant::ctc06b)->encodeWithoutBoundary("a"), (Ids{600}));
    EXPECT_EQ(CtcTokenizer::getCtcModelDirectory(murmel::CtcModelVariant::ctc06b), models / "parakeet-ctc-0.6b-coreml");

    try {
        CtcTokenizer::load(directory / "empty");
        ADD_FAILURE();
    } catch (const CtcTokenizer::Error& error) {
        // Unlike BpeTokenizer's own message, this one names the folder, not the file.
        EXPECT_EQ(error.code(), CtcTokenizer::Error::Code::tokenizerNotFound);
        EXPECT_EQ(std::string(error.what()), "tokenizer.json not found at " + (directory / "empty").string());
    }
    writeTokenizer(directory / "wordpiece", R"({"model": {"type": "WordPiece"}})");
    try {
        CtcTokenizer::load(directory / "wordpiece");
        ADD_FAILURE();
    } catch (const CtcTokenizer::Error& error) {
        // The BPE loader's message survives inside the initializationFailed text.
        EXPECT_EQ(error.code(), CtcTokenizer::Error::Code::initializationFailed);
        EXPECT_STREQ(error.what(),
                     "Failed to initialize HuggingFace tokenizer: Unsupported tokenizer type: WordPiece. Only 'BPE' is supported.");
    }
    EXPECT_STREQ(CtcTokenizer::Error::missingFile("vocab.json", "/m").what(), "Missing required file 'vocab.json' in /m");
}

TEST(CtcTokenizer, VariantsAreOneListWhenTheBoundaryChangesNothing) {
    testsupport::TemporaryDirectory directory;
    const auto tokenizer = CtcTokenizer::load(writeTokenizer(directory.path(), smallTokenizer));
    // The boundary variant comes first: 4 (▁ab), then 3 (ab).
    EXPECT_EQ(tokenizer->encodeVariants("ab"), (std::vector<Ids>{{4}, {3}}));
    const auto noMarker = CtcTokenizer::load(writeTokenizer(directory / "b", R"({"model": {"type": "BPE", "vocab": {"a": 1}, "merges": []}})"));
    EXPECT_EQ(noMarker->encodeVariants("a"), (std::vector<Ids>{{1}}));  // "▁" has no id: both encode to [1]
}

// The same tokenizer.json through a pure-JavaScript implementation of its BPE model under Node.
TEST(BpeTokenizerPeer, GivesThePeersIdsForEveryInput) {
    std::string whyNot;
    const auto folder = vocabtest::references(whyNot);
    // Missing reference files skip the test and say why instead of failing it.
    if (!folder) GTEST_SKIP() << whyNot;
    const auto peer = vocabtest::bpePeerIds(whyNot);
    if (!peer) GTEST_SKIP() << whyNot;
    const auto tokenizer = BpeTokenizer::load(*folder / "bpe");
    const auto expected = nlohmann::json::parse(testsupport::readFile(*peer));
    // At least 300 entries, and at least 30 with a byte of 0x80 or above, so non-ASCII text is
    // really exercised.
    ASSERT_GE(expected.size(), 300u);
    std::size_t nonAscii = 0;
    for (const auto& entry : expected) {
        const std::string text = entry["text"];
        if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) ++nonAscii;
        EXPECT_EQ(tokenizer->encode(text, false, true), entry["withBoundary"].get<Ids>()) << text;
        EXPECT_EQ(tokenizer->encode(text, false, false), entry["withoutBoundary"].get<Ids>()) << text;
    }
    EXPECT_GE(nonAscii, 30u);
}
