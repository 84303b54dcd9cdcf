/*
 * Checks TextPostProcessor, which tidies recognised text and applies replacement rules. process
 * returns empty for blank text. Otherwise it swaps each rule's phrase for a placeholder: user
 * rules go longest first, then, when brands is set, the BrandVocabulary replacements and
 * corrections. It then writes the written forms back and collapses spaces. replaceWholePhrase and
 * collapseSpaces are also tested directly. Two tests compare against reference implementations
 * built here: one applies rules step by step with indexed placeholders, the other uses an ICU
 * look-around expression.
 */
#include "QuilloCore/BrandVocabulary.hpp"
#include "QuilloCore/TextPostProcessor.hpp"

#include <gtest/gtest.h>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

using quillo::Replacement;
using quillo::TextPostProcessor;

namespace {

// The id is a default Uuid; rules here differ only in from and to.
Replacement rule(std::string from, std::string to) { return Replacement{quillo::Uuid(), std::move(from), std::move(to)}; }

// The brand vocabulary is off unless asked for.
std::string process(const std::string& text, const std::vector<Replacement>& rules, bool brands = false) {
    return TextPostProcessor::process(text, rules, brands);
}

// True when the UTF-8 text holds a character of the private-use area U+E000..U+F8FF.
bool holdsPrivateUse(const std::string& text) {
    // Stopping two bytes short keeps text[i + 1] in range. Lead byte EE covers U+E000..U+EFFF, and
    // EF with a second byte up to A3 covers U+F000..U+F8FF. For example, U+F8F0 is EF A3 B0.
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(text[i]), b1 = static_cast<unsigned char>(text[i + 1]);
        if (b0 == 0xEE || (b0 == 0xEF && b1 <= 0xA3)) return true;
    }
    return false;
}

}  // namespace

TEST(TextPostProcessor, EmptyOrBlankTextGivesEmptyString) {
    for (const std::string text : {"", "   ", " \t\n\r\n  "}) {
        // Blank text gives an empty result even with a rule and the vocabulary on.
        EXPECT_EQ(process(text, {rule("x", "y")}, true), "") << text;
    }
}

TEST(TextPostProcessor, CollapsesSpacesAndTidiesPunctuation) {
    // A whitespace run holding a space becomes one space. A lone tab or newline stays. Spaces, but
    // not tabs, before , ; : ? ! . are removed, and both ends are trimmed. process with no rules
    // must give the same output.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"один  два , три !", "один два, три!"},
        {"один\tдва", "один\tдва"},  // a lone tab stays
        {"один \t два", "один два"},
        {"а ;б :в ?г .д", "а;б:в?г.д"},
        {"  \tкрай\t ", "край"},
        {"строка\nновая ,", "строка\nновая,"},
        {"a\t,", "a\t,"},  // only spaces are removed before punctuation
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(TextPostProcessor::collapseSpaces(input), expected) << input;
        EXPECT_EQ(process(input, {}), expected) << input;
    }
}

TEST(TextPostProcessor, WholePhraseMatching) {
    struct Case {
        std::string text, phrase, expected;
    };
    // Matching uses full case folding and treats ё as е on both sides. A space in the phrase
    // matches any run of spaces, tabs or newlines. A match must not touch a letter or digit, so
    // гитхабы and 2гитхаб stay, while brackets and commas count as edges.
    const std::vector<Case> cases = {
        {"зайди на ГИТ ХАБ", "гит хаб", "зайди на X"},
        {"гит   хаб и гит\tхаб и гит\nхаб", "гит хаб", "X и X и X"},
        {"гётхаб Гётхаб ГЁТХАБ гетхаб", "гетхаб", "X X X X"},
        {"ГЕТХАБ", "гётхаб", "X"},  // ё in the phrase matches е as well
        {"гитхабы", "гитхаб", "гитхабы"},
        {"2гитхаб гитхаб2", "гитхаб", "2гитхаб гитхаб2"},
        {"(гитхаб) гитхаб, «гитхаб»", "гитхаб", "(X) X, «X»"},
        {"a.b a+b", "a.b", "X a+b"},  // metacharacters are literal
        {"as is", "   ", "as is"},    // a phrase without words leaves the text alone
        {"Straße STRASSE", "straße", "X X"},  // full case folding
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextPostProcessor::replaceWholePhrase(c.text, c.phrase, "X"), c.expected) << c.text;
    }
}

