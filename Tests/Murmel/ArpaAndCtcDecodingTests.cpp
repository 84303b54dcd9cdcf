/*
 * Tests for ARPALanguageModel loading and scoring, and for the CTC decoding helpers. The helpers
 * covered are greedy decoding, token-id decoding, logAddExp, the array forms that read through
 * strides, and prefix beam search. ARPA files store base-10 log probabilities, and the
 * expectations multiply by ln10 because the model holds natural logs. Two tests compare against
 * reference JSON and an lm.arpa in a folder from vocabtest::references, and skip with its stated
 * reason when that folder is unavailable.
 */
#include "Murmel/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CTC/CtcDecoding.hpp"
#include "Murmel/VocabularyReferences.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

using murmel::ARPALanguageModel;
using murmel::CtcLogProbRows;
using murmel::CtcVocabulary;
namespace fs = std::filesystem;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float ln10 = 2.3025851f;

// The file is written in binary mode, so the \r\n line endings in the content reach the parser
// unchanged.
fs::path writeArpaFile(const testsupport::TemporaryDirectory& directory, const std::string& content) {
    const fs::path file = directory / "model.arpa";
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

}  // namespace

TEST(ARPALanguageModel, ReadsUnigramsAndBigramsAndSkipsWhatItCannotUse) {
    testsupport::TemporaryDirectory directory;
    testsupport::ScopedLogCapture logs;
    // This content shows the parser rules. A line before the data header is ignored, CRLF endings
    // are accepted, and a later duplicate unigram replaces an earlier one while its extra fourth
    // field is ignored. A non-numeric probability is skipped with a warning. An unparsable
    // back-off becomes 0. A bigram line with one word is dropped silently, 3-grams are ignored,
    // and lines after the end marker are ignored.
    const auto model = ARPALanguageModel::load(writeArpaFile(directory,
        "-9\tbefore header\n"
        "\\data\\\r\n"
        "ngram 1=3\r\n"
        "\n"
        "\\1-grams:\n"
        "-1.0\thello\n"
        "-2.0\tgood\t-0.3\n"
        "-0.5\tgood\t-0.2\textra\n"
        "abc\tbroken\n"
        "-1.5\tmorning\tnan?\n"
        "-0.7\tcaf\xC3\xA9\n"
        "-0.8\tbad\xFFword\n"
        "\\2-grams:\n"
        "-0.5\tgood morning\t-0.1\n"
        "-0.6 hello\tthere\n"
        "-0.4\tlonely\n"
        "\\3-grams:\n"
        "-0.1\ta b c\n"
        "\\end\\\n"
        "-3.0\tafter\n"));
    // There are four unigrams: hello, good, morning, and the line after morning. The invalid-UTF-8
    // line and the malformed lines add none.
    ASSERT_EQ(model.unigrams.size(), 4u);
    EXPECT_EQ(model.unigrams.at("hello"), (ARPALanguageModel::Entry{-1.0f * ln10, 0.0f}));
    EXPECT_EQ(model.unigrams.at("good"), (ARPALanguageModel::Entry{-0.5f * ln10, -0.2f * ln10}));  // the later entry
    EXPECT_EQ(model.unigrams.at("morning"), (ARPALanguageModel::Entry{-1.5f * ln10, 0.0f}));
    EXPECT_EQ(model.bigrams.at("good").at("morning"), (ARPALanguageModel::Entry{-0.5f * ln10, -0.1f * ln10}));
    EXPECT_EQ(model.bigrams.at("hello").at("there").logProb, -0.6f * ln10);
    // Two contexts, good and hello, hold bigrams. The hello line separates its probability with a
    // space instead of a tab and still loads.
    EXPECT_EQ(model.bigrams.size(), 2u);
    // A line that is not UTF-8 is skipped with a warning; the lines after it still load.
    EXPECT_EQ(model.unigrams.count("cafe\u0301"), 0u);
    // The exact-key lookup misses, yet score finds the entry, so score normalises the queried word
    // before looking it up.
    EXPECT_EQ(model.score("cafe\u0301", std::nullopt), -0.7f * ln10);  // canonically equivalent words are one word
    const auto warnings = logs->messages("ARPALanguageModel");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "Skipping malformed ARPA line: abc\\x09broken");  // its tab written out, as log lines do
    EXPECT_NE(warnings[1].find("not valid UTF-8"), std::string::npos);

    // When the bigram exists, its probability is used alone. Otherwise the score is the context's
    // back-off plus the unigram. For example, hello after good is -0.2 × ln10 + -1.0 × ln10 ≈
    // -0.461 - 2.303 = -2.763. An unknown word takes unkLogProb, plus the back-off when there is a
    // context.
    EXPECT_EQ(model.score("morning", std::string("good")), -0.5f * ln10);  // the bigram alone
    EXPECT_EQ(model.score("hello", std::string("good")), -0.2f * ln10 + -1.0f * ln10);
    EXPECT_EQ(model.score("unknown", std::nullopt), ARPALanguageModel::unkLogProb);
    EXPECT_EQ(model.score("unknown", std::string("good")), -0.2f * ln10 + ARPALanguageModel::unkLogProb);
    // A default-constructed model has no entries, so any word scores -23.026 and an unknown
    // context adds no back-off.
    EXPECT_EQ(ARPALanguageModel().score("x", std::string("y")), -23.026f);

    try {
        // A file that cannot be opened throws ARPAError naming the path, instead of yielding an
        // empty model.
        ARPALanguageModel::load(directory / "missing.arpa");
        ADD_FAILURE();
    } catch (const murmel::ARPAError& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot open ARPA file: " + (directory / "missing.arpa").string());
    }
}

