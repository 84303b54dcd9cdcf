#include "Murmel/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.hpp"
#include "Support/RunCommand.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Murmel/TTS/Japanese/JapaneseTestDictionaries.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace japanese_tokenizer_tests {

using murmel::JapaneseMecabDictionary;
using murmel::JapaneseTokenizer;
using Word = JapaneseTokenizer::Word;
namespace fs = std::filesystem;

// A word as the reference analyser prints it with the format below: surface, the second and third
// feature fields (empty for unknown words, whose features the tokenizer does not read), the character
// category and whether the word is unknown.
std::string describe(const Word& word) {
    return word.surface + "\t" + word.pron + "\t" + word.kana + "\t" + std::to_string(word.charType) + "\t" +
           (word.isUnknown ? "1" : "0");
}

std::string describe(const std::vector<Word>& words) {
    std::string text;
    for (const auto& word : words) text += describe(word) + "\n";
    return text;
}

// The reference analyser's words for each line of `sentences`, in the form of describe().
std::vector<std::string> referenceAnalysis(const fs::path& dictionary, const std::vector<std::string>& sentences) {
    testsupport::TemporaryDirectory folder;
    std::string input;
    for (const auto& sentence : sentences) input += sentence + "\n";
    japanesetest::writeText(folder / "input.txt", input);
    const auto result = testsupport::runCommand({"mecab", "-d", dictionary.string(), "-F", "%m\\t%f[1]\\t%f[2]\\t%t\\t%s\\n",
                                                 "-U", "%m\\t\\t\\t%t\\t%s\\n", "-E", "EOS\\n", (folder / "input.txt").string()});
    std::vector<std::string> analyses;
    std::istringstream lines(result.output);
    std::string current;
    for (std::string line; std::getline(lines, line);) {
        if (line == "EOS") {
            analyses.push_back(current);
            current.clear();
        } else {
            current += line + "\n";
        }
    }
    return analyses;
}

// Our words against the reference analyser's on every sentence; prints the share and each difference.
void expectAgreement(const fs::path& dictionary, const std::vector<std::string>& sentences) {
    const JapaneseTokenizer tokenizer(std::make_shared<const JapaneseMecabDictionary>(dictionary));
    const auto reference = referenceAnalysis(dictionary, sentences);
    ASSERT_EQ(reference.size(), sentences.size());

    std::size_t agreeing = 0, words = 0;
    std::string differences;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        const auto ours = tokenizer.tokenize(sentences[i]);
        words += ours.size();
        if (describe(ours) == reference[i]) {
            ++agreeing;
        } else {
            differences += "sentence: " + sentences[i] + "\nours:\n" + describe(ours) + "reference:\n" + reference[i] + "\n";
        }
    }
    const double share = static_cast<double>(agreeing) / static_cast<double>(sentences.size());
    std::cout << "[ tokenizer ] " << dictionary.string() << ": " << agreeing << " of " << sentences.size() << " sentences ("
              << words << " words) agree with the reference analyser\n";
    if (!differences.empty()) std::cout << differences;
    EXPECT_GE(share, 0.99);
}

TEST(JapaneseTokenizerReference, AgreesWithTheReferenceAnalyserOnManualPageSentences) {
    std::string whyNot;
    const auto sentences = japanesetest::manualSentences(whyNot);
    if (!sentences) GTEST_SKIP() << whyNot;
    // Debian's IPADIC as installed (its second and third fields are part-of-speech details), and IPADIC
    // compiled with pronunciation and reading there, as the front end reads them.
    const auto ipadic = japanesetest::debianIPADIC(whyNot);
    if (!ipadic) GTEST_SKIP() << whyNot;
    expectAgreement(*ipadic, *sentences);
    const auto kana = japanesetest::kanaIPADIC(whyNot);
    if (!kana) GTEST_SKIP() << whyNot;
    expectAgreement(*kana, *sentences);
}

