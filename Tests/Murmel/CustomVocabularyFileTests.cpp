/*
 * Tests how a custom vocabulary is built and loaded: the clamping and lower-casing done by each
 * term, the choice between a JSON and a line-based file from the first non-blank byte, the parsing
 * rules of each form with the sanitising of terms and its logged warnings, the sanitizer on its
 * own, and the JSON round trip of a config. The VocabularyFile fixture writes text into a
 * temporary directory for the loaders to read, and collects the term texts for comparison.
 * expectDefaults fixes the threshold values that any file not setting them must produce.
 */
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/JSONDecodingError.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

using murmel::CustomVocabularyConfig;
using murmel::CustomVocabularyContext;
using murmel::CustomVocabularyTerm;
namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

class VocabularyFile : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory directory;
    // Written in binary mode, so \r\n pairs and invalid UTF-8 bytes reach the loader unchanged.
    // Reusing the default name overwrites the earlier file.
    fs::path write(const std::string& content, const std::string& name = "vocabulary.txt") {
        const fs::path file = directory / name;
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }
    static Strings texts(const CustomVocabularyContext& context) {
        Strings out;
        for (const auto& term : context.terms) out.push_back(term.text);
        return out;
    }
    // These are the values a file yields when it sets no thresholds, whichever form it uses.
    static void expectDefaults(const CustomVocabularyContext& context) {
        EXPECT_FLOAT_EQ(context.alpha, 0.5f);
        EXPECT_FLOAT_EQ(context.minCtcScore, -12.0f);
        EXPECT_FLOAT_EQ(context.minSimilarity, 0.52f);
        EXPECT_FLOAT_EQ(context.minCombinedConfidence, 0.54f);
        EXPECT_EQ(context.minTermLength, 3);
    }
};

}  // namespace

TEST(CustomVocabularyTerm, SimilarityIsClampedAndTheLowerCaseIsDerived) {
    struct Case { float given; float stored; };
    // Above 1 is stored as 1 and below 0 as 0. Values in range are kept, and NaN is stored as 0.
    for (const Case c : {Case{1.7f, 1.0f}, {-0.2f, 0.0f}, {0.4f, 0.4f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f}})
        EXPECT_EQ(CustomVocabularyTerm("x", std::nullopt, std::nullopt, std::nullopt, std::nullopt, c.given).minSimilarity, c.stored);
    // With no similarity given, the optional stays empty rather than defaulting.
    EXPECT_FALSE(CustomVocabularyTerm("x").minSimilarity);
    // İ lowers to i followed by a combining dot above, while ß stays unchanged: this is full
    // Unicode lowering, not case folding.
    EXPECT_EQ(CustomVocabularyTerm("\u0130STANBUL Stra\u00dfe").textLowercased, "i\u0307stanbul stra\u00dfe");
    EXPECT_EQ(CustomVocabularyTerm("x", -3.0f).weight, -3.0f);  // carried unchanged
}

TEST_F(VocabularyFile, TheFirstNonBlankByteChoosesTheForm) {
    struct Case { std::string content; Strings terms; };
    // A byte-order mark and \v do not count as blank, so those files use the simple form. The line
    // then splits at ":" into a term and an alias, and \v is dropped from the term text.
    const std::vector<Case> cases = {
        {"", {}},
        {" \t\r\n \n", {}},
        {"\n\t {\"terms\": [{\"text\": \"Kubernetes\"}]}", {"Kubernetes"}},
        {"\xEF\xBB\xBF{\"terms\": []}", {"\xEF\xBB\xBF{\"terms\"", "[]}"}},  // a byte-order mark: the simple format
        {"\v{\"terms\": []}", {"{\"terms\"", "[]}"}},
    };
    for (const auto& c : cases) {
        const auto context = CustomVocabularyContext::loadVocabularyFile(write(c.content));
        Strings got = texts(context);
        // A line with ":" is a term and its aliases: the JSON-looking line splits there.
        if (!context.terms.empty() && context.terms[0].aliases) got.push_back((*context.terms[0].aliases)[0]);
        EXPECT_EQ(got, c.terms) << c.content;
        expectDefaults(context);
    }
    // No fallback: a file that begins with "{" and is not JSON fails.
    EXPECT_THROW(CustomVocabularyContext::loadVocabularyFile(write("{ Kubernetes\nkubectl")), murmel::JSONDecodingError);
    // A missing file raises an error instead of producing an empty vocabulary.
    EXPECT_THROW(CustomVocabularyContext::loadVocabularyFile(directory / "missing.txt"), fs::filesystem_error);
}

