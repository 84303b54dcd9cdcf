#include "Murmel/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Murmel/TTS/Japanese/JapaneseTestDictionaries.hpp"
#include "Platform/DomainError.hpp"
#include "Support/RunCommand.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace japanese_g2p_tests {

using murmel::JapaneseG2P;
using murmel::KokoroAneError;
namespace fs = std::filesystem;

// A G2P folder: the four dictionary files of `dictionary` linked in, and the word list `words`.
class G2PFolder {
public:
    G2PFolder(const fs::path& dictionary, const std::optional<std::string>& words) {
        for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin"}) fs::create_symlink(dictionary / name, folder / name);
        if (words) japanesetest::writeText(folder / "ja_words.txt", *words);
    }
    const fs::path& path() const { return folder.path(); }

private:
    testsupport::TemporaryDirectory folder;
};

std::string failure(JapaneseG2P& g2p, const std::string& text) {
    try {
        g2p.phonemize(text);
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.code(), KokoroAneError::Code::inputProcessingFailed);
        return error.what();
    }
    return "";
}

class JapaneseG2PTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        const auto folder = japanesetest::kanaIPADIC(whyNot);
        if (!folder) GTEST_SKIP() << whyNot;
        dictionary = *folder;
    }
    fs::path dictionary;
};

TEST_F(JapaneseG2PTest, PhonemisesSentences) {
    // The words are IPADIC's (its segmentation and pronunciations); the phonemes follow the kana table.
    const G2PFolder folder(dictionary, "看板\n\u3000学校 \r\n\r\n");
    JapaneseG2P g2p(folder.path());
    const std::vector<std::pair<std::string, std::string>> cases{
        {"東京に行きました。", "toːkʲoː ɲi ikʲi maɕi ta."},
        {"  東京  ", "toːkʲoː"},
        {"新聞を読みます", "ɕimbɯɴ o jomʲi masɨ"},
        {"学校へ行った。", "ɡaʔkoː e iʔta."},
        {"看板", "kambaɴ"},
        {"3〜5人", "saɴ kaɾa ɡo çito"},  // IPADIC reads 人 here as ひと
        {"「はい」と言った", "“hai” to iʔta"},
        {"コーヒーとケーキ", "koːçiː to keːkʲi"},
        {"ABC", "ABC"},
        // Counters: the number's reading, a space, then the counter as its own word.
        {"3個", "saɴ ko"},
        {"100円", "çakɯ eɴ"},
        {"１０分", "ʥɨː bɯɴ"},
        // Katakana words the dictionary does not know are read from their own kana.
        {"スレッド", "sɨɾeʔdo"},
        {"バッファーを使う", "baʔɸaː o ʦɨkaɯ"},
        {"ファイルディスクリプターを閉じる", "ɸaiɾɯdʲisɨkɯɾʲipɯtaː o toʥiɾɯ"},
    };
    for (const auto& [text, phonemes] : cases) EXPECT_EQ(g2p.phonemize(text), phonemes) << text;
}

// Every sixth sentence of the manual-page corpus through the whole front end, against phonemes made from
// the reference analyser's own words and readings by the mapping rules written again in Python: every
// word keeps its reading, the loan words the dictionary does not know among them.
TEST_F(JapaneseG2PTest, PhonemesFollowTheReferenceAnalysersReadingsOnManualPageSentences) {
    std::string whyNot;
    const auto corpus = japanesetest::manualSentences(whyNot);
    if (!corpus) GTEST_SKIP() << whyNot;
    std::vector<std::string> sentences;
    std::string input;
    for (std::size_t i = 5; i < corpus->size(); i += 6) {
        sentences.push_back((*corpus)[i]);
        input += (*corpus)[i] + "\n";
    }
    testsupport::TemporaryDirectory scratch;
    japanesetest::writeText(scratch / "sentences.txt", input);
    const auto result = testsupport::runCommand({"/usr/bin/python3", (japanesetest::fixtureScript().parent_path() / "kana_phonemes.py").string(),
                                                 dictionary.string(), (scratch / "sentences.txt").string()});
    ASSERT_EQ(result.status, 0);
    std::vector<std::string> reference;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) reference.push_back(line);
    ASSERT_EQ(reference.size(), sentences.size());

    const G2PFolder folder(dictionary, "");
    JapaneseG2P g2p(folder.path());
    std::size_t compared = 0;
    std::string differences;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        if (reference[i] == "#digits") continue;  // numbers are read by rules the reference leaves out
        ++compared;
        const std::string ours = g2p.phonemize(sentences[i]);
        if (ours != reference[i]) differences += sentences[i] + "\n  ours:      " + ours + "\n  reference: " + reference[i] + "\n";
    }
    EXPECT_GE(compared, 300u) << "the corpus gave too few sentences without digits";
    EXPECT_EQ(differences, "");
}

TEST_F(JapaneseG2PTest, RefusesEmptyTextAndTextWithoutPhonemes) {
    const G2PFolder folder(dictionary, "");  // an empty list is accepted here
    JapaneseG2P g2p(folder.path());
    EXPECT_EQ(failure(g2p, " \n\t\u3000"), "KokoroAne input processing failed: Japanese G2P received empty text.");
    EXPECT_EQ(failure(g2p, " 한국어 "), "KokoroAne input processing failed: Japanese G2P produced no phonemes for ' 한국어 '.");
    EXPECT_FALSE(g2p.tokens("東京").empty());
}

TEST_F(JapaneseG2PTest, LoadingNeedsTheWordListAsUTF8) {
    const G2PFolder missing(dictionary, std::nullopt);
    EXPECT_THROW(JapaneseG2P{missing.path()}, platform::DomainError);
    const G2PFolder malformed(dictionary, std::string("\xFF\xFE", 2));
    EXPECT_THROW(JapaneseG2P{malformed.path()}, platform::DomainError);
}

}  // namespace japanese_g2p_tests
