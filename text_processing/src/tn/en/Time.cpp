/*
 * Reads clock times. `parse` lower-cases and trims the text. It strips a trailing time zone and
 * then a trailing meridiem, and reads what is left. That remainder can be colon-separated
 * hour:minute or hour:minute:second. With a meridiem it can also be a bare hour or hour.minute.
 * The meridiem and zone are then appended in upper case. The serial part reads codes: it checks
 * every character, needs a digit, and handles "number/letter" as "per". Any other code is cut at
 * each "-" and "/", and each segment is rendered by `render_segment` with the separator kept glued
 * between the words.
 */
#include "tn/en/Time.hpp"

#include <vector>

#include "text/Unicode.hpp"
#include "tn/en/NumberWords.hpp"

namespace tp::tn::en::time {

namespace {

struct Zone {
    std::string_view dotted;
    std::string_view plain;
    std::string_view spoken;
};
// Dotted forms are stored without a final dot. The spoken form is the upper-case abbreviation.
constexpr Zone kZones[] = {{"e.s.t", "est", "EST"}, {"p.s.t", "pst", "PST"}, {"c.s.t", "cst", "CST"},
                           {"m.s.t", "mst", "MST"}, {"g.m.t", "gmt", "GMT"}, {"u.t.c", "utc", "UTC"}};

// The returned view points into `storage`, so each result must be appended before the next call
// reuses that string.
std::string_view unit(std::string_view word, uint32_t value, std::string& storage) {
    storage = word;
    if (value != 1) storage += 's';
    return storage;
}

}  // namespace

// Minutes below ten are said with "oh": 9:05 gives "nine oh five". Minute 0 adds nothing unless
// `sayOclock` is set.
std::string spell_hour_minute(uint32_t hour, uint32_t minute, bool sayOclock) {
    std::string out = number_to_words(hour);
    if (minute == 0) {
        if (sayOclock) append_word(out, "o'clock");
    } else if (minute < 10) {
        append_word(out, "oh");
        append_word(out, digit_word_of(static_cast<int>(minute)));
    } else {
        append_word(out, number_to_words(minute));
    }
    return out;
}

// `readU32` decides whether the digits fit. Surrounding spaces are ignored.
std::optional<uint32_t> parse_u32(std::string_view s) {
    std::string_view t = text::trim(s);
    if (!allDigits(t)) return std::nullopt;
    return readU32(t);
}

std::optional<std::string> parse(std::string_view text) {
    std::string lowered = text::lower(text::trim(text));
    std::string_view t = lowered;
    std::string_view zone;
    auto takeZone = [&](bool dotted) {
        for (const Zone& z : kZones) {
            std::string_view form = dotted ? z.dotted : z.plain;
            if (t.ends_with(form)) {
                t.remove_suffix(form.size());
                zone = z.spoken;
                return true;
            }
        }
        return false;
    };
    // A dotted zone such as "e.s.t" is five characters long, so it is tried only on longer text. A
    // plain zone needs at least three characters.
    if (t.size() > 4) {
        if (!takeZone(true)) takeZone(false);
    } else if (t.size() >= 3) {
        takeZone(false);
    }
    // This drops the space between the time and the zone, so "9:05 pm est" next exposes "pm".
    t = trimEnd(t);
    std::string_view meridiem;
    for (std::string_view form : {"a.m.", "p.m.", "a.m", "p.m", "am", "pm"}) {
        if (t.size() >= form.size() && t.ends_with(form)) {
            t.remove_suffix(form.size());
            meridiem = form[0] == 'a' ? "AM" : "PM";
            break;
        }
    }
    std::string_view body = text::trim(t);
    std::string out;
    if (body.find(':') != std::string_view::npos) {
        std::vector<uint32_t> parts;
        size_t from = 0;
        while (true) {
            size_t colon = body.find(':', from);
            auto v = parse_u32(body.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from));
            if (!v) return std::nullopt;
            parts.push_back(*v);
            if (colon == std::string_view::npos) break;
            from = colon + 1;
        }
        // The meridiem replaces "o'clock": "5:00" gives "five o'clock", but "5:00 pm" gives "five
        // PM".
        if (parts.size() == 2 && parts[0] <= 23 && parts[1] <= 59) {
            out = spell_hour_minute(parts[0], parts[1], meridiem.empty());
        } else if (parts.size() == 3 && parts[0] <= 23 && parts[1] <= 59 && parts[2] <= 59) {
            std::string storage;
            out = number_to_words(parts[0]);
            append_word(out, unit("hour", parts[0], storage));
            append_word(out, number_to_words(parts[1]));
            append_word(out, unit("minute", parts[1], storage));
            append_word(out, "and");
            append_word(out, number_to_words(parts[2]));
            append_word(out, unit("second", parts[2], storage));
        } else {
            return std::nullopt;
        }
    } else {
        // Without a colon a meridiem is required, so a bare "5" is not a time. "5 pm" gives "five
        // PM", and "5.30 pm" gives "five thirty PM".
        if (meridiem.empty()) return std::nullopt;
        if (size_t dot = body.find('.'); dot != std::string_view::npos) {
            auto h = parse_u32(body.substr(0, dot));
            auto m = parse_u32(body.substr(dot + 1));
            if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
            out = spell_hour_minute(*h, *m, false);
        } else {
            auto h = parse_u32(body);
            if (!h || *h >= 24) return std::nullopt;
            out = number_to_words(*h);
        }
    }
    // The meridiem comes before the zone, as in "nine oh five PM EST".
    append_word(out, meridiem);
    append_word(out, zone);
    return out;
}

}  // namespace tp::tn::en::time

