/*
 * Turns Spanish text into a phoneme string. phonemize normalizes quotes and apostrophes, and
 * tokenize cuts the text into letter runs and single punctuation characters. Each word gets a
 * stress level from the function-word sets. Its phones then come from spell for acronyms, from the
 * lexicon, or from phonemizeWord. applyAllophones receives the last phone of the previous word
 * unless a pause mark came between. Some final consonants of the previous word are then adjusted
 * to the next word's first phone, and joinSpanishOutputs spaces words and punctuation.
 */
#include "Murmel/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"

#include "Murmel/TTS/KokoroAne/G2P/G2PText.hpp"
#include "Murmel/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"

#include <unordered_map>
#include <unordered_set>

namespace murmel {

namespace {

using SpanishStress = SpanishG2P::Stress;
using WordSet = std::unordered_set<std::string>;

// Function words that get no stress unless they end the text or come before a pause mark.
const WordSet& spanishUnstressedWords() {
    static const WordSet words{"de",  "la",  "el",  "en", "que", "y",   "los", "a",  "las", "se",  "del", "con",
                               "su",  "por", "o",   "al", "sus", "si",  "lo",  "le", "sin", "tras", "e",  "quien",
                               "u",   "nos", "mis", "me", "te",  "mi",  "tu",  "tus", "les", "os"};
    return words;
}

// Words that get secondary stress, with the same exception.
const WordSet& spanishSecondaryWords() {
    static const WordSet words{"para",    "como",    "entre",    "pero",  "cuando",   "sobre",    "desde",
                               "hacia",   "hasta",   "quienes",  "bajo",  "aunque",   "donde",    "mientras",
                               "porque",  "nuestros", "nuestra", "nuestro", "nuestras", "ante",   "cuanto"};
    return words;
}

// Marks that break phonetic context: they reset the previous phone and give a function word just
// before them primary stress.
const WordSet& spanishPauseMarks() {
    static const WordSet marks{",", ".", "!", "?", ";", ":", "—", "…", "(", ")", "«", "»", "\"", "“", "”"};
    return marks;
}
// Marks written against the preceding word; attachRight holds marks written against the following
// one.
const WordSet& attachLeft() {
    static const WordSet marks{",", ".", "!", "?", ";", ":", "…", ")", "»", "”"};
    return marks;
}
const WordSet& attachRight() {
    static const WordSet marks{"¿", "¡", "(", "«", "“"};
    return marks;
}

// Keys are single lowercase scalars; isAcronym and spell accept only these letters.
const std::unordered_map<char32_t, std::string>& spanishLetterNames() {
    static const std::unordered_map<char32_t, std::string> names{
        {U'a', "a"},   {U'b', "be"},  {U'c', "ce"},   {U'd', "de"},    {U'e', "e"},        {U'f', "efe"},  {U'g', "ge"},
        {U'h', "ache"}, {U'i', "i"},  {U'j', "jota"}, {U'k', "ka"},    {U'l', "ele"},      {U'm', "eme"},  {U'n', "ene"},
        {U'ñ', "eñe"}, {U'o', "o"},   {U'p', "pe"},   {U'q', "cu"},    {U'r', "ere"},      {U's', "ese"},  {U't', "te"},
        {U'u', "u"},   {U'v', "uve"}, {U'w', "uvedoble"}, {U'x', "equis"}, {U'y', "igriega"}, {U'z', "zeta"}};
    return names;
}

enum class ItemKind { word, acronym, punctuation };
struct SpanishItem {
    ItemKind kind;
    std::string text;
    SpanishStress stress = SpanishStress::primary;
};

struct Output {
    bool isWord;
    std::string text;
};

// Example: outputs "A", ",", "¿", "B" join to "A, ¿B". The comma removes the space before it, and
// ¿ adds no space after itself.
std::string joinSpanishOutputs(const std::vector<Output>& outputs) {
    std::string out;
    for (const auto& piece : outputs) {
        if (piece.isWord) {
            out += piece.text + " ";
        } else if (attachLeft().count(piece.text)) {
            while (!out.empty() && out.back() == ' ') out.pop_back();
            out += piece.text + " ";
        } else if (attachRight().count(piece.text)) {
            out += piece.text;
        } else {
            out += piece.text + " ";
        }
    }
    // Trimming the ends removes the space left after the last piece.
    const auto s = g2ptext::decode(out);
    std::size_t begin = 0, end = s.size();
    while (begin < end && g2ptext::isWhitespace(s[begin])) ++begin;
    while (end > begin && g2ptext::isWhitespace(s[end - 1])) --end;
    return g2ptext::encode(std::u32string_view(s).substr(begin, end - begin));
}

}  // namespace

std::vector<SpanishG2P::Token> SpanishG2P::tokenize(std::string_view text) {
    const auto s = g2ptext::decode(text);
    // Works on grapheme boundaries, and only a character's first scalar is tested, so a letter
    // with combining marks stays inside its word.
    const auto bounds = g2ptext::characterBoundaries(s);
    std::vector<Token> tokens;
    std::u32string current;
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        const auto character = std::u32string_view(s).substr(bounds[k], bounds[k + 1] - bounds[k]);
        const char32_t first = character[0];
        if (g2ptext::isLetter(first)) {
            current += character;
            continue;
        }
        if (!current.empty()) {
            tokens.push_back({g2ptext::encode(current), true});
            current.clear();
        }
        // Whitespace, digits and underscores only end the current word and are then dropped, so
        // digits never reach the output.
        if (g2ptext::isWhitespace(first) || g2ptext::isNumber(first) || first == U'_') continue;
        tokens.push_back({g2ptext::encode(character), false});
    }
    if (!current.empty()) tokens.push_back({g2ptext::encode(current), true});
    return tokens;
}

