/*
 * Tests the user lexicon that maps a hanzi word to tokens. Each token is either a pinyin syllable
 * that MandarinBopomofoMap must encode or an '@' phoneme string checked against the vocabulary.
 * parse reads text, the raw map constructor checks string tokens, the Entries constructor takes
 * ready tokens, merged combines two lexicons and load reads a file. Content errors arrive as
 * KokoroAneError with a message naming the word or line.
 */
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace murmel;

namespace mandarin_lexicon_tests {

using Token = MandarinCustomLexicon::Token;
using Syllable = MandarinPinyinNormalizer::Syllable;

// Returns the error text after checking its code and that what() is the fixed prefix plus the
// text. A lexicon that parses gives '(no error)'.
std::string failureOf(const std::string& text) {
    try {
        MandarinCustomLexicon::parse(text);
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.code(), KokoroAneError::Code::inputProcessingFailed);
        EXPECT_EQ(std::string(error.what()), "KokoroAne input processing failed: " + error.text());
        return error.text();
    }
    return "(no error)";
}

TEST(MandarinCustomLexiconTest, ParsesWordsWithPinyinAndPhonemeTokens) {
    // Leading spaces and U+3000 are trimmed, and tabs or spaces separate tokens. Pinyin is
    // lowercased (Hang2 gives hang) and ü is stored as v. An '@' token keeps the rest as written,
    // even a lone comma.
    const auto lexicon = MandarinCustomLexicon::parse(
        "# my words\n\n  银行\tyin2 Hang2\n重庆 chong2 qing4\n\u3000中 @ㄓ中1\n女 nü3\n绿 lv4\n混合 hun4 @ㄏ文4 he2 @,\n");
    EXPECT_EQ(lexicon.count(), 6u);
    // Characters are counted, not bytes: 银行 is 2 though its UTF-8 takes 6 bytes.
    EXPECT_EQ(lexicon.maxKeyCharCount(), 2);
    EXPECT_EQ(lexicon.entries().at("银行"), (std::vector<Token>{Token::makeSyllable({"yin", 2}), Token::makeSyllable({"hang", 2})}));
    EXPECT_EQ(lexicon.entries().at("中"), (std::vector<Token>{Token::makeBopomofo("ㄓ中1")}));
    EXPECT_EQ(lexicon.entries().at("女"), (std::vector<Token>{Token::makeSyllable({"nv", 3})}));
    EXPECT_EQ(lexicon.entries().at("绿").front(), Token::makeSyllable({"lv", 4}));
    EXPECT_EQ(lexicon.entries().at("混合"),
              (std::vector<Token>{Token::makeSyllable({"hun", 4}), Token::makeBopomofo("ㄏ文4"), Token::makeSyllable({"he", 2}),
                                  Token::makeBopomofo(",")}));

    const auto comments = MandarinCustomLexicon::parse("# only\n   # indented\n\n");
    EXPECT_EQ(comments, MandarinCustomLexicon::empty());
    EXPECT_EQ(comments.maxKeyCharCount(), 0);
    // CR LF line ends read as LF.
    EXPECT_EQ(MandarinCustomLexicon::parse("行 hang2\r\n长 chang2\r\n").count(), 2u);
}

