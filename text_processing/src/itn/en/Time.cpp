#include "itn/en/Time.hpp"

#include <vector>

#include "itn/en/Rules.hpp"
#include "text/Unicode.hpp"

namespace tp::itn::en::time {

namespace {

using spoken::Number;
using spoken::read;

std::optional<Number> hourWord(std::string_view w) {
    static constexpr std::string_view hours[] = {"one", "two", "three", "four",   "five",  "six",
                                                 "seven", "eight", "nine", "ten", "eleven", "twelve"};
    for (int i = 0; i < 12; ++i) {
        if (w == hours[i]) return i + 1;
    }
    return std::nullopt;
}

std::optional<Number> unitWord(std::string_view w) {
    auto d = spoken::digitWord(w);
    if (!d || *d == '0') return std::nullopt;
    return *d - '0';
}

std::optional<Number> tensWord(std::string_view w) {
    static constexpr std::string_view tens[] = {"twenty", "thirty", "forty", "fifty"};
    for (int i = 0; i < 4; ++i) {
        if (w == tens[i]) return 20 + 10 * i;
    }
    return std::nullopt;
}

// The hour before the one a "to" form names: "ten to one" is 12:50.
Number hourBefore(Number h) { return h == 1 ? 12 : h - 1; }

struct Reading {
    const spoken::Span& span;
    std::string_view meridiem;
    std::string_view zone;
    bool exact;
    bool afterClockWord;

    bool marked() const { return !meridiem.empty() || !zone.empty(); }
    std::string format(Number h, Number m) const { return format_time(h, m, meridiem, zone); }
    // Hours of the phrase forms ("quarter past ten", "ten to six") are the twelve of a clock face.
    static bool clockHour(std::optional<Number> h) { return h && *h >= 1 && *h <= 12; }

    std::optional<std::string> forms(std::string_view r) const {
        if (r.size() >= 13 && r.starts_with("quarter past ")) {
            std::string_view rest = r;
            spoken::stripStart(rest, "quarter past ");
            auto h = read(rest);
            return clockHour(h) ? std::optional(format(*h, 15)) : std::nullopt;
        }
        if (r.size() >= 10 && r.starts_with("half past ")) {
            std::string_view rest = r;
            spoken::stripStart(rest, "half past ");
            auto h = read(rest);
            return clockHour(h) ? std::optional(format(*h, 30)) : std::nullopt;
        }
        if (r.ends_with(" o'clock") || r.ends_with(" oclock")) {
            std::string_view rest = r;
            spoken::stripEnding(rest, " o'clock");
            spoken::stripEnding(rest, " oclock");
            auto h = read(rest);
            return clockHour(h) ? std::optional(format(*h, 0)) : std::nullopt;
        }
        if (r.size() > 10 && r.starts_with("quarter to ")) {
            std::string_view rest = r;
            spoken::stripStart(rest, "quarter to ");
            auto h = read(rest);
            return clockHour(h) ? std::optional(format(hourBefore(*h), 45)) : std::nullopt;
        }
        if (r.find(" to ") != std::string_view::npos) return minutesTo(r);
        return hourAndMinutes(r);
    }

    // "ten to six", "ten minutes to six", and with a meridiem "meet me ten to five pm".
    std::optional<std::string> minutesTo(std::string_view r) const {
        size_t at = r.find(" to ");
        if (r.find(" to ", at + 4) != std::string_view::npos) return std::nullopt;
        std::string_view a = r.substr(0, at);
        std::string_view b = r.substr(at + 4);
        bool minuteWord = false;
        for (std::string_view ending : {" min", " mins", " minute", " minutes"}) {
            minuteWord = spoken::stripEnding(a, ending) || minuteWord;
        }
        auto h = read(b);
        if (!clockHour(h)) return std::nullopt;
        if (auto m = read(a)) {
            // "two to three days" is a span of days, not 02:58: a minute count below ten needs a meridiem,
            // a zone or the word "minutes".
            if (*m < 1 || *m > 59) return std::nullopt;
            if (*m < 10 && !marked() && !minuteWord) return std::nullopt;
            return format(hourBefore(*h), 60 - *m);
        }
        if (!marked() || exact) return std::nullopt;
        auto words = text::splitWords(a);
        if (words.size() < 2) return std::nullopt;
        auto m = read(words.back());
        if (!m || *m < 1 || *m > 59) return std::nullopt;
        auto spokenWords = text::splitWords(span.text);
        return spoken::join(spokenWords, 0, words.size() - 1) + " " + format(hourBefore(*h), 60 - *m);
    }