// Where the two differ by their rules: the reference analyser groups an unknown run of at most 24
// characters, and skips only its own SPACE category (space, tab, line feed), while the tokenizer groups a
// run of any length and skips every White_Space character (the ideographic space, no-break space and
// carriage return among them).
TEST(JapaneseTokenizerReference, DiffersOnlyWhereTheRulesDo) {
    std::string whyNot;
    const auto ipadic = japanesetest::debianIPADIC(whyNot);
    if (!ipadic) GTEST_SKIP() << whyNot;
    const JapaneseTokenizer tokenizer(std::make_shared<const JapaneseMecabDictionary>(*ipadic));
    std::string run;
    for (int i = 0; i < 30; ++i) run += "ア";
    const std::vector<std::pair<std::string, std::string>> cases{
        {run, run + "\t\t\t7\t1\n"},
        {"テスト\u3000テスト", "テスト\tサ変接続\t\t7\t0\nテスト\tサ変接続\t\t7\t0\n"},
        {"a\u00A0b", "a\t\t\t5\t1\nb\t\t\t5\t1\n"},
        {"A\rB", "A\t\t\t5\t1\nB\t\t\t5\t1\n"},
    };
    std::vector<std::string> texts;
    for (const auto& [text, ours] : cases) texts.push_back(text);
    const auto reference = referenceAnalysis(*ipadic, texts);
    ASSERT_EQ(reference.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(describe(tokenizer.tokenize(cases[i].first)), cases[i].second) << cases[i].first;
        EXPECT_NE(reference[i], cases[i].second) << cases[i].first;
    }
}

// A small dictionary: word ids 1 everywhere and a matrix of zeros, so that only word costs decide.
// Katakana and Latin letters have the invoke and group settings of the usual definitions.
const std::map<std::string, std::string>& smallSources() {
    static const std::map<std::string, std::string> sources{
        {"char.def",
         "DEFAULT 0 1 0\nSPACE 0 1 0\nKANJI 0 0 2\nSYMBOL 1 1 0\nNUMERIC 1 1 0\nALPHA 1 1 0\nHIRAGANA 0 1 2\n"
         "KATAKANA 1 1 2\n0x0020 SPACE\n0x0021..0x002F SYMBOL\n0x0030..0x0039 NUMERIC\n0x0041..0x005A ALPHA\n"
         "0x0061..0x007A ALPHA\n0x3041..0x309F HIRAGANA\n0x30A1..0x30FF KATAKANA\n0x4E00..0x9FFF KANJI\n"},
        {"unk.def",
         "DEFAULT,1,1,1000,u\nSPACE,1,1,1000,u\nKANJI,1,1,1000,u\nSYMBOL,1,1,1000,u\nNUMERIC,1,1,1000,u\n"
         "ALPHA,1,1,1000,u\nHIRAGANA,1,1,1000,u\nKATAKANA,1,1,1000,u\n"},
        {"matrix.def", "2 2\n0 0 0\n0 1 0\n1 0 0\n1 1 0\n"},
        {"lexicon.csv",
         "東京,1,1,100,n,トーキョー,トウキョウ\n東,1,1,300,n,ヒガシ,ヒガシ\n京,1,1,300,n,キョウ,キョウ\n"
         "ab,1,1,200,n,AB,*\na,1,1,100,n,A,A\nb,1,1,100,n,B,B\nテ,1,1,10,n,テ,テ\n"},
    };
    return sources;
}

class SmallDictionary : public ::testing::Test {
protected:
    void SetUp() override {
        const auto compiled = japanesetest::compiledDictionary(smallSources());
        if (!compiled) GTEST_SKIP() << "Debian's mecab-utils is needed to compile a dictionary";
        folder = *compiled;
        tokenizer.emplace(std::make_shared<const JapaneseMecabDictionary>(folder));
    }
    // The dictionary with one change to a copy of its char.bin.
    JapaneseTokenizer withCharBin(const std::function<void(std::vector<std::uint8_t>&)>& change) const {
        const std::string text = japanesetest::fileText(folder / "char.bin");
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        change(bytes);
        using Bytes = JapaneseMecabDictionary::Bytes;
        return JapaneseTokenizer(std::make_shared<const JapaneseMecabDictionary>(
            Bytes::read(folder / "sys.dic"), Bytes::read(folder / "unk.dic"), Bytes::copy(bytes), Bytes::read(folder / "matrix.bin")));
    }
    static std::vector<std::string> surfaces(const std::vector<Word>& words) {
        std::vector<std::string> result;
        for (const auto& word : words) result.push_back(word.surface);
        return result;
    }
    fs::path folder;
    std::optional<JapaneseTokenizer> tokenizer;
};

