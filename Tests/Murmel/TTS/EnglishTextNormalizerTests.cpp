// The English synthesis text normaliser: roman list markers, the grammar normaliser of the
// text-normalisation library, and the fallback passes that run when the grammar changes nothing.
#include <gtest/gtest.h>

#include <random>

#include "Murmel/ITN/TextNormalizer.hpp"
#include "Murmel/TTS/Text/EnglishTextNormalizer.hpp"
#include "Murmel/TTS/Text/NemoTextNormalizer.hpp"

namespace english_normalizer_tests {

using murmel::EnglishTextNormalizer;
using murmel::NemoTextNormalizer;
using murmel::TextNormalizer;

// Without the library every text goes through the fallback passes.
const TextNormalizer& noGrammar() {
    // Static, so it is built once and the returned reference stays valid; the path names no real
    // file.
    static const TextNormalizer absent("/nonexistent/libtext_processing.so.0");
    return absent;
}

// Built once from the library path configured for the build; the grammar tests depend on it
// loading.
const TextNormalizer& grammar() {
    static const TextNormalizer library(QUILLO_TEXT_PROCESSING_LIBRARY);
    return library;
}

// Runs the frontend normaliser against the absent library, so only the fallback passes and
// list-marker spelling act.
std::string fallback(const std::string& text) { return EnglishTextNormalizer::normalizeForFrontend(text, noGrammar()); }

// Written forms and what the fallback passes read them as; a form read as itself is left alone.
struct Fragment {
    const char* written;
    const char* spoken;
};
// Each entry is checked alone and is also spliced into random sentences. Its spoken form must
// therefore hold next to spaces, plain words and a trailing '!'.
const Fragment kFragments[] = {
    // times with a.m. or p.m.
    {"3:05 pm", "three oh five p m"}, {"10:30 A.M.", "ten thirty a m"}, {"12:00pm", "twelve o'clock p m"},
    {"7:45 a.m.", "seven forty five a m"}, {"11:15AM", "eleven fifteen a m"}, {"9:59 P.M.", "nine fifty nine p m"},
    {"13:00 pm", "13:00 pm"}, {"3:45", "3:45"}, {"10:30", "10:30"},
    // decades
    {"1980s", "nineteen eighties"}, {"'90s", "nineties"}, {"1900s", "nineteen hundreds"}, {"2000s", "two thousands"},
    {"60s", "sixties"}, {"2010s", "twenty tens"}, {"1985s", "1985s"}, {"00s", "00s"},
    // decimals
    {"3.14", "three point one four"}, {"0.5", "zero point five"}, {"12.50", "twelve point five zero"},
    {"1.2.3", "1.2.3"}, {"98.6", "ninety eight point six"},
    // ordinals
    {"21st", "twenty first"}, {"11th", "eleventh"}, {"112th", "one hundred twelfth"}, {"2nd", "second"},
    {"3rd", "third"}, {"100th", "one hundredth"}, {"42nd", "forty second"}, {"13th", "thirteenth"},
    {"1th", "1th"}, {"2st", "2st"}, {"21ST", "21ST"},
    // leading zeros
    {"007", "zero zero seven"}, {"0800", "zero eight zero zero"}, {"05", "zero five"},
    // years
    {"1984", "nineteen eighty four"}, {"2005", "two thousand five"}, {"2000", "two thousand"},
    {"1066", "ten sixty six"}, {"1999", "nineteen ninety nine"}, {"2024", "twenty twenty four"},
    {"2100", "two thousand one hundred"}, {"5000", "five thousand"},
    // cardinals
    {"42", "forty two"}, {"7", "seven"}, {"0", "zero"}, {"123456", "one hundred twenty three thousand four hundred fifty six"},
    {"1,000", "1,000"}, {"mp3", "mp3"}, {"x86", "x86"}, {"1234567890123456789012345", "1234567890123456789012345"},
    // money, dates, addresses and abbreviations as the fallback passes see them
    {"$5", "$five"}, {"$12.50", "$twelve point five zero"}, {"12/25/2024", "twelve/twenty five/twenty twenty four"},
    {"Jan. 5", "Jan. five"}, {"www.example.com", "www.example.com"}, {"example.com/page2", "example.com/page2"},
    {"Dr. Smith", "Dr. Smith"}, {"e.g.", "e.g."}, {"<speak>42</speak>", "<speak>forty two</speak>"},
    {"<break time=\"500ms\"/>", "<break time=\"500ms\"/>"}, {"v2.0.1", "v2.0.1"}, {"COVID-19", "COVID-nineteen"},
};

// Plain words containing no digits, which the fallback must pass through unchanged; one is
// capitalised.
const char* kWords[] = {"the",    "meeting", "starts", "at",   "noon",   "we",       "saw",     "about",
                        "apples", "and",     "pears",  "from", "music",  "of",       "page",    "please",
                        "call",   "us",      "today",  "cost", "were",   "visitors", "quickly", "Hello"};

// Checks every fragment alone, then 400 random sentences whose expected text is built by
// concatenating the same pieces.
TEST(EnglishTextNormalizerFallback, TableOfSentences) {
    // Single forms, then a few hundred sentences that mix them with plain words (fixed seed).
    for (const Fragment& f : kFragments) EXPECT_EQ(fallback(f.written), f.spoken) << f.written;
    // The fixed seed 40 makes the same sentences each run, so a failure can be reproduced.
    std::mt19937 random(40);
    int sentences = 0;
    for (; sentences < 400; ++sentences) {
        std::string written;
        std::string spoken;
        // Yields 2 to 6 items, because random() % 5 is 0 to 4.
        const int items = 2 + static_cast<int>(random() % 5);
        for (int i = 0; i < items; ++i) {
            if (i > 0) {
                written += ' ';
                spoken += ' ';
            }
            // Picks a fragment or a plain word with even odds; either way written and spoken grow
            // by matching text.
            if (random() % 2 == 0) {
                const Fragment& f = kFragments[random() % std::size(kFragments)];
                written += f.written;
                spoken += f.spoken;
            } else {
                const char* w = kWords[random() % std::size(kWords)];
                written += w;
                spoken += w;
            }
        }
        // About one sentence in three ends with '!', added to both sides so punctuation after a
        // form is covered.
        if (random() % 3 == 0) {
            written += '!';
            spoken += '!';
        }
        // ASSERT stops the test at the first mismatch, so only the first failing sentence is
        // reported.
        ASSERT_EQ(fallback(written), spoken) << written;
    }
    // Reached only when no ASSERT failed, confirming that all 400 sentences ran.
    EXPECT_EQ(sentences, 400);
}

// The roman-marker cases show that a lone "I." line, "(v)", "(xl)" and "Part ii)" stay as written,
// while "II." after "I." and markers such as "(ii)" or "ix)" are spelled. The empty string stays
// empty, and the invalid byte becomes the UTF-8 replacement character.
TEST(EnglishTextNormalizerFallback, HandWrittenSentences) {
    const std::pair<const char*, const char*> cases[] = {
        {"i) apples; ii) pears", "one) apples; two) pears"},
        {"See (iv) below", "See (four) below"},
        {"I. Introduction", "I. Introduction"},
        {"I. Intro\nII. Methods", "one. Intro\ntwo. Methods"},
        {"(v) alone", "(v) alone"},
        {"(ii) and (iii)", "(two) and (three)"},
        {"Part ii) of it", "Part ii) of it"},
        {"a. ix) nine", "a. nine) nine"},
        {"(xl) is forty", "(xl) is forty"},
        {"We met at 3:05 pm on the 21st in 1984.", "We met at three oh five p m on the twenty first in nineteen eighty four."},
        {"The 1980s and '90s had 3.14 and 007.", "The nineteen eighties and nineties had three point one four and zero zero seven."},
        {"Pay $5 by 12:00pm, not 13:00 pm.", "Pay $five by twelve o'clock p m, not 13:00 pm."},
        {"Version 1.2.3 has 1,000 users and x86 builds.", "Version 1.2.3 has 1,000 users and x86 builds."},
        {"In 2100 there were 42 of 112th place.", "In two thousand one hundred there were forty two of one hundred twelfth place."},
        {"Call 0800 now, or 555.", "Call zero eight zero zero now, or five hundred fifty five."},
        {"See www.example.com for more.", "See www.example.com for more."},
        {"Dr. Smith arrived on Jan. 5.", "Dr. Smith arrived on Jan. five."},
        {"<speak>It costs <say-as interpret-as=\"cardinal\">12</say-as></speak>",
         "<speak>It costs <say-as interpret-as=\"cardinal\">twelve</say-as></speak>"},
        {"No digits here.", "No digits here."},
        {"", ""},
        {"\xff 42", "\xEF\xBF\xBD forty two"},
    };
    for (const auto& [written, spoken] : cases) EXPECT_EQ(fallback(written), spoken) << written;
}

// Property test: whatever the normaliser does to numbers and punctuation, every generated word
// must survive in its original order with either normaliser.
TEST(EnglishTextNormalizerFallback, WordsNoRuleClaimsComeOutUnchangedAndInOrder) {
    // Fixed seed 16 keeps the 300 rounds the same on every run.
    std::mt19937 random(16);
    const char* pieces[] = {"42", "1980s", "3:05 pm", "21st", "3.14", "007", "1984", ",", ".", "!", "?", ";", "—"};
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> plain;
        std::string text;
        // Between 1 and 12 items per text.
        const int items = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < items; ++i) {
            // One separator in five is a double space, covering runs of whitespace.
            if (!text.empty()) text += random() % 5 == 0 ? "  " : " ";
            // About a third of items are numeric forms or punctuation, taken from `pieces`.
            if (random() % 3 == 0) {
                text += pieces[random() % std::size(pieces)];
            } else {
                std::string word;
                // Words are 2 to 9 random lowercase letters; about a quarter get a capital first
                // letter.
                const int length = 2 + static_cast<int>(random() % 8);
                for (int k = 0; k < length; ++k) word += static_cast<char>('a' + random() % 26);
                if (random() % 4 == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
                // Only the generated words are recorded, in order, since pieces may be rewritten.
                plain.push_back(word);
                text += word;
            }
        }
        // Both the absent library and the real grammar must keep the plain words.
        for (const TextNormalizer* library : {&noGrammar(), &grammar()}) {
            const std::string out = EnglishTextNormalizer::normalizeForFrontend(text, *library);
            std::size_t at = 0;
            for (const auto& word : plain) {
                // Searching from just past the previous match checks order as well as presence; a
                // word that moved earlier would not be found.
                const std::size_t found = out.find(word, at);
                ASSERT_NE(found, std::string::npos) << "lost or moved \"" << word << "\" in: " << text << " -> " << out;
                at = found + word.size();
            }
            // Exact equality is required only without the grammar and only for digit-free text.
            if (library == &noGrammar() && text.find_first_of("0123456789") == std::string::npos) {
                EXPECT_EQ(out, text);
            }
        }
    }
}

