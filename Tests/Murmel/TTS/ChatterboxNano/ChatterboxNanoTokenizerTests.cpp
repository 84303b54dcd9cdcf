// The Chatterbox Nano text tokenizer: the byte map and merging rules on small hand-made files, merge
// lines kept as they stand (CRLF files, merges that can never apply), added tokens inside words, the punctuation
// normaliser, and real byte-level BPE files (from npm) against the pure-JavaScript implementation of the
// same model under Node on a few hundred texts.
#include "Murmel/Shared/JSONDecodingError.hpp"
#include "Murmel/TTS/Shared/ByteLevelBpe.hpp"
#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoTokenizer.hpp"
#include "Platform/JSONText.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TtsBytePairPeer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <sstream>

namespace chatterbox_nano_tokenizer_tests {

using namespace murmel;
using nlohmann::json;
namespace fs = std::filesystem;

const std::string space = "\xC4\xA0";  // the byte character of a blank, U+0120

// Every byte symbol has the id of its byte; merged tokens start at 300.
json nanoVocab() {
    json vocab = json::object();
    for (int byte = 0; byte < 256; ++byte) vocab[ByteLevelBpe::byteChars()[byte]] = byte;
    vocab["aa"] = 300;
    vocab["he"] = 301;
    vocab["hel"] = 302;
    vocab[space + "w"] = 303;
    vocab["lo"] = 304;
    return vocab;
}

class ChatterboxNanoTokenizerTest : public ::testing::Test {
protected:
    ChatterboxNanoTokenizer make(const std::string& merges, const json& vocab = nanoVocab(),
                                 const json& added = json{{"[ST]", 400}, {"[STOP]", 401}, {"<x>", 402}}) {
        std::ofstream(directory_.path() / "vocab.json") << vocab.dump();
        std::ofstream(directory_.path() / "merges.txt", std::ios::binary) << merges;
        std::ofstream(directory_.path() / "added_tokens.json") << added.dump();
        return ChatterboxNanoTokenizer(directory_.path() / "vocab.json", directory_.path() / "merges.txt",
                                       directory_.path() / "added_tokens.json");
    }
    std::string loadError(const std::string& merges, const json& vocab = nanoVocab(), const json& added = json::object()) {
        try {
            make(merges, vocab, added);
        } catch (const ByteLevelBpeError& error) {
            return error.what();
        }
        return "(loaded)";
    }
    testsupport::TemporaryDirectory directory_;
};

TEST(ByteLevelBpeTest, ByteMapAndMergeOrder) {
    const auto& chars = ByteLevelBpe::byteChars();
    EXPECT_EQ(chars[32], "\xC4\xA0");   // U+0120
    EXPECT_EQ(chars[10], "\xC4\x8A");   // U+010A
    EXPECT_EQ(chars[0], "\xC4\x80");    // U+0100
    EXPECT_EQ(chars[173], "\xC5\x83");  // the 68th unprintable byte: U+0143
    EXPECT_EQ(chars[33], "!");
    EXPECT_EQ(chars[255], "\xC3\xBF");
    EXPECT_EQ(std::set<std::string>(chars.begin(), chars.end()).size(), 256u);

    const std::unordered_map<std::string, std::int64_t> ranks = {{"a a", 0}, {"b c", 1}, {"a bc", 2}, {"aa a", 5}};
    using Symbols = std::vector<std::string>;
    // One occurrence per pass: a a a -> aa a, and "aa a" then applies.
    EXPECT_EQ(ByteLevelBpe::merge({"a", "a", "a"}, {{"a a", 0}}, {}), (Symbols{"aa", "a"}));
    EXPECT_EQ(ByteLevelBpe::merge({"a", "a", "a"}, ranks, {}), (Symbols{"aaa"}));
    EXPECT_EQ(ByteLevelBpe::merge({"a", "b", "c"}, ranks, {}), (Symbols{"abc"}));
    EXPECT_EQ(ByteLevelBpe::merge({"x"}, ranks, {}), (Symbols{"x"}));
    EXPECT_EQ(ByteLevelBpe::merge({"c", "b"}, ranks, {}), (Symbols{"c", "b"}));
}

TEST_F(ChatterboxNanoTokenizerTest, MergeLinesAreKeysAsTheyStandCarriageReturnsIncluded) {
    const std::string lines[] = {"a a", "h e", "he l", "\xC4\xA0 w", "l o"};
    {
        std::string merges = "#version: 0.2\n";
        for (const auto& line : lines) merges += line + "\n";
        const auto tokenizer = make(merges);
        EXPECT_EQ(tokenizer.mergeRank().size(), 5u);
        EXPECT_EQ(tokenizer.mergeRank().at("he l"), 2);
        // "hello world": hel l o | Ġw o r l d  ->  hel, lo ...
        EXPECT_EQ(tokenizer.encode("hello world"), (std::vector<std::int64_t>{302, 304, 303, 'o', 'r', 'l', 'd'}));
        EXPECT_EQ(tokenizer.encode("aaa"), (std::vector<std::int64_t>{300, 'a'}));
    }
    {
        // CR LF line ends: the header is skipped, every key keeps its carriage return, so no merge ever
        // applies and words stay single byte symbols.
        std::string merges = "#version: 0.2\r\n";
        for (const auto& line : lines) merges += line + "\r\n";
        const auto tokenizer = make(merges);
        EXPECT_EQ(tokenizer.mergeRank().size(), 5u);
        EXPECT_TRUE(tokenizer.mergeRank().contains("he l\r"));
        EXPECT_EQ(tokenizer.encode("hello"), (std::vector<std::int64_t>{'h', 'e', 'l', 'l', 'o'}));
    }
}

TEST_F(ChatterboxNanoTokenizerTest, MergesThatCanNeverApplyAreStoredAndHarmless) {
    // Not two symbols, parts or results missing from the vocabulary, and a vocabulary without the line
    // feed's byte symbol: every line is stored with its rank, the file loads, and encoding drops only
    // what has no id.
    auto noNewline = nanoVocab();
    noNewline.erase("\xC4\x8A");
    const auto tokenizer = make("#h\na a\nb c\naa\na  a\nx y z\na a\n", noNewline, json::object());
    EXPECT_EQ(tokenizer.mergeRank().size(), 5u);
    EXPECT_EQ(tokenizer.mergeRank().at("a a"), 5) << "a line given twice keeps its later rank";
    EXPECT_EQ(tokenizer.mergeRank().at("b c"), 1);
    EXPECT_EQ(tokenizer.mergeRank().at("x y z"), 4);
    // "aa" | "Ġ" "bc" | "Ċ": "bc" and the line feed's symbol have no id and contribute nothing.
    EXPECT_EQ(tokenizer.encode("aa bc\n"), (std::vector<std::int64_t>{300, 32}));
}

// The fewest ids a text can give, by which too long a text is refused before merging, is never more than the
// ids it gives: bytes whose symbol has no id give none (a text of line feeds without the line feed's symbol
// was counted as a token every three bytes, and refused as too long however little it spoke), and a
// vocabulary without the result of a merge guarantees nothing. Merge lines that can never apply (a carriage
// return) change nothing.
TEST_F(ChatterboxNanoTokenizerTest, FewestTokensIsNeverMoreThanTheIds) {
    auto noNewline = nanoVocab();
    noNewline.erase("\xC4\x8A");
    struct Case {
        const char* name;
        std::string merges;
        json vocab;
        bool bounded;
    };
    const Case cases[] = {{"every symbol", "a a\nh e\nhe l\nl o\n", nanoVocab(), true},
                          {"no line feed", "a a\nh e\nhe l\nl o\n", noNewline, true},
                          {"carriage returns", "a a\r\nh e\r\nx y\r\n", nanoVocab(), true},
                          {"a merge without an id", "a a\nb c\n", nanoVocab(), false}};
    const std::string texts[] = {"hello world", std::string(100, '\n'), "aa\n\nbc hello[ST]\n", "\xC3\xA9\xC3\xA9 aaaa", ""};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tokenizer = make(c.merges, c.vocab);
        for (const auto& text : texts) {
            const std::size_t fewest = tokenizer.fewestTokens(text);
            EXPECT_LE(fewest, tokenizer.encode(text).size()) << ::testing::PrintToString(text);
            if (!c.bounded) {
                EXPECT_EQ(fewest, 0u);
            }
        }
        // A word of 3000 letters gives at least 500 ids (no token is longer than 6 bytes, "[STOP]").
        if (c.bounded) {
            EXPECT_EQ(tokenizer.fewestTokens(std::string(3000, 'q')), 500u);
        }
    }
}