    // "five thirty", "ten oh five", "five twenty five", and with a meridiem or zone "five pm".
    std::optional<std::string> hourAndMinutes(std::string_view r) const {
        auto w = text::splitWords(r);
        if (w.size() == 1) {
            if (!marked()) return std::nullopt;
            auto h = read(w[0]);
            Number top = meridiem.empty() ? 24 : 12;
            if (!h || *h < 1 || *h > top) return std::nullopt;
            return format(*h, 0);
        }
        if (w.size() < 2) return std::nullopt;
        auto h = hourWord(w[0]);
        if (!h) return std::nullopt;
        std::optional<Number> m;
        bool oh = false;
        if (w.size() == 2) {
            m = read(w[1]);
            if (m && (*m < 0 || *m >= 60)) m.reset();
        } else if (w.size() == 3 && (w[1] == "o" || w[1] == "oh")) {
            m = read(w[2]);
            if (m && (*m < 0 || *m >= 10)) m.reset();
            oh = true;
        } else if (w.size() == 3) {
            auto tens = tensWord(w[1]);
            auto unit = unitWord(w[2]);
            if (tens && unit) m = *tens + *unit;
        }
        if (!m) return std::nullopt;
        if (!marked()) {
            // Without a meridiem or zone, "one two" is two numbers, not 01:02: the minutes need two digits
            // or a spoken "oh"; and "ten thirty" is left to other readings.
            if (!oh && *m < 10) return std::nullopt;
            if (*h >= 10 && *m > 9 && !afterClockWord) return std::nullopt;
        }
        return format(*h, *m);
    }
};

// Whether a span can be a time at all: it ends in a meridiem, a zone or "o'clock", starts with a clock
// phrase or an hour, or holds "to".
bool mayBeTime(std::string_view input) {
    std::string last = text::lower(spoken::lastWord(input));
    std::string_view l = last;
    if (l == "m" || l == "am" || l == "pm" || l == "morning" || l == "afternoon" || l == "evening" || l == "o'clock" ||
        l == "oclock" || l == "t" || l.ends_with("gmt") || l.ends_with("est") || l.ends_with("pst") ||
        l.ends_with("cst") || l.ends_with("mst")) {
        return true;
    }
    std::string first = text::lower(spoken::firstWord(input));
    return first == "quarter" || first == "half" || hourWord(first) || spoken::holds(input, " to ");
}

std::optional<std::string> parseTime(std::string_view input, bool exact, bool afterClockWord) {
    if (!mayBeTime(input)) return std::nullopt;
    spoken::Span span(input);
    std::string_view l = span.lower;
    if (l.empty()) return std::nullopt;
    // The time zone, spelled or compact, keeps the letter case it was spoken with.
    struct Zone {
        std::string_view spelled;
        std::string_view compact;
    };
    static constexpr Zone zones[] = {{"g m t", "gmt"}, {"e s t", "est"}, {"p s t", "pst"},
                                     {"c s t", "cst"}, {"m s t", "mst"}};
    std::string zone;
    std::string_view r = l;
    for (const Zone& z : zones) {
        size_t n = 0;
        if (l.size() >= 5 && l.ends_with(z.spelled)) {
            n = 5;
        } else if (l.size() >= 3 && l.ends_with(z.compact)) {
            n = 3;
        }
        if (n == 0) continue;
        for (char c : span.tail(n)) {
            if (c != ' ') zone += c;
        }
        r = text::trim(l.substr(0, l.size() - n));
        break;
    }
    struct Meridiem {
        std::string_view ending;
        std::string_view written;
        std::string_view capitals;  // the written form when the speaker's letters were all capitals
    };
    static constexpr Meridiem meridiems[] = {
        {" a m", "a.m.", "A.M."}, {" am", "a.m.", "A.M."}, {" p m", "p.m.", "P.M."}, {" pm", "p.m.", "P.M."},
        {" in the morning", "a.m.", ""}, {" in the afternoon", "p.m.", ""}, {" in the evening", "p.m.", ""}};
    std::string_view meridiem;
    for (const Meridiem& m : meridiems) {
        if (!r.ends_with(m.ending)) continue;
        meridiem = m.written;
        if (!m.capitals.empty()) {
            // The characters of the span that spelled the meridiem: r is a prefix of the lower-cased span.
            std::string spelled = span.tail(l.size() - (r.size() - m.ending.size()));
            spelled = spelled.substr(0, m.ending.size());
            bool capitals = true;
            for (char c : spelled) {
                if (c >= 'a' && c <= 'z') capitals = false;
            }
            if (capitals) meridiem = m.capitals;
        }
        r = text::trim(r.substr(0, r.size() - m.ending.size()));
        break;
    }
    Reading reading{span, meridiem, zone, exact, afterClockWord};
    return reading.forms(r);
}

}  // namespace

std::string format_time(spoken::Number hour, spoken::Number minute, std::string_view meridiem, std::string_view zone) {
    std::string out = spoken::twoDigits(hour) + ":" + spoken::twoDigits(minute);
    if (!meridiem.empty()) out.append(" ").append(meridiem);
    if (!zone.empty()) out.append(" ").append(zone);
    return out;
}

std::optional<std::string> parse(std::string_view span) { return parseTime(span, false, false); }

std::optional<std::string> parse_exact(std::string_view span) { return parseTime(span, true, false); }

std::optional<std::string> parse_after_clock_word(std::string_view span) { return parseTime(span, true, true); }

}  // namespace tp::itn::en::time