TEST_F(SmallDictionary, SplitsByCostAndSkipsWhitespace) {
    EXPECT_TRUE(tokenizer->tokenize("").empty());
    EXPECT_TRUE(tokenizer->tokenize(" \n\t\u3000").empty());
    EXPECT_EQ(tokenizer->tokenize(" 東京 東京\u3000"),
              (std::vector<Word>{{"東京", "トーキョー", "トウキョウ", 2, false}, {"東京", "トーキョー", "トウキョウ", 2, false}}));
    // Equal totals (ab against a + b): the node made first wins, here the longer word made at "a".
    EXPECT_EQ(tokenizer->tokenize("ab"), (std::vector<Word>{{"ab", "AB", "", 5, false}}));
    // No dictionary word at 山: a one-character unknown word (kanji have length 2, no group).
    EXPECT_EQ(tokenizer->tokenize("山"), (std::vector<Word>{{"山", "", "", 2, true}}));
    EXPECT_EQ(surfaces(tokenizer->tokenize("山川")), (std::vector<std::string>{"山川"}));
    // Beyond the Basic Multilingual Plane a character takes the category word of U+0000 (DEFAULT).
    EXPECT_EQ(tokenizer->tokenize("\U0001F600"), (std::vector<Word>{{"\U0001F600", "", "", 0, true}}));
    // Malformed UTF-8 is read as U+FFFD.
    EXPECT_EQ(surfaces(tokenizer->tokenize("\xFF")), (std::vector<std::string>{"\uFFFD"}));
}

TEST_F(SmallDictionary, GroupsRunsWithoutBoundAndInvokesUnknownWordsBesideDictionaryWords) {
    // A katakana run becomes one unknown word however long it is.
    std::string run;
    for (int i = 0; i < 300; ++i) run += "ア";
    EXPECT_EQ(tokenizer->tokenize(run), (std::vector<Word>{{run, "", "", 7, true}}));
    EXPECT_EQ(surfaces(tokenizer->tokenize("山" + run + "東京" + run)),
              (std::vector<std::string>{"山", run, "東京", run}));
    // テ is a dictionary word, but katakana invoke unknown words too: the whole run (1000) beats
    // テ (10) followed by the unknown スト (1000).
    EXPECT_EQ(tokenizer->tokenize("テスト"), (std::vector<Word>{{"テスト", "", "", 7, true}}));
}

TEST_F(SmallDictionary, UnknownCategoriesFallBackToDefaultOrLeaveNoPath) {
    // char.bin word of é (DEFAULT): its default category set to 200, past the names → "DEFAULT" entries.
    const auto beyond = withCharBin([](std::vector<std::uint8_t>& bytes) {
        const std::uint32_t count = JapaneseMecabDictionary::load32(bytes.data());
        const std::size_t at = 4 + 32 * count + 4 * 0xE9;
        std::uint32_t word = JapaneseMecabDictionary::load32(bytes.data() + at);
        word = (word & ~(0xFFu << 18)) | (200u << 18);
        std::memcpy(bytes.data() + at, &word, 4);
    });
    EXPECT_EQ(beyond.tokenize("é"), (std::vector<Word>{{"é", "", "", 200, true}}));
    // The unknown lexicon has no entry under a renamed KANJI category: 山 cannot be crossed, 東京 can.
    const auto renamed = withCharBin([](std::vector<std::uint8_t>& bytes) { bytes[4 + 32 * 2 + 4] = 'X'; });
    EXPECT_TRUE(renamed.tokenize("山").empty());
    EXPECT_TRUE(renamed.tokenize("東京山").empty());
    EXPECT_EQ(surfaces(renamed.tokenize("東京")), (std::vector<std::string>{"東京"}));
}

TEST_F(SmallDictionary, CallsFromSeveralThreadsGiveTheSameWords) {
    const std::vector<std::string> texts{"東京 ab", "テスト山川", "ab a b", "東京東京ア"};
    std::vector<std::vector<Word>> expected;
    for (const auto& text : texts) expected.push_back(tokenizer->tokenize(text));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const std::size_t k = static_cast<std::size_t>(t + i) % texts.size();
                if (tokenizer->tokenize(texts[k]) != expected[k]) ++mismatches;
                if (murmel::JapaneseCutlet::phonemesOfWords({{"きゃ", "きゃ", 6}}, {}) != "kʲa") ++mismatches;
                if (murmel::JapaneseCutlet::normalize("3〜5") != " さんから ご") ++mismatches;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace japanese_tokenizer_tests
