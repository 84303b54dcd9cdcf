#pragma once
// Regular expressions in ICU syntax (look-behind, \p{L}, case-insensitive matching, anchors at line
// starts) over UTF-8 text. A compiled expression is immutable and may be used from any thread at once;
// every search makes its own matcher. Positions are byte offsets into the UTF-8 text searched.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class RegularExpression {
public:
    struct Options {
        bool caseInsensitive = false;
        // "^" and "$" match at every line start and end, not only at the ends of the text.
        bool anchorsMatchLines = false;
    };

    // One match: the byte range of the whole match (group 0) and of every capture group. A group that
    // took no part in the match has `matched` false and an empty range.
    struct Group {
        std::size_t begin = 0;
        std::size_t end = 0;
        bool matched = false;
    };
    struct Match {
        std::vector<Group> groups;
        std::size_t begin() const { return groups[0].begin; }
        std::size_t end() const { return groups[0].end; }
        // The text of group `index` within `text` (the text that was searched); empty when it took no part.
        std::string_view group(std::string_view text, std::size_t index) const;
    };

    // Throws std::invalid_argument with ICU's reason when the pattern does not compile.
    explicit RegularExpression(std::string_view pattern);
    RegularExpression(std::string_view pattern, Options options);
    ~RegularExpression();
    RegularExpression(const RegularExpression&) = delete;
    RegularExpression& operator=(const RegularExpression&) = delete;

    // Every non-overlapping match, left to right. The text must be well-formed UTF-8 (an ill-formed byte
    // reads as U+FFFD and positions near it are unspecified).
    std::vector<Match> matches(std::string_view text) const;
    std::optional<Match> firstMatch(std::string_view text) const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
};

}  // namespace platform
