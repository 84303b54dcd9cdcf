/*
 * Converts an American Misaki phoneme string to British in three passes over its characters. The
 * first is a context-free substitution, the second handles r by looking at its neighbours, and the
 * third rewrites vowels after seeing the length marks the second pass inserted. For example "ɑɹ"
 * becomes "ɑː" and "ɪɹ" becomes "ɪə".
 */
#include "Murmel/TTS/Kokoro/MisakiBritishFallback.hpp"

#include <unordered_set>
#include <vector>

#include "Murmel/TTS/Text/TextCharacters.hpp"

namespace murmel {

namespace {

// Vowels that let a following ɹ survive pass 2; the set is built once, on first use.
const std::unordered_set<std::string_view>& britishVowels() {
    static const std::unordered_set<std::string_view> set = {"A", "I", "O", "Q", "W", "Y", "a", "æ",
                                                             "e", "i", "o", "u", "ɑ", "ɒ", "ɔ", "ə",
                                                             "ɛ", "ɜ", "ɪ", "ʊ", "ʌ", "ᵊ", "ᵻ", "ː"};
    return set;
}

// Primary and secondary stress marks, which pass 2 skips when looking for the vowel after ɹ, so
// "ɹˈɛ" keeps its ɹ.
bool isStressMarkText(std::string_view c) { return c == "ˈ" || c == "ˌ"; }

}  // namespace

std::string MisakiBritishFallback::fromAmerican(std::string_view american) {
    const std::string text = platform::unicode::wellFormed(american);
    // Pass 1: one character at a time, without context.
    std::vector<std::string_view> first;
    // The views collected in first and second point into text or into string literals, so text
    // must outlive both vectors.
    forEachCharacter(text, [&](std::string_view c, char32_t) {
        if (c == "O") first.push_back("Q");
        else if (c == "ᵻ") first.push_back("ɪ");
        else if (c == "ɾ" || c == "T" || c == "ʔ") first.push_back("t");
        else first.push_back(c);
    });
    // Pass 2: the r sound, kept before a vowel (stress marks skipped), else by the sound written before it.
    std::vector<std::string_view> second;
    second.reserve(first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        const std::string_view c = first[i];
        if (c != "ɹ") {
            second.push_back(c);
            continue;
        }
        std::size_t next = i + 1;
        while (next < first.size() && isStressMarkText(first[next])) ++next;
        if (next < first.size() && britishVowels().count(first[next])) {
            second.push_back(c);
            continue;
        }
        const std::string_view last = second.empty() ? std::string_view() : second.back();
        if (last == "ɜ" || last == "ɑ" || last == "ɔ" || last == "ɛ") second.push_back("ː");
        else if (last == "ɪ" || last == "ʊ" || last == "I" || last == "W") second.push_back("ə");
        else if (last != "ə") second.push_back(c);
    }
    // Pass 3: the British vowels.
    std::string out;
    out.reserve(text.size());
    // ɑ turns into ɒ only when no ː follows, so "ɑt" gives "ɒt" but the "ɑː" made by pass 2 stays
    // as it is.
    for (std::size_t i = 0; i < second.size(); ++i) {
        if (second[i] == "æ") out += "a";
        else if (second[i] == "ɑ" && !(i + 1 < second.size() && second[i + 1] == "ː")) out += "ɒ";
        else out += second[i];
    }
    return out;
}

}  // namespace murmel
