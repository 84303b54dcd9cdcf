// Written to spoken through the C interface: the whole-text and sentence cascades on every rule's forms,
// the sentence search against a plain reference search, and random input of up to 64 KB.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <string>
#include <vector>

#include "drivers/Drivers.hpp"
#include "drivers/WrittenSpans.hpp"
#include "text/Unicode.hpp"
#include "text_processing.h"

namespace written_sentence_tests {

// One input and the text the export must return for it.
struct Case {
    const char* input;
    const char* expected;
};

// The text an export returns ("NULL" for none), released.
std::string taken(char* text) {
    // The text is copied before the buffer is released, and a null result becomes "NULL" so that a
    // refusal compares as a string.
    std::string out = text ? text : "NULL";
    nemo_free_string(text);
    return out;
}

// Each rule's form through the whole-text export: surrounding spaces are trimmed, inner spacing is
// kept, and an address or serial comes back unchanged because only the sentence search reads it.
TEST(WrittenWholeText, EachRuleThroughTheCascade) {
    const Case cases[] = {
        {"  Dr. ", "doctor"},                       {"U.S.A.", "USA"},
        {"2+2=4", "two plus two equals four"},      {"Chapter IV", "Chapter four"},
        {"Henry VIII", "Henry eighth"},             {"$5.50", "five dollars fifty cents"},
        {"$2.5M", "two point five million dollars"}, {"5 km", "five kilometers"},
        {"-2.5 \u00b0C", "minus two point five degrees Celsius"}, {"Jan 5th, 2020", "january fifth, twenty twenty"},
        {"1980s", "nineteen eighties"},             {"01/05/2020", "january fifth twenty twenty"},
        {"1984", "nineteen eighty four"},           {"9:05 p.m. EST", "nine oh five PM EST"},
        {"3/4", "three quarters"},                  {"2 1/2", "two and a half"},
        {"first.last@example.com", "first dot last at example dot com"},
        {"192.168.0.1", "one nine two dot one six eight dot zero dot one"},
        {"1990-1995", "nineteen ninety to nineteen ninety five"}, {"5-10 km", "five to ten kilometers"},
        {"$5-$10", "five dollars to ten dollars"},  {"(555) 123-4567", "five five five, one two three, four five six seven"},
        {"1-800-FLOWERS", "one, eight hundred, FLOWERS"}, {"21st", "twenty first"},
        {"1.5 billion", "one point five billion"},  {"1,234", "one thousand two hundred and thirty four"},
        {"12345", "one two three four five"},       {"-5", "minus five"},
        {"123 Main St", "123 Main St"},             {"B52", "B52"},   // address and serial: sentence search only
        {"C#", "C#"},                               {"  hello \t world ", "hello \t world"},
        {"", ""},                                   {"1234", "twelve thirty four"},  // a year before a number
    };
    for (const Case& c : cases) EXPECT_EQ(taken(nemo_tn_normalize(c.input)), c.expected) << '"' << c.input << '"';
}

// The sentence export finds the spans inside running text, reads them and keeps the text between
// them. It also turns `` into a quote, collapses runs of spaces and tabs, and expands words such
// as "St" and "IL" in an address.
TEST(WrittenSentences, SpansInRunningText) {
    const Case cases[] = {
        {"I paid $5.50 for 2 apples on Jan 5, 2020 at 5:30 pm.",
         "I paid five dollars fifty cents for two apples on january fifth, twenty twenty at five thirty PM."},
        {"Send it to 123 Main St, Springfield, IL 62704 today",
         "Send it to one twenty three Main Street, Springfield, Illinois six two seven zero four today"},
        {"The B52 and R2D2 (COVID-19) codes", "The B fifty two and R two D two (COVID-nineteen) codes"},
        {"Learn C# and R&D with mp3 files", "Learn C hash and R and D with mp three files"},
        {"Call (555) 123-4567 or mail support@nvidia.example.com.",
         "Call five five five, one two three, four five six seven or mail support at NVIDIA dot example dot com."},
        {"It rose 10-20% in the mid-1990s", "It rose ten to twenty percent in the mid nineteen nineties"},
        {"Dr. Smith saw Henry VIII in Chapter IV", "doctor Smith saw Henry eighth in Chapter four"},
        {"``quoted`` 3/4", "\"quoted\" three quarters"},
        {"105 reasons to go that way", "one hundred and five reasons to go that way"},
        {"Mr MC met Washington DC", "mister MC met Washington DC"},
        {"  nothing   to\tsay ", "nothing to say"},
        // Four digits are a year unless a noun or unit follows them; after a year word always a year.
        {"I have 1234 apples", "I have one thousand two hundred and thirty four apples"},
        {"It weighs 1250 grams and has 2048 units", "It weighs one thousand two hundred and fifty grams and has "
                                                    "two thousand forty eight units"},
        {"In 1984 elections were held, and it was 1984.", "In nineteen eighty four elections were held, and it "
                                                          "was nineteen eighty four."},
        {"in 1250 grams of water since 1999", "in one thousand two hundred and fifty grams of water since nineteen "
                                              "ninety nine"},
        {"The 1984 Olympics", "The nineteen eighty four Olympics"},
        // Edge marks that a reading swallowed come back where they stood.
        {"I paid $25.50 on Jan. 5, 2024.", "I paid twenty five dollars fifty cents on january fifth, twenty twenty four."},
        {"On 5 Jan 2020, it rained.", "On the fifth of january twenty twenty, it rained."},
        {"It was 1984, I think.", "It was nineteen eighty four, I think."},
        {"It cost $5, or more; walk 5 km!", "It cost five dollars, or more; walk five kilometers!"},
        {"Dr. Smith likes pears, etc.", "doctor Smith likes pears, et cetera."},
        // Only a ruler's numeral is an ordinal.
        {"World War II, Apollo XI and Rocky IV", "World War two, Apollo eleven and Rocky four"},
        {"$3bn is open 24/7", "three billion dollars is open twenty four seven"},
    };
    for (const Case& c : cases) EXPECT_EQ(taken(nemo_tn_normalize_sentence(c.input)), c.expected) << '"' << c.input << '"';
}

// The search as a plain loop: every rule on every span, longest span first, the kept reading settled with
// its neighbours in view as the search settles it.
std::string referenceSearch(std::string_view input, size_t maxSpan) {
    // Empty or blank input gives the empty string before any token is made.
    std::string_view trimmed = tp::text::trim(input);
    if (trimmed.empty()) return {};
    // Double backquotes become a straight quote before tokenising, as the "``quoted``" case
    // expects.
    std::string text = tp::text::replaceAll(trimmed, "``", "\"");
    auto tokens = tp::drivers::pretokenize(text);
    // Joins tokens [from, to) with their own separators and asks every rule. A result that is
    // blank after trimming, or equal to the span, counts as no reading, so a span that comes back
    // unchanged leaves its tokens free for other spans.
    auto read = [&](size_t from, size_t to) -> std::optional<std::pair<std::string, uint8_t>> {
        std::string span = tokens[from].text;
        for (size_t k = from + 1; k < to; ++k) span += std::string(tokens[k].prefix) + tokens[k].text;
        auto r = tp::drivers::tn_parse_span(span);
        if (!r) return std::nullopt;
        std::string_view t = tp::text::trim(r->first);
        if (t.empty() || t == span) return std::nullopt;
        return r;
    };
    std::string out;
    // Greedy scan: from each start, the widest span up to maxSpan is tried first, narrowing one
    // token at a time. The first span read is settled with its neighbours, which may move its end,
    // and the scan goes on after the kept end. A token no span reads is copied unchanged.
    for (size_t h = 0; h < tokens.size();) {
        size_t e = std::min(h + maxSpan, tokens.size());
        for (; e > h; --e) {
            auto r = read(h, e);
            if (!r) continue;
            auto kept = tp::drivers::written::settle(tokens, h, {std::move(r->first), r->second, e}, read);
            tp::drivers::push_detokenized(out, tokens[h].prefix, kept.text);
            e = kept.end;
            break;
        }
        if (e > h) {
            h = e;
        } else {
            tp::drivers::push_detokenized(out, tokens[h].prefix, tokens[h].text);
            ++h;
        }
    }
    return out;
}

// Pieces that reach every rule and the edges of their needs: signs, months, units, separators, codes.
const std::vector<std::string>& pieces() {
    // The list is built once on first call and shared by every later call.
    static const std::vector<std::string> all = {
        "5", "12", "1990", "2020", "1,000", "0123", "-5", "+5", "3.14", ".5", "5.", "$5", "$", "US$5", "\u20ac3",
        "\u00a31.5", "5k", "million", "M", "K", "km", "m", "sq", "ft", "%", "\u00b0C", "m\u00b2", "x", "X", "10x20",
        "/", "-", "+", "=", ":", "5:30", "pm", "p.m.", "EST", "Jan", "January", "May", "5th", "21st", "the", "The",
        "of", "'80s", "1980s", "s", "Q", "1Q", "BC", "a.d.", "mid-", "mid-1990s", ",", ".", "(", ")", "(555)",
        "123-4567", "1-800-FLOWERS", "St", "Main", "W", "IL", "62704", "way", "Chapter", "IV", "Henry", "VIII",
        "MC", "U.S.", "Dr.", "e.g.", "a@b.com", "example.com", "www.x.org", "http://a.b/c.html", "yes/no", "and/or",
        "C#", "R&D", "mp3", "B52", "COVID-19", "100/h", "2+2=4", "x=5", "1/2", "3/4th", "2", "1", "hello", "and",
        "\u00e9t\u00e9", "``", "!", "?", "5-10", "1.5x", "2.5-fold", "12:00", "AM", "1:30:15", "192.168.0.1"};
    return all;
}

std::string randomSentence(std::mt19937& rng, size_t maxPieces) {
    const auto& all = pieces();
    // glue picks 0 to 5, so one join in six has no space and forms glued text such as "5km" or
    // "$5million".
    std::uniform_int_distribution<size_t> count(1, maxPieces), pick(0, all.size() - 1), glue(0, 5);
    std::string out;
    for (size_t i = 0, n = count(rng); i < n; ++i) {
        if (i > 0 && glue(rng) != 0) out += ' ';
        out += all[pick(rng)];
    }
    return out;
}

// The search asks only rules whose needs a span meets; it must give exactly what trying every rule gives.
TEST(WrittenSentences, SearchEqualsTryingEveryRuleOnEverySpan) {
    // A fixed seed makes every run see the same sentences, so a failure can be replayed from its
    // printed text.
    std::mt19937 rng(24);
    for (int i = 0; i < 1500; ++i) {
        std::string sentence = randomSentence(rng, 14);
        // Every fifth sentence uses a span limit of 3, so the search is also compared when long
        // readings cannot fit.
        size_t maxSpan = i % 5 == 0 ? 3 : 16;
        ASSERT_EQ(tp::drivers::tn_normalize_sentence_with_max_span(sentence, static_cast<uint32_t>(maxSpan)),
                  referenceSearch(sentence, maxSpan))
            << '"' << sentence << '"';
    }
    // Word dates read commas and hyphens as spaces: words of them alone make a date span long.
    for (const char* span : {"Jan - - - - 5 , , 2020", "the 5th - Jan - - 2020", "5 , , , , May , 2020"}) {
        // parseSpan with the facts of a span asks only the rules those facts allow, while nullptr
        // asks every rule; both must give the same result.
        auto facts = tp::drivers::written::factsOf(span);
        ASSERT_TRUE(tp::drivers::written::parseSpan(span, nullptr).has_value()) << span;
        EXPECT_EQ(tp::drivers::written::parseSpan(span, &facts), tp::drivers::written::parseSpan(span, nullptr)) << span;
    }
    // Shorter random spans of up to six pieces compare the two calls directly, without the search
    // around them.
    for (int i = 0; i < 20000; ++i) {
        std::string span = randomSentence(rng, 6);
        auto facts = tp::drivers::written::factsOf(span);
        ASSERT_EQ(tp::drivers::written::parseSpan(span, &facts), tp::drivers::written::parseSpan(span, nullptr))
            << '"' << span << '"';
    }
}

// A limit of 1 lets no reading cover "5 km" together, so the unit is left as written, and a limit
// of 0 gives the same result as 1.
TEST(WrittenSentences, MaximumSpanOfOneReadsSingleTokens) {
    EXPECT_EQ(tp::drivers::tn_normalize_sentence_with_max_span("5 km", 1), "five km");
    EXPECT_EQ(tp::drivers::tn_normalize_sentence_with_max_span("5 km", 0), "five km");
    EXPECT_EQ(tp::drivers::tn_normalize_sentence_with_max_span("5 km", 2), "five kilometers");
}

// The rules' tables are built on first use; threads that meet them first together must all see them whole.
TEST(WrittenSentences, ThreadsNormaliseAtOnce) {
    const std::string text = "Dr. Smith paid $5.50 on Jan 5, 2020 at 5:30 pm, see Chapter IV and 42 W 5th St, "
                             "Springfield, IL 62704 or mail first.last@example.com about 10-20% of 5 km.";
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    // Eight threads normalise the same text 20 times each; every result must match the first and
    // the expected text.
    for (size_t t = 0; t < results.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) results[t] = taken(nemo_tn_normalize_sentence(text.c_str()));
        });
    }
    for (auto& thread : threads) thread.join();
    for (const std::string& r : results) EXPECT_EQ(r, results[0]);
    EXPECT_EQ(results[0], "doctor Smith paid five dollars fifty cents on january fifth, twenty twenty at five thirty PM, "
                          "see Chapter four and forty two West fifth Street, Springfield, Illinois six two seven zero "
                          "four or mail first dot last at example dot com about ten to twenty percent of five kilometers.");
}

