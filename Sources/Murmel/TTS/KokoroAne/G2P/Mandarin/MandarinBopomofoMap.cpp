/*
 * Converts between pinyin syllables and the phoneme text of the Kokoro Mandarin voices, and reads
 * bopomofo labels back into syllables. encode first undoes the y/w spellings of standalone finals.
 * It then splits off the initial, rewrites the final to a finalMap key, and maps both parts before
 * appending ㄦ and the tone digit. decode works through inverted tables built once from the same
 * data, then restores written pinyin conventions. Every table is a function-local static built on
 * first use.
 */
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinBopomofoMap.hpp"

#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"

#include <array>
#include <utility>

namespace murmel {
namespace {

// Gives the written pinyin form of each final that has no initial, e.g. "iou" → "you" and "v" →
// "yu".
const std::map<std::string, std::string>& standaloneFinalSpelling() {
    static const std::map<std::string, std::string> table{
        {"i", "yi"},     {"ia", "ya"},   {"ie", "ye"},     {"iao", "yao"},   {"iou", "you"},  {"ian", "yan"},
        {"in", "yin"},   {"iang", "yang"}, {"ing", "ying"}, {"iong", "yong"}, {"u", "wu"},     {"ua", "wa"},
        {"uo", "wo"},    {"uai", "wai"}, {"uei", "wei"},   {"uan", "wan"},   {"uen", "wen"},  {"uang", "wang"},
        {"ueng", "weng"}, {"v", "yu"},   {"ve", "yue"},    {"van", "yuan"},  {"vn", "yun"}};
    return table;
}

// Built by inverting standaloneFinalSpelling, so encode can turn "you" back into "iou" and the two
// tables cannot disagree.
const std::map<std::string, std::string>& canonicalFinalForStandalone() {
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> inverse;
        for (const auto& [final, spelling] : standaloneFinalSpelling()) inverse[spelling] = final;
        return inverse;
    }();
    return table;
}

// Maps each bopomofo initial symbol to its pinyin initial, built by inverting initialMap.
const std::map<std::string, std::string>& bopomofoInitialMap() {
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> inverse;
        for (const auto& [initial, symbol] : MandarinBopomofoMap::initialMap()) inverse[symbol] = initial;
        return inverse;
    }();
    return table;
}

// Standard bopomofo spellings used by decode. These differ from finalMap, which writes most
// compound finals as single Chinese characters. Note that ㄩㄥ reads as "iong".
const std::map<std::string, std::string>& bopomofoFinalMap() {
    static const std::map<std::string, std::string> table{
        {"ㄚ", "a"},     {"ㄛ", "o"},     {"ㄜ", "e"},     {"ㄞ", "ai"},    {"ㄟ", "ei"},     {"ㄠ", "ao"},
        {"ㄡ", "ou"},    {"ㄢ", "an"},    {"ㄣ", "en"},    {"ㄤ", "ang"},   {"ㄥ", "eng"},    {"ㄦ", "er"},
        {"ㄧ", "i"},     {"ㄧㄚ", "ia"},  {"ㄧㄝ", "ie"},  {"ㄧㄠ", "iao"}, {"ㄧㄡ", "iou"},  {"ㄧㄢ", "ian"},
        {"ㄧㄣ", "in"},  {"ㄧㄤ", "iang"}, {"ㄧㄥ", "ing"}, {"ㄨ", "u"},    {"ㄨㄚ", "ua"},   {"ㄨㄛ", "uo"},
        {"ㄨㄞ", "uai"}, {"ㄨㄟ", "uei"}, {"ㄨㄢ", "uan"}, {"ㄨㄣ", "uen"}, {"ㄨㄤ", "uang"}, {"ㄨㄥ", "ueng"},
        {"ㄩ", "v"},     {"ㄩㄝ", "ve"},  {"ㄩㄢ", "van"}, {"ㄩㄣ", "vn"},  {"ㄩㄥ", "iong"}};
    return table;
}

