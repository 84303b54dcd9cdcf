// The Supertonic-3 text front end: the normaliser's passes and tag, the character encoder (table look-up,
// masks, languages, characters the table lacks), the chunker's four levels, and the cutting again of
// chunks whose processed form would not fit the model's 128 positions.
#include "Murmel/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Synthesizer.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3TextChunker.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3UnicodeProcessor.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Platform/Text/UnicodeScalar.hpp"

#include <gtest/gtest.h>

namespace supertonic3_text_tests {

using namespace murmel;

// Counts Unicode scalars rather than bytes, so processed lengths can be checked against the
// expected tagged strings; an é written as e plus U+0301 counts 2.
std::size_t textCodePoints(const std::string& text) {
    std::u32string scalars;
    platform::utf8::decode(text, false, scalars);
    return scalars.size();
}

// The text without white space and commas, decomposed: what must survive chunking.
std::string textLetters(const std::string& text) {
    // Decomposing first makes a precomposed letter and its base-plus-mark form give the same
    // scalars. Commas are dropped because a cut between comma parts may remove one, and white
    // space is dropped because cuts change the spaces between chunks.
    std::u32string scalars;
    platform::utf8::decode(platform::unicode::compatibilityDecomposition(text), false, scalars);
    std::string out;
    for (const char32_t c : scalars) {
        if (!platform::unicode::isWhiteSpace(c) && c != U',') platform::utf8::append(out, c);
    }
    return out;
}

// Each case pins the whole output of preprocess, tags included. It also checks that
// processedLength reports the code-point count of that same output, so the two functions must stay
// in step.
TEST(Supertonic3Preprocess, CleansAndTagsEachText) {
    struct Case {
        const char* text;
        const char* lang;
        const char* expected;
    };
    // Across these cases a full stop is appended only to non-empty text that does not already end
    // in punctuation, a quote or a closing bracket. Text that cleans to nothing still gets its
    // tags, as the emoji-only and blank cases show.
    const Case cases[] = {
        {"Hello \u2014 world", "en", "<en>Hello - world.</en>"},
        {"Wait ... what ?", "en", "<en>Wait... what?</en>"},
        {"Wait\u2026", "en", "<en>Wait...</en>"},  // the ellipsis decomposes to three full stops
        {"He said \u201Chi\u201D", "en", "<en>He said \"hi\"</en>"},
        {"I \u2665 NY \U0001F5FD", "en", "<en>I NY.</en>"},
        {"\uFF48\uFF45\uFF4C\uFF4C\uFF4F", "ja", "<ja>hello.</ja>"},
        {"e.g., cats", "en", "<en>for example, cats.</en>"},
        {"i.e., dogs", "en", "<en>that is, dogs.</en>"},
        {"5 @ 10", "en", "<en>5 at 10.</en>"},
        {"Hello  ,world", "en", "<en>Hello ,world.</en>"},
        {"\U0001F389\U0001F389", "en", "<en></en>"},
        {"   ", "fr", "<fr></fr>"},
        {"\uFB01ne caf\u00E9", "fr", "<fr>fine cafe\u0301.</fr>"},
        {"a_b/c#d [e]|f \u2192 g \u2190 h", "en", "<en>a b c d e f g h.</en>"},
        // The acute accent decomposes to a space and a combining mark before its replacement could apply, and
        // the space before an apostrophe goes.
        {"It\u2019s `quoted\u00B4", "en", "<en>It's'quoted \u0301.</en>"},
        {"He said ''''yes''", "en", "<en>He said'yes'</en>"},
        {"\u00A9 Acme\\Corp \u2606", "en", "<en>AcmeCorp.</en>"},
        {"a\t\tb\n\n c\u3000d", "de", "<de>a b c d.</de>"},
        {"(aside)", "en", "<en>(aside)</en>"},
        {"\u300C\u3053\u3093\u306B\u3061\u306F\u300D", "ja", "<ja>\u300C\u3053\u3093\u306B\u3061\u306F\u300D</ja>"},
        {"Vi\u1EC7t", "vi", "<vi>Vie\u0323\u0302t.</vi>"},
        {"Done!", "na", "<na>Done!</na>"},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE prints the input with any failure, since one loop covers every case.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess(c.text, c.lang), c.expected);
        EXPECT_EQ(Supertonic3UnicodeProcessor::processedLength(c.text, c.lang), textCodePoints(c.expected));
    }
}