bool SpanishG2P::isAcronym(std::string_view word) {
    const auto s = g2ptext::decode(word);
    const auto lowered = g2ptext::lower(s);
    // Only an all-uppercase word with at least one cased letter can be an acronym.
    if (s != g2ptext::upper(s) || s == lowered) return false;
    const auto bounds = g2ptext::characterBoundaries(lowered);
    const std::size_t count = bounds.size() - 1;
    for (std::size_t k = 0; k < count; ++k) {
        if (bounds[k + 1] - bounds[k] != 1 || !spanishLetterNames().count(lowered[bounds[k]])) return false;
    }
    // A lone vowel or Y is read as a word, e.g. "A" or "Y", while "B" is spelt.
    if (count == 1) return std::u32string_view(U"aeiouy").find(lowered[0]) == std::u32string_view::npos;
    // Two to five letters count as an acronym only with no vowel or y, e.g. "DVD" is spelt and
    // "ONU" is read. Six or more letters never count.
    if (count >= 2 && count <= 5) {
        for (const char32_t c : lowered) {
            if (std::u32string_view(U"aeiouáéíóúüy").find(c) != std::u32string_view::npos) return false;
        }
        return true;
    }
    return false;
}

std::string SpanishG2P::spell(std::string_view word) {
    const auto lowered = g2ptext::lower(g2ptext::decode(word));
    const auto bounds = g2ptext::characterBoundaries(lowered);
    std::vector<std::string> names;
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        // Characters of more than one scalar, and letters missing from the table, are skipped
        // without error.
        if (bounds[k + 1] - bounds[k] != 1) continue;
        if (const auto found = spanishLetterNames().find(lowered[bounds[k]]); found != spanishLetterNames().end()) {
            names.push_back(phonemizeWord(found->second, SpanishStress::primary));
        }
    }
    std::string out;
    for (std::size_t k = 0; k < names.size(); ++k) {
        // Every name but the last has its primary stress turned into secondary, and the names are
        // joined without spaces, so only the last letter keeps primary stress.
        if (k + 1 < names.size()) {
            std::u32string demoted = g2ptext::decode(names[k]);
            for (auto& c : demoted) {
                if (c == U'ˈ') c = U'ˌ';
            }
            out += g2ptext::encode(demoted);
        } else {
            out += names[k];
        }
    }
    return out;
}

