// The bridge to the text-normalisation library: with the library this build made, and without one.
#include <gtest/gtest.h>

#include "Murmel/ITN/LexicalClassTagger.hpp"
#include "Murmel/ITN/TextNormalizer.hpp"

#include <dlfcn.h>

using murmel::ASRResult;
using murmel::TextNormalizer;

namespace {

class TextNormalizerBridge : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(normalizer.isNativeAvailable()) << QUILLO_TEXT_PROCESSING_LIBRARY;
        normalizer.clearRules();
    }
    void TearDown() override { normalizer.clearRules(); }
    TextNormalizer normalizer{QUILLO_TEXT_PROCESSING_LIBRARY};
};

}  // namespace

TEST_F(TextNormalizerBridge, NormalisesBothWaysThroughTheLibrary) {
    EXPECT_TRUE(normalizer.isTnAvailable());
    EXPECT_EQ(normalizer.normalize("  twenty five "), "25");
    EXPECT_EQ(normalizer.normalizeSentence("I have twenty three apples"), "I have 23 apples");
    // Spans of one token cannot read "twenty three" together, and two numerals side by side would say
    // another number: the words stay.
    EXPECT_EQ(normalizer.normalizeSentence("twenty three", 1), "twenty three");
    EXPECT_EQ(normalizer.tnNormalize("  hello "), "hello");
    EXPECT_EQ(normalizer.tnNormalizeSentence("a  ``b"), "a \"b");
    EXPECT_EQ(normalizer.version(), "0.3.0");
    // Invalid UTF-8 gives NULL from the library: the input comes back.
    EXPECT_EQ(normalizer.normalize("twenty \xff"), "twenty \xff");
}

TEST_F(TextNormalizerBridge, SymbolWordsUsedAsWordsAreKept) {
    EXPECT_EQ(normalizer.normalizeSentence("the period ended"), "the period ended");
    EXPECT_EQ(normalizer.normalizeSentence("we dash home"), "we dash home");
    EXPECT_EQ(normalizer.normalizeSentence("hello period"), "hello .");  // no context says it is a noun
    EXPECT_EQ(normalizer.normalizeSentence("dot"), ".");                  // a lone word is never masked
    // With an ambiguous word present the text is re-joined at single spaces; without one it is passed on.
    EXPECT_EQ(normalizer.normalizeSentence("a  dot"), "a dot");
    // A private-use character of the text itself is not mistaken for a placeholder.
    EXPECT_EQ(normalizer.normalizeSentence("\xEE\x80\x80 the dot"), "\xEE\x80\x80 the dot");
}

// Each occurrence of a symbol word is judged by the words before it, not by the first place its letters
// appear in the sentence (inside a longer word, or at another occurrence).
TEST_F(TextNormalizerBridge, EachSymbolWordIsJudgedWhereItStands) {
    EXPECT_EQ(normalizer.normalizeSentence("anecdote the dot"), "anecdote the dot");
    EXPECT_EQ(normalizer.normalizeSentence("the dot and then dot"), "the dot and then .");
    EXPECT_EQ(normalizer.normalizeSentence("hello dot the dot"), "hello . the dot");
}