TEST(ARPALanguageModel, LinesLongerThanOneReadChunkAndAFinalLineWithoutNewline) {
    testsupport::TemporaryDirectory directory;
    std::string content = "\\1-grams:\n";
    // A 200000-character word must span several reads of the parser. The final line has no newline
    // and must still be parsed.
    const std::string longWord(200000, 'w');
    content += "-1.0\t" + longWord + "\n-2.0\tlast";
    const auto model = ARPALanguageModel::load(writeArpaFile(directory, content));
    EXPECT_EQ(model.unigrams.at(longWord).logProb, -1.0f * ln10);
    EXPECT_EQ(model.unigrams.at("last").logProb, -2.0f * ln10);
}

TEST(ARPALanguageModel, BackOffScoresMatchAReferenceWrittenFromTheFormat) {
    std::string whyNot;
    const auto folder = vocabtest::references(whyNot);
    if (!folder) GTEST_SKIP() << whyNot;
    const auto model = ARPALanguageModel::load(*folder / "lm.arpa");
    const auto reference = nlohmann::json::parse(testsupport::readFile(*folder / "decoding.json"));
    // Requiring at least 60 queries keeps an empty or truncated reference from passing trivially.
    // A null prev means the word is scored without context.
    ASSERT_GE(reference["arpa"].size(), 60u);
    for (const auto& query : reference["arpa"]) {
        const std::optional<std::string> prev = query["prev"].is_null() ? std::nullopt : std::optional<std::string>(query["prev"]);
        EXPECT_NEAR(model.score(query["word"].get<std::string>(), prev), query["score"].get<float>(), 1e-5)
            << query["word"] << " after " << query["prev"];
    }
}