// Random text of up to 64 KB: valid UTF-8 always gives text (valid UTF-8 again), anything else NULL.
TEST(WrittenRobustness, RandomInputUpTo64KilobytesGivesTextOrNull) {
    std::mt19937 rng(64);
    // Byte kinds start at 1 so that c_str never ends early on a NUL. Kind 3 mixes printable ASCII
    // with code points 0xA0 + k × 97 for k below 100, which stay between 0xA0 and 0x2623 and so
    // encode as valid UTF-8. Kind 4 adds control bytes 1 to 20.
    auto randomText = [&](size_t size, int kind) {
        std::string s;
        std::uniform_int_distribution<int> byte(1, 255), printable(32, 126), small(0, 99);
        const std::string marks = "0123456789$-/.,:@+x %#&*=()";
        while (s.size() < size) {
            switch (kind) {
                case 0: s += static_cast<char>(byte(rng)); break;                      // raw bytes, mostly invalid
                case 1: s += static_cast<char>(printable(rng)); break;                 // printable ASCII
                case 2: s += marks[static_cast<size_t>(small(rng)) % marks.size()]; break;  // digits and marks
                case 3: tp::text::append(s, static_cast<char32_t>(small(rng) < 70 ? printable(rng) : 0xA0 + small(rng) * 97)); break;
                default: {                                                              // control characters too
                    int v = small(rng);
                    s += static_cast<char>(v < 20 ? v % 31 + 1 : printable(rng));
                }
            }
        }
        return s;
    };
    for (size_t size : {size_t(1), size_t(100), size_t(4096), size_t(65536)}) {
        for (int kind = 0; kind < 5; ++kind) {
            std::string input = randomText(size, kind);
            bool valid = tp::text::isValidUtf8(input);
            // Both exports must return null exactly when the input is invalid UTF-8, and any text
            // they return must be valid UTF-8.
            for (char* (*call)(const char*) : {nemo_tn_normalize, nemo_tn_normalize_sentence}) {
                char* out = call(input.c_str());
                ASSERT_EQ(out != nullptr, valid) << "size " << size << " kind " << kind;
                if (out != nullptr) {
                    EXPECT_TRUE(tp::text::isValidUtf8(out));
                }
                nemo_free_string(out);
            }
        }
    }
    // 65536 unbroken digits take the digit reading: 65536 "seven" words of five letters with 65535
    // spaces between them give 65536 × 6 − 1 bytes.
    std::string digits(65536, '7');
    EXPECT_EQ(taken(nemo_tn_normalize(digits.c_str())).size(), 65536 * 6 - 1);  // "seven" and a space each
}

}  // namespace written_sentence_tests
