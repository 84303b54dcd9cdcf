// Roman numerals after a sectioning keyword (Chapter IV: "Chapter four", World War II: "War two"), a
// ruler's name (Henry VIII: "Henry eighth") or another name (Apollo XI: "Apollo eleven"), and simple
// equations read word by word (2+2=4: "two plus two equals four").
#include <algorithm>

#include "text/Unicode.hpp"
#include "tn/en/NumberWords.hpp"
#include "tn/en/Ordinal.hpp"
#include "tn/en/ReadingContext.hpp"
#include "tn/en/Rules.hpp"

namespace tp::tn::en::roman {

namespace {

int letterValue(char c) {
    switch (toUpper(c)) {
        case 'I': return 1;
        case 'V': return 5;
        case 'X': return 10;
        case 'L': return 50;
        case 'C': return 100;
        case 'D': return 500;
        case 'M': return 1000;
        default: return 0;
    }
}

// The one standard way of writing 1 ... 3999.
std::string canonical(int value) {
    static constexpr std::pair<int, std::string_view> kParts[] = {
        {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
        {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"}};
    std::string out;
    for (const auto& [v, letters] : kParts) {
        while (value >= v) {
            out += letters;
            value -= v;
        }
    }
    return out;
}

// Words that are numerals only by their letters ("mix", "did", "civil", "MC", "DC") are not read: a numeral
// must be written in its standard form and in one case, and in lower case it may only use i, v and x.
bool plausibleNumeral(std::string_view n, int value) {
    if (value < 1 || value > 3999) return false;
    bool upper = allOf(n, isUpper);
    bool lower = allOf(n, [](char c) { return c == 'i' || c == 'v' || c == 'x'; });
    return (upper || lower) && canonical(value) == upperAscii(n);
}

bool isKeyword(std::string_view w) {
    std::string lowered = lowerAscii(w);
    return std::ranges::find(context::kSectionWords, lowered) != std::end(context::kSectionWords);
}

bool isRuler(std::string_view w) { return std::ranges::find(context::kRulerNames, w) != std::end(context::kRulerNames); }

// "The XX", "At IV": a capitalised function word is no name.
bool isFunctionWord(std::string_view w) {
    std::string lowered = lowerAscii(w);
    return std::ranges::find(context::kFunctionWords, lowered) != std::end(context::kFunctionWords);
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    std::string_view t = text::trim(text);
    size_t space = t.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string_view w = t.substr(0, space);
    std::string_view n = text::trim(t.substr(space + 1));
    if (n.empty()) return std::nullopt;
    int value = 0;
    int largest = 0;
    for (size_t i = n.size(); i-- > 0;) {
        int v = letterValue(n[i]);
        if (v == 0) return std::nullopt;
        value += v < largest ? -v : v;
        if (v > largest) largest = v;
        if (value > 100000) return std::nullopt;  // far beyond any numeral; keeps the sum in range
    }
    if (!plausibleNumeral(n, value)) return std::nullopt;
    if (isKeyword(w)) return std::string(w) + " " + number_to_words(value);
    // After a name only numbers as names carry them are read: at least two capitals and below forty (XL is
    // a size). A ruler's is regnal, an ordinal; any other name's is a number (World War II, Apollo XI).
    bool name = w.size() >= 2 && isUpper(w[0]) && allOf(w.substr(1), isLower) && !isFunctionWord(w);
    if (name && n.size() > 1 && allOf(n, isUpper) && value < 40) {
        if (isRuler(w)) return std::string(w) + " " + ordinal::number_to_ordinal_words(value);
        return std::string(w) + " " + number_to_words(value);
    }
    return std::nullopt;
}

}  // namespace tp::tn::en::roman

namespace tp::tn::en::math {

std::optional<std::string> parse(std::string_view text) {
    std::string_view t = text::trim(text);
    if (t.find('=') == std::string_view::npos) return std::nullopt;
    std::string spaced;
    spaced.reserve(t.size() * 2);
    for (char c : t) {
        if (c == '=' || c == '+' || c == '-' || c == '*' || c == '/') {
            spaced += ' ';
            spaced += c;
            spaced += ' ';
        } else {
            spaced += c;
        }
    }
    std::string out;
    for (std::string_view token : text::splitWords(spaced)) {
        std::string word;
        if (token.size() == 1 && std::string_view("=+-*/").find(token[0]) != std::string_view::npos) {
            static constexpr std::string_view kWords[] = {"equals", "plus", "minus", "times", "divided by"};
            word = kWords[std::string_view("=+-*/").find(token[0])];
        } else if (allDigits(token)) {
            auto v = readI64(token);
            if (!v) return std::nullopt;
            word = number_to_words(*v);
        } else if (allLetters(token)) {
            word = token;
        } else {
            return std::nullopt;
        }
        append_word(out, word);
    }
    return out;
}

}  // namespace tp::tn::en::math