TEST(CtcDecoding, GreedyCollapsesRepeatsUnlessABlankSeparatesThem) {
    // Ids 0, 1, 2 and 4 are tokens, and id 3 is passed as the blank. The ▁ character marks a word
    // start and becomes a space, with leading spaces trimmed.
    const CtcVocabulary vocabulary = {{0, "\u2581a"}, {1, "b"}, {2, "\u2581"}, {4, "x\u2581y"}};
    // Each row gives -0.1 to one class and -5 to the rest, so greedy picks that class.
    auto row = [](int best) {
        std::vector<float> r(4, -5.0f);
        r[static_cast<std::size_t>(best)] = -0.1f;
        return r;
    };
    // a, a, blank, a, b → a a b
    EXPECT_EQ(murmel::ctcGreedyDecode(CtcLogProbRows{row(0), row(0), row(3), row(0), row(1)}, vocabulary, 3), "a ab");
    // An empty frame does not split a repeat.
    EXPECT_EQ(murmel::ctcGreedyDecode(CtcLogProbRows{row(0), {}, row(0)}, vocabulary, 3), "a");
    EXPECT_EQ(murmel::ctcGreedyDecode(CtcLogProbRows{}, vocabulary, 3), "");
    // Token-id decoding does not collapse repeats and skips id 3, which is absent from the
    // vocabulary. ▁, ▁a, ▁a, x▁y, b joins to "  a ax yb", which trims to "a ax yb".
    EXPECT_EQ(murmel::decodeCtcTokenIds({2, 0, 0, 3, 4, 1}, vocabulary), "a ax yb");
    EXPECT_EQ(murmel::decodeCtcTokenIds({2, 0}, vocabulary), "a");
    // Two -inf inputs give -inf rather than NaN, and one -inf input returns the other value
    // unchanged. Equal zeros give ln 2.
    EXPECT_EQ(murmel::logAddExp(-inf, -inf), -inf);
    EXPECT_EQ(murmel::logAddExp(1.5f, -inf), 1.5f);
    EXPECT_FLOAT_EQ(murmel::logAddExp(0, 0), std::log(2.0f));
}

TEST(CtcDecoding, ArrayFormsCheckShapeTypeAndStridesAndReadThroughStrides) {
    const CtcVocabulary vocabulary = {{0, "\u2581a"}, {1, "b"}};
    // [1, 3, 3] laid out class-major (strides 9, 1, 3): frames favour 0, 1, blank 2.
    std::vector<float> storage = {-0.1f, -3.0f, -3.0f, -3.0f, -0.1f, -3.0f, -3.0f, -3.0f, -0.1f};
    // With strides {9, 1, 3}, element (0, t, c) is storage[t + 3c]. The -0.1 entries at 0, 4 and 8
    // are frame 0 class 0, frame 1 class 1 and frame 2 class 2, the blank, which decodes to "ab".
    auto strided = platform::MLMultiArray::make(storage.data(), {1, 3, 3}, platform::MLMultiArrayDataType::float32, {9, 1, 3});
    EXPECT_EQ(murmel::ctcGreedyDecode(*strided, vocabulary, 2), "ab");
    EXPECT_EQ(murmel::ctcBeamSearch(*strided, vocabulary, nullptr, 4, 0, 0, 2, 3), "ab");
    const auto wrongType = platform::MLMultiArray::make({1, 3, 3}, platform::MLMultiArrayDataType::float16);
    const auto wrongRank = platform::MLMultiArray::make({3, 3}, platform::MLMultiArrayDataType::float32);
    const auto twoBatches = platform::MLMultiArray::make({2, 3, 3}, platform::MLMultiArrayDataType::float32);
    // Wrong element type, wrong rank and more than one batch each make both decoders return an
    // empty string rather than throw.
    for (const auto* array : {wrongType.get(), wrongRank.get(), twoBatches.get()}) {
        EXPECT_EQ(murmel::ctcGreedyDecode(*array, vocabulary, 2), "");
        EXPECT_EQ(murmel::ctcBeamSearch(*array, vocabulary, nullptr, 4, 0, 0, 2, 3), "");
    }
}

