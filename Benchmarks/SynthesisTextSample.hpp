#pragma once
// The mixed written English that the synthesis text benchmark measures and that SynthesisTextOutputs
// checks byte for byte: ten sentences of numbers, money, dates, times, addresses, abbreviations, roman
// list markers, symbols and emoji, and whole texts made of them, repeated or varied.
#include <algorithm>
#include <cstddef>
#include <cstdint>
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

// The ten sentences in shuffled rounds up to at least `bytes`, every digit drawn afresh, so that amounts,
// dates, times and numbers differ from sentence to sentence while the words recur, as in real text. The
// same `seed` gives the same sentences.
inline std::vector<std::string> variedSentences(std::size_t bytes, std::uint64_t seed) {
    std::uint64_t state = seed * 6364136223846793005u + 1442695040888963407u;
    const auto next = [&state](std::uint64_t bound) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return (state >> 33) % bound;
    };
    std::vector<std::size_t> order(sentences().size());
    std::vector<std::string> out;
    std::size_t total = 0;
    while (total < bytes) {
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[next(i)]);
        for (std::size_t i = 0; i < order.size() && total < bytes; ++i) {
            std::string sentence;
            for (const char c : sentences()[order[i]]) sentence += c >= '0' && c <= '9' ? static_cast<char>('0' + next(10)) : c;
            total += sentence.size() + 1;
            out.push_back(std::move(sentence));
        }
    }
    return out;
}

// Those sentences as one text of at least `size` bytes, a line break after every seventh.
inline std::string variedTextOf(std::size_t size, std::uint64_t seed) {
    std::string out;
    const auto list = variedSentences(size, seed);
    for (std::size_t i = 0; i < list.size(); ++i) out += list[i] + (i % 7 == 6 ? "\n" : " ");
    return out;
}

}  // namespace synthesistext