TEST(TextPostProcessor, ReplacementTextIsLiteral) {
    // The replacement is inserted verbatim: $1, \0 and a trailing backslash are neither group
    // references nor escapes.
    EXPECT_EQ(TextPostProcessor::replaceWholePhrase("цена", "цена", "$1 \\0 \\"), "$1 \\0 \\");
    EXPECT_EQ(process("цена и путь", {rule("цена", "$1"), rule("путь", "C:\\dir\\$0")}), "$1 и C:\\dir\\$0");
}

TEST(TextPostProcessor, RuleSelectionAndOrder) {
    struct Case {
        std::string name, text;
        std::vector<Replacement> rules;
        bool brands;
        std::string expected;
    };
    // The longest phrase is tried first, whatever the listing order. Among equal phrases the first
    // listed wins, and user rules run before the vocabulary. A written form is not searched again,
    // so бета from the first rule never becomes гамма.
    const std::vector<Case> cases = {
        {"empty to deletes the phrase", "скажи ну вот так", {rule("ну", "")}, false, "скажи вот так"},
        {"blank phrases are ignored", "a b", {rule("", "X"), rule("  \t ", "Y")}, false, "a b"},
        {"longer phrase first, short rule listed first", "новая строка и новая",
         {rule("новая", "N"), rule("новая строка", "\\n")}, false, "\\n и N"},
        {"longer phrase first, long rule listed first", "новая строка и новая",
         {rule("новая строка", "\\n"), rule("новая", "N")}, false, "\\n и N"},
        {"same phrase: the earlier rule wins", "кот", {rule("кот", "A"), rule("КОТ", "B")}, false, "A"},
        {"user rules beat the vocabulary", "гугл и гитхаб", {rule("гугл", "гугл")}, true, "гугл и GitHub"},
        {"a written form is never searched again", "альфа", {rule("альфа", "бета"), rule("бета", "гамма")},
         false, "бета"},
        {"placeholders are boundaries", "альфабета", {rule("альфа", "A")}, false, "альфабета"},
    };
    for (const auto& c : cases) EXPECT_EQ(process(c.text, c.rules, c.brands), c.expected) << c.name;
}

TEST(TextPostProcessor, MoreThanTenRulesEachLandInTheirOwnPlace) {
    // Thirteen rules with phrases of distinct lengths, so the placeholder indices pass 10. Each
    // word is prepended, so the text runs from the longest word to the shortest and the expected
    // output runs from W12 to W0.
    std::vector<Replacement> rules;
    std::string text, expected;
    for (int i = 0; i < 13; ++i) {
        const std::string word = "слово" + std::string(static_cast<std::size_t>(i + 1), 'x');
        rules.push_back(rule(word, "W" + std::to_string(i)));
        text = word + " " + text;
        expected = "W" + std::to_string(i) + " " + expected;
    }
    // The first iteration left a trailing space on both strings.
    expected.pop_back();
    text.pop_back();
    EXPECT_EQ(process(text, rules), expected);
}