TEST_F(ChatterboxNanoTokenizerTest, AddedTokensSplitWordsLongestFirst) {
    const auto tokenizer = make("a a\n");
    EXPECT_EQ(tokenizer.addedTokens().front().first, "[STOP]");
    EXPECT_EQ(tokenizer.encode("aa[ST]aa"), (std::vector<std::int64_t>{300, 400, 300}));
    EXPECT_EQ(tokenizer.encode("[STOP][ST]OP<x>"), (std::vector<std::int64_t>{401, 400, 'O', 'P', 402}));
    EXPECT_EQ(tokenizer.encode("\xC3\xA9[ST]"), (std::vector<std::int64_t>{0xC3, 0xA9, 400}));
    EXPECT_TRUE(tokenizer.encode("").empty());
}

// A cancelled request ends in every pass over a long text: the search for added tokens (a text made of
// them is never split or merged), the split, and the merging of one long word.
TEST_F(ChatterboxNanoTokenizerTest, ALongTextHearsACancellationInEveryPass) {
    const auto tokenizer = make("a a\n");
    std::string stops;
    for (int k = 0; k < 65536; ++k) stops += "[ST]";
    EXPECT_EQ(tokenizer.encode(stops).size(), 65536u);
    const platform::CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(tokenizer.encode(stops, cancelled), platform::CancellationError);
    EXPECT_THROW(tokenizer.encode(std::string(1 << 20, 'a'), cancelled), platform::CancellationError);
}

