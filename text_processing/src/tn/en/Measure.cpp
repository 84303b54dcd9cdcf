/*
 * Reads a measurement with its unit, using constant tables and no shared state. parse tries, in
 * order, a multiplier (1.5x, 2.5-fold), a rectangle with an area code (10x20 m²), then every unit
 * key that ends the text, longest first, and finally "something / unit". The per form parses the
 * part before the slash again as a measure, or failing that as a plain number. Unit keys in kUnits
 * point at UnitInfo constants that give the singular and plural spoken forms, and numberAndUnit
 * picks between them from the number read.
 */
#include "tn/en/Measure.hpp"

#include <algorithm>

#include "text/Unicode.hpp"
#include "tn/en/NumberWords.hpp"

namespace tp::tn::en::measure {

namespace {

// Spoken forms, singular then plural; words like "hertz", "kelvin" and "percent" are the same in
// both.
constexpr UnitInfo kMillimeter{"millimeter", "millimeters"}, kCentimeter{"centimeter", "centimeters"},
    kMeter{"meter", "meters"}, kKilometer{"kilometer", "kilometers"}, kInch{"inch", "inches"}, kFoot{"foot", "feet"},
    kYard{"yard", "yards"}, kMile{"mile", "miles"}, kMilligram{"milligram", "milligrams"}, kGram{"gram", "grams"},
    kKilogram{"kilogram", "kilograms"}, kPound{"pound", "pounds"}, kOunce{"ounce", "ounces"}, kTon{"ton", "tons"},
    kMilliliter{"milliliter", "milliliters"}, kLiter{"liter", "liters"}, kGallon{"gallon", "gallons"},
    kKph{"kilometer per hour", "kilometers per hour"}, kMph{"mile per hour", "miles per hour"},
    kMps{"meter per second", "meters per second"}, kMbps{"megabit per second", "megabits per second"},
    kGbps{"gigabit per second", "gigabits per second"}, kKbps{"kilobit per second", "kilobits per second"},
    kSecond{"second", "seconds"}, kMinute{"minute", "minutes"}, kHour{"hour", "hours"},
    kCelsius{"degree Celsius", "degrees Celsius"}, kFahrenheit{"degree Fahrenheit", "degrees Fahrenheit"},
    kKelvin{"kelvin", "kelvin"}, kKilobyte{"kilobyte", "kilobytes"}, kMegabyte{"megabyte", "megabytes"},
    kGigabyte{"gigabyte", "gigabytes"}, kTerabyte{"terabyte", "terabytes"}, kSquareFoot{"square foot", "square feet"},
    kSquareMeter{"square meter", "square meters"}, kSquareKilometer{"square kilometer", "square kilometers"},
    kCubicMillimeter{"cubic millimeter", "cubic millimeters"},
    kCubicCentimeter{"cubic centimeter", "cubic centimeters"}, kCubicMeter{"cubic meter", "cubic meters"},
    kCubicKilometer{"cubic kilometer", "cubic kilometers"}, kHertz{"hertz", "hertz"},
    kKilohertz{"kilohertz", "kilohertz"}, kMegahertz{"megahertz", "megahertz"}, kGigahertz{"gigahertz", "gigahertz"},
    kPsi{"p s i", "p s i"}, kAtmosphere{"atmosphere", "atmospheres"}, kPercent{"percent", "percent"};

// The key is compared byte for byte, so "L" and "l" are two entries and "Kg" matches nothing.
struct Unit {
    std::string_view key;
    const UnitInfo* info;
};

// The written units, byte for byte with their letter case; several keys share one entry.
constexpr Unit kUnits[] = {
    {"mm", &kMillimeter},  {"cm", &kCentimeter},  {"m", &kMeter},       {"km", &kKilometer},
    {"in", &kInch},        {"ft", &kFoot},        {"yd", &kYard},       {"mi", &kMile},
    {"mg", &kMilligram},   {"g", &kGram},         {"kg", &kKilogram},   {"lb", &kPound},
    {"lbs", &kPound},      {"oz", &kOunce},       {"t", &kTon},         {"ml", &kMilliliter},
    {"l", &kLiter},        {"L", &kLiter},        {"gal", &kGallon},    {"km/h", &kKph},
    {"kmh", &kKph},        {"kph", &kKph},        {"mph", &kMph},       {"m/s", &kMps},
    {"mbps", &kMbps},      {"gbps", &kGbps},      {"kbps", &kKbps},     {"s", &kSecond},
    {"sec", &kSecond},     {"min", &kMinute},     {"h", &kHour},        {"hr", &kHour},
    {"hrs", &kHour},       {"\u00b0C", &kCelsius}, {"C", &kCelsius},    {"\u00b0F", &kFahrenheit},
    {"F", &kFahrenheit},   {"\u00b0K", &kKelvin}, {"KB", &kKilobyte},   {"MB", &kMegabyte},
    {"GB", &kGigabyte},    {"TB", &kTerabyte},    {"sq ft", &kSquareFoot}, {"sq m", &kSquareMeter},
    {"sq km", &kSquareKilometer}, {"mm\u00b3", &kCubicMillimeter}, {"cm\u00b3", &kCubicCentimeter},
    {"m\u00b3", &kCubicMeter}, {"km\u00b3", &kCubicKilometer}, {"Hz", &kHertz}, {"kHz", &kKilohertz},
    {"MHz", &kMegahertz},  {"GHz", &kGigahertz},  {"psi", &kPsi},       {"atm", &kAtmosphere},
    {"%", &kPercent}};
// Compilation fails if entries are added to or removed from kUnits without changing this count.
static_assert(std::size(kUnits) == 56);

// The dimension form is the only user of these codes, each of which maps to its full plural spoken
// form.
struct AreaCode {
    std::string_view code;
    std::string_view spoken;
};
constexpr AreaCode kAreaCodes[] = {
    {"m2", "square meters"},       {"m\u00b2", "square meters"},       {"km2", "square kilometers"},
    {"km\u00b2", "square kilometers"}, {"cm2", "square centimeters"}, {"cm\u00b2", "square centimeters"},
    {"mm2", "square millimeters"}, {"mm\u00b2", "square millimeters"}, {"ft2", "square feet"},
    {"m3", "cubic meters"},        {"m\u00b3", "cubic meters"},        {"km3", "cubic kilometers"},
    {"km\u00b3", "cubic kilometers"}};

// Digits (with commas removed) as an unsigned 128-bit value: non-empty, ASCII digits only.
std::optional<U128> plainNumber(std::string_view s) {
    // Commas are dropped wherever they stand, so "1,500" and "15,00" both read as 1500.
    std::string digits = without(s, ',');
    if (!allDigits(digits)) return std::nullopt;
    return readU128(digits);
}

// 1.5x, 2.5-fold.
std::optional<std::string> multiplier(std::string_view s) {
    std::string_view number;
    std::string suffix;
    // With a dash, the letters after it become the spoken suffix as written, e.g. "2.5-fold" ends
    // "fold". A dash at the start fails because the text after it is not all letters.
    if (size_t dash = s.find('-'); dash != std::string_view::npos) {
        std::string_view after = s.substr(dash + 1);
        if (!allLetters(after)) return std::nullopt;
        suffix = after;
        number = s.substr(0, dash);
    } else if (s.back() == 'x' || s.back() == 'X') {
        suffix = "x";
        number = s.substr(0, s.size() - 1);
    } else {
        return std::nullopt;
    }
    size_t dot = number.find('.');
    // A multiplier needs a decimal point, so "3x" is left for the later forms.
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view fraction = number.substr(dot + 1);
    auto whole = plainNumber(number.substr(0, dot));
    if (!allDigits(fraction) || !whole) return std::nullopt;
    // "1.5x" reads "one point five x".
    return number_to_words_and(*whole) + " point " + spell_digits(fraction) + " " + suffix;
}

// 10x20 m².
std::optional<std::string> dimension(std::string_view s) {
    size_t space = s.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string_view code = s.substr(space + 1);
    const AreaCode* area = nullptr;
    for (const AreaCode& a : kAreaCodes) {
        // The code must equal the text after the first space exactly, so a second space before it
        // fails.
        if (a.code == code) area = &a;
    }
    if (area == nullptr) return std::nullopt;
    std::string_view sides = s.substr(0, space);
    size_t x = sides.find_first_of("xX");
    if (x == std::string_view::npos || x == 0 || x + 1 == sides.size()) return std::nullopt;
    std::string_view a = sides.substr(0, x), b = sides.substr(x + 1);
    // Both sides must be plain digits, so commas, decimals and signs fail, e.g. "10x20 m²" reads
    // "ten by twenty square meters".
    if (!allDigits(a) || !allDigits(b)) return std::nullopt;
    auto va = readU128(a), vb = readU128(b);
    if (!va || !vb) return std::nullopt;
    return number_to_words_and(*va) + " by " + number_to_words_and(*vb) + " " + std::string(area->spoken);
}

// A number before one unit candidate ("5 million", "-2.5", "1,500"), said with the unit.
std::optional<std::string> numberAndUnit(std::string_view s, const UnitCandidate& unit) {
    std::string_view n = text::trim(s.substr(0, s.size() - unit.key.size()));
    if (n.empty()) return std::nullopt;
    // A four-digit number ending in 0 before a spaced "s" is refused, so a decade is not read as
    // seconds.
    if (unit.key == "s" && n.size() == 4 && allDigits(n) && n.back() == '0') return std::nullopt;  // 1990 s
    size_t lastSpace = std::string_view::npos;
    for (size_t pos = 0; pos < n.size();) {
        size_t at = pos;
        // The last whitespace code point is found so that a trailing scale word can be separated
        // from its head.
        if (text::isWhiteSpace(text::next(n, pos))) lastSpace = at;
    }
    if (lastSpace != std::string_view::npos) {
        size_t after = lastSpace;
        text::next(n, after);
        std::string scale = lowerAscii(n.substr(after));
        if (scale == "thousand" || scale == "million" || scale == "billion" || scale == "trillion") {
            // The head must be whole digits, and the unit is then always plural, e.g. "5 million
            // km" reads "five million kilometers".
            if (auto head = plainNumber(n.substr(0, lastSpace))) {
                return number_to_words_and(*head) + " " + scale + " " + std::string(unit.info->plural);
            }
        }
    }
    bool negative = !n.empty() && n[0] == '-';
    if (negative) n = text::trim(n.substr(1));
    std::string number = without(n, ',');
    if (number.empty() || !hasDigit(number)) return std::nullopt;
    for (char c : number) {
        if (!isDigit(c) && c != '.') return std::nullopt;
    }
    std::string out = negative ? "minus " : "";
    if (size_t dot = number.find('.'); dot != std::string::npos) {
        std::string_view whole = std::string_view(number).substr(0, dot);
        std::string_view fraction = std::string_view(number).substr(dot + 1);
        // The digits after the point must be there and be digits only: "5. km" and "1.2.3 km" are no numbers.
        if (!allDigits(fraction)) return std::nullopt;
        // An empty whole part reads as zero, so ".5 km" reads "zero point five kilometers", and
        // decimals always take the plural unit.
        auto value = whole.empty() ? std::optional<int64_t>(0) : readI64(whole);
        if (!value) return std::nullopt;
        return out + number_to_words_and(static_cast<U128>(*value)) + " point " + spell_digits(fraction) + " " +
               std::string(unit.info->plural);
    }
    auto value = readU128(number);
    if (!value) return std::nullopt;
    // The singular is used only when the value is exactly 1, and the minus was set aside above, so
    // "-1 km" reads "minus one kilometer".
    return out + number_to_words_and(*value) + " " + std::string(*value == 1 ? unit.info->singular : unit.info->plural);
}

}  // namespace

std::vector<UnitCandidate> unit_candidates(std::string_view t) {
    std::vector<UnitCandidate> out;
    for (const Unit& u : kUnits) {
        if (!t.ends_with(u.key)) continue;
        // Before a key there must be a space, or a digit unless the key is a single letter. So
        // "5km" and "5%" match, "5m" does not, and the "C" of "20°C" is refused because a byte of
        // the degree sign comes before it.
        if (t.size() > u.key.size()) {
            char before = t[t.size() - u.key.size() - 1];
            bool oneLetter = u.key.size() == 1 && isLetter(u.key[0]);
            if (!(before == ' ' || (!oneLetter && isDigit(before)))) continue;
        }
        out.push_back({u.key, u.info});
    }
    // A longer key is tried first and the stable sort keeps table order among keys of equal
    // length, e.g. "5 sq m" tries "sq m" before "m".
    std::stable_sort(out.begin(), out.end(),
                     [](const UnitCandidate& a, const UnitCandidate& b) { return a.key.size() > b.key.size(); });
    return out;
}

// An exact, case-sensitive lookup that returns the first matching entry in table order, or null.
const UnitInfo* find_unit(std::string_view key) {
    for (const Unit& u : kUnits) {
        if (u.key == key) return u.info;
    }
    return nullptr;
}

std::optional<std::string> parse(std::string_view text) {
    std::string_view s = text::trim(text);
    if (s.empty()) return std::nullopt;
    if (auto r = multiplier(s)) return r;
    if (auto r = dimension(s)) return r;
    // The first candidate whose number reads wins. Any candidate that fails lets the next shorter
    // key try.
    for (const UnitCandidate& unit : unit_candidates(s)) {
        if (auto r = numberAndUnit(s, unit)) return r;
    }
    size_t slash = s.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    // The text after the first slash must be a unit key by itself, and it is always said in the
    // singular.
    const UnitInfo* per = find_unit(text::trim(s.substr(slash + 1)));
    if (per == nullptr) return std::nullopt;
    std::string_view before = text::trim(s.substr(0, slash));
    // "5 km / s" reads "five kilometers per second". With "5/s" the recursive parse fails, so the
    // plain number is used and gives "five per second".
    auto reading = parse(before);
    if (!reading) {
        auto value = plainNumber(before);
        if (!value) return std::nullopt;
        reading = number_to_words_and(*value);
    }
    return *reading + " per " + std::string(per->singular);
}

}  // namespace tp::tn::en::measure
