/*
 * Tests two loaders used by the g2pW step. The polyphone catalog reads lines of a hanzi and a
 * bopomofo label, gives each distinct label an index by code-point order and lists each
 * character's candidate indices. The BERT tokenizer takes each vocabulary line's number as its id
 * and encodes a list of characters into fixed-length model inputs. Failures are checked through
 * the error type each one throws.
 */
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinBertTokenizer.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace murmel;

namespace mandarin_catalog_tests {

using Indices = std::vector<std::ptrdiff_t>;

// Returns the detail after checking that what() is the fixed prefix plus that detail. Text that
// parses returns '(no error)', so a missing throw shows as a mismatch.
std::string parseError(const std::string& text) {
    try {
        MandarinPolyphoneCatalog catalog(text);
    } catch (const MandarinPolyphoneCatalog::LoadError& error) {
        EXPECT_EQ(std::string(error.what()), "POLYPHONIC_CHARS.txt parse error: " + error.detail());
        return error.detail();
    }
    return "(no error)";
}

TEST(MandarinPolyphoneCatalogTest, LabelsAndCharactersAreSortedByCodePoint) {
    // Labels are deduplicated and sorted, so ㄏㄤˊ gets 0 though it comes second in the file.
    // Candidates keep file order, which is why 行 lists 1, then 0.
    const MandarinPolyphoneCatalog catalog("行\tㄒㄧㄥˊ\n行\tㄏㄤˊ\n长\tㄓㄤˇ\n长\tㄔㄤˊ\n");
    EXPECT_EQ(catalog.labels(), (std::vector<std::string>{"ㄏㄤˊ", "ㄒㄧㄥˊ", "ㄓㄤˇ", "ㄔㄤˊ"}));
    EXPECT_EQ(catalog.chars(), (std::vector<std::string>{"行", "长"}));
    EXPECT_EQ(catalog.charIndex().at("行"), 0);
    EXPECT_EQ(catalog.charIndex().at("长"), 1);
    EXPECT_EQ(catalog.candidates("行"), (Indices{1, 0}));
    EXPECT_EQ(catalog.candidates("长"), (Indices{2, 3}));
    EXPECT_EQ(catalog.candidates("中"), std::nullopt);
    EXPECT_EQ(catalog.bopomofo(3), "ㄔㄤˊ");
    EXPECT_EQ(catalog.bopomofoDigitForm(2), "ㄓㄤ3");
    // Indices below 0 or at the label count give nothing from both lookups.
    for (std::ptrdiff_t bad : {-1, 4}) {
        EXPECT_EQ(catalog.bopomofo(bad), std::nullopt);
        EXPECT_EQ(catalog.bopomofoDigitForm(bad), std::nullopt);
    }
    // Code-point order, not UTF-16 order: U+FF5E sorts before U+1F600.
    const MandarinPolyphoneCatalog wide("中 \U0001F600\n中 \uFF5E\n");
    EXPECT_EQ(wide.labels(), (std::vector<std::string>{"\uFF5E", "\U0001F600"}));
}

TEST(MandarinPolyphoneCatalogTest, LayoutVariantsReadAlike) {
    const std::string lf = "# comment\n\n行 ㄒㄧㄥˊ\n  \t# indented comment\n行\t\t ㄏㄤˊ  \n行\tㄒㄧㄥˊ\n为\tㄒㄧㄥˊ\n中\tㄓㄨㄥ ㄓ\n";
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // Comments, blank and indented lines, mixed tab and space separators and trailing spaces must
    // read the same under LF, CR LF and a leading ideographic space.
    for (const auto& text : {lf, crlf, std::string("\u3000") + lf}) {
        const MandarinPolyphoneCatalog catalog(text);
        EXPECT_EQ(catalog.labels(), (std::vector<std::string>{"ㄏㄤˊ", "ㄒㄧㄥˊ", "ㄓㄨㄥ ㄓ"}));  // spaces inside a label stay
        EXPECT_EQ(catalog.candidates("行"), (Indices{1, 0}));                                  // repeats add nothing
        // 为 reuses an existing label, so it points at the same index instead of adding a row.
        EXPECT_EQ(catalog.candidates("为"), (Indices{1}));
        EXPECT_EQ(catalog.chars().size(), 3u);
    }
    const MandarinPolyphoneCatalog empty("# nothing\n\n");
    EXPECT_TRUE(empty.labels().empty());
    EXPECT_TRUE(empty.chars().empty());
}

TEST(MandarinPolyphoneCatalogTest, MalformedLinesStopTheParse) {
    EXPECT_EQ(parseError("行\tㄒㄧㄥˊ\n银行\tㄏㄤˊ\n"), "expected single hanzi in column 1, got '银行'");
    EXPECT_EQ(parseError("行ㄒㄧㄥˊ\n"), "expected '<hanzi><sep><bopomofo>', got '行ㄒㄧㄥˊ'");
    // The line is trimmed before it is checked, so the message quotes the trimmed text.
    EXPECT_EQ(parseError("  行ㄒㄧㄥˊ  \n"), "expected '<hanzi><sep><bopomofo>', got '行ㄒㄧㄥˊ'");
    // Column 1 is counted in characters, not scalars, so e plus a combining acute passes as one.
    EXPECT_EQ(parseError("e\u0301\tㄜ\n"), "(no error)");  // one character of two scalars
}

TEST(MandarinPolyphoneCatalogTest, ToneDigitForm) {
    const std::pair<const char*, const char*> cases[] = {
        {"ㄓㄨㄥ", "ㄓㄨㄥ1"}, {"ㄓㄨㄥˋ", "ㄓㄨㄥ4"}, {"ㄓㄨㄥˊ", "ㄓㄨㄥ2"}, {"ㄓㄨㄥˇ", "ㄓㄨㄥ3"},
        {"ㄌㄜ˙", "ㄌㄜ5"},    {"ㄓㄨㄥ3", "ㄓㄨㄥ3"},  {"ㄓㄨㄥ5", "ㄓㄨㄥ5"},  {"ㄓㄨㄥ6", "ㄓㄨㄥ61"}, {"", ""}};
    // A trailing ˊ, ˇ, ˋ or ˙ becomes 2, 3, 4 or 5, and a trailing 3 or 5 is kept. Any other
    // ending gets 1 appended, so ㄓㄨㄥ6 gives ㄓㄨㄥ61, and an empty label stays empty.
    for (const auto& [label, expected] : cases) EXPECT_EQ(MandarinPolyphoneCatalog::toneDigitForm(label), expected) << label;
}

TEST(MandarinPolyphoneCatalogTest, LoadPassesFileErrorsOn) {
    testsupport::TemporaryDirectory folder;
    EXPECT_THROW(MandarinPolyphoneCatalog::load(folder.path() / "POLYPHONIC_CHARS.txt"), std::filesystem::filesystem_error);
    std::ofstream(folder.path() / "bad.txt", std::ios::binary) << "\xC3\x28\tx\n";
    // 0xC3 without a continuation byte is invalid UTF-8 and, like a missing file, comes out as
    // filesystem_error.
    EXPECT_THROW(MandarinPolyphoneCatalog::load(folder.path() / "bad.txt"), std::filesystem::filesystem_error);
}

MandarinBertTokenizer tokenizerFrom(const testsupport::TemporaryDirectory& folder, const std::string& text) {
    const auto file = folder.path() / "vocab.txt";
    // Binary mode lets CR LF reach the loader unchanged. Each call overwrites the same vocab.txt.
    std::ofstream(file, std::ios::binary) << text;
    return MandarinBertTokenizer::load(file);
}

TEST(MandarinBertTokenizerTest, VocabularyLinesAreIds) {
    testsupport::TemporaryDirectory folder;
    for (const std::string text : {"[PAD]\n[UNK]\n[CLS]\n[SEP]\n", "[PAD]\n[UNK]\n[CLS]\n[SEP]", "[PAD]\r\n[UNK]\r\n[CLS]\r\n[SEP]\r\n"}) {
        const auto tokenizer = tokenizerFrom(folder, text);
        EXPECT_EQ(tokenizer.padId(), 0);
        EXPECT_EQ(tokenizer.unkId(), 1);
        EXPECT_EQ(tokenizer.clsId(), 2);
        EXPECT_EQ(tokenizer.sepId(), 3);
        EXPECT_EQ(tokenizer.vocab().size(), 4u);
    }
    const auto blank = tokenizerFrom(folder, "[PAD]\n\n[UNK]\n[CLS]\n[SEP]\n 中 \n中\n行\n行\n");
    EXPECT_EQ(blank.vocab().at(""), 1);
    EXPECT_EQ(blank.unkId(), 2);
    EXPECT_EQ(blank.vocab().at(" 中 "), 5);  // no trimming
    EXPECT_EQ(blank.vocab().at("行"), 8);     // the last duplicate wins

    try {
        tokenizerFrom(folder, "[PAD]\n[UNK]\n[CLS]\n");
        ADD_FAILURE() << "no error";
    } catch (const MandarinBertTokenizer::LoadError& error) {
        EXPECT_EQ(error.code(), MandarinBertTokenizer::LoadError::Code::missingSpecialToken);
        EXPECT_STREQ(error.what(), "BERT vocab is missing required special token '[SEP]'");
    }
    try {
        tokenizerFrom(folder, "");
        ADD_FAILURE() << "no error";
    } catch (const MandarinBertTokenizer::LoadError& error) {
        EXPECT_EQ(std::string(error.what()), "BERT vocab at " + (folder.path() / "vocab.txt").string() + " is empty");
    }
    EXPECT_THROW(MandarinBertTokenizer::load(folder.path() / "missing.txt"), std::filesystem::filesystem_error);
    // The map constructor checks the special tokens too; here [PAD] is missing.
    EXPECT_THROW(MandarinBertTokenizer({{"[CLS]", 0}, {"[SEP]", 1}, {"[UNK]", 2}}), MandarinBertTokenizer::LoadError);
}

TEST(MandarinBertTokenizerTest, EncodesOneTokenPerCharacter) {
    const MandarinBertTokenizer tokenizer({{"[PAD]", 0}, {"[UNK]", 1}, {"[CLS]", 2}, {"[SEP]", 3}, {"中", 7}, {"国", 8}, {"é", 9}});
    using I = std::vector<std::int32_t>;
    // The ids are [CLS], one id per character ([UNK] for X), [SEP], then [PAD] up to 8. Each
    // position is one past the character's index because [CLS] comes first.
    const auto three = tokenizer.encode({"中", "X", "国"}, 8);
    EXPECT_EQ(three.inputIds, (I{2, 7, 1, 8, 3, 0, 0, 0}));
    EXPECT_EQ(three.attentionMask, (I{1, 1, 1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(three.tokenTypeIds, I(8, 0));
    EXPECT_EQ(three.tokenPositionForChar, (std::vector<std::ptrdiff_t>{1, 2, 3}));

    // Length 8 leaves 6 slots between [CLS] and [SEP], so four characters are dropped.
    const auto ten = tokenizer.encode(std::vector<std::string>(10, "中"), 8);
    EXPECT_EQ(ten.inputIds, (I{2, 7, 7, 7, 7, 7, 7, 3}));
    EXPECT_EQ(ten.attentionMask, I(8, 1));
    EXPECT_EQ(ten.tokenPositionForChar.size(), 6u);

    const auto none = tokenizer.encode({}, 4);
    EXPECT_EQ(none.inputIds, (I{2, 3, 0, 0}));
    EXPECT_TRUE(none.tokenPositionForChar.empty());

    // The whole character is the key: no normalisation (a decomposed é is unknown).
    EXPECT_EQ(tokenizer.encode({"é", "e\u0301"}, 4).inputIds, (I{2, 9, 1, 3}));
    // Length 1 cannot hold both [CLS] and [SEP].
    EXPECT_THROW(tokenizer.encode({"中"}, 1), std::invalid_argument);
}

}  // namespace mandarin_catalog_tests