TEST(MandarinCustomLexiconTest, EveryBadLineOrTokenIsReported) {
    // Line numbers are one-based and include comment and blank lines, and a duplicate is reported
    // at its second line. A '#' after tokens is a token, not a comment. Tones 0 and 6 are refused,
    // as are a missing base or digit.
    const std::pair<const char*, const char*> cases[] = {
        {"# c\n\n银行\n", "MandarinCustomLexicon: line 3 has no tokens: '银行'"},
        {"\n行 hang2\n\n\n行 xing2\n", "MandarinCustomLexicon: duplicate word '行' on line 5"},
        {"行 hang2 # note\n", "MandarinCustomLexicon: '行' has invalid pinyin token '#' (expected base+tone-digit, e.g. 'zi4')"},
        {"行 hang0\n", "MandarinCustomLexicon: '行' has invalid pinyin token 'hang0' (expected base+tone-digit, e.g. 'zi4')"},
        {"行 hang6\n", "MandarinCustomLexicon: '行' has invalid pinyin token 'hang6' (expected base+tone-digit, e.g. 'zi4')"},
        {"行 hang\n", "MandarinCustomLexicon: '行' has invalid pinyin token 'hang' (expected base+tone-digit, e.g. 'zi4')"},
        {"行 2\n", "MandarinCustomLexicon: '行' has invalid pinyin token '2' (expected base+tone-digit, e.g. 'zi4')"},
        {"行 zhoq1\n", "MandarinCustomLexicon: '行' token 'zhoq1' parsed but MandarinBopomofoMap can't encode it"},
        {"行 @\n", "MandarinCustomLexicon: '行' has a bare '@' token"},
        {"行 @ㄏx\n", "MandarinCustomLexicon: '行' bopomofo token contains char 'x' that is not in the v1.1-zh vocab"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(failureOf(text), message) << text;

    using Raw = std::map<std::string, std::vector<std::string>>;
    // The map constructor checks string tokens itself, so an empty word, an empty list and an
    // empty token each fail there.
    const auto rawFailure = [](const Raw& raw) {
        try {
            MandarinCustomLexicon lexicon(raw);
        } catch (const KokoroAneError& error) {
            return error.text();
        }
        return std::string("(no error)");
    };
    EXPECT_EQ(rawFailure(Raw{{"", {"a1"}}}), "MandarinCustomLexicon: empty word");
    EXPECT_EQ(rawFailure(Raw{{"行", {}}}), "MandarinCustomLexicon: '行' has no tokens");
    EXPECT_EQ(rawFailure(Raw{{"行", {"hang2", ""}}}), "MandarinCustomLexicon: '行' has an empty token");
}

TEST(MandarinCustomLexiconTest, ReadyTokensMergingAndFiles) {
    const MandarinCustomLexicon mine(MandarinCustomLexicon::Entries{{"行", {Token::makeSyllable({"hang", 2})}},
                                                                   {"中国", {Token::makeBopomofo("anything")}}});
    // Ready tokens are not checked, so any phoneme string is accepted.
    EXPECT_EQ(mine.maxKeyCharCount(), 2);  // ready tokens are taken as they are
    const auto theirs = MandarinCustomLexicon::parse("行 xing2\n中华民族 zhong1 hua2 min2 zu2\n");
    // The argument's keys replace this lexicon's, so 行 reads xing2, and the longest key becomes 4
    // characters.
    const auto merged = mine.merged(theirs);
    EXPECT_EQ(merged.count(), 3u);
    EXPECT_EQ(merged.entries().at("行").front(), Token::makeSyllable({"xing", 2}));
    EXPECT_EQ(merged.maxKeyCharCount(), 4);
    EXPECT_FALSE(merged.isEmpty());
    EXPECT_TRUE(MandarinCustomLexicon::empty().isEmpty());

    testsupport::TemporaryDirectory folder;
    std::ofstream(folder.path() / "good.txt") << "行 hang2\n";
    EXPECT_EQ(MandarinCustomLexicon::load(folder.path() / "good.txt").count(), 1u);
    std::ofstream(folder.path() / "bad.txt", std::ios::binary) << "\xC3\x28 a1\n";
    try {
        MandarinCustomLexicon::load(folder.path() / "bad.txt");
        ADD_FAILURE() << "no error";
    } catch (const KokoroAneError& error) {
        // The error text carries the path of the file that failed UTF-8 decoding.
        EXPECT_EQ(error.text(), "MandarinCustomLexicon: file is not valid UTF-8 at " + (folder.path() / "bad.txt").string());
    }
    // A missing file stays a filesystem_error, not a KokoroAneError.
    EXPECT_THROW(MandarinCustomLexicon::load(folder.path() / "missing.txt"), std::filesystem::filesystem_error);
}

}  // namespace mandarin_lexicon_tests