TEST_F(VocabularyFile, SimpleFormatReadsTermsAliasesAndComments) {
    // Covers CRLF endings, blank and indented comments, "#" inside a term, a split at the first
    // ":" only, a line with an empty term (dropped), a term with no aliases, U+2028 and U+0085 as
    // line breaks, kept duplicates, and tabs removed from terms and aliases.
    const auto context = CustomVocabularyContext::loadFromSimpleFormat(write(
        "# my words\r\n"
        "Kubernetes: k8s, kube , , cooper netties\r\n"
        "  \r\n"
        "   # indented comment\n"
        "C# developer\n"
        "time: 10:30, later\n"
        ":orphan alias\n"
        "Ending:\n"
        "kube\u2028Zoë\u0085dup\ndup\n"
        "tab\tinside: \t x\t \n"));
    ASSERT_EQ(texts(context), (Strings{"Kubernetes", "C# developer", "time", "Ending", "kube", "Zoë", "dup", "dup", "tabinside"}));
    EXPECT_EQ(context.terms[0].aliases, (Strings{"k8s", "kube", "cooper netties"}));
    EXPECT_EQ(context.terms[2].aliases, (Strings{"10:30", "later"}));
    // "Ending:" has no alias text, so its aliases stay empty rather than becoming an empty list.
    EXPECT_FALSE(context.terms[3].aliases);
    EXPECT_EQ(context.terms[8].aliases, (Strings{"x"}));
    // Every simple-form term gets weight 10 and no similarity or token ids.
    for (const auto& term : context.terms) {
        EXPECT_EQ(term.weight, 10.0f);
        EXPECT_FALSE(term.minSimilarity);
        EXPECT_FALSE(term.tokenIds);
        EXPECT_FALSE(term.ctcTokenIds);
    }
    expectDefaults(context);
    // A lone Latin-1 byte is not valid UTF-8, and the load fails with filesystem_error.
    EXPECT_THROW(CustomVocabularyContext::loadFromSimpleFormat(write("caf\xE9\n")), fs::filesystem_error);
}