// Two-letter initials come first, so "shi" splits as sh + i and not as s + hi.
constexpr std::array<const char*, 21> splitOrder{"zh", "ch", "sh", "b", "p", "m", "f", "d", "t", "n", "l",
                                                 "g",  "k",  "h",  "j", "q", "x", "r", "z", "c", "s"};


// When no listed initial is a prefix, the initial is empty and the whole base is the final, e.g.
// "an" → ("", "an").
std::pair<std::string, std::string> splitInitialFinal(const std::string& base) {
    for (const char* initial : splitOrder)
        if (base.starts_with(initial)) return {initial, base.substr(std::string_view(initial).size())};
    return {"", base};
}

// The vowel written "i" after the sibilants is its own final.
std::string sibilantIFix(const std::string& initial, const std::string& final) {
    if (final != "i") return final;
    // "zi", "ci" and "si" get the final "ii". "zhi", "chi", "shi" and "ri" get "iii". These are
    // the two finalMap keys kept for those vowels.
    if (initial == "z" || initial == "c" || initial == "s") return "ii";
    if (initial == "zh" || initial == "ch" || initial == "sh" || initial == "r") return "iii";
    return final;
}

bool isPalatal(const std::string& initial) { return initial == "j" || initial == "q" || initial == "x"; }

}  // namespace

const std::map<std::string, std::string>& MandarinBopomofoMap::initialMap() {
    static const std::map<std::string, std::string> table{
        {"b", "ㄅ"}, {"p", "ㄆ"}, {"m", "ㄇ"}, {"f", "ㄈ"}, {"d", "ㄉ"}, {"t", "ㄊ"}, {"n", "ㄋ"},
        {"l", "ㄌ"}, {"g", "ㄍ"}, {"k", "ㄎ"}, {"h", "ㄏ"}, {"j", "ㄐ"}, {"q", "ㄑ"}, {"x", "ㄒ"},
        {"zh", "ㄓ"}, {"ch", "ㄔ"}, {"sh", "ㄕ"}, {"r", "ㄖ"}, {"z", "ㄗ"}, {"c", "ㄘ"}, {"s", "ㄙ"}};
    return table;
}

const std::map<std::string, std::string>& MandarinBopomofoMap::finalMap() {
    static const std::map<std::string, std::string> table{
        {"a", "ㄚ"},   {"o", "ㄛ"},    {"e", "ㄜ"},    {"ie", "ㄝ"},   {"ai", "ㄞ"},   {"ei", "ㄟ"},   {"ao", "ㄠ"},
        {"ou", "ㄡ"},  {"an", "ㄢ"},   {"en", "ㄣ"},   {"ang", "ㄤ"},  {"eng", "ㄥ"},  {"er", "ㄦ"},   {"i", "ㄧ"},
        {"u", "ㄨ"},   {"v", "ㄩ"},    {"ii", "ㄭ"},   {"iii", "十"},  {"ve", "月"},   {"ia", "压"},   {"ian", "言"},
        {"iang", "阳"}, {"iao", "要"}, {"in", "阴"},   {"ing", "应"},  {"iong", "用"}, {"iou", "又"},  {"ong", "中"},
        {"ua", "穵"},  {"uai", "外"},  {"uan", "万"},  {"uang", "王"}, {"uei", "为"},  {"uen", "文"},  {"ueng", "瓮"},
        {"uo", "我"},  {"van", "元"},  {"vn", "云"}};
    return table;
}

const std::set<std::string>& MandarinBopomofoMap::allowedPunctuation() {
    static const std::set<std::string> set{";", ":", ",", ".", "!", "?", "/", "(", ")", "\"", " ",
                                           "\u2014", "\u2026", "\u201C", "\u201D"};
    return set;
}

