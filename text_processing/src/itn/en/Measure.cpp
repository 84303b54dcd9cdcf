/*
 * Turns a lower-cased spoken quantity such as "minus five square meters" or "sixty kilometers per
 * hour" into a written number and unit symbol. parse first rejects any span whose last word is not
 * in the set that unitLastWords builds. It then tries at most one rate or "miles per hour" reading
 * and otherwise falls back to parse_number_and_unit. That function cuts the unit off the end,
 * either by a square or cubic word or by the first table entry the text ends with, and hands the
 * rest to number. The unit table feeds the word set, get_unit_symbol and the ending match, while
 * kExtraWords feeds only the first two.
 */
#include "itn/en/Measure.hpp"

#include <unordered_set>

#include "itn/en/Rules.hpp"
#include "itn/en/SpokenText.hpp"
#include "text/Unicode.hpp"

namespace tp::itn::en::measure {

namespace {

// A spoken number that may hold "point" ("two point five" gives 2.5), in written digits.
std::optional<std::string> number(std::string_view n) {
    n = text::trim(n);
    // Text holding " point ", or starting "point " with no whole part ("point five"), goes to the
    // decimal rule; any other text is read as a whole number, so "two point five" never reaches
    // spoken::read.
    if (n.find(" point ") != std::string_view::npos || n.starts_with("point ")) return decimal::parse(n);
    auto v = spoken::read(n);
    if (!v) return std::nullopt;
    return spoken::digits(*v);
}

// One unit word that get_unit_symbol matches only exactly, with no plural folding, so singular and
// plural each need their own entry.
struct ExtraWord {
    std::string_view word;
    std::string_view symbol;
};

// Unit words the symbol lookup knows beyond the table (after "per", "square" and "cubic").
constexpr ExtraWord kExtraWords[] = {
    {"foot", "ft"},        {"feet", "ft"},         {"mile", "mi"},           {"miles", "mi"},
    {"hour", "h"},         {"hours", "h"},         {"gram", "g"},            {"grams", "g"},
    {"meter", "m"},        {"meters", "m"},        {"liter", "l"},           {"liters", "l"},
    {"litre", "l"},        {"litres", "l"},        {"second", "s"},          {"seconds", "s"},
    {"minute", "min"},     {"minutes", "min"},     {"hectare", "ha"},        {"hectares", "ha"},
    {"kilogram", "kg"},    {"kilograms", "kg"},    {"kilometer", "km"},      {"kilometers", "km"},
    {"decimeter", "dm"},   {"decimeters", "dm"},   {"deci meter", "dm"},     {"deci meters", "dm"},
    {"nanometer", "nm"},   {"nanometers", "nm"},   {"centimeter", "cm"},     {"centimeters", "cm"},
    {"millimeter", "mm"},  {"millimeters", "mm"},  {"micrometer", "\u03BCm"}, {"micrometers", "\u03BCm"},
    {"milliliter", "ml"},  {"milliliters", "ml"}};

}  // namespace

// Declared here because unitLastWords reads the table before its definition below.
const std::vector<UnitMapping>& get_unit_mappings();

namespace {

// The words a measure can end with: the last word of every unit the table or the symbol lookup knows, also
// without its trailing "s" letters as the lookup reads it. A span that ends otherwise is no measure.
const std::unordered_set<std::string>& unitLastWords() {
    // Built once, on the first call, from both tables: " kilo watt hours" adds "hours" and "hour",
    // and " watts" adds "watts" and "watt".
    static const std::unordered_set<std::string> words = [] {
        std::unordered_set<std::string> out;
        auto add = [&](std::string_view spoken) {
            std::string_view last = spoken::lastWord(spoken);
            out.emplace(last);
            std::string_view singular = spoken;
            while (singular.ends_with('s')) singular.remove_suffix(1);
            out.emplace(spoken::lastWord(singular));
        };
        for (const UnitMapping& u : get_unit_mappings()) add(u.spoken);
        for (const ExtraWord& e : kExtraWords) add(e.word);
        return out;
    }();
    return words;
}

}  // namespace

// The entry order decides ties in the ending match: if " watt hours" stood before " kilo watt
// hours", it would end "five kilo watt hours" and give "Wh". The leading space keeps " meters"
// from matching the end of " kilometers".
const std::vector<UnitMapping>& get_unit_mappings() {
    // Symbols are the SI and customary ones: a capital prefix letter for mega and giga (MW, not mW, which is
    // a milliwatt), B for bytes and bit for bits.
    static const std::vector<UnitMapping> table = {
        {" kilo watt hours", "kWh"},
        {" giga watt hours", "GWh"},
        {" mega watt hours", "MWh"},
        {" watt hours", "Wh"},
        {" kilograms force", "kgf"},
        {" astronomical units", "au"},
        {" miles per hour", "mph"},
        {" kilometers per hour", "km/h"},
        {" square kilometers", "km\u00B2"},
        {" square kilometer", "km\u00B2"},
        {" square meters", "m\u00B2"},
        {" square meter", "m\u00B2"},
        {" square feet", "sq ft"},
        {" square foot", "sq ft"},
        {" square miles", "sq mi"},
        {" square mile", "sq mi"},
        {" cubic meters", "m\u00B3"},
        {" cubic meter", "m\u00B3"},
        {" cubic deci meters", "dm\u00B3"},
        {" cubic decimeters", "dm\u00B3"},
        {" peta bytes", "PB"},
        {" petabytes", "PB"},
        {" giga bytes", "GB"},
        {" gigabytes", "GB"},
        {" mega bytes", "MB"},
        {" megabytes", "MB"},
        {" kilo bytes", "kB"},
        {" kilobytes", "kB"},
        {" kilobits", "kbit"},
        {" bytes", "B"},
        {" megawatts", "MW"},
        {" megawatt", "MW"},
        {" kilowatts", "kW"},
        {" kilowatt", "kW"},
        {" gigawatts", "GW"},
        {" watts", "W"},
        {" watt", "W"},
        {" horsepower", "hp"},
        {" gigabits per second", "Gbps"},
        {" gigabit per second", "Gbps"},
        {" megabits per second", "Mbps"},
        {" megabit per second", "Mbps"},
        {" degrees celsius", "\u00B0C"},
        {" degree celsius", "\u00B0C"},
        {" degrees fahrenheit", "\u00B0F"},
        {" degree fahrenheit", "\u00B0F"},
        {" kelvin", "K"},
        {" megahertz", "MHz"},
        {" kilohertz", "kHz"},
        {" hertz", "Hz"},
        {" milli volt", "mV"},
        {" millivolts", "mV"},
        {" volts", "V"},
        {" volt", "V"},
        {" mega siemens", "MS"},
        {" micrometers", "\u03BCm"},
        {" micrometer", "\u03BCm"},
        {" nanometers", "nm"},
        {" nanometer", "nm"},
        {" millimeters", "mm"},
        {" millimeter", "mm"},
        {" centimeters", "cm"},
        {" centimeter", "cm"},
        {" kilometers", "km"},
        {" kilometer", "km"},
        {" meters", "m"},
        {" meter", "m"},
        {" feet", "ft"},
        {" foot", "ft"},
        {" miles", "mi"},
        {" mile", "mi"},
        {" ounces", "oz"},
        {" ounce", "oz"},
        {" kilograms", "kg"},
        {" kilogram", "kg"},
        {" grams", "g"},
        {" gram", "g"},
        {" kilo liters", "kl"},
        {" milliliters", "ml"},
        {" milliliter", "ml"},
        {" liters", "l"},
        {" liter", "l"},
        {" c c", "cc"},
        {" hectares", "ha"},
        {" hectare", "ha"},
        {" hours", "h"},
        {" hour", "h"},
        {" lumens", "lm"},
        {" lumen", "lm"},
        {" percent", "%"},
    };
    return table;
}

std::optional<std::string> get_unit_symbol(std::string_view unitWords) {
    // Trimmed, and each entry's leading space is dropped with substr(1), because here the whole
    // text must equal the unit rather than end with it.
    std::string_view words = text::trim(unitWords);
    for (const UnitMapping& u : get_unit_mappings()) {
        std::string_view spoken = u.spoken.substr(1);
        std::string_view singular = spoken;
        while (singular.ends_with('s')) singular.remove_suffix(1);
        if (words == spoken || words == singular) return std::string(u.symbol);
    }
    for (const ExtraWord& e : kExtraWords) {
        // Extra words match only as written, so "deci meter" and "deci meters" are separate
        // entries.
        if (words == e.word) return std::string(e.symbol);
    }
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> parse_number_and_unit(std::string_view text) {
    bool negative = false;
    // A leading "minus " is cut off before any unit is looked for and becomes a "-" on the written
    // number.
    if (text.size() >= 6 && text.starts_with("minus ")) {
        negative = true;
        text.remove_prefix(6);
    }
    std::string_view n;
    std::string unit;
    // 15 is the length of " miles per hour", so "sixty miles per hour" leaves n = "sixty".
    if (text.size() >= 15 && text.ends_with(" miles per hour")) {
        unit = "mph";
        n = text.substr(0, text.size() - 15);
    } else if (size_t sq = text.rfind(" square "); sq != std::string_view::npos) {
        auto symbol = get_unit_symbol(text.substr(sq + 8));
        // An unknown word after "square" or "cubic" fails the whole reading; the table is not
        // tried.
        if (!symbol) return std::nullopt;
        unit = *symbol == "ft" ? "sq ft" : *symbol == "mi" ? "sq mi" : *symbol + "\u00B2";
        n = text.substr(0, sq);
    } else if (size_t cu = text.rfind(" cubic "); cu != std::string_view::npos) {
        auto symbol = get_unit_symbol(text.substr(cu + 7));
        if (!symbol) return std::nullopt;
        unit = *symbol + "\u00B3";
        n = text.substr(0, cu);
    } else {
        // The first entry the text ends with is taken, and the leading space in each spoken form
        // makes this a whole-word match.
        for (const UnitMapping& u : get_unit_mappings()) {
            if (!text.ends_with(u.spoken)) continue;
            unit = u.symbol;
            n = text.substr(0, text.size() - u.spoken.size());
            break;
        }
        if (unit.empty()) return std::nullopt;
    }
    // If the words before the unit are no number, the whole reading fails; "minus five meters"
    // gives ("-5", "m").
    auto written = number(n);
    if (!written) return std::nullopt;
    return std::make_pair((negative ? "-" : "") + *written, unit);
}

std::optional<std::string> parse(std::string_view input) {
    // This cheap rejection runs before the span is lowered whole or any table is scanned: the last
    // word, lower-cased, must be in the unit word set.
    if (!unitLastWords().count(text::lower(spoken::lastWord(input)))) return std::nullopt;
    std::string lowered = text::lower(input);
    std::string_view l = text::trim(lowered);
    auto plain = [&]() -> std::optional<std::string> {
        auto r = parse_number_and_unit(l);
        if (!r) return std::nullopt;
        return r->first + " " + r->second;
    };
    // Tested before the " per square " branch, which would take "five kilograms force" as the
    // number and fail.
    constexpr std::string_view kgf = " kilograms force per square centimeter";
    std::optional<std::string> special;
    // Only the first branch whose condition holds is tried, and plain is the fallback when it
    // yields nothing. Without this branch, the " per " branch would write "x mi/h" instead of
    // "mph".
    if (l.size() >= 15 && l.ends_with(" miles per hour")) {
        if (auto n = number(l.substr(0, l.size() - 15))) special = *n + " mph";
    } else if (l.size() >= kgf.size() && l.ends_with(kgf)) {
        if (auto n = number(l.substr(0, l.size() - kgf.size()))) special = *n + " kgf/cm\u00B2";
    } else if (size_t at = l.find(" per square "); at != std::string_view::npos) {
        auto n = number(l.substr(0, at));
        auto symbol = get_unit_symbol(l.substr(at + 12));
        // "five per square meter" gives "5 /m²"; the count has no unit of its own here.
        if (n && symbol) special = *n + " /" + *symbol + "\u00B2";
    } else if (size_t at3 = l.find(" per cubic "); at3 != std::string_view::npos) {
        auto n = number(l.substr(0, at3));
        auto symbol = get_unit_symbol(l.substr(at3 + 11));
        if (n && symbol) special = *n + " /" + *symbol + "\u00B3";
    } else if (size_t per = l.find(" per "); per != std::string_view::npos) {
        // A general rate needs a full quantity before " per " and one unit after it: "five meters
        // per second" gives ("5", "m") and "s", then "5 m/s", and "sixty kilometers per hour"
        // gives "60 km/h".
        auto first = parse_number_and_unit(l.substr(0, per));
        auto symbol = get_unit_symbol(l.substr(per + 5));
        if (first && symbol) special = first->first + " " + first->second + "/" + *symbol;
    }
    if (special) return special;
    // Otherwise the span is read as a single quantity: "minus five square meters" gives "-5 m²".
    return plain();
}

}  // namespace tp::itn::en::measure