// A user rule whose phrase is a bare number must not reach into the placeholder of an earlier rule: the
// placeholders hold no ASCII digits, so no private-use character can end up in the text.
TEST(TextPostProcessor, BareNumberRulesLeavePlaceholdersAlone) {
    std::vector<Replacement> rules;
    std::string text;
    for (int i = 0; i < 12; ++i) {
        rules.push_back(rule("слово" + std::string(static_cast<std::size_t>(i + 1), 'x'), "W"));
        text += "слово" + std::string(static_cast<std::size_t>(i + 1), 'x') + " ";
    }
    // Being short, the number rules run after all twelve слово rules, once the text already holds
    // their placeholders.
    for (const std::string number : {"0", "1", "10", "11"}) rules.push_back(rule(number, "<" + number + ">"));
    text += "1 и 10";
    const std::string out = process(text, rules, true);
    EXPECT_FALSE(holdsPrivateUse(out)) << out;
    // Only the standalone 1 and 10 change; 0 and 11 match nothing outside the placeholders.
    EXPECT_EQ(out, "W W W W W W W W W W W W <1> и <10>");
}

TEST(TextPostProcessor, PhrasesHoldingPlaceholderCharactersAreIgnored) {
    // Rules whose phrase holds a placeholder character have no effect, so only альфа is replaced.
    const std::string open = "\xEF\xA3\xB0";   // U+F8F0
    const std::string digit = "\xEF\xA3\xA0";  // U+F8E0
    const std::string out = process("альфа бета", {rule("альфа", "A"), rule(open, "x"), rule(digit, "y")});
    EXPECT_EQ(out, "A бета");
}

// Text from the recogniser may hold the placeholders' own characters; they come out as they went in and
// never turn into another rule's written form.
TEST(TextPostProcessor, PlaceholderCharactersInTheTextStayLiteral) {
    const std::string open = "\xEF\xA3\xB0", close = "\xEF\xA3\xB1";  // U+F8F0, U+F8F1
    const std::string zero = "\xEF\xA3\xA0", one = "\xEF\xA3\xA1";    // U+F8E0, U+F8E1
    const std::vector<Replacement> rules{rule("foo", "bar"), rule("baz", "qux")};
    // Complete, reversed and unclosed placeholder-like sequences sit beside the phrases; they pass
    // through unchanged while foo and baz are still replaced.
    const struct {
        std::string text, expected;
    } cases[] = {
        {"foo " + open + zero + close + " end", "bar " + open + zero + close + " end"},
        {open + one + close + " baz foo", open + one + close + " qux bar"},
        {"foo" + open + zero + close + "foo", "bar" + open + zero + close + "bar"},
        {close + zero + open + " " + zero, close + zero + open + " " + zero},
        {"foo " + open + zero, "bar " + open + zero},
    };
    for (const auto& c : cases) EXPECT_EQ(process(c.text, rules), c.expected) << c.text;
    // With the brand vocabulary too, nothing is expanded but our own placeholders.
    EXPECT_EQ(process("foo " + open + zero + close, rules, true), "bar " + open + zero + close);
}