TEST(EnglishTextNormalizerGrammar, TheGrammarsResultWinsWhenItChangesTheText) {
    // The grammar tests need the real library; ASSERT ends the test early and prints the
    // configured path when it is not available.
    ASSERT_TRUE(grammar().isNativeAvailable()) << QUILLO_TEXT_PROCESSING_LIBRARY;
    auto normalize = [](const std::string& text) { return EnglishTextNormalizer::normalizeForFrontend(text, grammar()); };
    EXPECT_EQ(normalize("23"), "twenty three");
    EXPECT_EQ(normalize("-7"), "minus seven");
    EXPECT_EQ(normalize("(5)"), "(five)");
    EXPECT_EQ(normalize("I have 23 apples."), "I have twenty three apples.");
    EXPECT_EQ(normalize("$1"), "one dollar");
    EXPECT_EQ(normalize("$5 million"), "five million dollars");
    // Enumerators are spelled before the grammar sees the text.
    const std::string listed = normalize("I. Intro\nII. Methods");
    // Only substrings are checked, because the grammar's rendering of the rest of the text is not
    // pinned.
    EXPECT_NE(listed.find("one. Intro"), std::string::npos) << listed;
    EXPECT_NE(listed.find("two. Methods"), std::string::npos) << listed;
    // A text the grammar leaves as it is gets the fallback passes (none change plain words).
    EXPECT_EQ(normalize("plain words only"), "plain words only");
}

