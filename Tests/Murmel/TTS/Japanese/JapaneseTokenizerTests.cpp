#include "Murmel/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.hpp"
#include "Support/RunCommand.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Murmel/TTS/Japanese/JapaneseTestDictionaries.hpp"

#include <gtest/gtest.h>

#include <sstream>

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

TEST(JapaneseTokenizerReference, AgreesWithTheReferenceAnalyserOnManualPageSentences) {
    std::string whyNot;
    const auto ipadic = japanesetest::debianIPADIC(whyNot);
    if (!ipadic) GTEST_SKIP() << whyNot;
    const auto sentences = japanesetest::manualSentences(whyNot);
    if (!sentences) GTEST_SKIP() << whyNot;

    const JapaneseTokenizer tokenizer(std::make_shared<const JapaneseMecabDictionary>(*ipadic));
    const auto reference = referenceAnalysis(*ipadic, *sentences);
    ASSERT_EQ(reference.size(), sentences->size());

    std::size_t agreeing = 0, words = 0;
    std::string differences;
    for (std::size_t i = 0; i < sentences->size(); ++i) {
        const auto ours = tokenizer.tokenize((*sentences)[i]);
        words += ours.size();
        if (describe(ours) == reference[i]) {
            ++agreeing;
        } else {
            differences += "sentence: " + (*sentences)[i] + "\nours:\n" + describe(ours) + "reference:\n" + reference[i] + "\n";
        }
    }
    const double share = static_cast<double>(agreeing) / static_cast<double>(sentences->size());
    std::cout << "[ tokenizer ] " << agreeing << " of " << sentences->size() << " sentences (" << words
              << " words) agree with the reference analyser\n";
    if (!differences.empty()) std::cout << differences;
    EXPECT_GE(share, 0.99);
}

}  // namespace japanese_tokenizer_tests