namespace tp::tn::en::serial {

namespace {

struct Symbol {
    std::string_view text;
    std::string_view word;
};
// The non-ASCII symbols take several bytes, so they are matched as byte strings, not as single
// chars.
constexpr Symbol kSymbols[] = {{"#", "hash"},    {"$", "dollar"}, {"%", "percent"},     {"&", "and"},
                               {"*", "asterisk"}, {"+", "plus"},  {"=", "equals"},      {"@", "at"},
                               {"\u00a3", "pound"}, {"\u00a5", "yen"}, {"\u20a9", "won"}, {"\u20ac", "euro"}};

// The symbol at the start of `s`, or nothing.
const Symbol* symbolAt(std::string_view s) {
    for (const Symbol& sym : kSymbols) {
        if (s.starts_with(sym.text)) return &sym;
    }
    return nullptr;
}

void appendToken(std::string& out, std::string_view words) {
    // No space goes after "-" or "/". The separator stays glued to the next word, as in
    // "COVID-nineteen".
    if (!out.empty() && out.back() != '-' && out.back() != '/') out += ' ';
    out += words;
}

}  // namespace

void render_segment(std::string_view segment, std::string& out) {
    // Whether the segment has any letter changes how its digit runs are read.
    bool letters = false;
    for (char c : segment) letters = letters || isLetter(c);
    size_t i = 0;
    while (i < segment.size()) {
        char c = segment[i];
        size_t j = i + 1;
        if (isLetter(c)) {
            while (j < segment.size() && isLetter(segment[j])) ++j;
            appendToken(out, segment.substr(i, j - i));
        } else if (isDigit(c)) {
            while (j < segment.size() && isDigit(segment[j])) ++j;
            std::string_view run = segment.substr(i, j - i);
            bool asNumber;
            if (!letters) {
                // With no letters, a run of up to four digits without a leading zero is read as a
                // number: "2020" is read as a number, while "12345" and "007" are spelled.
                asNumber = run.size() <= 4 && run[0] != '0';
            } else {
                // Next to letters, only runs of one or two digits, or a nonzero digit followed by
                // zeros, are numbers. "B52" reads fifty-two and "A300" reads three hundred, but
                // "A320" is spelled.
                asNumber = run[0] != '0' &&
                           (run.size() <= 2 || run.find_first_not_of('0', 1) == std::string_view::npos);
            }
            // A run too long for a 64-bit number (A3 and twenty zeros) is spelled.
            auto value = asNumber ? readI64(run) : std::nullopt;
            appendToken(out, value ? number_to_words(*value) : spell_digits(run));
        } else if (const Symbol* sym = symbolAt(segment.substr(i))) {
            j = i + sym->text.size();
            appendToken(out, sym->word);
        }
        // Characters that are not letters, digits or known symbols are skipped one byte at a time.
        i = j;
    }
}

std::optional<std::string> parse(std::string_view text) {
    std::string_view t = text::trim(text);
    if (t.empty()) return std::nullopt;
    bool digit = false;
    // The index steps over a whole symbol, so multi-byte symbols are accepted.
    for (size_t i = 0; i < t.size();) {
        char c = t[i];
        if (isAlnum(c) || c == '-' || c == '/') {
            digit = digit || isDigit(c);
            ++i;
        } else if (const Symbol* sym = symbolAt(t.substr(i))) {
            i += sym->text.size();
        } else {
            return std::nullopt;
        }
    }
    if (!digit) return std::nullopt;
    // Capitals followed by a final 0, 1 or 2 are refused, for example "A1" or "PS2".
    if (t.size() > 1 && allOf(t.substr(0, t.size() - 1), isUpper) && (t.back() == '0' || t.back() == '1' || t.back() == '2')) {
        return std::nullopt;
    }
    size_t slash = t.find('/');
    // This handles digits, a slash, then one letter at the end: "100/h" gives "one hundred per H".
    if (slash != std::string_view::npos && slash > 0 && allDigits(t.substr(0, slash)) && t.size() == slash + 2 &&
        isLetter(t[slash + 1])) {
        auto v = readI64(t.substr(0, slash));
        if (!v) return std::nullopt;
        return number_to_words(*v) + " per " + std::string(1, toUpper(t[slash + 1]));
    }
    std::string out;
    size_t from = 0;
    while (true) {
        size_t cut = t.find_first_of("-/", from);
        render_segment(t.substr(from, cut == std::string_view::npos ? std::string_view::npos : cut - from), out);
        if (cut == std::string_view::npos) break;
        // The separator itself goes into the output between the rendered segments.
        out += t[cut];
        from = cut + 1;
    }
    return out;
}

}  // namespace tp::tn::en::serial
