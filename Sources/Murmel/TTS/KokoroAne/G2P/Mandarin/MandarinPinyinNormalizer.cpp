/*
 * Reduces one pinyin syllable to a toneless base plus a tone, read either from tone marks or from
 * a trailing digit. markTable maps each marked letter to its plain letter and tone, markedLetter
 * finds a character's row after composing it, and normalize passes every character of the syllable
 * through markedLetter. parseDigitForm does not use the table: it reads the digit and checks the
 * letters itself.
 */
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

#include "Murmel/Shared/VocabularyText.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"

#include <unordered_map>
#include <utility>

namespace murmel {
namespace {

// One row of the mark table: the plain letter written in place of the marked one ('v' for the ü
// forms) and the tone that row sets.
struct MarkedLetter {
    char letter;
    int tone;  // 0: a mark that names no tone (ü)
};

const std::unordered_map<char32_t, MarkedLetter>& markTable() {
    // Built once, on first use, and shared by all calls.
    static const std::unordered_map<char32_t, MarkedLetter> table{
        {U'\u0101', {'a', 1}}, {U'\u00E1', {'a', 2}}, {U'\u01CE', {'a', 3}}, {U'\u00E0', {'a', 4}},
        {U'\u0113', {'e', 1}}, {U'\u00E9', {'e', 2}}, {U'\u011B', {'e', 3}}, {U'\u00E8', {'e', 4}},
        {U'\u012B', {'i', 1}}, {U'\u00ED', {'i', 2}}, {U'\u01D0', {'i', 3}}, {U'\u00EC', {'i', 4}},
        {U'\u014D', {'o', 1}}, {U'\u00F3', {'o', 2}}, {U'\u01D2', {'o', 3}}, {U'\u00F2', {'o', 4}},
        {U'\u016B', {'u', 1}}, {U'\u00FA', {'u', 2}}, {U'\u01D4', {'u', 3}}, {U'\u00F9', {'u', 4}},
        {U'\u01D6', {'v', 1}}, {U'\u01D8', {'v', 2}}, {U'\u01DA', {'v', 3}}, {U'\u01DC', {'v', 4}},
        {U'\u00FC', {'v', 0}}, {U'\u0144', {'n', 2}}, {U'\u0148', {'n', 3}}, {U'\u01F9', {'n', 4}},
        {U'\u1E3F', {'m', 2}},
    };
    return table;
}

// The table row of one character, compared under canonical equivalence.
const MarkedLetter* markedLetter(const std::string& character) {
    if (character.size() == 1) return nullptr;  // ASCII (a decomposed mark may still follow an ASCII letter)
    // A vowel followed by a combining mark is composed with NFC so that it can match a
    // single-scalar key. A character that is still several scalars after composing has no row.
    std::string composed = mandarintext::isSingleScalar(character) ? character : vocabtext::nfc(character);
    if (!mandarintext::isSingleScalar(composed)) return nullptr;
    const auto found = markTable().find(mandarintext::firstScalar(composed));
    return found == markTable().end() ? nullptr : &found->second;
}

}  // namespace

MandarinPinyinNormalizer::Syllable MandarinPinyinNormalizer::normalize(std::string_view pinyin) {
    int tone = 5;
    std::string base;
    base.reserve(pinyin.size());
    for (const auto& character : mandarintext::characters(pinyin)) {
        // Example: "lǜ" gives 'l', then the ǜ row with tone 4, so the result is base "lv" with
        // tone 4.
        if (const auto* row = markedLetter(character)) {
            base += row->letter;
            // A row with tone 0 changes only the letter, so "nü" becomes "nv" and keeps tone 5.
            if (row->tone != 0) tone = row->tone;
        } else {
            base += character;
        }
    }
    return Syllable(std::move(base), tone);
}

std::optional<MandarinPinyinNormalizer::Syllable> MandarinPinyinNormalizer::parseDigitForm(std::string_view pinyin) {
    if (pinyin.empty()) return std::nullopt;
    const char last = pinyin.back();
    // Example: "NÜ3" passes this check with the digit '3'. "nü" is lowercased and its ü becomes
    // 'v', giving ("nv", 3).
    if (last < '1' || last > '5') return std::nullopt;
    const std::string letters = vocabtext::lowercased(pinyin.substr(0, pinyin.size() - 1));
    if (letters.empty()) return std::nullopt;
    std::string base;
    for (const auto& character : mandarintext::characters(letters)) {
        if (character.size() == 1 && character[0] >= 'a' && character[0] <= 'z') {
            base += character;
        } else if (vocabtext::nfc(character) == "\u00FC") {
            base += 'v';
        } else {
            return std::nullopt;
        }
    }
    return Syllable(std::move(base), last - '0');
}

}  // namespace murmel
