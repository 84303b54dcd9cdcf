// The SSML subset: phoneme, sub and say-as elements found by pattern, everything else left as written.
#include <gtest/gtest.h>

#include "Murmel/TTS/SSML/SSMLProcessor.hpp"
#include "Murmel/TTS/SSML/SSMLTagParser.hpp"

namespace ssml_tests {

using murmel::SSMLParsedTag;
using murmel::SSMLProcessor;
using murmel::SSMLTagParser;
using murmel::TtsPhoneticOverride;

// All these inputs come back byte for byte with no overrides. They include plain text, unknown
// elements, phoneme or sub without their attribute, a self-closing sub, an unquoted alias and a
// sub with an inner tag.
TEST(SSMLProcessor, TextWithoutMarkupOrWithUnknownMarkupIsKept) {
    for (const char* text : {"Tom & Jerry > all", "<speak>Hello</speak>", "<break time='1s'/> hi",
                             "<phoneme>no ph</phoneme>", "<sub>no alias</sub>", "<say-as format='y'>1999</say-as>",
                             "<sub alias='x'/>", "<sub alias=x>y</sub>", "<sub alias='a'>b<i></sub>", ""}) {
        const auto result = SSMLProcessor::process(text);
        EXPECT_EQ(result.text, text);
        EXPECT_TRUE(result.phoneticOverrides.empty()) << text;
    }
}

TEST(SSMLProcessor, PhonemeElementGivesAnOverride) {
    // The markup is removed and the content kept. wordIndex 1 is the zero-based position of
    // "tomato" in the returned text. tokens split ph on spaces. scalarTokens has one entry per
    // scalar of "t ə m ɑ t o", which is 6 letters plus 5 spaces, so 11.
    const auto result = SSMLProcessor::process("Say <phoneme alphabet='ipa' ph='t ə m ɑ t o'>tomato</phoneme> now.");
    EXPECT_EQ(result.text, "Say tomato now.");
    ASSERT_EQ(result.phoneticOverrides.size(), 1u);
    const TtsPhoneticOverride& o = result.phoneticOverrides[0];
    EXPECT_EQ(o.wordIndex, 1);
    EXPECT_EQ(o.tokens, (std::vector<std::string>{"t", "ə", "m", "ɑ", "t", "o"}));
    EXPECT_EQ(o.scalarTokens.size(), 11u);
    EXPECT_EQ(o.scalarTokens[1], " ");
    EXPECT_EQ(o.raw, "t ə m ɑ t o");
    EXPECT_EQ(o.word, "tomato");

    // The quotes need not match. The element's surrounding blanks stay in the text, but word is
    // trimmed.
    const auto single = SSMLProcessor::process("<phoneme ph=\"kæt'>  cat </phoneme>");
    ASSERT_EQ(single.phoneticOverrides.size(), 1u);
    EXPECT_EQ(single.text, "  cat ");
    EXPECT_EQ(single.phoneticOverrides[0].tokens, std::vector<std::string>{"kæt"});
    EXPECT_EQ(single.phoneticOverrides[0].word, "cat");
    // A blank ph still yields one token, the empty string.
    EXPECT_EQ(SSMLProcessor::process("<phoneme ph='   '>x</phoneme>").phoneticOverrides[0].tokens, std::vector<std::string>{""});
    // An attribute named "data-ph" is read as ph.
    EXPECT_EQ(SSMLProcessor::process("<phoneme data-ph='a'>x</phoneme>").phoneticOverrides[0].raw, "a");
}

// Element names match without regard to case. In the nested case only the inner say-as is replaced
// and the outer sub is left as written. An unhandled say-as kind keeps its content with blanks,
// and digits of "abc" gives nothing.
TEST(SSMLProcessor, SubAndSayAsAreReplaced) {
    const std::pair<const char*, const char*> cases[] = {
        {"<SUB ALIAS='World Wide Web'>WWW</SUB>", "World Wide Web"},
        {"<sub alias='x'><say-as interpret-as='cardinal'>5</say-as></sub>", "<sub alias='x'>five</sub>"},
        {"<say-as interpret-as='currency'> 5 </say-as>", " 5 "},
        {"On <say-as interpret-as=\"date\" format=\"dmy\">25.12.2024</say-as>.", "On twenty-fifth December twenty twenty-four."},
        {"<say-as interpret-as='digits'>abc</say-as>!", "!"},
        {"Pi is <say-as interpret-as='cardinal'>3.14</say-as>", "Pi is three point one four"},
        {"<say-as interpret-as='ordinal'>2</say-as> and <sub alias='doctor'>Dr.</sub>", "second and doctor"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(SSMLProcessor::process(text).text, expected) << text;
}

TEST(SSMLProcessor, WordIndexIsCountedOnTheReturnedText) {
    // An element before the phoneme element is counted as what it becomes, not as its raw markup.
    const auto result = SSMLProcessor::process(
        "The <sub alias='World Wide Web'>WWW</sub> is <phoneme ph='w aɪ d'>wide</phoneme> and "
        "<say-as interpret-as='cardinal'>42</say-as> <phoneme ph='x'>big</phoneme>");
    // Five words, "The World Wide Web is", come before "wide", so its index is 5.
    EXPECT_EQ(result.text, "The World Wide Web is wide and forty-two big");
    ASSERT_EQ(result.phoneticOverrides.size(), 2u);
    EXPECT_EQ(result.phoneticOverrides[0].wordIndex, 5);  // "wide"
    EXPECT_EQ(result.phoneticOverrides[1].wordIndex, 9);  // "big" ("forty-two" is two words)
}

TEST(SSMLProcessor, WordCounting) {
    // Each row's number is the count of words before the phoneme. An apostrophe keeps a word
    // whole, while "&" and "-" split one. An emoji, a non-ASCII digit and "½" each count as a
    // word, but bare punctuation does not. Text glued to the element adds nothing.
    const std::pair<const char*, long long> cases[] = {
        {"it's <phoneme ph='a'>x</phoneme>", 1},  {"rock&roll <phoneme ph='a'>x</phoneme>", 2},
        {"a-b <phoneme ph='a'>x</phoneme>", 2},    {"glued<phoneme ph='a'>x</phoneme>", 0},
        {"hi 👋 <phoneme ph='a'>x</phoneme>", 2}, {"C# <phoneme ph='a'>x</phoneme>", 1},
        {"  ,, <phoneme ph='a'>x</phoneme>", 0},  {"a\nb <phoneme ph='a'>x</phoneme>", 2},
        {"٣ ½ <phoneme ph='a'>x</phoneme>", 2}};
    for (const auto& [text, index] : cases) {
        const auto result = SSMLProcessor::process(text);
        ASSERT_EQ(result.phoneticOverrides.size(), 1u) << text;
        EXPECT_EQ(result.phoneticOverrides[0].wordIndex, index) << text;
    }
}

// parse returns elements last-first, each with a begin and end range covering the whole element.
// The phoneme alphabet defaults to "ipa", and a say-as format absent from the markup is nullopt.
TEST(SSMLTagParser, FindsElementsLastFirstWithTheirRanges) {
    const std::string text = "<say-as interpret-as='time'>3:05</say-as> <phoneme ph='p'>a</phoneme><sub alias='s'>b</sub>";
    const auto tags = SSMLTagParser::parse(text);
    ASSERT_EQ(tags.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<SSMLParsedTag::Sub>(tags[0].type));
    EXPECT_TRUE(std::holds_alternative<SSMLParsedTag::Phoneme>(tags[1].type));
    EXPECT_EQ(std::get<SSMLParsedTag::Phoneme>(tags[1].type), (SSMLParsedTag::Phoneme{"ipa", "p", "a"}));
    const auto& sayAs = std::get<SSMLParsedTag::SayAs>(tags[2].type);
    EXPECT_EQ(sayAs.interpretAs, "time");
    EXPECT_EQ(sayAs.format, std::nullopt);
    EXPECT_EQ(tags[2].begin, 0u);
    EXPECT_EQ(text.substr(tags[0].begin, tags[0].end - tags[0].begin), "<sub alias='s'>b</sub>");
    // First occurrence of an attribute wins; either quote opens or closes.
    const auto twice = SSMLTagParser::parse("<phoneme alphabet=\"x-sampa' ph='1' ph='2'>w</phoneme>");
    ASSERT_EQ(twice.size(), 1u);
    EXPECT_EQ(std::get<SSMLParsedTag::Phoneme>(twice[0].type), (SSMLParsedTag::Phoneme{"x-sampa", "1", "w"}));
}

}  // namespace ssml_tests
