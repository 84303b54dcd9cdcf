// The Ruradu text normaliser (clean-up pass and rewriter together), its prompt and its chunker.
#include <gtest/gtest.h>

#include <sstream>

#include "Murmel/TTS/PocketTts/RuraduCharTables.hpp"
#include "Murmel/TTS/PocketTts/RuraduScalar.hpp"
#include "Murmel/TTS/PocketTts/RuraduTextChunker.hpp"
#include "Murmel/TTS/PocketTts/RuraduTextNormalizer.hpp"
#include "Support/RunCommand.hpp"

namespace ruradu_normalizer_tests {

using murmel::RuraduCharTables;
using murmel::RuraduScalar;
using murmel::RuraduTextChunker;
using murmel::RuraduTextNormalizer;

// Forwards to the static normaliser, which runs the clean-up pass and the rewriter together, so
// each table row compares one whole input with one whole output.
std::string normalize(const std::string& text) { return RuraduTextNormalizer::normalize(text); }
// Encodes a single code point as UTF-8, so a letter produced by a numeric loop can be fed to the
// normaliser and compared with its output.
std::string utf8(char32_t c) { return RuraduScalar::toUtf8(std::u32string(1, c)); }

// Each row is an input and its exact expected output. Brackets become commas and a superscript
// after them is read as a power, so "(a+b)²" becomes ", a plus b, squared". A degree sign after a
// digit becomes "degrees", but one between "N" and a digit becomes "Number". Emoji and arrows are
// dropped, and whitespace collapses to single spaces.
TEST(RuraduTextNormalizer, TableOfCleanUps) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"21°C.", "21 degrees Celsius."},
        {"1°F", "1 degree Fahrenheit"},
        {"1.1°", "1 point 1 degrees"},
        {"°Cx", "degrees Cx"},
        {"5°c", "5 degrees c"},
        {"N° 5", "Number 5"},
        {"n.º 5", "number 5"},
        {"No°", "No degrees"},
        {"x²", "x squared"},
        {"5m³", "5m cubed"},
        {"10⁻³", "10 to the power of minus 3"},
        {"(a+b)²", ", a plus b, squared"},
        {"² x", "2 x"},
        {"2ⁿ", "2 to the power of n"},
        {"H₂O", "H2O"},
        {"xᵢ", "xi"},
        {"★★★☆☆", "3 out of 5 stars"},
        {"☆", "0 out of 1 stars"},
        {"★★★½", "3 point 5 stars"},
        {"★★★½☆", "3 point 5 out of 5 stars"},
        {"Go (see above).", "Go, see above."},
        {"(aside) text", ", aside, text"},
        {"Note: this", "Note, this"},
        {"10:30", "10:30"},
        {"a;b", "a, b"},
        {"5 €", "5 euros"},
        {"5 $ 6", "5 dollars 6"},
        {"*5", "star 5"},
        {"a*5", "a 5"},
        {"~5", "about 5"},
        {"a~b", "a~b"},
        {"±2", "plus or minus 2"},
        {"2+2=4", "2 plus 2 equals 4"},
        {"x × y ÷ z", "x times y divided by z"},
        {"α and Ω", "alpha and omega"},
        {"πr", "pi r"},
        {"a ≠ b", "a is not equal to b"},
        {"I ❤️ NY", "I love NY"},
        {"I ♥ it", "I love it"},
        {"hi 👋🏽 there 👨‍👩‍👧 ok", "hi there ok"},
        {"go → stop", "go stop"},
        {"a—b – c", "a b c"},
        {"«quoted»", "\"quoted"},
        {"It’s ‘fine’", "It's 'fine'"},
        {"non‐breaking‑hyphen", "non-breaking-hyphen"},
        {"wait…", "wait."},
        {"Ōsaka", "Osaka"},
        {"café crème", "café crème"},
        {"Škoda Ýpsilon", "Skoda Ypsilon"},
        {"He said \"hi.\"", "He said \"hi."},
        {"He said 'hi.'", "He said 'hi."},
        {"the dogs'", "the dogs'"},
        {"He said \"", "He said"},
        {"Ok. '", "Ok. '"},
        {"a\t\n b\u0007c", "a b c"},
        {"costs $.99", "costs $.99"},
        {"-.5 degrees", "-.5 degrees"},
        {"Pay $1 now.", "Pay 1 dollar now."},
        {"card ending in ****-4321.", "card ending in four three two one."},
        {"+1 555 123 4567", "plus one, five five five, one two three, four five six seven"},
        {"Email first.last@mail.co.uk today", "Email first dot last at mail dot co dot U-K today"},
        {"Visit https://www.news.org/daily-brief.", "Visit H-T-T-P-S colon slash slash W W W dot news dot org slash daily dash brief."},
        {"It's sooooo good!!!", "It's so good!!!"},
        {"Lt Col Smith, Jan. 5", "Lieutenant Colonel Smith, January 5"},
    };
    // EXPECT_EQ is non-fatal, so every row is checked even after a failure, and the streamed input
    // names the failing row.
    for (const auto& [text, expected] : cases) EXPECT_EQ(normalize(text), expected) << text;
}

