/*
 * Turns a run of ASCII digits into its hiragana reading by splitting it into groups. two, three
 * and four read tens, hundreds and thousands, longNumber reads the digits above the last four
 * before まん or おく, and readDigits picks a reader by length. Every word comes from one table
 * through T, and hiragana joins the word lists.
 */
#include "Murmel/TTS/KokoroAne/G2P/Japanese/JapaneseNumberReader.hpp"

#include <map>
#include <vector>

namespace murmel {
namespace {

using Digits = std::string_view;  // one ASCII character per digit

// Besides single digits and units, the keys 300/600/800 and 3000/8000 hold the sound-changed
// forms, and "01000" holds the いっせん used for a thousand inside a larger number. The map is built
// once, on first use.
const std::map<std::string, std::string, std::less<>>& table() {
    static const std::map<std::string, std::string, std::less<>> entries{
        {"0", "ゼロ"},      {"1", "いち"},         {"2", "に"},           {"3", "さん"},
        {"4", "よん"},      {"5", "ご"},           {"6", "ろく"},         {"7", "なな"},
        {"8", "はち"},      {"9", "きゅう"},       {".", "てん"},         {"10", "じゅう"},
        {"100", "ひゃく"},  {"300", "さんびゃく"}, {"600", "ろっぴゃく"}, {"800", "はっぴゃく"},
        {"1000", "せん"},   {"01000", "いっせん"}, {"3000", "さんぜん"},  {"8000", "はっせん"},
        {"10000", "まん"},  {"100000000", "おく"},
    };
    return entries;
}

// A key missing from the table yields the empty text, which append then drops, so an unknown
// character adds nothing to a reading.
std::string T(std::string_view key) {
    const auto& entries = table();
    const auto found = entries.find(key);
    return found == entries.end() ? std::string() : found->second;
}

// Readings are lists of words; empty words add nothing.
using Reading = std::vector<std::string>;

void append(Reading& reading, std::string word) {
    if (!word.empty()) reading.push_back(std::move(word));
}
void append(Reading& reading, const Reading& words) {
    for (const auto& word : words) append(reading, word);
}

// Examples: "25" gives に じゅう ご, "17" gives じゅう なな, "40" gives よん じゅう. A leading zero reads only
// the units digit, so "05" gives ご.
Reading two(Digits d) {
    if (d[0] == '0') return {T(d.substr(1, 1))};
    if (d == "10") return {T("10")};
    if (d[0] == '1') return {T("10"), T(d.substr(1, 1))};
    if (d[1] == '0') return {T(d.substr(0, 1)), T("10")};
    return {T(d.substr(0, 1)), T("10"), T(d.substr(1, 1))};
}

// Expects a non-zero first digit. "305" gives さんびゃく then ご, because a zero tens digit reads the
// units alone; "120" gives ひゃく then two("20").
Reading three(Digits d) {
    Reading reading;
    switch (d[0]) {
        case '1': append(reading, T("100")); break;
        case '3': append(reading, T("300")); break;
        case '6': append(reading, T("600")); break;
        case '8': append(reading, T("800")); break;
        default: append(reading, T(d.substr(0, 1))); append(reading, T("100")); break;
    }
    if (d[1] == '0' && d[2] == '0') return reading;
    if (d[1] != '0') {
        append(reading, two(d.substr(1)));
    } else {
        append(reading, T(d.substr(2, 1)));
    }
    return reading;
}

// Leading zeros hand the digits to a shorter reader, so only a true four-digit value reaches the
// thousands switch. Example: "8010" gives はっせん, then two("10") gives じゅう because the hundreds
// digit is zero.
Reading four(Digits d, bool standalone) {
    if (d == "0000") return {};
    const auto firstNonZero = d.find_first_not_of('0');
    const Digits rest = d.substr(firstNonZero);
    if (rest.size() == 3) return three(rest);
    if (rest.size() == 2) return two(rest);
    if (rest.size() == 1) return {T(rest)};
    Reading reading;
    switch (d[0]) {
        case '1': append(reading, standalone ? T("1000") : T("01000")); break;
        case '3': append(reading, T("3000")); break;
        case '8': append(reading, T("8000")); break;
        default: append(reading, T(d.substr(0, 1))); append(reading, T("1000")); break;
    }
    if (d[1] == '0' && d[2] == '0' && d[3] == '0') return reading;
    if (d[1] == '0') {
        append(reading, two(d.substr(2)));
    } else {
        append(reading, three(d.substr(1)));
    }
    return reading;
}

// Handles five to nine digits, the last four being the tail. A head of up to four digits is read
// and followed by まん: "11000" gives いち まん いっせん. A five-digit head takes おく after its first digit,
// then its other four digits with まん unless they are all zero, so "100000000" reads いち おく alone.
Reading longNumber(Digits d) {
    const Digits head = d.substr(0, d.size() - 4);
    const Digits tail = d.substr(d.size() - 4);
    Reading reading;
    switch (head.size()) {
        case 1: append(reading, T(head)); break;
        case 2: append(reading, two(head)); break;
        case 3: append(reading, three(head)); break;
        case 4: append(reading, four(head, false)); break;
        default: break;
    }
    if (head.size() <= 4) {
        append(reading, T("10000"));
    } else {
        append(reading, T(head.substr(0, 1)));
        append(reading, T("100000000"));
        const Digits lower = head.substr(1);
        append(reading, four(lower, false));
        if (lower != "0000") append(reading, T("10000"));
    }
    append(reading, four(tail, false));
    return reading;
}

Reading readDigits(Digits d) {
    switch (d.size()) {
        case 1: return {T(d)};
        case 2: return two(d);
        case 3: return three(d);
        case 4: return four(d, true);
        default: return longNumber(d);
    }
}

}  // namespace

std::string JapaneseNumberReader::hiragana(std::string_view input) {
    std::string digits;
    for (const char c : input) {
        if (c != ',') digits.push_back(c);
    }
    if (digits.empty()) return {};
    std::string result;
    // This length counts leading zeros too. Past nine digits each character is read alone: "0" as
    // ゼロ, "." as てん, and a character not in the table as nothing.
    if (digits.size() > 9) {
        for (const char c : digits) result += T(std::string_view(&c, 1));
        return result;
    }
    // Leading zeros are dropped, but the last character is always kept. For "007" reading starts
    // at "7". For "000" find_first_not_of gives npos, so the minimum keeps the final "0", which
    // reads ゼロ.
    const auto firstKept = std::min(digits.find_first_not_of('0'), digits.size() - 1);
    for (const auto& word : readDigits(std::string_view(digits).substr(firstKept))) result += word;
    return result;
}

}  // namespace murmel
