/*
 * Turns written dates into spoken English. parse tries decade, day-first after "the", word,
 * numeric, quarter, era and bare-year readings in that order, and returns the first that fits. The
 * readers share parse_month, parse_day, ordinal_word, verbalize_year and parse_year_field; the
 * address rule also uses verbalize_year for house numbers. Month names come out in lower case. A
 * four-digit year is said as two halves, unless it falls on a hundred or between 2001 and 2009.
 */
#include "tn/en/Date.hpp"

#include <algorithm>
#include <vector>

#include "text/Unicode.hpp"
#include "tn/en/NumberWords.hpp"

namespace tp::tn::en::date {

namespace {

// Lower-case names, returned as they stand. parse_month hands out views into this table, which
// lasts for the whole program.
constexpr std::string_view kMonths[12] = {"january", "february", "march",     "april",   "may",      "june",
                                          "july",    "august",   "september", "october", "november", "december"};

constexpr std::string_view kDayOrdinals[31] = {
    "first",          "second",        "third",        "fourth",        "fifth",         "sixth",
    "seventh",        "eighth",        "ninth",        "tenth",         "eleventh",      "twelfth",
    "thirteenth",     "fourteenth",    "fifteenth",    "sixteenth",     "seventeenth",   "eighteenth",
    "nineteenth",     "twentieth",     "twenty first", "twenty second", "twenty third",  "twenty fourth",
    "twenty fifth",   "twenty sixth",  "twenty seventh", "twenty eighth", "twenty ninth", "thirtieth",
    "thirty first"};

// `comma` says whether the written date had one, so "January 5, 2020" keeps ", " before the year.
std::string withYear(std::string date, const std::optional<std::string>& year, bool comma) {
    if (!year) return date;
    date += comma ? ", " : " ";
    date += *year;
    return date;
}

// "1980s", "'80s", "1980 s".
std::optional<std::string> decade(std::string_view t) {
    std::string work(t);
    if (t.ends_with(" s")) work = std::string(t.substr(0, t.size() - 2)) + "s";
    if (!(work.size() > 1 && work.back() == 's')) return std::nullopt;
    work.pop_back();
    if (!work.empty() && work[0] == '\'') work.erase(0, 1);
    if (!allDigits(work)) return std::nullopt;
    // "1980s" reads 1980 as "nineteen eighty" and pluralises the last word to "nineteen eighties".
    // 1900 gives "nineteen hundreds" and 2000 gives "two thousands". A year not ending in 0 is
    // refused.
    if (work.size() == 4) {
        uint32_t v = static_cast<uint32_t>(std::stoul(work));
        if (v <= 999 || v % 10 != 0) return std::nullopt;
        std::string year = verbalize_year(v);
        auto words = text::splitWords(year);
        auto plural = pluralize_decade_word(words.back());
        if (!plural) return std::nullopt;
        std::string out;
        for (size_t i = 0; i + 1 < words.size(); ++i) append_word(out, words[i]);
        append_word(out, *plural);
        return out;
    }
    // "'80s" pluralises the cardinal of 80 alone, with no century.
    if (work.size() == 2) {
        int v = (work[0] - '0') * 10 + (work[1] - '0');
        if (v % 10 != 0) return std::nullopt;
        auto plural = pluralize_decade_word(number_to_words(v));
        if (plural) return std::string(*plural);
    }
    return std::nullopt;
}

std::vector<std::string_view> splitAt(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    size_t from = 0;
    for (size_t at; (at = s.find(separator, from)) != std::string_view::npos; from = at + 1) {
        parts.push_back(text::trim(s.substr(from, at - from)));
    }
    parts.push_back(text::trim(s.substr(from)));
    return parts;
}

// 01/05/2020, 2020-01-05, Jan/05/2020, 5.1.2020.
std::optional<std::string> numericDate(std::string_view t) {
    auto count = [&](char c) { return std::count(t.begin(), t.end(), c); };
    char separator;
    // Exactly two of one separator are needed, tried as '/', then '-', then '.'. A text with two
    // of each is split at the slashes.
    if (count('/') == 2) {
        separator = '/';
    } else if (count('-') == 2) {
        separator = '-';
    } else if (count('.') == 2) {
        separator = '.';
    } else {
        return std::nullopt;
    }
    auto parts = splitAt(t, separator);
    std::string_view p1 = parts[0], p2 = parts[1], p3 = parts[2];
    // "Jan/05/2020" gives "january fifth twenty twenty".
    if (auto month = parse_month(p1)) {
        auto day = parse_day(p2);
        auto year = parse_year_field(p3);
        if (!day || !year) return std::nullopt;
        return std::string(*month) + " " + ordinal_word(*day) + " " + *year;
    }
    // A four-character first field is a year, read year-month-day: "2020-01-05" gives "january
    // fifth twenty twenty".
    if (p1.size() == 4) {
        auto year = readU32(p1);
        auto month = readU32(p2);
        auto day = parse_day(p3);
        if (!year || !month || !day) return std::nullopt;
        auto name = month_num_name(*month);
        if (!name) return std::nullopt;
        return std::string(*name) + " " + ordinal_word(*day) + " " + verbalize_year(*year);
    }
    auto year = parse_year_field(p3);
    auto a = readU32(p1);
    auto b = readU32(p2);
    if (!year || !a || !b) return std::nullopt;
    // A first field of 13 to 31 can only be a day: "25/12/2020" gives "the twenty fifth of
    // december twenty twenty". *b is checked against 12 before month_num_name is dereferenced.
    if (*a >= 13 && *b >= 1) {
        if (*a > 31 || *b > 12) return std::nullopt;
        return "the " + ordinal_word(*a) + " of " + std::string(*month_num_name(*b)) + " " + *year;
    }
    // Otherwise the date is read month first, even when both fields could be months: "5.1.2020" is
    // "may first twenty twenty".
    if (*a >= 1 && *a <= 12 && *b >= 1 && *b <= 31) {
        return std::string(*month_num_name(*a)) + " " + ordinal_word(*b) + " " + *year;
    }
    return std::nullopt;
}

// 1Q 2020, 2q20.
std::optional<std::string> quarter(std::string_view t) {
    // The number before the first Q must be 1 to 4, and the year after it two or four digits. "1Q
    // 2020" gives "the first quarter of twenty twenty".
    size_t q = t.find_first_of("Qq");
    if (q == std::string_view::npos) return std::nullopt;
    auto number = readU32(text::trim(t.substr(0, q)));
    std::string_view digits = text::trim(t.substr(q + 1));
    if (!number || *number < 1 || *number > 4) return std::nullopt;
    if (!allDigits(digits) || (digits.size() != 2 && digits.size() != 4)) return std::nullopt;
    return "the " + ordinal_word(*number) + " quarter of " + verbalize_year(*readU32(digits));
}

// 500 BC, 2020 A.D.
std::optional<std::string> era(std::string_view t) {
    size_t space = t.rfind(' ');
    if (space == std::string_view::npos) return std::nullopt;
    // Dots are dropped and the name upper-cased, so "A.D." reads as "AD". The letters stay in the
    // output: "500 BC" gives "five hundred BC".
    std::string name = without(upperAscii(text::trim(t.substr(space + 1))), '.');
    if (name != "AD" && name != "BC") return std::nullopt;
    std::string_view digits = text::trim(t.substr(0, space));
    if (!allDigits(digits)) return std::nullopt;
    auto year = readU32(digits);
    if (!year) return std::nullopt;
    return verbalize_year(*year) + " " + name;
}

std::optional<std::string> bareYear(std::string_view t) {
    if (t.size() != 4 || !allDigits(t)) return std::nullopt;
    uint32_t y = *readU32(t);
    // Years on a hundred, such as 1900, and years outside 1000 to 2099 are refused. "1987" gives
    // "nineteen eighty seven".
    if (y < 1000 || y > 2099 || y % 100 == 0) return std::nullopt;
    return verbalize_year(y);
}

}  // namespace

std::optional<std::string_view> parse_month(std::string_view s) {
    std::string_view t = text::trim(s);
    while (!t.empty() && t.back() == '.') t.remove_suffix(1);
    std::string key = text::lower(t);
    for (std::string_view m : kMonths) {
        if (key == m || (key.size() == 3 && m.starts_with(key))) return m;
    }
    if (key == "sept") return kMonths[8];
    return std::nullopt;
}

std::optional<uint32_t> parse_day(std::string_view s) {
    std::string_view t = text::trim(s);
    // Each ending is stripped in turn, so "5th" and "21st" read as 5 and 21. The day must be 1 to
    // 31 whatever the month.
    for (std::string_view ending : {"st", "nd", "rd", "th"}) {
        while (t.ends_with(ending)) t.remove_suffix(2);
    }
    if (!allDigits(t)) return std::nullopt;
    auto day = readU32(t);
    if (!day || *day < 1 || *day > 31) return std::nullopt;
    return day;
}

std::string ordinal_word(uint32_t day) {
    // Every caller in this file passes 1 to 31. Other values get the cardinal words with "th"
    // appended.
    if (day >= 1 && day <= 31) return std::string(kDayOrdinals[day - 1]);
    return number_to_words(day) + "th";
}

std::optional<std::string_view> month_num_name(uint32_t month) {
    if (month < 1 || month > 12) return std::nullopt;
    return kMonths[month - 1];
}

std::string verbalize_year(uint32_t y) {
    if (y == 0) return "zero";
    if (y < 100) return number_to_words(y);
    // `b` is 1 to 99 here: 10 and up is said as a number, and 1 to 9 as "oh" and the digit. So 105
    // is "one oh five" and 1905 is "nineteen oh five".
    auto pair = [](uint32_t head, uint32_t b) {
        std::string out = number_to_words(head);
        if (b > 9) {
            append_word(out, number_to_words(b));
        } else {
            append_word(out, "oh");
            append_word(out, digit_word_of(static_cast<int>(b)));
        }
        return out;
    };
    if (y < 1000) {
        uint32_t c = y / 100, d = y % 100;
        // 500 gives "five hundred", and 123 gives "one twenty three".
        if (d == 0) return number_to_words(c) + " hundred";
        return pair(c, d);
    }
    uint32_t b = y % 100;
    // 2005 gives "two thousand five"; 2010 falls through to the pairs as "twenty ten".
    if (b != 0 && y >= 2000 && y <= 2099 && b <= 9) return "two thousand " + std::string(digit_word_of(static_cast<int>(b)));
    if (b != 0) return pair(y / 100, b);
    // A year on a hundred: 1900 gives "nineteen hundred", while 2000 reaches the last line as "two
    // thousand".
    if (y % 1000 != 0) return number_to_words(y / 100) + " hundred";
    return number_to_words(y / 1000) + " thousand";
}

std::optional<std::string> parse_year_field(std::string_view s) {
    if (!allDigits(s)) return std::nullopt;
    // Two digits starting with 0 are spelled one by one; other two-digit fields read as a number,
    // so 20 is "twenty". Lengths other than two or four are refused.
    if (s.size() == 2) {
        if (s[0] == '0') return spell_digits(s);
        return number_to_words((s[0] - '0') * 10 + (s[1] - '0'));
    }
    if (s.size() == 4) return verbalize_year(*readU32(s));
    return std::nullopt;
}

std::optional<std::string_view> pluralize_decade_word(std::string_view word) {
    static constexpr std::pair<std::string_view, std::string_view> kPlurals[] = {
        {"ten", "tens"},         {"twenty", "twenties"}, {"thirty", "thirties"}, {"forty", "forties"},
        {"fifty", "fifties"},    {"sixty", "sixties"},   {"seventy", "seventies"}, {"eighty", "eighties"},
        {"ninety", "nineties"},  {"hundred", "hundreds"}, {"thousand", "thousands"}};
    for (const auto& [singular, plural] : kPlurals) {
        if (word == singular) return plural;
    }
    return std::nullopt;
}

std::optional<std::string> parse_word_date(std::string_view s) {
    std::string spaced(s);
    // Commas and hyphens become spaces, so "Jan-5-2020" and "January 5, 2020" both split into
    // three words. Whether there was a comma is checked separately below.
    for (char& c : spaced) {
        if (c == ',' || c == '-') c = ' ';
    }
    auto words = text::splitWords(spaced);
    if (words.size() != 2 && words.size() != 3) return std::nullopt;
    std::optional<std::string> year;
    if (words.size() == 3) {
        std::string_view y = text::trim(words[2]);
        while (!y.empty() && y.back() == '.') y.remove_suffix(1);
        // The third word must be a four-digit year, so "5th of January" is refused.
        if (y.size() != 4 || !allDigits(y)) return std::nullopt;
        year = verbalize_year(*readU32(y));
    }
    bool comma = s.find(',') != std::string_view::npos;
    if (auto month = parse_month(words[0])) {
        auto day = parse_day(words[1]);
        if (!day) return std::nullopt;
        return withYear(std::string(*month) + " " + ordinal_word(*day), year, comma);
    }
    // Day first: "5 January 2020" gives "the fifth of january twenty twenty".
    auto day = parse_day(words[0]);
    auto month = parse_month(words[1]);
    if (!day || !month) return std::nullopt;
    return withYear("the " + ordinal_word(*day) + " of " + std::string(*month), year, comma);
}

std::optional<std::string> parse(std::string_view text) {
    std::string_view t = text::trim(text);
    if (auto r = decade(t)) return r;
    // After "the", only a day-first reading is kept. "the 5 January" gives "the fifth of january",
    // while "the January 5" falls through and every later reader refuses it.
    if (t.size() > 3 && t.starts_with("the ")) {
        auto r = parse_word_date(t.substr(4));
        if (r && r->starts_with("the ")) return r;
    }
    if (auto r = parse_word_date(t)) return r;
    if (auto r = numericDate(t)) return r;
    if (auto r = quarter(t)) return r;
    if (auto r = era(t)) return r;
    // This reader comes last, so a lone four-digit number is a year only when no other reading
    // fits.
    return bareYear(t);
}

}  // namespace tp::tn::en::date