TEST_F(ChatterboxNanoTokenizerTest, FileShapeErrorsAndValidation) {
    EXPECT_EQ(loadError("", json::array()), "vocab.json: not an object");
    EXPECT_EQ(loadError("", json{{"a", 1.5}}), "vocab.json: non-integer id for 'a'");
    EXPECT_EQ(loadError("", nanoVocab(), json{{"[x]", "7"}}), "added_tokens.json: non-integer id for '[x]'");
    std::ofstream(directory_.path() / "broken.json") << "{";
    EXPECT_THROW(ChatterboxNanoTokenizer(directory_.path() / "broken.json", directory_.path() / "m", directory_.path() / "a"),
                 JSONDecodingError);
    EXPECT_THROW(ChatterboxNanoTokenizer(directory_.path() / "none.json", directory_.path() / "m", directory_.path() / "a"),
                 fs::filesystem_error);

    const auto tokenizer = make("a a\n", nanoVocab(), json{{"[ST]", 305}});
    EXPECT_NO_THROW(tokenizer.validate(306));
    try {
        tokenizer.validate(305);
        ADD_FAILURE() << "an added-token id equal to the row count was accepted";
    } catch (const ByteLevelBpeError& error) {
        EXPECT_STREQ(error.what(), "added-token id 305 for '[ST]' outside 0..<305");
    }
    try {
        tokenizer.validate(300);
        ADD_FAILURE() << "vocab id 300 was accepted for 300 rows";
    } catch (const ByteLevelBpeError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("vocab id 30", 0), 0u) << error.what();
        EXPECT_NE(std::string(error.what()).find(" outside 0..<300"), std::string::npos);
    }
}

TEST(ChatterboxNanoPuncNormTest, NormalisesSpacingAndPunctuation) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "You need to add some text for me to talk."},
        {"   ", ""},
        {"hello world", "Hello world."},
        {" hello", "hello."},
        {"Wait\u2026 what", "Wait,  what."},
        {"Note: this , that", "Note, this, that."},
        {"Really?", "Really?"},
        {"Stop!", "Stop!"},
        {"Done.", "Done."},
        {"and-", "And-"},
        {"so,", "So,"},
        {"\u201CQuoted\u201D", "\"Quoted\"."},
        {"\u2018it\u2019s\u2019 a\u2014b\u2013c", "'it's' a-b-c."},
        {"a\t\n b\u00A0\u3000c  ", "A b c."},
        {"\u00DFtra\u00DFe", "SStra\u00DFe."},
        {"\u00E9t\u00E9", "\u00C9t\u00E9."},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(ChatterboxNanoTokenizer::puncNorm(input), expected) << input;
}

TEST(ChatterboxNanoTokenizerPeerTest, RealFilesGiveThePeersIds) {
    std::string whyNot;
    const auto peer = testsupport::ttsBytePairPeer(whyNot);
    if (!peer) GTEST_SKIP() << whyNot;
    ChatterboxNanoTokenizer tokenizer(*peer / "vocab.json", *peer / "merges.txt", *peer / "added_tokens.json");
    std::ifstream in(*peer / "peer.json");
    std::stringstream text;
    text << in.rdbuf();
    const json results = platform::parseJSON(text.str());
    const auto& texts = results["classic"]["texts"];
    const auto& expected = results["classic"]["ids"];
    ASSERT_GE(texts.size(), 300u);
    int mismatches = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto ids = tokenizer.encode(texts[i].get<std::string>());
        if (ids != expected[i].get<std::vector<std::int64_t>>() && ++mismatches <= 5) {
            ADD_FAILURE() << "text " << i << " \"" << texts[i].get<std::string>() << "\": " << ::testing::PrintToString(ids)
                          << " != " << expected[i].dump();
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace chatterbox_nano_tokenizer_tests
