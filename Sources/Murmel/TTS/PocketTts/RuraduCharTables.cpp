/*
 * Per-scalar lookups for the normaliser's clean-up pass: accent folding, subscripts, space-like
 * signs, Greek letter names and spoken math signs. Only the fold table is built at run time, from
 * canonical decompositions of the listed key ranges. The other lookups are switches or offsets
 * into a constant array of names. Each lookup answers for one scalar and returns nothing for any
 * scalar it does not cover.
 */
#include "Murmel/TTS/PocketTts/RuraduCharTables.hpp"

#include <array>
#include <unordered_map>

#include "Murmel/TTS/PocketTts/RuraduScalar.hpp"
#include "Platform/Text/UnicodeScalar.hpp"

namespace murmel {

namespace {

// The folded letters as ranges of keys; each maps to the first scalar of its canonical decomposition.
constexpr std::pair<char32_t, char32_t> kFoldRanges[] = {
    {0x00CC, 0x00CC}, {0x00D2, 0x00D2}, {0x00DD, 0x00DD}, {0x00EC, 0x00EC}, {0x00F2, 0x00F2}, {0x00FD, 0x00FD},
    {0x00FF, 0x010F}, {0x0112, 0x0125}, {0x0128, 0x0130}, {0x0134, 0x0137}, {0x0139, 0x013E}, {0x0143, 0x0148},
    {0x014C, 0x0151}, {0x0154, 0x0165}, {0x0168, 0x017E}, {0x01A0, 0x01A1}, {0x01AF, 0x01B0}, {0x01CD, 0x01DC},
    {0x01DE, 0x01E1}, {0x01E6, 0x01ED}, {0x01F0, 0x01F0}, {0x01F4, 0x01F5}, {0x01F8, 0x01FB}, {0x0200, 0x021B},
    {0x021E, 0x021F}, {0x0226, 0x0233}, {0x1E00, 0x1E99}, {0x1EA0, 0x1EF9}};

const std::unordered_map<char32_t, char32_t>& folds() {
    // A function-local static, built on the first call; C++ makes concurrent first callers wait
    // for that single initialisation.
    static const std::unordered_map<char32_t, char32_t> table = [] {
        std::unordered_map<char32_t, char32_t> built;
        for (const auto& [first, last] : kFoldRanges) {
            for (char32_t c = first; c <= last; ++c) {
                // Round-trips each key through UTF-8 to decompose it. For example, U+0100
                // decomposes to 'A' followed by U+0304, so it maps to 'A'.
                const RuraduScalars decomposed = RuraduScalar::fromUtf8(
                    platform::unicode::canonicalDecomposition(RuraduScalar::toUtf8(RuraduScalarSlice(&c, 1))));
                // A key whose decomposition does not begin with an ASCII letter gets no entry, so
                // it is never folded even though it lies inside a range.
                if (!decomposed.empty() && RuraduScalar::isAsciiLetter(decomposed[0])) built.emplace(c, decomposed[0]);
            }
        }
        return built;
    }();
    return table;
}

constexpr std::array<std::string_view, 24> kGreekNames = {
    "alpha", "beta", "gamma",   "delta", "epsilon", "zeta", "eta",     "theta", "iota", "kappa", "lambda", "mu",
    "nu",    "xi",   "omicron", "pi",    "rho",     "sigma", "tau",    "upsilon", "phi", "chi",  "psi",   "omega"};

}  // namespace

std::optional<char32_t> RuraduCharTables::fold(char32_t c) {
    // A cheap bounds test on the span of all the ranges. A scalar such as U+00E9 passes it but has
    // no entry, so it still returns nothing.
    if (c < 0x00C0 || c > 0x1EFF) return std::nullopt;
    const auto& table = folds();
    const auto found = table.find(c);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

std::optional<char32_t> RuraduCharTables::subscriptBase(char32_t c) {
    // The subscript digits are contiguous: U+2083 gives '0' + 3 = '3'.
    if (c >= 0x2080 && c <= 0x2089) return U'0' + (c - 0x2080);
    switch (c) {
        case 0x208A: return U'+';
        case 0x208B: return U'-';
        // U+2094 has no case here, so it returns nothing.
        case 0x2090: return U'a';
        case 0x2091: return U'e';
        case 0x2092: return U'o';
        case 0x2093: return U'x';
        case 0x2095: return U'h';
        case 0x2096: return U'k';
        case 0x2097: return U'l';
        case 0x2098: return U'm';
        case 0x2099: return U'n';
        case 0x209A: return U'p';
        case 0x209B: return U's';
        case 0x209C: return U't';
        // The two subscript letters that lie outside the U+2090 block.
        case 0x1D62: return U'i';
        case 0x2C7C: return U'j';
        default: return std::nullopt;
    }
}

bool RuraduCharTables::isSpaceLike(char32_t c) {
    switch (c) {
        case 0x2013: case 0x2014: case 0x2022: case 0x2023: case U'*': case U'[': case U']': case U'{': case U'}':
        case 0x00B7: case 0x2190: case 0x2191: case 0x2192: case 0x2193: case 0x25E6: case 0x279C: case 0x27A1:
            return true;
        default:
            return false;
    }
}

std::optional<std::string_view> RuraduCharTables::greek(char32_t c) {
    // Lowercase alpha … rho map by offset to indices 0 … 16.
    if (c >= 0x03B1 && c <= 0x03C1) return kGreekNames[c - 0x03B1];
    // Final sigma shares index 17 with sigma, so both read "sigma".
    if (c == 0x03C2) return kGreekNames[17];
    // U+03C3 … U+03C9 continue from index 17; for example, omega (U+03C9) gives 17 + 6 = 23.
    if (c >= 0x03C3 && c <= 0x03C9) return kGreekNames[17 + (c - 0x03C3)];
    if (c >= 0x0391 && c <= 0x03A1) return kGreekNames[c - 0x0391];
    // U+03A2 lies between the two uppercase ranges and returns nothing.
    if (c >= 0x03A3 && c <= 0x03A9) return kGreekNames[17 + (c - 0x03A3)];
    return std::nullopt;
}

std::optional<std::string_view> RuraduCharTables::symbol(char32_t c) {
    switch (c) {
        case 0x00D7: return "times";
        case 0x00F7: return "divided by";
        case 0x2030: return "per mille";
        case 0x2211: return "sigma";
        case 0x221A: return "square root of";
        case 0x221E: return "infinity";
        case 0x2248: return "approximately";
        case 0x2260: return "is not equal to";
        case 0x2264: return "less than or equal to";
        case 0x2265: return "greater than or equal to";
        default: return std::nullopt;
    }
}

}  // namespace murmel