// The expected fold table comes from a live run of /usr/bin/python3, so the test needs that
// interpreter present to pass.
TEST(RuraduTextNormalizer, FoldsExactlyTheLatinLettersThatDecomposeToAsciiButTheLatin1Accents) {
    // The reference: the letters of U+00C0 ... U+1EFF whose canonical decomposition begins with an ASCII
    // letter (Python's Unicode database), less the accented Latin-1 letters kept for French, Spanish and German.
    const auto reference = testsupport::runCommand(
        {"/usr/bin/python3", "-c",
         "import unicodedata as u\n"
         "keep = set('ÀÁÂÃÄÅÇÈÉÊËÍÎÏÑÓÔÕÖÙÚÛÜàáâãäåçèéêëíîïñóôõöùúûü')\n"
         "for c in range(0xC0, 0x1F00):\n"
         "    ch = chr(c); d = u.normalize('NFD', ch)\n"
         "    if ch not in keep and len(d) > 1 and d[0].isascii() and d[0].isalpha(): print(c, ord(d[0]))\n"});
    // The run stops here if Python could not run; otherwise an empty reference would be compared
    // below and the failure would be harder to read.
    ASSERT_EQ(reference.status, 0);
    std::map<char32_t, char32_t> expected;
    std::istringstream lines(reference.output);
    // Each line holds two decimal numbers, the letter and its ASCII base; extraction stops at the
    // first read that fails. For example, U+0100 (A with macron) decomposes to "A" plus a
    // combining mark, giving the line "256 65".
    for (unsigned long c, base; lines >> c >> base;) expected[static_cast<char32_t>(c)] = static_cast<char32_t>(base);
    // Pinning the count means a change in Python's Unicode data shows up as a failure, instead of
    // quietly changing what fold is held to.
    EXPECT_EQ(expected.size(), 442u);
    std::map<char32_t, char32_t> folded;
    // Scans exactly the range the Python loop scans, so comparing whole maps catches both letters
    // fold misses and letters it folds that it should not.
    for (char32_t c = 0xC0; c < 0x1F00; ++c)
        if (auto base = RuraduCharTables::fold(c)) folded[c] = *base;
    EXPECT_EQ(folded, expected);
    // And the normaliser folds them, one letter at a time.
    for (const auto& [letter, base] : expected) ASSERT_EQ(normalize(utf8(letter)), utf8(base)) << std::hex << static_cast<uint32_t>(letter);
}

TEST(RuraduTextNormalizer, CharacterTables) {
    const char* greek[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa", "lambda",
                           "mu", "nu", "xi", "omicron", "pi", "rho", "sigma", "tau", "upsilon", "phi", "chi", "psi", "omega"};
    for (int i = 0; i < 17; ++i) {
        // The first 17 names, alpha through rho, sit on consecutive code points in both cases:
        // lowercase from U+03B1 and uppercase from U+0391.
        EXPECT_EQ(RuraduCharTables::greek(0x03B1 + i), greek[i]);
        EXPECT_EQ(RuraduCharTables::greek(0x0391 + i), greek[i]);
    }
    for (int i = 0; i < 7; ++i) {
        // The loop resumes at sigma, skipping U+03C2 and U+03A2, so the names from sigma through
        // omega use index 17 onward.
        EXPECT_EQ(RuraduCharTables::greek(0x03C3 + i), greek[17 + i]);
        EXPECT_EQ(RuraduCharTables::greek(0x03A3 + i), greek[17 + i]);
    }
    // U+03C2, the word-final sigma, shares the name "sigma"; U+03A2 has no uppercase counterpart
    // and yields nothing.
    EXPECT_EQ(RuraduCharTables::greek(0x03C2), "sigma");
    EXPECT_EQ(RuraduCharTables::greek(0x03A2), std::nullopt);
    EXPECT_EQ(RuraduCharTables::greek(U'a'), std::nullopt);
    int spaceLike = 0;
    // The bool from isSpaceLike adds as 0 or 1, so this scan over every code point below U+30000
    // counts how many it accepts.
    for (char32_t c = 0; c < 0x30000; ++c) spaceLike += RuraduCharTables::isSpaceLike(c);
    EXPECT_EQ(spaceLike, 17);
    // These pairs cover the main subscript block and the Latin subscripts i and j, which sit
    // outside it.
    const std::pair<char32_t, char32_t> subscripts[] = {{0x2080, U'0'}, {0x2089, U'9'}, {0x208A, U'+'}, {0x208B, U'-'},
                                                        {0x2093, U'x'}, {0x209C, U't'}, {0x1D62, U'i'}, {0x2C7C, U'j'}};
    for (const auto& [sub, base] : subscripts) EXPECT_EQ(RuraduCharTables::subscriptBase(sub), base);
    // U+2094 lies inside the subscript block yet gets no base.
    EXPECT_EQ(RuraduCharTables::subscriptBase(0x2094), std::nullopt);
    // symbol returns a spoken phrase for the comparison sign but nothing for a plain ASCII plus.
    EXPECT_EQ(RuraduCharTables::symbol(0x2265), "greater than or equal to");
    EXPECT_EQ(RuraduCharTables::symbol(U'+'), std::nullopt);
}