TEST_F(VocabularyFile, JsonFormReadsEveryOptionalFieldAndSanitisesTerms) {
    testsupport::ScopedLogCapture logs;
    // Unknown keys are ignored and null counts as absent. Terms that are empty after sanitising
    // are dropped, while inner and outer spaces are kept.
    const auto context = CustomVocabularyContext::load(write(R"({
        "alpha": 0.7, "minCtcScore": -9.5, "minSimilarity": 0.6, "minCombinedConfidence": 0.65, "minTermLength": 4,
        "unknownKey": true,
        "terms": [
            {"text": "Kubernetes", "weight": 2.5, "aliases": ["k8s", "\t", "kube"], "tokenIds": [1, 2],
             "ctcTokenIds": [7, 8, 9], "minSimilarity": 1.7},
            {"text": "a\tb", "aliases": ["\n"]},
            {"text": "\n"},
            {"text": ""},
            {"text": " spaced ", "weight": null, "minSimilarity": -0.2},
            {"text": "B-52"},
            {"text": "Zoë"},
            {"text": "Macy\u2019s"},
            {"text": "Macy's"}
        ]})", "vocabulary.json"));
    EXPECT_FLOAT_EQ(context.alpha, 0.7f);
    EXPECT_FLOAT_EQ(context.minCtcScore, -9.5f);
    EXPECT_FLOAT_EQ(context.minSimilarity, 0.6f);
    EXPECT_FLOAT_EQ(context.minCombinedConfidence, 0.65f);
    EXPECT_EQ(context.minTermLength, 4);
    // Order is preserved, and both spellings of Macy's stay because their apostrophes differ.
    ASSERT_EQ(texts(context), (Strings{"Kubernetes", "ab", " spaced ", "B-52", "Zoë", "Macy\u2019s", "Macy's"}));
    const auto& first = context.terms[0];
    EXPECT_EQ(first.weight, 2.5f);
    EXPECT_EQ(first.aliases, (Strings{"k8s", "kube"}));
    EXPECT_EQ(first.tokenIds, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(first.ctcTokenIds, (std::vector<std::int64_t>{7, 8, 9}));
    // The term's 1.7 is clamped to 1.
    EXPECT_EQ(first.minSimilarity, 1.0f);
    EXPECT_FALSE(context.terms[1].aliases);  // no alias survived
    // In the JSON form a term without "weight" has no weight, unlike the 10 given by the simple
    // form.
    EXPECT_FALSE(context.terms[1].weight);
    EXPECT_EQ(context.terms[2].minSimilarity, 0.0f);
    // The terms are quoted as log lines quote outside text: their control characters written out.
    EXPECT_EQ(logs->messages("CustomVocabulary"),
              (Strings{"Term 'a\\x09b': contains control characters", "Term '\\x0a': contains control characters",
                       "Term '\\x0a' is empty after sanitization, skipping", "Term '' is empty after sanitization, skipping",
                       "Term 'B-52': contains numbers, contains unusual characters",
                       "Term 'Zoë': contains diacritics - consider adding ASCII alias",
                       "Term 'Macy\u2019s': contains unusual characters"}));

    struct Bad { const char* json; };
    // Each is rejected: no "terms" key, a term without text, non-string text, string weight,
    // fractional token id, "terms" as an object, fractional minTermLength, and truncated JSON.
    for (const Bad bad : {Bad{R"({"alpha": 1})"}, {R"({"terms": [{"weight": 1}]})"}, {R"({"terms": [{"text": 5}]})"},
                          {R"({"terms": [{"text": "x", "weight": "high"}]})"}, {R"({"terms": [{"text": "x", "tokenIds": [1.5]}]})"},
                          {R"({"terms": {}})"}, {R"({"terms": [], "minTermLength": 2.5})"}, {R"({"terms": [)"}})
        EXPECT_THROW(CustomVocabularyContext::load(write(bad.json, "bad.json")), murmel::JSONDecodingError) << bad.json;
}

TEST(CustomVocabularySanitizer, WarnsInOrderAndRemovesOnlyWhiteSpaceOtherThanTheSpace) {
    struct Case { std::string in; std::string out; Strings warnings; };
    // Only white space other than the plain space is removed (NBSP, tab), while the zero-width
    // joiner and NUL stay and are only warned about. Digits bring two warnings, Cyrillic letters
    // none, and the typographic apostrophe is unusual where ASCII ' and - are not.
    const std::vector<Case> cases = {
        {"Kubernetes", "Kubernetes", {}},
        {"rock'n'roll x-ray", "rock'n'roll x-ray", {}},
        {"a\u00a0b\tc\u200Dd", "abc\u200Dd", {"contains control characters", "contains unusual characters"}},
        {std::string("a\0b c", 5), std::string("a\0b c", 5), {"contains control characters", "contains unusual characters"}},
        {"caf\u00e9", "caf\u00e9", {"contains diacritics - consider adding ASCII alias"}},
        {"R2D2", "R2D2", {"contains numbers", "contains unusual characters"}},
        {"Macy\u2019s", "Macy\u2019s", {"contains unusual characters"}},
        {"\u041c\u043e\u0441\u043a\u0432\u0430", "\u041c\u043e\u0441\u043a\u0432\u0430", {}},
    };
    for (const auto& c : cases) {
        const auto result = CustomVocabularyContext::sanitizeVocabularyTerm(c.in);
        EXPECT_EQ(result.sanitized, c.out) << c.in;
        EXPECT_EQ(result.warnings, c.warnings) << c.in;
    }
}

TEST(CustomVocabularyConfig, WritingAndReadingBackGivesTheSameTerms) {
    CustomVocabularyConfig config;
    config.alpha = 0.25f;
    config.minTermLength = 2;
    config.terms = {CustomVocabularyTerm("Kubernetes", 1.5f, Strings{"k8s"}, std::vector<std::int64_t>{3}, std::vector<std::int64_t>{4, 5}, 0.75f),
                    CustomVocabularyTerm("Zoë")};
    const std::string json = config.toJSON();
    // The lower-cased text is derived on construction, so it is not serialised.
    EXPECT_EQ(json.find("textLowercased"), std::string::npos);
    // minCtcScore was never set here and is left out of the JSON, yet reading it back still
    // compares equal.
    EXPECT_EQ(json.find("minCtcScore"), std::string::npos);
    EXPECT_EQ(CustomVocabularyConfig::fromJSON(json), config);
    const auto term = CustomVocabularyTerm::fromJSON(R"({"text":"Zoë","weight":null})");
    // A null weight reads as no weight at all, equal to a term built from text alone.
    EXPECT_EQ(term, CustomVocabularyTerm("Zoë"));
    // Absent optional fields are omitted from the output, not written as null.
    EXPECT_EQ(term.toJSON(), R"({"text":"Zoë"})");
}