TEST(EnglishTextNormalizerGrammar, ANulByteNeverCutsTheText) {
    // The library reads up to the first NUL: the bridge does not hand such a text over, so nothing is lost.
    const std::string text("a\0b 42", 6);
    // Both strings are built with explicit lengths, 6 and 13, because a C-string constructor would
    // stop at the embedded NUL.
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(text, grammar()), std::string("a\0b forty two", 13));
}

// Language codes are two lowercase letters: "EN" and "eng" are not accepted.
TEST(NemoTextNormalizer, LanguagesAndTheNullFallback) {
    EXPECT_EQ(NemoTextNormalizer::rawValue(NemoTextNormalizer::Language::hindi), "hi");
    EXPECT_EQ(NemoTextNormalizer::fromRawValue("de"), NemoTextNormalizer::Language::german);
    EXPECT_EQ(NemoTextNormalizer::fromRawValue("EN"), std::nullopt);
    EXPECT_EQ(NemoTextNormalizer::fromRawValue("eng"), std::nullopt);
    EXPECT_TRUE(NemoTextNormalizer::isAvailable);
    EXPECT_EQ(NemoTextNormalizer::normalize("23", NemoTextNormalizer::Language::english, grammar()), "twenty three");
    EXPECT_EQ(NemoTextNormalizer::normalize("hello", NemoTextNormalizer::Language::english, grammar()), "hello");
    // NULL from the library (ill-formed UTF-8) or no library: the input exactly.
    EXPECT_EQ(NemoTextNormalizer::normalize("5 \xff", NemoTextNormalizer::Language::german, grammar()), "5 \xff");
    // With no library the input comes back exactly, surrounding spaces included.
    EXPECT_EQ(NemoTextNormalizer::normalize(" 23 ", NemoTextNormalizer::Language::english, noGrammar()), " 23 ");
}

}  // namespace english_normalizer_tests
