#pragma once
// Edit distance for matching words against a vocabulary.
#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace murmel {

class StringUtils {
public:
    // Unit-cost insertions, deletions and substitutions between two UTF-8 texts, counted in user-perceived
    // characters (grapheme clusters); canonically equivalent characters are equal (a decomposed "é" equals
    // the precomposed one). Invalid UTF-8 counts as U+FFFD.
    static int levenshteinDistance(std::string_view a, std::string_view b);

    // The same over two lists of any equality-comparable elements.
    template <typename T>
    static int levenshteinDistance(const std::vector<T>& a, const std::vector<T>& b) {
        const std::size_t m = a.size(), n = b.size();
        if (m == 0) return static_cast<int>(n);
        if (n == 0) return static_cast<int>(m);
        // Row by row: previous[j] is d[i−1][j], current[j] is d[i][j].
        std::vector<int> previous(n + 1), current(n + 1);
        for (std::size_t j = 0; j <= n; ++j) previous[j] = static_cast<int>(j);
        for (std::size_t i = 1; i <= m; ++i) {
            current[0] = static_cast<int>(i);
            for (std::size_t j = 1; j <= n; ++j) {
                const int substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
                current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
            }
            std::swap(previous, current);
        }
        return previous[n];
    }
};

}  // namespace murmel