// The table maps each printable ASCII code point c in 32..126 to c - 30 and everything else to -1.
// So a kept space becomes 2, '<' becomes 30, and no kept id can be mistaken for the zero padding.
TEST(Supertonic3Encoder, LooksUpEveryKeptCodePointAndMasksTheRest) {
    std::vector<std::int64_t> table(200, -1);
    for (int c = 32; c < 127; ++c) table[static_cast<std::size_t>(c)] = c - 30;
    table['q'] = -1;  // an entry the table marks unknown
    const Supertonic3UnicodeProcessor processor(table);

    // Two texts go in with one language each; every row of ids is padded to 128 positions and each
    // text gets one mask row.
    const auto encoded = processor.encode({"Hi", "aq\u00E9\u6F22"}, {"en", "de"});
    ASSERT_EQ(encoded.ids.size(), 2u);
    // "<en>Hi.</en>": 11 code points, each its table entry, zeros after.
    std::vector<std::int64_t> expected;
    // Every character of the tagged string lies in the table's ASCII range, so its expected id is
    // its byte value minus 30.
    for (const char c : std::string("<en>Hi.</en>")) expected.push_back(c - 30);
    expected.resize(128, 0);
    EXPECT_EQ(encoded.ids[0], expected);
    // "q" (-1 in the table) and the ideograph (beyond it) are left out; "é" keeps its base letter and
    // loses the combining accent (U+0301 lies beyond the table).
    expected.clear();
    for (const char c : std::string("<de>ae.</de>")) expected.push_back(c - 30);
    expected.resize(128, 0);
    EXPECT_EQ(encoded.ids[1], expected);
    // The second text's mask has a single row whose ones cover the 12 kept code points of
    // "<de>ae.</de>": index 11 is the closing '>' and index 12 is the first padding position.
    ASSERT_EQ(encoded.mask[1].size(), 1u);
    EXPECT_EQ(std::count(encoded.mask[1][0].begin(), encoded.mask[1][0].end(), 1.0f), 12);
    EXPECT_EQ(encoded.mask[1][0][11], 1.0f);
    EXPECT_EQ(encoded.mask[1][0][12], 0.0f);

    // A processed text of 140 code points fills the row; the closing tag is lost.
    const std::string long131(131, 'x');
    // 141 = 4 for "<en>" + 131 letters + 1 appended full stop + 5 for "</en>".
    ASSERT_EQ(Supertonic3UnicodeProcessor::processedLength(long131, "en"), 141u);
    const auto full = processor.encode({long131}, {"en"});
    // The x's occupy positions 4 to 134, so position 127 is still an x and every mask entry is
    // one: encoding truncates instead of refusing.
    EXPECT_EQ(full.ids[0][127], 'x' - 30);
    EXPECT_EQ(std::count(full.mask[0][0].begin(), full.mask[0][0].end(), 1.0f), 128);

    try {
        // The first language is valid, so the error must come from the second, upper-case code,
        // and it must name that code as its subject.
        processor.encode({"Hi", "Ho"}, {"en", "EN"});
        ADD_FAILURE() << "EN was accepted";
    } catch (const Supertonic3Error& error) {
        EXPECT_EQ(error.code(), Supertonic3Error::Code::unsupportedLanguage);
        EXPECT_EQ(error.subject(), "EN");
    }
    // A region suffix is refused too, and so is a language list shorter than the text list.
    EXPECT_THROW(processor.encode({"Hi"}, {"en-US"}), Supertonic3Error);
    EXPECT_THROW(processor.encode({"Hi", "Ho"}, {"en"}), Supertonic3Error);

    // The static mask clips each length to the width: 3 gives three ones, 200 fills all four, 0
    // gives none. Each text gets one row.
    const auto masks = Supertonic3UnicodeProcessor::mask({3, 200, 0}, 4);
    EXPECT_EQ(masks, (std::vector<std::vector<std::vector<float>>>{{{1, 1, 1, 0}}, {{1, 1, 1, 1}}, {{0, 0, 0, 0}}}));
}

