#pragma once
// The textbook procedure that learns byte-pair merges, for the benchmarks that need a vocabulary of
// ordinary text: each round the most frequent adjacent pair of symbols (the smallest pair among equal
// counts) is merged in every word, again and again.
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bpelearning {

// The merges of `count` rounds over `words`: each word's symbols with how often the word occurs.
inline std::vector<std::pair<std::string, std::string>> learn(const std::map<std::vector<std::string>, long>& words, int count) {
    std::vector<std::pair<std::vector<std::string>, long>> list(words.begin(), words.end());
    std::vector<std::pair<std::string, std::string>> merges;
    for (int round = 0; round < count; ++round) {
        std::map<std::pair<std::string, std::string>, long> pairs;
        for (const auto& [symbols, frequency] : list) {
            for (std::size_t i = 0; i + 1 < symbols.size(); ++i) pairs[{symbols[i], symbols[i + 1]}] += frequency;
        }
        if (pairs.empty()) break;
        auto best = pairs.begin();
        for (auto it = pairs.begin(); it != pairs.end(); ++it) {
            if (it->second > best->second) best = it;
        }
        const auto [left, right] = best->first;
        merges.emplace_back(left, right);
        for (auto& [symbols, frequency] : list) {
            std::vector<std::string> merged;
            for (std::size_t i = 0; i < symbols.size(); ++i) {
                if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
                    merged.push_back(left + right);
                    ++i;
                } else {
                    merged.push_back(symbols[i]);
                }
            }
            symbols = std::move(merged);
        }
    }
    return merges;
}

}  // namespace bpelearning
