/*
 * Builds the encoder's symbol table once and turns UTF-8 phoneme text into ids. symbols() and the
 * id map are function-local statics built on first use. The map is derived from the table, so an
 * id always equals a table position. sequence() decodes scalars by hand and drops unknown ones.
 * intersperse() puts the pad id 0, the table's '_', around and between ids.
 */
#include "Murmel/TTS/Varerov/VarerovSymbols.hpp"

#include <unordered_map>

#include "Platform/Text/UnicodeScalar.hpp"

namespace murmel::VarerovSymbols {

namespace {

std::vector<char32_t> varerovSymbolsBuild() {
    std::vector<char32_t> table;
    // 178 = 1 pad + 16 punctuation and space (ids 1-16) + 26 capitals (17-42) + 26 small letters
    // (43-68) + 109 phonetic entries (69-177).
    table.reserve(178);
    table.push_back(U'_');
    for (char32_t c : std::u32string_view(U";:,.!?\u00A1\u00BF\u2014\u2026\"\u00AB\u00BB\u201C\u201D ")) table.push_back(c);
    for (char32_t c = U'A'; c <= U'Z'; ++c) table.push_back(c);
    for (char32_t c = U'a'; c <= U'z'; ++c) table.push_back(c);
    static constexpr char32_t phonetic[] = {
        0x0251, 0x0250, 0x0252, 0x00E6, 0x0253, 0x0299, 0x03B2, 0x0254, 0x0255, 0x00E7,  // 69-78
        0x0257, 0x0256, 0x00F0, 0x02A4, 0x0259, 0x0258, 0x025A, 0x025B, 0x025C, 0x025D,  // 79-88
        0x025E, 0x025F, 0x0284, 0x0261, 0x0260, 0x0262, 0x029B, 0x0266, 0x0267, 0x0127,  // 89-98
        0x0265, 0x029C, 0x0268, 0x026A, 0x029D, 0x026D, 0x026C, 0x026B, 0x026E, 0x029F,  // 99-108
        0x0271, 0x026F, 0x0270, 0x014B, 0x0273, 0x0272, 0x0274, 0x00F8, 0x0275, 0x0278,  // 109-118
        0x03B8, 0x0153, 0x0276, 0x0298, 0x0279, 0x027A, 0x027E, 0x027B, 0x0280, 0x0281,  // 119-128
        0x027D, 0x0282, 0x0283, 0x0288, 0x02A7, 0x0289, 0x028A, 0x028B, 0x2C71, 0x028C,  // 129-138
        0x0263, 0x0264, 0x028D, 0x03C7, 0x028E, 0x028F, 0x0291, 0x0290, 0x0292, 0x0294,  // 139-148
        0x02A1, 0x0295, 0x02A2, 0x01C0, 0x01C1, 0x01C2, 0x01C3, 0x02C8, 0x02CC, 0x02D0,  // 149-158
        0x02D1, 0x02BC, 0x02B4, 0x02B0, 0x02B1, 0x02B2, 0x02B7, 0x02E0, 0x02E4, 0x02DE,  // 159-168
        0x2193, 0x2191, 0x2192, 0x2197, 0x2198, 0x0027, 0x0329, 0x0027, 0x1D7B,          // 169-177
    };
    for (char32_t c : phonetic) table.push_back(c);
    return table;
}

const std::unordered_map<char32_t, std::int32_t>& varerovSymbolIds() {
    static const std::unordered_map<char32_t, std::int32_t> ids = [] {
        std::unordered_map<char32_t, std::int32_t> map;
        const auto& table = symbols();
        // Later positions win, so the repeated apostrophe maps to its second place.
        for (std::size_t i = 0; i < table.size(); ++i) map[table[i]] = static_cast<std::int32_t>(i);
        return map;
    }();
    return ids;
}

}  // namespace

const std::vector<char32_t>& symbols() {
    static const std::vector<char32_t> table = varerovSymbolsBuild();
    return table;
}

std::vector<std::int32_t> sequence(std::string_view text) {
    // The hand decoder below takes each sequence's length from its lead byte alone and does not
    // check the continuation bytes, so it depends on this cleaning.
    const std::string clean = platform::unicode::wellFormed(text);
    const auto& ids = varerovSymbolIds();
    std::vector<std::int32_t> out;
    out.reserve(clean.size());
    std::size_t i = 0;
    while (i < clean.size()) {
        const auto b = static_cast<unsigned char>(clean[i]);
        // The length comes from the lead byte: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives
        // 3, anything else gives 4. For example, "ə" is C9 99: the length is 2, C9 & 0x1F is 0x09,
        // and (0x09 << 6) | (0x99 & 0x3F) is U+0259, which is id 83.
        const std::size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
        char32_t c = length == 1 ? b : (b & (0xFF >> (length + 1)));
        // The i + k bound stops a sequence cut short at the end from reading past the string.
        for (std::size_t k = 1; k < length && i + k < clean.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(clean[i + k]) & 0x3F);
        i += length;
        // Scalars that are not in the table (digits, for example) are skipped silently, so the
        // output can be shorter than the scalar count.
        if (const auto found = ids.find(c); found != ids.end()) out.push_back(found->second);
    }
    return out;
}

std::vector<std::int32_t> intersperse(const std::vector<std::int32_t>& ids) {
    // For example, {5, 7} becomes {0, 5, 0, 7, 0}, and an empty input becomes {0}.
    std::vector<std::int32_t> out(ids.size() * 2 + 1, 0);
    for (std::size_t i = 0; i < ids.size(); ++i) out[2 * i + 1] = ids[i];
    return out;
}

}  // namespace murmel::VarerovSymbols
