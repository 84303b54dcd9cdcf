// The Chatterbox multilingual tokenizer: punctuation tidying and encoding against a Python reference
// written from the algorithm (tiny_chatterbox.py), and the file's rules (added tokens, merge ranks,
// [UNK], id checks, malformed files) on small files written here.
#include "Murmel/TTS/Chatterbox/ChatterboxError.hpp"
#include "Murmel/TTS/Chatterbox/TinyChatterbox.hpp"
#include "Murmel/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "Support/FileContents.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

namespace chatterbox_tokenizer_tests {

using namespace murmel;

TEST(ChatterboxTokenizer, PuncNorm) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "You need to add some text for me to talk."},
        // The white space is joined before anything else, so the leading blank keeps "hello" in lower case.
        {"  hello   world ", "hello world."},
        {"wait... what", "Wait,  what."},
        {"a - b", "A, b."},
        {"\u3053\u3093\u306b\u3061\u306f\u3002", "\u3053\u3093\u306b\u3061\u306f\u3002"},
        {"ok\uff01", "Ok\uff01"},
        {"\u00e9t\u00e9: \u201cchaud\u201d \u2014 tr\u00e8s\u2026", "\u00c9t\u00e9, \"chaud\" - tr\u00e8s,"},
        {"stra\u00dfe; \u2018x\u2019", "Stra\u00dfe,  'x'."},
        {"\u00dfa", "SSa."},
        {"   \t\n ", "."},
        {"line\none\r\ntwo", "Line one two."},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(ChatterboxTokenizer::puncNorm(input), expected) << input;
}

TEST(ChatterboxTokenizer, EncodingMatchesTheReference) {
    std::string whyNot;
    const auto graphs = tinychatterbox::generated(whyNot);
    if (!graphs) GTEST_SKIP() << whyNot;
    const ChatterboxTokenizer tokenizer(*graphs / "repo/tokenizer/grapheme_mtl_merged_expanded_v1.json");
    const std::vector<std::string> texts = {"Hi there", "hello world!", "Th\u00e9 other, hell?", "[x] brackets [SPACE] and [en]",
                                            "caf\u00e9 \u00c9T\u00c9", "tabs\tand  two  blanks", "\u2460 \ufb01 wor_ld", "[e]n [en]",
                                            "", "...", "\u00bd 42"};
    testsupport::TemporaryDirectory scratch;
    const nlohmann::json request = {{"texts", texts}, {"language", "EN"}};
    testsupport::writeFile(scratch.path() / "request.json", request.dump());
    const auto reference =
        tinychatterbox::runScript("encode", {graphs->string(), (scratch.path() / "request.json").string(), (scratch.path() / "result.json").string()});
    ASSERT_TRUE(reference);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(tokenizer.encode(texts[i], "EN"), (*reference)["ids"][i].get<std::vector<int>>());
        EXPECT_EQ(ChatterboxTokenizer::puncNorm(texts[i]), (*reference)["norm"][i].get<std::string>());
    }
}

struct ChatterboxTokenizerFile {
    testsupport::TemporaryDirectory folder;
    std::filesystem::path write(const std::string& json) {
        const auto path = folder.path() / "tokenizer.json";
        testsupport::writeFile(path, json);
        return path;
    }
};

TEST(ChatterboxTokenizer, AddedTokensMergesAndUnknowns) {
    ChatterboxTokenizerFile file;
    const std::string json = R"({
        "added_tokens": [{"id": 1, "content": "[UNK]"}, {"id": 2, "content": "[SPACE]"}, {"id": 3, "content": "[en]"},
                         {"id": 4, "content": "[e]"}, {"id": 5, "content": "[SP"}],
        "model": {"vocab": {"[UNK]": 1, "h": 10, "i": 11, "t": 12, "e": 13, "r": 14, "hi": 15, "th": 16, "er": 17,
                            "the": 18, "a": 19, "b": 20, "ab": 21, "[": 22, "x": 23, "]": 24, "\u0301": 25, "ere": 26, "there": 27},
                  "merges": [["h", "i"], "t h", 7, "e r", ["a", "b"], ["th", "e"], ["r", "e"], "er e", "th ere"]}})";
    const ChatterboxTokenizer tokenizer(file.write(json));
    EXPECT_EQ(tokenizer.unkId(), 1);
    EXPECT_EQ(tokenizer.mergeRank().at("e r"), 3);  // the number at position 2 is skipped but counted
    EXPECT_EQ(tokenizer.mergeRank().at("a b"), 4);
    ASSERT_EQ(tokenizer.addedTokens().size(), 5u);
    EXPECT_EQ(tokenizer.addedTokens()[0].content, "[SPACE]");  // longest first, equal lengths in file order
    EXPECT_EQ(tokenizer.addedTokens()[1].content, "[UNK]");
    EXPECT_EQ(tokenizer.addedTokens()[2].content, "[en]");
    EXPECT_EQ(tokenizer.addedTokens()[3].content, "[e]");
    EXPECT_EQ(tokenizer.addedTokens()[4].content, "[SP");

    struct Case {
        std::string text;
        std::vector<int> ids;
    };
    const std::vector<Case> cases = {
        // [en]hi[SPACE]there: the tag and the blank as added tokens, the words merged (t h, e r, er e,
        // th ere: lowest rank first, the skipped entry still counting).
        {"Hi there", {3, 15, 2, 27}},
        // The tag [en] is longer than [e] and wins where both start.
        {"", {3}},
        // é reaches merging as e and the combining acute accent; the accent stays with its letter's word.
        {"\u00e9", {3, 13, 25}},
        // An opening bracket that starts no added token is punctuation of its own.
        {"[x]", {3, 22, 23, 24}},
        // Scalars without a vocabulary entry become [UNK].
        {"q!", {3, 1, 1}},
        // "ab" merges by rank 4 before anything else could.
        {"abab", {3, 21, 21}},
    };
    for (const auto& c : cases) EXPECT_EQ(tokenizer.encode(c.text, "en"), c.ids) << c.text;
    // The language id is lower-cased into its tag.
    EXPECT_EQ(tokenizer.encode("hi", "EN"), (std::vector<int>{3, 15}));
}

