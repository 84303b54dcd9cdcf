// United States street addresses: house number, optional direction, street name, abbreviated street type,
// and optionally a comma-separated city, state and ZIP code. Only place names, state codes and ZIP codes
// follow the comma: numbers, amounts or addresses of another kind after it end the address, so that the
// sentence search reads them by their own rules instead of copying them as part of the address.
#include <vector>

#include "text/Unicode.hpp"
#include "tn/en/Date.hpp"
#include "tn/en/NumberWords.hpp"
#include "tn/en/Ordinal.hpp"
#include "tn/en/ReadingContext.hpp"
#include "tn/en/Rules.hpp"

namespace tp::tn::en::address {

namespace {

using Entry = std::pair<std::string_view, std::string_view>;

constexpr Entry kSuffixes[] = {{"st", "Street"},      {"ave", "Avenue"},  {"blvd", "Boulevard"}, {"rd", "Road"},
                               {"ln", "Lane"},        {"ct", "Court"},    {"pl", "Place"},       {"ter", "Terrace"},
                               {"cir", "Circle"},     {"way", "Way"},     {"pkwy", "Parkway"},   {"hwy", "Highway"},
                               {"expy", "Expressway"}, {"sq", "Square"},  {"trl", "Trail"},      {"dr", "Drive"}};

constexpr Entry kDirections[] = {{"N", "North"},      {"S", "South"},     {"E", "East"},         {"W", "West"},
                                 {"NE", "Northeast"}, {"NW", "Northwest"}, {"SE", "Southeast"}, {"SW", "Southwest"}};

template <size_t N>
std::optional<std::string_view> lookup(const Entry (&table)[N], std::string_view key) {
    for (const Entry& e : table) {
        if (e.first == key) return e.second;
    }
    return std::nullopt;
}

std::optional<std::string_view> addressStateName(std::string_view code) {
    for (const auto& s : context::kStates) {
        if (s.code == code) return s.name;
    }
    return std::nullopt;
}

// The year reading with "zero" for "oh": 105 is "one zero five", 123 "one twenty three".
std::string readHouseNumber(uint32_t n) {
    std::string year = date::verbalize_year(n);
    std::string out;
    for (std::string_view w : text::splitWords(year)) append_word(out, w == "oh" ? "zero" : w);
    return out;
}

// A comma, or a word of a city or state name (St. Louis, Winston-Salem, Coeur d'Alene).
bool isPlace(std::string_view token) {
    if (token == ",") return true;
    bool letter = false;
    for (char c : token) {
        if (isLetter(c)) {
            letter = true;
        } else if (c != '.' && c != '-' && c != '\'') {
            return false;
        }
    }
    return letter;
}

// 12345-6789.
bool isZipPlusFour(std::string_view token) {
    return token.size() == 10 && token[5] == '-' && allDigits(token.substr(0, 5)) && allDigits(token.substr(6));
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    std::string_view t = text::trim(text);
    if (t.empty() || !isAlnum(t.back())) return std::nullopt;
    std::string spaced = text::replaceAll(t, ",", " , ");
    auto tokens = text::splitWords(spaced);
    if (tokens.size() < 2 || !allDigits(tokens[0])) return std::nullopt;
    auto house = readU32(tokens[0]);
    if (!house) return std::nullopt;
    std::vector<std::string> items{readHouseNumber(*house)};
    size_t i = 1;
    if (auto direction = lookup(kDirections, tokens[1])) {
        items.emplace_back(*direction);
        i = 2;
    }
    // A street has a name: at least one of its words is capitalised or an ordinal (Main, 5th). Without
    // that, "105 reasons to go that way" would be an address on a "Way".
    bool named = false;
    for (; i < tokens.size(); ++i) {
        std::string_view token = tokens[i];
        if (token == ",") return std::nullopt;
        if (auto suffix = lookup(kSuffixes, lowerAscii(token))) {
            if (!named) return std::nullopt;
            items.emplace_back(*suffix);
            if (i + 1 == tokens.size()) break;
            if (tokens[i + 1] != ",") return std::nullopt;
            for (size_t k = i + 1; k < tokens.size(); ++k) {
                std::string_view tail = tokens[k];
                if (auto state = addressStateName(tail)) {
                    items.emplace_back(*state);
                } else if (tail.size() == 5 && allDigits(tail)) {
                    items.push_back(spell_digits(tail));
                } else if (isPlace(tail) || isZipPlusFour(tail)) {
                    items.emplace_back(tail);
                } else {
                    return std::nullopt;
                }
            }
            break;
        }
        auto ordinal = ordinal::parse(token);
        named = named || ordinal || isUpper(token[0]);
        items.push_back(ordinal ? *ordinal : std::string(token));
        if (i + 1 == tokens.size()) return std::nullopt;  // no street type
    }
    if (i >= tokens.size()) return std::nullopt;
    std::string out;
    for (const std::string& item : items) {
        if (item != "," && !out.empty()) out += ' ';
        out += item;
    }
    return out;
}

}  // namespace tp::tn::en::address