// The rules are compiled once and skipped by a case-folded pre-check; the result must be exactly what
// applying every rule's expression in turn gives.
TEST(TextPostProcessor, AgreesWithRuleByRuleApplication) {
    // The reference drops phrases made only of spaces and tabs. It stable-sorts the user rules and
    // each vocabulary group separately by descending code-point length. Each matching rule's
    // phrase is swapped for an indexed placeholder, the written forms are substituted only after
    // every rule has run, and spaces are collapsed last.
    auto reference = [](std::string text, std::vector<Replacement> user) {
        auto sorted = [](std::vector<Replacement> rules) {
            auto length = [](const std::string& s) {
                // Counts code points by skipping UTF-8 continuation bytes, 10xxxxxx; кот is 6
                // bytes but 3 points.
                return std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; });
            };
            std::erase_if(rules, [](const Replacement& r) { return r.from.find_first_not_of(" \t") == std::string::npos; });
            std::stable_sort(rules.begin(), rules.end(),
                             [&](const Replacement& a, const Replacement& b) { return length(a.from) > length(b.from); });
            return rules;
        };
        std::vector<Replacement> rules = sorted(user);
        for (const auto& group : {quillo::BrandVocabulary::replacements(), quillo::BrandVocabulary::corrections()}) {
            for (const auto& r : sorted(group)) rules.push_back(r);
        }
        std::vector<std::string> pending;
        auto holder = [](std::size_t i) { return "\xEF\xA3\xB0" "#" + std::to_string(i) + "#\xEF\xA3\xB1"; };
        for (const auto& r : rules) {
            std::string next = TextPostProcessor::replaceWholePhrase(text, r.from, holder(pending.size()));
            // A rule that matched nothing takes no index, so pending[i] always belongs to
            // holder(i).
            if (next != text) {
                text = next;
                pending.push_back(r.to);
            }
        }
        for (std::size_t i = 0; i < pending.size(); ++i) {
            for (auto at = text.find(holder(i)); at != std::string::npos; at = text.find(holder(i), at)) {
                text.replace(at, holder(i).size(), pending[i]);
                // The search resumes after the inserted text, so a written form is not rescanned.
                at += pending[i].size();
            }
        }
        return TextPostProcessor::collapseSpaces(text);
    };
    const std::vector<std::string> texts = {
        "Вчера я залил проект на ГитХаб, потом открыл Фигму и написал в ТЕЛЕГРАММ",
        "гугл плей и Гугл\nПлей, а ещё ЁТУБ ютуб ютюбом",
        "ᲀатсап и ВАТСАП",  // U+1C80, a letter form that folds to в
        "пайтона кубернетиса постгресом эпла эпплом айос",
        "эй пи ай; эй  пи\tай; апи ай апиай",
        "наш Докер-образ на кубернетес, диплоить в пятницу? лати!",
    };
    const std::vector<Replacement> user = {rule("докер-образ", "Docker image"), rule("пятницу", "Friday")};
    for (const auto& text : texts) EXPECT_EQ(process(text, user, true), reference(text, user)) << text;
}

// The whole-phrase condition is checked around each match instead of inside the expression; the matches
// must be exactly those of the look-around expression "(?<![\p{L}\p{N}])words(?![\p{L}\p{N}])".
TEST(TextPostProcessor, WholePhraseAgreesWithLookAroundExpression) {
    // Wraps the escaped phrase in a look-behind and a look-ahead that exclude letters and digits.
    // ICU then replaces every case-insensitive match with X.
    auto lookAround = [](const std::string& text, const std::string& escapedPhrase) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        const icu::UnicodeString pattern = icu::UnicodeString::fromUTF8(
            "(?<![\\p{L}\\p{N}])" + escapedPhrase + "(?![\\p{L}\\p{N}])");
        std::unique_ptr<icu::RegexPattern> compiled(
            icu::RegexPattern::compile(pattern, UREGEX_CASE_INSENSITIVE, parseError, status));
        const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
        std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
        icu::UnicodeString out = matcher->replaceAll(icu::UnicodeString(u"X"), status);
        EXPECT_TRUE(U_SUCCESS(status));
        std::string result;
        return out.toUTF8String(result);
    };
    struct Case {
        std::string phrase, escaped;
    };
    // Each pair is a phrase and its expression form; a space becomes \s+.
    const std::vector<Case> phrases = {{"кот", "кот"}, {"кот кот", "кот\\s+кот"}, {"a", "a"}, {"1", "1"},
                                       {"ιa", "ιa"}};
    const std::vector<std::string> texts = {
        "кот котКот кот кот кот3 3кот (кот)",
        "ккот кот кот кот",
        "кот\u0345 \u0345кот кот\u0301",  // a combining mark that folds to a letter; one that does not
        "𝐀a a𝐀 a a-a 1a a1 11 1 ١",
        "ιa Ιa ΙA ιaa",
        "кот\n\tкот, кот\u00A0кот",
    };
    for (const auto& p : phrases) {
        for (const auto& text : texts) {
            EXPECT_EQ(TextPostProcessor::replaceWholePhrase(text, p.phrase, "X"), lookAround(text, p.escaped))
                << p.phrase << " in " << text;
        }
    }
}