// prepareTextPrompt trims the text and collapses whitespace, uppercases the first letter, and adds
// a full stop when no end punctuation is present. It also sets framesAfterEos: 1 for the five-word
// row and 3 for the shorter rows. Blank input gives empty text but still 3 frames. A leading "ß"
// uppercases to "SS".
TEST(RuraduTextNormalizer, PromptShape) {
    const struct {
        const char* text;
        const char* prompt;
        int frames;
    } cases[] = {
        {"", "", 3},
        {" \n\t ", "", 3},
        {"  hello   world ", "Hello world.", 3},
        {"one two three four five", "One two three four five.", 1},
        {"is it?", "Is it?", 3},
        {"ßtraße\nist\tda", "SStraße ist da.", 3},
        {"émigré", "Émigré.", 3},
        {"5", "5.", 3},
    };
    for (const auto& c : cases) {
        const auto prompt = RuraduTextNormalizer::prepareTextPrompt(c.text);
        EXPECT_EQ(prompt.text, c.prompt) << c.text;
        EXPECT_EQ(prompt.framesAfterEos, c.frames) << c.text;
    }
}

// One id per scalar; the end-punctuation text ".!...?" is then six ids.
class ScalarTokenizer : public murmel::RuraduChunkTokenizer {
public:
    // Each Unicode scalar becomes one id equal to its code point, so an id count is a scalar count
    // and the chunk budgets below can be checked by hand. The counters record calls, and setting
    // fails makes encode throw.
    std::vector<int> encode(const std::string& text) override {
        ++encodes;
        if (fails) throw std::runtime_error("tokenizer failed");
        std::vector<int> ids;
        for (char32_t c : RuraduScalar::fromUtf8(text)) ids.push_back(static_cast<int>(c));
        return ids;
    }
    // Reverses encode exactly, so decode(encode(t)) gives back t.
    std::string decode(const std::vector<int>& ids) override {
        ++decodes;
        std::u32string s;
        for (int id : ids) s += static_cast<char32_t>(id);
        return RuraduScalar::toUtf8(s);
    }
    int encodes = 0;
    int decodes = 0;
    bool fails = false;
};

TEST(RuraduTextChunker, GroupsWholeSentencesWithinTheBudget) {
    ScalarTokenizer tokenizer;
    using Pieces = std::vector<std::string>;
    // Sentences of 6, 3 and 4 ids ("Abcde." "Fg." "Hij!" after the prompt step) with a budget of 10.
    EXPECT_EQ(RuraduTextChunker::splitIntoBestSentences("abcde.Fg.Hij!", tokenizer, 10), (Pieces{"Abcde. Fg.", "Hij!"}));
    // With a budget of 0, every sentence still comes out as its own piece; none is dropped.
    EXPECT_EQ(RuraduTextChunker::splitIntoBestSentences("A. B. C.", tokenizer, 0), (Pieces{"A.", "B.", "C."}));
    // No final punctuation: the prompt step adds a full stop; one sentence over the budget stays whole.
    const std::string long80(79, 'x');
    // The 79 x's gain a capital and a full stop, giving 80 scalars. That is over the budget of 50,
    // yet the sentence is kept whole rather than cut.
    EXPECT_EQ(RuraduTextChunker::splitIntoBestSentences(long80, tokenizer, 50), Pieces{"X" + long80.substr(1) + "."});
    // The runs "..." and "?!" each end a single sentence. "Wait..." (7) plus "what?!" (6) passes
    // 9, so each stands alone, and "Ok" gains a full stop.
    EXPECT_EQ(RuraduTextChunker::splitIntoBestSentences("Wait... what?! Ok", tokenizer, 9), (Pieces{"Wait...", "what?!", "Ok."}));

    ScalarTokenizer counting;
    // Even when nothing comes out, chunk calls encode twice and decode once; the counters pin that
    // call pattern.
    EXPECT_TRUE(RuraduTextChunker::chunk("   ", counting, 50).empty());
    EXPECT_EQ(counting.encodes, 2);
    EXPECT_EQ(counting.decodes, 1);
    // chunk normalises first, so the colon becomes a comma and "$5" becomes "5 dollars". Both
    // sentences fit in 50, so one piece results, with two spaces before "Done".
    EXPECT_EQ(RuraduTextChunker::chunk("Cost: $5. Done", counting, 50), Pieces{"Cost, 5 dollars.  Done."});
    EXPECT_EQ(RuraduTextChunker::maxTokensPerChunk, 50);

    ScalarTokenizer failing;
    failing.fails = true;
    // An exception from the tokenizer reaches the caller of chunk rather than being swallowed.
    EXPECT_THROW(RuraduTextChunker::chunk("Hello.", failing, 50), std::runtime_error);
}

}  // namespace ruradu_normalizer_tests