TEST(CtcDecoding, BeamSearchEdgeCasesAndRowsShorterThanTheFirst) {
    const CtcVocabulary vocabulary = {{0, "\u2581a"}, {1, "b"}};
    const CtcLogProbRows rows = {{-0.1f, -3.0f, -3.0f}, {-3.0f, -0.1f}, {-3.0f, -3.0f, -0.1f}};
    // A zero or negative beam width or candidate count gives an empty result, as do no rows or a
    // single empty row.
    EXPECT_EQ(murmel::ctcBeamSearch(rows, vocabulary, nullptr, 0, 0, 0, 2, 3), "");
    EXPECT_EQ(murmel::ctcBeamSearch(rows, vocabulary, nullptr, 4, 0, 0, 2, 0), "");
    EXPECT_EQ(murmel::ctcBeamSearch(rows, vocabulary, nullptr, -1, 0, 0, 2, -4), "");
    EXPECT_EQ(murmel::ctcBeamSearch(CtcLogProbRows{}, vocabulary, nullptr, 4, 0, 0, 2, 3), "");
    EXPECT_EQ(murmel::ctcBeamSearch(CtcLogProbRows{{}}, vocabulary, nullptr, 4, 0, 0, 2, 3), "");
    // The short second row holds no blank: its missing classes are impossible, never read past its end.
    EXPECT_EQ(murmel::ctcBeamSearch(rows, vocabulary, nullptr, 4, 0, 0, 2, 3), "ab");
    // A blank outside the rows makes every blank path impossible.
    const auto best = murmel::ctcBeamSearchTopBeam(rows, vocabulary, nullptr, 4, 0, 0, 7, 3);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->pBlank, -inf);
}

// Random log-probability matrices against a prefix beam search written in Python from the algorithm.
TEST(CtcDecoding, BeamSearchMatchesThePythonReferenceWithAndWithoutTheLanguageModel) {
    std::string whyNot;
    const auto folder = vocabtest::references(whyNot);
    if (!folder) GTEST_SKIP() << whyNot;
    const auto reference = nlohmann::json::parse(testsupport::readFile(*folder / "decoding.json"));
    const auto lm = ARPALanguageModel::load(*folder / "lm.arpa");
    CtcVocabulary vocabulary;
    // JSON object keys are strings, so the token ids are converted with stoll.
    for (const auto& [id, piece] : reference["vocabulary"].items()) vocabulary[std::stoll(id)] = piece.get<std::string>();
    ASSERT_GE(reference["cases"].size(), 20u);
    int differing = 0;
    for (const auto& c : reference["cases"]) {
        const auto rows = c["rows"].get<CtcLogProbRows>();
        const int width = c["beamWidth"], candidates = c["tokenCandidates"], blank = c["blankId"];
        const float weight = c["lmWeight"], bonus = c["wordBonus"];
        // Each case runs twice, without a model (nullptr) and with the loaded model, and is
        // compared against the matching plain or withLM expectation.
        for (const auto* model : {static_cast<const ARPALanguageModel*>(nullptr), &lm}) {
            const auto& expected = model ? c["withLM"] : c["plain"];
            const auto best = murmel::ctcBeamSearchTopBeam(rows, vocabulary, model, width, weight, bonus, blank, candidates);
            ASSERT_TRUE(best);
            EXPECT_EQ(murmel::decodeCtcTokenIds(best->prefix, vocabulary), expected["text"].get<std::string>());
            EXPECT_EQ(murmel::ctcBeamSearch(rows, vocabulary, model, width, weight, bonus, blank, candidates), expected["text"].get<std::string>());
            // The combined score must match within 1e-4. Without a model, no language-model score
            // may be added.
            EXPECT_NEAR(best->total(), expected["score"].get<float>(), 1e-4);
            if (!model) {
                EXPECT_EQ(best->lmScore, 0.0f);
            }
        }
        // The cases where the model changed the text are counted, and at least one is required, so
        // the with-model comparison cannot pass merely because the model had no effect.
        if (c["plain"]["text"] != c["withLM"]["text"]) ++differing;
    }
    EXPECT_GE(differing, 1) << "the language model should change at least one result";
}