TEST(Supertonic3Encoder, TheIndexerIsOneArrayOfIntegers) {
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so this checks that integers are
    // read exactly rather than through floating point.
    EXPECT_EQ(Supertonic3UnicodeProcessor::decodeIndexer("[0, -1, 5, 9007199254740993]"),
              (std::vector<std::int64_t>{0, -1, 5, 9007199254740993}));
    // Refused inputs: an object, a string element, a fraction, an unclosed array, empty input, a
    // nested array, and 2^64 - 1, which is beyond the int64 range.
    for (const char* malformed : {"{\"a\": 1}", "[1, \"2\"]", "[1.5]", "[1, 2", "", "[[1]]", "[18446744073709551615]"}) {
        SCOPED_TRACE(malformed);
        EXPECT_THROW(Supertonic3UnicodeProcessor::decodeIndexer(malformed), std::exception);
    }
}

// Each case gives a text, a limit and the exact chunks. The limit counts characters and a chunk
// may reach it exactly, as "Next one. Last." does at 15.
TEST(Supertonic3Chunker, PacksParagraphsSentencesCommasAndWords) {
    const std::string s30 = "Aaaa bbbb cccc dddd eeee ffff.";  // 30 characters
    // Packing: 30 + 1 + 30 = 61 fits under 70, but adding 1 + 38 would make 100, so the
    // 38-character sentence opens a second chunk.
    const std::string s38 = "Gggg hhhh iiii jjjj kkkk llll mmmm nn.";  // 38
    struct Case {
        const char* label;
        std::string text;
        std::int64_t limit;
        std::vector<std::string> expected;
    };
    const std::string word75(75, 'w');
    // Ninety characters with no sentence end or comma, so only word packing applies. The first
    // twelve words take 62 characters, and adding " thirteen" would make 71.
    const std::string sentence90 =
        "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen x";
    // The first comma part has 39 characters and the second 31. Joined with ", " they would make
    // 72, over 70, so the cut falls there and that comma is dropped. The second chunk keeps its
    // inner comma and comes to 50 characters.
    const std::string commas91 =
        "one two three four five six seven eight, nine ten eleven twelve thirteen, fourteen fifteen.";
    const Case cases[] = {
        {"empty", "", 70, {}},
        {"blank", " \n\t \n", 70, {}},
        {"short", "  Hello world.  ", 70, {"Hello world."}},
        {"paragraphs never packed", "Hi.\n\nBye.", 70, {"Hi.", "Bye."}},
        {"blank lines with spaces", "Hi.\n  \t\n\nBye.", 70, {"Hi.", "Bye."}},
        {"a single line break stays", "Hi.\nBye.", 70, {"Hi.\nBye."}},
        {"sentences packed 30 / 30 / 38", s30 + " " + s30 + " " + s38, 70, {s30 + " " + s30, s38}},
        {"no boundary after Mr.", "Mr. Smith arrived. He sat.", 20, {"Mr. Smith arrived.", "He sat."}},
        {"no boundary after etc., a comma dropped", "We bought apples, pears etc. Then we left.", 30,
         {"We bought apples", "pears etc. Then we left."}},
        {"an abbreviation is a suffix", "It was TeCo. Next one. Last.", 25, {"It was TeCo. Next one.", "Last."}},
        {"a lower-case abbreviation is none", "It was co. Next one. Last.", 15, {"It was co.", "Next one. Last."}},
        {"no boundary inside a number", "The value 3.14 is pi, as you know.", 30, {"The value 3.14 is pi", "as you know."}},
        {"words", sentence90, 70,
         {"one two three four five six seven eight nine ten eleven twelve", "thirteen fourteen fifteen x"}},
        {"comma parts, the comma at the cut dropped", commas91, 70,
         {"one two three four five six seven eight", "nine ten eleven twelve thirteen, fourteen fifteen."}},
        {"one long word", "see " + word75 + " now", 70, {"see", word75, "now"}},
        {"the CJK limit", std::string(30, 'k') + " " + std::string(30, 'k'), 57, {std::string(30, 'k'), std::string(30, 'k')}},
    };
    // The cases also show that a lone word longer than the limit is kept whole as its own chunk
    // and a single line break stays inside a chunk. They show a lower-case "co." ending a
    // sentence, while "Mr." and "etc." do not.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Supertonic3TextChunker::chunk(c.text, c.limit), c.expected);
    }
    EXPECT_EQ(Supertonic3TextChunker::characterCount(s30), 30);

    // Seventy accented letters written with combining marks are seventy characters: one chunk.
    std::string accented;
    // Each pair is two code points but one character, so 140 code points count as 70 characters
    // and fit a limit of 70.
    for (int k = 0; k < 70; ++k) accented += "e\u0301";
    EXPECT_EQ(Supertonic3TextChunker::chunk(accented, 70), std::vector<std::string>{accented});
    // With one more e the text has 71 characters but no space, so it is one word and is kept whole
    // even though it exceeds the limit.
    EXPECT_EQ(Supertonic3TextChunker::chunk(accented + "e", 70), std::vector<std::string>{accented + "e"});  // one word
}

