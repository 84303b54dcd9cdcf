#pragma once
// The mixed written English that the synthesis text benchmark measures and that SynthesisTextOutputs
// checks byte for byte: ten sentences of numbers, money, dates, times, addresses, abbreviations, roman
// list markers, symbols and emoji, and whole texts made of them.
#include <cstddef>
#include <string>
#include <vector>

namespace synthesistext {

inline const std::vector<std::string>& sentences() {
    static const std::vector<std::string> list = {
        "The committee met again on Thursday and agreed that the plan needs more work before it goes ahead.",
        "It cost $1,234.56 in total, or about €2.5bn across the 1980s and '90s.",
        "The meeting is at 9:05 p.m. on the 21st; call +1 555 123 4567 or 0800 123 456.",
        "Write to first.last@mail.co.uk or visit https://www.news.org/daily-brief for more.",
        "Lt Col Smith arrived on Jan. 5 with 3.14 kg of rice and 007 at 21°C.",
        "i) apples; ii) pears; (iv) plums, and I. Introduction.",
        "She rated it ★★★½☆ — “sooooo good” — and said x² + y² ≈ 42 ❤️ 👋🏽.",
        "Most of the visitors came by train (see above), and the station was busy from early morning.",
        "In 1984 the price was $5 million; by 2005 it was 1,000,000-strong and 12-31-2024 was set.",
        "He wrote a long letter to the editor, who printed it on the second page of the weekend edition.",
    };
    return list;
}

// Whole sentences of the list up to at least `size` bytes.
inline std::string mixedTextOf(std::size_t size) {
    std::string out;
    for (std::size_t i = 0; out.size() < size; ++i) {
        out += sentences()[i % sentences().size()];
        out += i % 7 == 6 ? "\n" : " ";
    }
    return out;
}

}  // namespace synthesistext
