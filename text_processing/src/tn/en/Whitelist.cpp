// Whole-text abbreviations with a usual spoken form (Dr. is "doctor"), and dotted initials (U.S.A. is USA).
#include <array>
#include <vector>

#include "text/Unicode.hpp"
#include "tn/en/Ascii.hpp"
#include "tn/en/Rules.hpp"

namespace tp::tn::en::whitelist {

namespace {

struct Entry {
    std::string_view written;
    std::string_view spoken;
};

constexpr Entry kWhitelist[] = {
    {"Dr.", "doctor"},      {"Dr", "doctor"},          {"Mrs.", "misses"},        {"Mrs", "misses"},
    {"Mr.", "mister"},      {"Mr", "mister"},          {"Ms.", "miss"},           {"Ms", "miss"},
    {"St.", "saint"},       {"St", "saint"},           {"Prof.", "professor"},    {"Jr.", "junior"},
    {"Sr.", "senior"},      {"Gen.", "general"},       {"Gov.", "governor"},      {"Sgt.", "sergeant"},
    {"Capt.", "captain"},   {"Lt.", "lieutenant"},     {"Rev.", "reverend"},      {"e.g.", "for example"},
    {"i.e.", "that is"},    {"etc.", "et cetera"},     {"vs.", "versus"},         {"vs", "versus"},
    {"ft.", "feet"},        {"approx.", "approximately"}, {"tv", "TV"},           {"401(k)", "four oh one k"},
    {"in.", "inches"},      {"oz.", "ounces"},         {"lb.", "pounds"},         {"lbs.", "pounds"},
    {"Ave.", "avenue"},     {"Blvd.", "boulevard"},    {"Dept.", "department"},   {"Inc.", "incorporated"},
    {"Corp.", "corporation"}, {"Ltd.", "limited"},     {"Co.", "company"},        {"No.", "number"},
    {"ssn", "SSN"},         {"24/7", "twenty four seven"}};

// "U.S.A." and "U. S. A." give "USA": two or more single capital letters between dots and spaces.
std::optional<std::string> mergeInitials(std::string_view t) {
    if (t.find('.') == std::string_view::npos) return std::nullopt;
    std::string letters;
    size_t pieceLength = 0;
    for (char c : t) {
        if (c == '.' || c == ' ') {
            pieceLength = 0;
            continue;
        }
        if (!isUpper(c) || ++pieceLength > 1) return std::nullopt;
        letters += c;
    }
    if (letters.size() < 2) return std::nullopt;
    return letters;
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    std::string_view t = text::trim(text);
    // The keys by length, so that a word is compared only with keys of its own length.
    static const auto byLength = [] {
        std::array<std::vector<const Entry*>, 8> table;
        for (const Entry& e : kWhitelist) table[e.written.size()].push_back(&e);
        return table;
    }();
    if (t.size() < byLength.size()) {
        for (const Entry* e : byLength[t.size()]) {
            if (t == e->written) return std::string(e->spoken);
        }
    }
    return mergeInitials(t);
}

}  // namespace tp::tn::en::whitelist