// A spoken digit before a symbol word is part of a number, not a determiner: the sentence comes out as the
// library alone reads it (called here directly, with nothing masked).
TEST_F(TextNormalizerBridge, ASpokenOneBeforeASymbolWordLeavesItASymbol) {
    void* library = dlopen(QUILLO_TEXT_PROCESSING_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using Normalize = char* (*)(const char*);
    using Free = void (*)(char*);
    const auto normalize = reinterpret_cast<Normalize>(dlsym(library, "nemo_normalize_sentence"));
    const auto release = reinterpret_cast<Free>(dlsym(library, "nemo_free_string"));
    ASSERT_TRUE(normalize && release);
    for (const std::string text : {"one nine two dot one six eight dot one dot one", "version one dot two dot three",
                                   "one dot five percent"}) {
        SCOPED_TRACE(text);
        char* alone = normalize(text.c_str());
        ASSERT_NE(alone, nullptr);
        const std::string expected = alone;
        release(alone);
        EXPECT_EQ(normalizer.normalizeSentence(text), expected);
        EXPECT_EQ(expected.find("dot"), std::string::npos) << expected;
    }
    EXPECT_EQ(normalizer.normalizeSentence("one nine two dot one six eight dot one dot one"), "192.168.1.1");
    dlclose(library);
}

// The library reads a text up to its first NUL byte; a text holding one comes back whole rather than cut.
TEST_F(TextNormalizerBridge, TextWithANulByteIsKeptWhole) {
    using namespace std::string_literals;
    const std::string text = "twenty three\0 apples"s;
    EXPECT_EQ(normalizer.normalize(text), text);
    EXPECT_EQ(normalizer.normalizeSentence(text), text);
    EXPECT_EQ(normalizer.normalizeSentence(text, 4), text);
    EXPECT_EQ(normalizer.tnNormalize(text), text);
    EXPECT_EQ(normalizer.tnNormalizeSentence(text), text);
    EXPECT_EQ(normalizer.tnFst(text, "en"), std::nullopt);
}

TEST_F(TextNormalizerBridge, CustomRulesAreTheLibrarys) {
    normalizer.addRule("Quillo Speech", "QuilloSpeech");
    EXPECT_EQ(normalizer.ruleCount(), 1);
    EXPECT_EQ(normalizer.normalizeSentence("try quillo speech now"), "try QuilloSpeech now");
    EXPECT_TRUE(normalizer.removeRule("QUILLO SPEECH"));
    EXPECT_FALSE(normalizer.removeRule("QUILLO SPEECH"));
    normalizer.addRule("x", "y");
    normalizer.clearRules();
    EXPECT_EQ(normalizer.ruleCount(), 0);
}

TEST_F(TextNormalizerBridge, ResultKeepsItsFiguresOnlyWhenUnchanged) {
    ASRResult result;
    result.text = "hello there";
    result.confidence = 0.9f;
    result.duration = 2;
    result.performanceMetrics = murmel::ASRPerformanceMetrics{};
    result.tokenTimings = std::vector<murmel::TokenTiming>{};
    EXPECT_EQ(normalizer.normalize(result), result);
    result.text = "twenty three apples";
    ASRResult changed = normalizer.normalize(result);
    EXPECT_EQ(changed.text, "23 apples");
    EXPECT_FALSE(changed.performanceMetrics.has_value());
    EXPECT_EQ(changed.tokenTimings, result.tokenTimings);
    EXPECT_EQ(changed.confidence, result.confidence);
    EXPECT_EQ(changed.duration, result.duration);
}

TEST(TextNormalizerWithoutLibrary, KeepsEveryInput) {
    TextNormalizer absent("/nonexistent/libtext_processing.so.0");
    EXPECT_FALSE(absent.isNativeAvailable());
    EXPECT_FALSE(absent.isTnAvailable());
    EXPECT_EQ(absent.normalize("twenty five"), "twenty five");
    EXPECT_EQ(absent.normalizeSentence("hello comma world"), "hello comma world");
    EXPECT_EQ(absent.normalizeSentence("the dot", 4), "the dot");
    EXPECT_EQ(absent.tnNormalize("23"), "23");
    EXPECT_EQ(absent.tnNormalizeSentence("23"), "23");
    absent.addRule("a", "b");
    EXPECT_EQ(absent.ruleCount(), 0);
    EXPECT_FALSE(absent.removeRule("a"));
    absent.clearRules();
    EXPECT_EQ(absent.version(), std::nullopt);
    ASRResult result;
    result.text = "twenty";
    result.performanceMetrics = murmel::ASRPerformanceMetrics{};
    EXPECT_EQ(absent.normalize(result), result);
}

TEST(LexicalClassTagger, ReadsTheWordBefore) {
    murmel::LexicalClassTagger tagger;
    EXPECT_EQ(tagger.tag("the period", 4), murmel::LexicalClass::noun);
    EXPECT_EQ(tagger.tag("To dash", 3), murmel::LexicalClass::verb);
    EXPECT_EQ(tagger.tag("period", 0), std::nullopt);
    EXPECT_EQ(tagger.tag("the end. dot", 9), std::nullopt);
    EXPECT_EQ(tagger.tag("hello dot", 6), std::nullopt);
    EXPECT_EQ(tagger.tag("one dot", 4), std::nullopt);
}