std::optional<std::string> MandarinBopomofoMap::encode(std::string_view syllable, int tone, bool erhua) {
    if (syllable.empty()) return std::nullopt;
    std::string base(syllable);
    if (const auto found = canonicalFinalForStandalone().find(base); found != canonicalFinalForStandalone().end())
        base = found->second;
    auto [initial, final] = splitInitialFinal(base);
    final = sibilantIFix(initial, final);
    // After j, q or x a written u is ü, so "ju" becomes j + "v" and "quan" becomes q + "van".
    if (isPalatal(initial) && final.starts_with("u")) final = "v" + final.substr(1);
    std::string output;
    if (!initial.empty()) {
        // Abbreviated finals after an initial are expanded to finalMap keys, e.g. "gui" → g +
        // "uei". Standalone forms such as "wei" were already turned into "uei" above.
        if (final == "ui") final = "uei";
        else if (final == "un") final = "uen";
        else if (final == "iu") final = "iou";
        const auto symbol = initialMap().find(initial);
        if (symbol == initialMap().end()) return std::nullopt;
        output += symbol->second;
    }
    if (!final.empty()) {
        const auto symbol = finalMap().find(final);
        // A final that finalMap does not hold fails the whole syllable rather than emitting only
        // the initial.
        if (symbol == finalMap().end()) return std::nullopt;
        output += symbol->second;
    }
    // Erhua appends finalMap's "er" symbol after the final. For example, "hua" with erhua and tone
    // 1 gives ㄏ + 穵 + ㄦ + "1".
    if (erhua) output += finalMap().at("er");
    // A tone outside 1-5 adds no digit, and the syllable still encodes.
    if (tone >= 1 && tone <= 5) output += static_cast<char>('0' + tone);
    if (output.empty()) return std::nullopt;
    return output;
}

std::optional<MandarinPinyinNormalizer::Syllable> MandarinBopomofoMap::decode(std::string_view bopomofo) {
    // toneDigitForm reduces the label to symbols followed by a tone digit. Anything shorter than
    // two bytes, or not ending in a digit from 1 to 5, is rejected.
    const std::string label = MandarinPolyphoneCatalog::toneDigitForm(bopomofo);
    if (label.size() < 2) return std::nullopt;
    const char digit = label.back();
    if (digit < '1' || digit > '5') return std::nullopt;
    const std::string text = label.substr(0, label.size() - 1);
    // The text is non-empty here because the label held at least one byte besides the digit.
    const auto characters = mandarintext::characters(text);
    std::string initial;
    std::string rest = text;
    if (const auto found = bopomofoInitialMap().find(characters.front()); found != bopomofoInitialMap().end()) {
        initial = found->second;
        rest = text.substr(characters.front().size());
    }
    std::string final;
    // A bare sibilant initial such as ㄓ stands for "zhi", since that vowel has no symbol here. The
    // final "i" is supplied, and encode's sibilantIFix later turns it back into "iii".
    if (rest.empty()) {
        static const std::set<std::string> sibilants{"zh", "ch", "sh", "r", "z", "c", "s"};
        if (!sibilants.count(initial)) return std::nullopt;
        final = "i";
    } else {
        // The rest must match a whole final, so any stray extra symbol fails the label.
        const auto found = bopomofoFinalMap().find(rest);
        if (found == bopomofoFinalMap().end()) return std::nullopt;
        final = found->second;
    }
    if (!initial.empty()) {
        // After an initial the written pinyin forms are restored. ㄓㄨㄥ gives zh + "ueng" → "zhong",
        // and "iou", "uei" and "uen" shorten to "iu", "ui" and "un".
        if (final == "ueng") final = "ong";
        else if (final == "iou") final = "iu";
        else if (final == "uei") final = "ui";
        else if (final == "uen") final = "un";
        // After j, q or x pinyin writes ü as u, so ㄐㄩㄢ → j + "van" → "juan".
        if (isPalatal(initial) && final.starts_with("v")) final = "u" + final.substr(1);
    } else if (const auto spelling = standaloneFinalSpelling().find(final); spelling != standaloneFinalSpelling().end()) {
        final = spelling->second;
    }
    // digit - '0' yields the tone 1-5 checked above.
    return MandarinPinyinNormalizer::Syllable(initial + final, digit - '0');
}

}  // namespace murmel