std::string SpanishG2P::phonemize(std::string_view text, const KokoroAneLexicon& lexicon) {
    std::u32string normalized;
    for (const char32_t c : g2ptext::nfc(g2ptext::decode(text))) {
        // « and » become curly quotes. An apostrophe becomes a space, which splits the word around
        // it into two tokens.
        normalized.push_back(c == U'«' ? U'“' : c == U'»' ? U'”' : c == U'\'' ? U' ' : c);
    }
    const auto tokens = tokenize(g2ptext::encode(normalized));

    std::vector<SpanishItem> items;
    items.reserve(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto& token = tokens[i];
        if (!token.isWord) {
            items.push_back({ItemKind::punctuation, token.text, SpanishStress::none});
            continue;
        }
        const std::string lower = g2ptext::lowerUTF8(token.text);
        SpanishStress stress = spanishUnstressedWords().count(lower) ? SpanishStress::none : spanishSecondaryWords().count(lower) ? SpanishStress::secondary : SpanishStress::primary;
        // Example: "para" is normally secondary, but it takes primary stress before a comma or at
        // the end of the text.
        if (stress != SpanishStress::primary && (i + 1 == tokens.size() || spanishPauseMarks().count(tokens[i + 1].text))) stress = SpanishStress::primary;
        // The item keeps the lowercased text, and that text is what the lexicon lookup,
        // phonemizeWord and spell receive.
        items.push_back({isAcronym(token.text) ? ItemKind::acronym : ItemKind::word, lower, stress});
    }

    std::vector<Output> outputs;
    std::optional<char32_t> previous;
    bool atPause = true;
    for (const auto& item : items) {
        if (item.kind == ItemKind::punctuation) {
            outputs.push_back({false, item.text});
            if (spanishPauseMarks().count(item.text)) {
                previous.reset();
                atPause = true;
            }
            continue;
        }
        std::string phones;
        bool firstPhoneOnly = false;
        if (item.kind == ItemKind::acronym) {
            phones = spell(item.text);
        } else {
            const std::string* entry = nullptr;
            // The lexicon is consulted only for primary-stress items, so unstressed and secondary
            // words always go to phonemizeWord.
            if (item.stress == SpanishStress::primary) {
                if (const auto found = lexicon.caseSensitive.find(item.text); found != lexicon.caseSensitive.end()) {
                    entry = &found->second;
                } else if (const auto lowered = lexicon.lower.find(g2ptext::lowerUTF8(item.text)); lowered != lexicon.lower.end()) {
                    entry = &lowered->second;
                }
            }
            if (entry) {
                phones = *entry;
                // firstPhoneOnly is true only for lexicon entries.
                firstPhoneOnly = true;
            } else if (item.text == "y") {
                phones.assign(1, 'i');  // (assigning the literal trips a false -Wrestrict of GCC 12)
            } else {
                phones = phonemizeWord(item.text, item.stress);
            }
        }
        // At a pause no previous phone is passed.
        const auto out = applyAllophones(phones, atPause ? std::nullopt : previous, firstPhoneOnly);
        const auto bare = g2ptext::decode(stripStress(out));
        // The rewrite needs the last output to be a word. A non-pause mark such as ¿ between two
        // words keeps previous but blocks this step.
        if (!atPause && !outputs.empty() && outputs.back().isWord && !bare.empty()) {
            auto last = g2ptext::decode(outputs.back().text);
            const char32_t first = bare.front();
            if (!last.empty()) {
                // Example: a word ending in n before a word starting with b has that n changed to
                // m.
                if (last.back() == U'n' && (first == U'p' || first == U'b')) {
                    last.back() = U'm';
                } else if (last.back() == U'n' && (first == U'ɡ' || first == U'x')) {
                    last.back() = U'ŋ';
                } else if (last.back() == U'd' && std::u32string_view(U"aeiou").find(first) != std::u32string_view::npos) {
                    last.back() = U'ð';
                }
                outputs.back().text = g2ptext::encode(last);
            }
        }
        outputs.push_back({true, out});
        // bare has no stress marks, so previous is always a real phone.
        if (!bare.empty()) previous = bare.back();
        // atPause stays true across words with empty phones, so the next non-empty word still
        // starts without context.
        atPause = atPause && bare.empty();
    }
    return joinSpanishOutputs(outputs);
}

}  // namespace murmel