// For each case the chunker alone, at the language's limit, makes one chunk whose processed form
// exceeds 128 code points. Synthesizer::chunks must split it into at least two chunks that each
// fit, losing no letters.
TEST(Supertonic3Chunker, ChunksThatWouldNotFitTheModelAreCutAgainWithNothingLost) {
    struct Case {
        const char* label;
        std::string text;
        const char* lang;
    };
    // 57 Hangul syllables with spaces: one chunk at the limit of 57, about 180 code points processed.
    std::string korean;
    // Twelve Hangul syllables to cycle through. Under compatibility decomposition each becomes two
    // or three conjoining jamo, which inflates the processed length.
    const std::string syllables = "\uB300\uD55C\uBBFC\uAD6D\uC758\uC218\uB3C4\uB294\uC11C\uC6B8\uC774\uB2E4";
    std::u32string pool;
    platform::utf8::decode(syllables, true, pool);
    // Every fifth step adds a space instead of a syllable, and the loop stops once the text
    // reaches 57 characters, the Korean limit.
    for (int k = 0; Supertonic3TextChunker::characterCount(korean) < 57; ++k) {
        if (k % 5 == 4) korean += ' ';
        else platform::utf8::append(korean, pool[static_cast<std::size_t>(k) % pool.size()]);
    }
    // A tone drill: every vowel with two marks, three code points each once decomposed.
    const std::string vietnamese =
        "\u1ec7 \u1ec1 \u1ebf \u1ec3 \u1ec5 \u1ead \u1ea7 \u1ea5 \u1ea9 \u1eab \u1ed9 \u1ed3 \u1ed1 \u1ed5 \u1ed7 "
        "\u1eb7 \u1eb1 \u1eaf \u1eb3 \u1eb5 \u1ee3 \u1edd \u1edb \u1edf \u1ee1 \u1ef1 \u1eeb \u1ee9 \u1eed \u1eef "
        "\u1ec7 \u1ec1 \u1ebf \u1ec3 \u1ec5";
    // One base letter followed by 200 combining acute accents is a single character, so the
    // chunker cannot place a boundary inside it.
    std::string zalgo = "a";
    for (int k = 0; k < 200; ++k) zalgo += "\u0301";
    const Case cases[] = {
        {"Korean", korean, "ko"},
        {"Vietnamese", vietnamese, "vi"},
        {"one long word", "https://example.com/" + std::string(130, 'a'), "en"},
        {"expansions", "e.g., a@b e.g., c@d e.g., e@f e.g., g@h e.g., i@j e.g., k@l e.g., m@n", "en"},
        {"one character of 201 code points", zalgo, "en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto chunkerOnly = Supertonic3TextChunker::chunk(c.text, Supertonic3Constants::maxChunkLength(c.lang));
        ASSERT_EQ(chunkerOnly.size(), 1u);
        // Precondition: without the second cut, this text could not be encoded whole.
        ASSERT_GT(Supertonic3UnicodeProcessor::processedLength(chunkerOnly[0], c.lang), 128u);

        const auto chunks = Supertonic3Synthesizer::chunks(c.text, c.lang);
        EXPECT_GE(chunks.size(), 2u);
        std::string joined;
        for (const auto& chunk : chunks) {
            // Each chunk must now fit the 128 positions the encoder keeps.
            EXPECT_LE(Supertonic3UnicodeProcessor::processedLength(chunk, c.lang), 128u) << chunk;
            joined += chunk;
        }
        // Spaces and commas may change at the cuts, so the comparison goes through textLetters:
        // the letters must come through complete and in order.
        EXPECT_EQ(textLetters(joined), textLetters(c.text));
    }
    // Chunks that fit are left as the chunker made them.
    EXPECT_EQ(Supertonic3Synthesizer::chunks("Hi.\n\nBye.", "en"), (std::vector<std::string>{"Hi.", "Bye."}));
}

}  // namespace supertonic3_text_tests
