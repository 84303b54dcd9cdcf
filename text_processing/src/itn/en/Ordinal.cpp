#include "itn/en/Ordinal.hpp"

#include <cstdint>
#include <unordered_map>

#include "itn/en/Cardinal.hpp"
#include "text/Unicode.hpp"

namespace tp::itn::en::ordinal {

namespace {

using Table = std::unordered_map<std::string_view, int64_t>;

const Table& ordinalOnes() {
    static const Table table = {
        {"zeroth", 0},       {"first", 1},        {"second", 2},       {"third", 3},          {"fourth", 4},
        {"fifth", 5},        {"sixth", 6},        {"seventh", 7},      {"eighth", 8},         {"ninth", 9},
        {"tenth", 10},       {"eleventh", 11},    {"twelfth", 12},     {"thirteenth", 13},    {"fourteenth", 14},
        {"fifteenth", 15},   {"sixteenth", 16},   {"seventeenth", 17}, {"eighteenth", 18},    {"nineteenth", 19}};
    return table;
}

const Table& ordinalTens() {
    static const Table table = {{"twentieth", 20}, {"thirtieth", 30},  {"fortieth", 40},  {"fiftieth", 50},
                                {"sixtieth", 60},  {"seventieth", 70}, {"eightieth", 80}, {"ninetieth", 90}};
    return table;
}

const Table& ordinalScales() {
    static const Table table = {
        {"hundredth", 100}, {"thousandth", 1000}, {"millionth", 1000000}, {"billionth", 1000000000}};
    return table;
}

std::string suffix(int64_t v) {
    int64_t hundred = v % 100;
    if (hundred == 11 || hundred == 12 || hundred == 13) return "th";
    switch (v % 10) {
        case 1: return "st";
        case 2: return "nd";
        case 3: return "rd";
        default: return "th";
    }
}

std::string written(int64_t v) { return cardinal::toDecimal(v) + suffix(v); }

}  // namespace

std::optional<std::string> parse(std::string_view input) {
    std::string lowered = text::lower(input);
    auto words = text::splitWords(lowered);
    if (words.empty()) return std::nullopt;
    std::string_view last = words.back();
    int64_t l;
    bool isScale = false;
    if (auto it = ordinalOnes().find(last); it != ordinalOnes().end()) {
        l = it->second;
    } else if (auto it2 = ordinalTens().find(last); it2 != ordinalTens().end()) {
        l = it2->second;
    } else if (auto it3 = ordinalScales().find(last); it3 != ordinalScales().end()) {
        l = it3->second;
        isScale = true;
    } else {
        return std::nullopt;
    }
    if (words.size() == 1) return written(l);
    // "one hundred and first": the "and" before the ordinal word joins it to the hundreds, as it would join
    // a number word ("one hundred and one").
    size_t count = words.size() - 1;
    if (count >= 2 && words[count - 1] == "and" && cardinal::is_scale_word(words[count - 2])) --count;
    // A scale ordinal multiplies only the group spoken since the last larger scale word: "seven thousand five
    // hundredth" is 7000 + 5 × 100, not (7005) × 100. The words up to that scale word are read on their own.
    size_t group = 0;
    if (isScale) {
        for (size_t i = 0; i < count; ++i) {
            auto scale = cardinal::is_scale_word(words[i]) ? cardinal::words_to_number(words[i]) : std::nullopt;
            if (scale && *scale > l) group = i + 1;
        }
    }
    auto read = [&](size_t from, size_t to) -> std::optional<int64_t> {
        std::string text;
        for (size_t i = from; i < to; ++i) {
            if (i == from && from > 0 && words[i] == "and") continue;  // "seven thousand and five hundredth"
            if (!text.empty()) text += ' ';
            text += words[i];
        }
        auto value = cardinal::words_to_number(text);
        // Ordinals are written from 64-bit values; a larger one is no ordinal this reader writes.
        if (!value || *value > INT64_MAX || *value < INT64_MIN) return std::nullopt;
        return static_cast<int64_t>(*value);
    };
    int64_t v;
    if (isScale) {
        auto head = group > 0 ? read(0, group) : std::optional<int64_t>(0);
        // No count between the larger scale and the ordinal ("two thousand hundredth") counts one.
        auto multiple = group < count ? read(group, count) : std::optional<int64_t>(1);
        if (!head || !multiple) return std::nullopt;
        int64_t product;
        if (__builtin_mul_overflow(*multiple, l, &product) || __builtin_add_overflow(*head, product, &v)) {
            return std::nullopt;
        }
    } else {
        auto value = read(0, count);
        if (!value) return std::nullopt;
        int64_t t = *value;
        int64_t unit = l < 10 ? 10 : 100;
        if (t % unit != 0) return std::nullopt;
        if (__builtin_add_overflow(t, l, &v)) return std::nullopt;
    }
    return written(v);
}

std::string digitsOnly(std::string_view input) {
    std::string out;
    for (char c : input) {
        if (c >= '0' && c <= '9') out += c;
    }
    return out;
}

}  // namespace tp::itn::en::ordinal
