/*
 * Turns a spoken date span into written form by trying a fixed series of readers: quarter, era,
 * decade, day of month ("the fifth of may"), month first, then a bare year. The first reader that
 * gives a string wins, so a span two readers accept takes the earlier one's form. mayBeDate
 * screens a span by its first and last words before any reader runs. The readers mostly work on
 * the lower-cased span and share parse_year_number and parse_day_of_month. dayOfMonth and
 * monthFirst also look at the original text, so the month name keeps its spoken letter case.
 */
#include "itn/en/Date.hpp"

#include <vector>

#include "itn/en/Ordinal.hpp"
#include "itn/en/Rules.hpp"
#include "text/Unicode.hpp"

namespace tp::itn::en::date {

namespace {

using spoken::Number;
using spoken::read;

// A word paired with the number it stands for, used by the century and decade lookup tables.
struct Named {
    std::string_view word;
    int value;
};

// The century that a first word gives a year ("nineteen ..." is 1900 plus the rest).
std::optional<Number> yearCentury(std::string_view word) {
    // Values are the century's base, to which parse_year_number adds the last two digits. "ten" is
    // not listed, so no year here starts with "ten".
    static constexpr Named centuries[] = {{"eleven", 1100},   {"twelve", 1200},   {"thirteen", 1300},
                                          {"fourteen", 1400}, {"fifteen", 1500},  {"sixteen", 1600},
                                          {"seventeen", 1700}, {"eighteen", 1800}, {"nineteen", 1900},
                                          {"twenty", 2000}};
    for (const Named& c : centuries) {
        if (word == c.word) return c.value;
    }
    return std::nullopt;
}

// The century words that may stand before a decade word ("nineteen eighties").
std::optional<Number> decadeCentury(std::string_view text) {
    // Values are the century's first two digits, matched against the whole text before the decade
    // word, so "twenty one" may be two words. For "nineteen eighties" this gives 19, and decade
    // writes "1980s".
    static constexpr Named centuries[] = {{"ten", 10},      {"eleven", 11},    {"twelve", 12},   {"thirteen", 13},
                                          {"fourteen", 14}, {"fifteen", 15},   {"sixteen", 16},  {"seventeen", 17},
                                          {"eighteen", 18}, {"nineteen", 19},  {"twenty", 20},   {"twenty one", 21}};
    for (const Named& c : centuries) {
        if (text == c.word) return c.value;
    }
    return std::nullopt;
}

// "eleven" to "nineteen": the first word of a year of two or more words (besides "twenty").
bool isCenturyFirst(std::string_view word) { return word != "ten" && spoken::isTeenWord(word); }

// Returns nothing as soon as a prefix matches but its year is unreadable, without trying the
// others. For "third quarter of twenty twenty", q is 2 and the year is 2020, so the result is "Q3
// 2020".
std::optional<std::string> quarter(std::string_view l) {
    static constexpr std::string_view prefixes[] = {"first quarter of ", "second quarter of ", "third quarter of ",
                                                    "fourth quarter of "};
    for (int q = 0; q < 4; ++q) {
        if (!l.starts_with(prefixes[q])) continue;
        auto year = parse_year_number(l.substr(prefixes[q].size()));
        if (!year) return std::nullopt;
        return "Q" + std::to_string(q + 1) + " " + spoken::digits(*year);
    }
    return std::nullopt;
}

std::optional<std::string> era(std::string_view l) {
    struct Era {
        std::string_view ending;
        std::string_view written;
    };
    // Both the spelled-letter and the one-word forms are listed. Each ending starts with a space,
    // so it only matches after a word.
    static constexpr Era eras[] = {{" b c", "BC"}, {" bc", "BC"}, {" a d", "AD"}, {" ad", "AD"}};
    for (const Era& e : eras) {
        if (!l.ends_with(e.ending)) continue;
        std::string_view p = l.substr(0, l.size() - e.ending.size());
        auto v = text::splitWords(p);
        std::optional<Number> year;
        // "nineteen eighty four" is 1984, but "twenty one" stays 21: the split into hundreds and the rest is a
        // year's only when its first word is ten to nineteen.
        if (v.size() >= 2) {
            auto a = read(v[0]);
            auto b = read(spoken::join(v, 1));
            // For "nineteen eighty four b c", a is 19 and b is 84, giving 1984 and "1984BC". For
            // "ten fifty a d", a is 10 and b is 50, giving "1050AD".
            if (a && *a >= 10 && *a <= 19 && b && *b >= 0 && *b <= 99) year = *a * 100 + *b;
        }
        // If the split fails, the whole text is read as one number: "five hundred b c" gives 500
        // and "500BC".
        if (!year) year = read(p);
        if (!year) return std::nullopt;
        return spoken::digits(*year) + std::string(e.written);
    }
    return std::nullopt;
}

// A bare decade word gives "80s". A decade word after anything that decadeCentury does not list
// gives nothing.
std::optional<std::string> decade(std::string_view l) {
    static constexpr Named decades[] = {{"twenties", 20}, {"thirties", 30},  {"forties", 40},  {"fifties", 50},
                                        {"sixties", 60},  {"seventies", 70}, {"eighties", 80}, {"nineties", 90}};
    for (const Named& d : decades) {
        if (!l.ends_with(d.word)) continue;
        std::string_view p = text::trim(l.substr(0, l.size() - d.word.size()));
        if (p.empty()) return std::to_string(d.value) + "s";
        auto c = decadeCentury(p);
        if (!c) return std::nullopt;
        return spoken::digits(*c) + std::to_string(d.value) + "s";
    }
    return std::nullopt;
}

// "the fifth of may [twenty twenty]".
std::optional<std::string> dayOfMonth(const spoken::Span& span) {
    std::string_view l = span.lower;
    // The day is the text between "the " and the first " of ", and the month must be the first
    // word after that " of ".
    if (!l.starts_with("the ")) return std::nullopt;
    std::string_view rest = l.substr(4);
    size_t of = rest.find(" of ");
    if (of == std::string_view::npos) return std::nullopt;
    auto day = parse_day_of_month(rest.substr(0, of));
    if (!day) return std::nullopt;
    auto m = text::splitWords(rest.substr(of + 4));
    if (m.empty() || !find_month(m[0])) return std::nullopt;
    std::string month(m[0]);
    // Takes the first word of the original text whose lower case equals the month, so "the fifth
    // of May" keeps "May" and gives "5 May".
    for (std::string_view w : text::splitWords(span.text)) {
        if (text::lower(w) == m[0]) {
            month = std::string(w);
            break;
        }
    }
    if (m.size() == 1) return *day + " " + month;
    // Words after the month must all read as one year, or the whole span fails.
    auto year = parse_year_number(spoken::join(m, 1));
    if (!year) return std::nullopt;
    return *day + " " + month + " " + spoken::digits(*year);
}

// "january twenty twenty", "may twenty first", "june five twenty twenty".
std::optional<std::string> monthFirst(const spoken::Span& span) {
    auto v = text::splitWords(span.lower);
    if (v.size() < 2 || !find_month(v[0])) return std::nullopt;
    // The month comes from the original text, so it keeps its spoken case.
    std::string month(text::splitWords(span.text)[0]);
    // The whole rest is tried as a year first: "january twenty twenty" gives "January 2020".
    if (auto year = parse_year_number(spoken::join(v, 1))) return month + " " + spoken::digits(*year);
    // An ordinal day of one to three words is tried, shortest first. A day that reads is kept only
    // when nothing follows it or the words after it read as a year; otherwise a longer day is
    // tried.
    for (size_t i = 2; i <= std::min<size_t>(4, v.size()); ++i) {
        auto day = parse_day_of_month(spoken::join(v, 1, i));
        if (!day) continue;
        if (v.size() == i) return month + " " + *day;
        if (auto year = parse_year_number(spoken::join(v, i))) return month + " " + *day + " " + spoken::digits(*year);
    }
    // A day by its number, one word or two ("june twenty five" is June 25, not June 20 and a five).
    for (size_t i = 2; i <= std::min<size_t>(3, v.size()); ++i) {
        auto d = read(spoken::join(v, 1, i));
        if (!d || *d < 1 || *d > 31) continue;
        if (v.size() == i) return month + " " + spoken::digits(*d);
        if (auto year = parse_year_number(spoken::join(v, i))) {
            return month + " " + spoken::digits(*d) + " " + spoken::digits(*year);
        }
    }
    return std::nullopt;
}

std::optional<std::string> yearAlone(std::string_view l) {
    // Both checked prefixes are twelve characters long, and spans that start with them skip the
    // word-shape checks below.
    if (l.size() >= 12 && (l.starts_with("two thousand") || l.starts_with("one thousand"))) {
        auto year = parse_year_number(l);
        if (!year) return std::nullopt;
        return spoken::digits(*year);
    }
    auto v = text::splitWords(l);
    if (v.size() == 2) {
        // After "twenty", the second word must be a teen word. Otherwise the first word must be
        // eleven to nineteen and the second a teen or tens word, so "nineteen eighty" passes and
        // becomes 1980.
        bool pass = v[0] == "twenty" ? spoken::isTeenWord(v[1])
                                     : (spoken::isTeenWord(v[1]) || spoken::isTensWord(v[1])) && isCenturyFirst(v[0]);
        if (!pass) return std::nullopt;
    } else if (v.size() >= 3) {
        // With three or more words, only the first word is checked; a single word is never a year
        // here.
        if (!isCenturyFirst(v[0]) && v[0] != "twenty") return std::nullopt;
    } else {
        return std::nullopt;
    }
    auto year = parse_year_number(l);
    if (!year) return std::nullopt;
    return spoken::digits(*year);
}

}  // namespace

// Matches exactly, so callers pass lower-case words ("May" would fail).
bool find_month(std::string_view word) {
    static constexpr std::string_view months[] = {"january", "february", "march",     "april",
                                                  "may",     "june",     "july",      "august",
                                                  "september", "october", "november", "december"};
    for (std::string_view m : months) {
        if (word == m) return true;
    }
    return false;
}

std::optional<spoken::Number> parse_year_number(std::string_view text) {
    auto w = text::splitWords(text);
    if (w.empty()) return std::nullopt;
    if (text.size() >= 12 && text.starts_with("two thousand")) {
        std::string_view rest = text::trim(text.substr(12));
        while (rest.starts_with("and ")) rest = text::trim(rest.substr(4));
        if (rest.empty()) return 2000;
        auto n = read(rest);
        if (!n || *n > 7999) return std::nullopt;  // a year has four digits
        return 2000 + *n;
    }
    if (text.size() >= 12 && text.starts_with("one thousand")) {
        // Unlike the branch above, this one does not strip "and"; the rest goes to read as it
        // stands.
        std::string_view rest = text::trim(text.substr(12));
        if (rest.empty()) return 1000;
        auto n = read(rest);
        if (!n || *n > 8999) return std::nullopt;
        return 1000 + *n;
    }
    if (w.size() >= 2) {
        if (auto c = yearCentury(w[0])) {
            std::string r = spoken::join(w, 1);
            std::string_view rv = r;
            // "nineteen oh five" reads "five" after the "oh" as 5 and gives 1900 + 5 = 1905; a
            // value above 9 fails, because "oh" already fills the tens.
            if (rv.starts_with("oh ") || rv.starts_with("o ")) {
                auto n = read(rv.substr(rv.find(' ') + 1));
                if (!n || *n > 9) return std::nullopt;  // "oh" stands for the tens digit 0
                return *c + *n;
            }
            // The rest is the year's last two digits: "twenty twenty" is 2020, but "twenty five" is no year
            // (2005 is "twenty oh five"), so "june twenty five" stays a day.
            if (auto n = read(r); n && *n >= 10 && *n < 100) return *c + *n;
        }
    }
    // A plain number of 100 to 9999 is taken as it is ("nine hundred ninety nine" gives 999); one-
    // and two-digit values are never a year.
    auto n = read(text);
    if (n && *n >= 100 && *n <= 9999) return *n;
    return std::nullopt;
}

std::optional<std::string> parse_day_of_month(std::string_view text) {
    // ordinal::digitsOnly leaves just the digits of the written ordinal, so "twenty first" becomes
    // "21".
    auto written = ordinal::parse(text);
    if (!written) return std::nullopt;
    std::string day = ordinal::digitsOnly(*written);
    // Only a day that a month has: "the fortieth of may" is no date.
    if (day.empty() || day.size() > 2 || day == "0" || day == "00" || std::stoi(day) > 31) return std::nullopt;
    return day;
}

// Whether a span can be a date at all: its first or last word starts or ends one of the stages.
bool mayBeDate(std::string_view input) {
    std::string_view first = spoken::firstWord(input);
    // These words open the stages: "first" to "fourth" for quarters, "the" for dayOfMonth, "one"
    // and "two" for the thousand years, and "twenty" and the teens for centuries.
    if (spoken::sameWordAsAny(first, {"first", "second", "third", "fourth", "the", "one", "two", "twenty"}) ||
        spoken::isTeenWord(text::lower(first))) {
        return true;
    }
    std::string lowerFirst = text::lower(first);
    if (find_month(lowerFirst)) return true;
    std::string last = text::lower(spoken::lastWord(input));
    // The letters "c" and "d" end the spelled eras "b c" and "a d".
    if (last == "c" || last == "bc" || last == "d" || last == "ad") return true;
    return std::string_view(last).ends_with("ties");  // a decade word
}

std::optional<std::string> parse(std::string_view input) {
    if (!mayBeDate(input)) return std::nullopt;
    spoken::Span span(input);
    std::string_view l = span.lower;
    if (l.empty()) return std::nullopt;
    // The readers run in this order, and the first result is returned.
    if (auto r = quarter(l)) return r;
    if (auto r = era(l)) return r;
    if (auto r = decade(l)) return r;
    if (auto r = dayOfMonth(span)) return r;
    if (auto r = monthFirst(span)) return r;
    return yearAlone(l);
}

}  // namespace tp::itn::en::date
