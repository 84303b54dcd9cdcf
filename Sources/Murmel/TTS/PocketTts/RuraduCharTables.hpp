#pragma once
// The character tables of the Ruradu text normaliser's clean-up pass.
#include <optional>
#include <string_view>

namespace murmel {

class RuraduCharTables {
public:
    // A precomposed Latin letter of U+00C0 … U+1EFF to the ASCII letter its canonical decomposition begins
    // with (442 letters; the accented letters of Latin-1 that French, Spanish and German use are not folded).
    static std::optional<char32_t> fold(char32_t c);
    // A subscript scalar to the ASCII character it stands for.
    static std::optional<char32_t> subscriptBase(char32_t c);
    // The 17 scalars the clean-up pass turns into a word gap (dashes, bullets, brackets, arrows, "*").
    static bool isSpaceLike(char32_t c);
    // The lowercase name of a Greek letter of either case ("alpha" … "omega").
    static std::optional<std::string_view> greek(char32_t c);
    // The spoken form of ten mathematical signs ("times", "divided by", …).
    static std::optional<std::string_view> symbol(char32_t c);
};

}  // namespace murmel
