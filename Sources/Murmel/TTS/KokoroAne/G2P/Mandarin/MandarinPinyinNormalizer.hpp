#pragma once
// A Mandarin syllable as the front end carries it (toneless pinyin base, tone, erhua flags), and the
// readers of pinyin written with tone marks or with a tone digit.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace murmel {

struct MandarinPinyinNormalizer {
    struct Syllable {
        std::string base;            // pinyin letters without tone, "v" for ü
        int tone = 5;                // 1 to 4, 5 for the neutral tone
        bool erhua = false;          // spoken with a rhotic ending (set by the erhua merge)
        bool isErhuaSuffix = false;  // an "er" written 儿 that belongs to the syllable before it
        Syllable() = default;
        Syllable(std::string base, int tone, bool erhua = false, bool isErhuaSuffix = false)
            : base(std::move(base)), tone(tone), erhua(erhua), isErhuaSuffix(isErhuaSuffix) {}
        bool operator==(const Syllable&) const = default;
    };

    // One syllable in tone-mark form (zhōng, lǜ, ma). Marked vowels (composed or decomposed) become
    // their plain letter and set the tone, a later mark winning; everything else is kept as written;
    // no mark means tone 5. Never fails.
    static Syllable normalize(std::string_view pinyin);
    // One syllable as letters plus a tone digit 1-5 (zhong1, NÜ3): the letters are lower-cased and may
    // be only a-z and ü (kept as "v"). Nothing for any other form.
    static std::optional<Syllable> parseDigitForm(std::string_view pinyin);

    MandarinPinyinNormalizer() = delete;
};

}  // namespace murmel