// A cancelled request stops the encoding of a long text in its scan for added tokens and its split into
// runs, not only in merging (which a text of short words never reached: it ran to its end).
TEST(ChatterboxTokenizer, ACancelledEncodingStopsBeforeMerging) {
    ChatterboxTokenizerFile file;
    const ChatterboxTokenizer tokenizer(file.write(R"({"added_tokens": [{"id": 3, "content": "[en]"}],
        "model": {"vocab": {"h": 10, "i": 11, "hi": 15}, "merges": ["h i"]}})"));
    std::string words;
    while (words.size() < (1u << 16)) words += "hi hi, hi! ";
    const platform::CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(tokenizer.encode(words, "en", cancelled), platform::CancellationError);
    EXPECT_GT(tokenizer.encode(words, "en").size(), words.size() / 4);
}

TEST(ChatterboxTokenizer, EqualRanksMergeLeftFirst) {
    ChatterboxTokenizerFile file;
    // "a a" has one rank for both of its pairs in "aaa": the left pair merges, leaving "aa" + "a". The tag
    // "[x]" is no added token here, so its three characters are unknown.
    const ChatterboxTokenizer tokenizer(file.write(R"({"model": {"vocab": {"a": 5, "aa": 6, "[x]": 7}, "merges": ["a a"]}})"));
    EXPECT_EQ(tokenizer.encode("aaa", "x"), (std::vector<int>{1, 1, 1, 6, 5}));
    EXPECT_EQ(tokenizer.unkId(), 1);
}

TEST(ChatterboxTokenizer, FileAndIdErrors) {
    ChatterboxTokenizerFile file;
    const auto message = [&](const std::string& json, int rows = 100) -> std::string {
        try {
            ChatterboxTokenizer(file.write(json)).validate(rows);
        } catch (const ChatterboxError& error) {
            return error.message();
        }
        return "(no error)";
    };
    EXPECT_EQ(message(R"([1])"), "tokenizer json missing model.vocab");
    EXPECT_EQ(message(R"({"model": {"vocab": [1]}})"), "tokenizer json missing model.vocab");
    EXPECT_EQ(message(R"({"model": {"vocab": {"a": 1, "b": 2.5}}})"), "tokenizer json: non-integer id for vocab entry 'b'");
    EXPECT_EQ(message(R"({"added_tokens": [{"content": "[a]"}], "model": {"vocab": {}}})"), "tokenizer json: malformed added_tokens entry");
    EXPECT_EQ(message(R"({"added_tokens": "none", "model": {"vocab": {"[UNK]": 0}, "merges": 3}})"), "(no error)");
    EXPECT_EQ(message(R"({"model": {"vocab": {"[UNK]": 0, "a": 100}}})"), "tokenizer vocab id 100 for 'a' outside 0..<100");
    EXPECT_EQ(message(R"({"added_tokens": [{"content": "[b]", "id": -1}], "model": {"vocab": {"[UNK]": 0}}})"),
              "tokenizer added-token id -1 for '[b]' outside 0..<100");
    // Without [UNK] the unknown id is 1, which a one-row table cannot hold.
    EXPECT_EQ(message(R"({"model": {"vocab": {"a": 0}}})", 1), "tokenizer [UNK] id 1 out of range");
    EXPECT_THROW(ChatterboxTokenizer(file.write("{oops")), nlohmann::json::parse_error);
    EXPECT_THROW(ChatterboxTokenizer(file.folder.path() / "absent.json"), std::filesystem::filesystem_error);
}

}  // namespace chatterbox_tokenizer_tests
