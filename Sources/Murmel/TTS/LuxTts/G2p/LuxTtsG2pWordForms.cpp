// Choosing one unit's pronunciation in its clause context, and the fallbacks for words the lexicon lacks.
#include "Murmel/TTS/LuxTts/G2p/LuxTtsG2p.hpp"

#include <array>

#include "Murmel/TTS/LuxTts/G2p/LuxTtsG2pText.hpp"

namespace murmel {

namespace {

using namespace std::string_view_literals;

// Vowel characters compared as whole strings against characters from luxg2ptext::characters. A
// following word counts as vowel-initial when its first phone is in this set. letterNameWithStress
// puts its stress mark before the first member it finds.
constexpr std::array<std::string_view, 19> luxFormsVowels{"a"sv, "e"sv, "i"sv, "o"sv, "u"sv, "æ"sv, "ɑ"sv, "ɐ"sv, "ɔ"sv, "ə"sv,
                                                         "ɛ"sv, "ɜ"sv, "ɪ"sv, "ʊ"sv, "ʌ"sv, "ʉ"sv, "ɒ"sv, "ɚ"sv, "ᵻ"sv};
// Endings after which suffixS adds "s". Suffix choice tests luxFormsSibilant first, so "s" and
// "ʃ", which are in both sets, take "ɪz".
constexpr std::array<std::string_view, 7> luxFormsVoiceless{"p"sv, "t"sv, "k"sv, "f"sv, "θ"sv, "s"sv, "ʃ"sv};
// Endings after which suffixS adds "ɪz".
constexpr std::array<std::string_view, 4> luxFormsSibilant{"s"sv, "z"sv, "ʃ"sv, "ʒ"sv};

// Linear membership test over a small fixed set; equality is on whole characters, not bytes.
template <std::size_t N>
bool luxFormsIn(const std::array<std::string_view, N>& set, std::string_view character) {
    for (const auto member : set) {
        if (member == character) return true;
    }
    return false;
}

// Primary and secondary stress marks. firstPhone skips them and letterNameWithStress strips them.
bool luxFormsIsStress(std::string_view character) { return character == "ˈ" || character == "ˌ"; }

// Looks only at the first scalar of the character string.
bool luxFormsIsUpperLetter(std::string_view character) {
    const char32_t c = firstScalarOf(character);
    return platform::unicode::isLetter(c) && platform::unicode::isUppercase(c);
}

// The apostrophe counts as lower case, so camelParts keeps "Don't" as one piece instead of
// breaking at it.
bool luxFormsIsLowerLetterOrApostrophe(std::string_view character) {
    if (character == "'") return true;
    const char32_t c = firstScalarOf(character);
    return platform::unicode::isLetter(c) && platform::unicode::isLowercase(c);
}

// More than one character, every one a letter, and unchanged by upper-casing.
bool luxFormsIsAllCapitals(const std::string& word, bool requireLetters) {
    // "NASA" passes and "A" or "Ok" fail. With requireLetters false, "R2D2" or even "42" passes,
    // because only the upper-casing test applies.
    const auto characters = luxg2ptext::characters(word);
    if (characters.size() < 2 || luxg2ptext::upper(word) != word) return false;
    if (!requireLetters) return true;
    for (const auto& character : characters) {
        if (!platform::unicode::isLetter(firstScalarOf(character))) return false;
    }
    return true;
}

// Drops one whole, possibly multi-byte, character rather than one byte. Empty text comes back
// unchanged.
std::string luxFormsDropLastCharacter(const std::string& text) {
    auto characters = luxg2ptext::characters(text);
    if (characters.empty()) return text;
    return text.substr(0, text.size() - characters.back().size());
}

}  // namespace

// Precedence runs: spelled all-caps, then flagged homograph, then out-of-lexicon fallback, then
// clause-final form, then weak forms, then contextual variants, then mid. An all-capital word such
// as "BBC" is spelled letter by letter unless allcapsWords lists it in lower case.
std::string LuxTtsG2p::selectWord(const std::string& word, const Flag& flag, bool atEnd, bool atStart,
                                  const Phone& nextFirstPhone, bool nextIsBreak, bool stressedAfter) const {
    const std::string lowerWord = luxg2ptext::lower(word);
    if (luxFormsIsAllCapitals(word, true) && tables_->allcapsWords.count(lowerWord) == 0) return spellLetters(word);
    if (flag) {
        if (const auto forms = tables_->homographs.find(lowerWord); forms != tables_->homographs.end()) {
            if (const auto form = forms->second.find(*flag); form != forms->second.end()) return form->second;
        }
    }
    // A miss here goes to oovPron, so a Row is available from this point on.
    const Row* row = lookup(word);
    if (row == nullptr) return oovPron(word);
    // The final form wins over every following-word variant; a row without one uses mid.
    if (atEnd) return row->final.value_or(row->mid);
    const bool nextIsVowel = nextFirstPhone && luxFormsIn(luxFormsVowels, *nextFirstPhone);
    // Weak (unstressed) forms apply only when the following material is not stressed. Before a
    // break the pause form still wins.
    if (row->unstr && !stressedAfter) {
        if (nextIsBreak) return row->pause.value_or(row->mid);
        if (!row->vowel || !nextIsVowel) return *row->unstr;
        const auto midCharacters = luxg2ptext::characters(row->mid);
        if (midCharacters.empty()) return *row->unstr;
        const std::string& last = midCharacters.back();
        // Carries a linking r onto the weak form. Example: mid "ðɛə", vowel "ðɛəɹ", unstr "ðə".
        // The weak form ends in "ə", the last character of mid, so the result is "ðəɹ".
        if (*row->vowel == row->mid + "ɹ" && luxg2ptext::endsWith(*row->unstr, last)) return *row->unstr + "ɹ";
        // Same for a flap: mid "ɪt", vowel "ɪɾ", unstr "ɪt" gives "ɪɾ". In general the weak form's
        // last character is replaced by "ɾ".
        if (*row->vowel == luxFormsDropLastCharacter(row->mid) + "ɾ" && luxg2ptext::endsWith(*row->unstr, last)) {
            return luxFormsDropLastCharacter(*row->unstr) + "ɾ";
        }
        return *row->unstr;
    }
    // Stressed path: a pause form, an r-linking form, a prevocalic form, a clause-initial form,
    // then mid, in that order.
    if (nextIsBreak) return row->pause.value_or(row->mid);
    if (nextFirstPhone && *nextFirstPhone == "ɹ" && row->rvar) return *row->rvar;
    if (nextIsVowel && row->vowel) return *row->vowel;
    if (atStart && row->start) return *row->start;
    return row->mid;
}

// Tries the hyphenated whole first ("well-known"). Otherwise each part except the last takes its
// mid or fallback form. Only the last part gets context, without a flag and never as
// clause-initial. Pieces are concatenated with no space.
std::string LuxTtsG2p::selectHyph(const std::vector<std::string>& parts, const Flag& flag, bool atEnd, bool atStart,
                                  const Phone& nextFirstPhone, bool nextIsBreak, bool stressedAfter) const {
    std::string joined;
    for (const auto& part : parts) joined += (joined.empty() ? "" : "-") + part;
    if (lookup(joined) != nullptr) return selectWord(joined, flag, atEnd, atStart, nextFirstPhone, nextIsBreak, stressedAfter);
    std::string result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i + 1 == parts.size()) {
            result += selectWord(parts[i], std::nullopt, atEnd, false, nextFirstPhone, nextIsBreak, stressedAfter);
        } else {
            const Row* row = lookup(parts[i]);
            result += row != nullptr ? row->mid : oovPron(parts[i]);
        }
    }
    return result;
}

std::string LuxTtsG2p::selectPhrase(const PhraseEntry& entry, const std::vector<std::string>& tokens, bool atEnd, bool atStart,
                                    const Phone& nextFirstPhone, bool nextIsBreak) const {
    // Capitalisation is read from the first character of the first token only.
    const bool capital = !tokens.empty() && !tokens.front().empty() &&
                         luxFormsIsUpperLetter(luxg2ptext::characters(tokens.front()).front());
    if (atStart) {
        if (capital && entry.startcap) return *entry.startcap;
        if (entry.start) return *entry.start;
    }
    if (atEnd && entry.final) return *entry.final;
    // Following-word variants apply only inside the clause: not at its end and not before a break.
    if (nextFirstPhone && !atEnd && !nextIsBreak) {
        if (*nextFirstPhone == "ɹ" && entry.rvar) return *entry.rvar;
        if (luxFormsIn(luxFormsVowels, *nextFirstPhone) && entry.vowel) return *entry.vowel;
    }
    if (!atEnd) {
        if (capital && entry.midcap) return *entry.midcap;
        if (entry.mid) return *entry.mid;
    }
    // No stored phrase form fits, for example at the end without a final form, so the phrase is
    // built word by word. Only the last token may take its final form, and words are joined with
    // spaces.
    std::string result;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string word = luxg2ptext::foldApostrophes(tokens[i]);
        const Row* row = lookup(word);
        std::string pronunciation;
        if (row == nullptr) {
            pronunciation = oovPron(word);
        } else if (i + 1 == tokens.size() && atEnd && row->final) {
            pronunciation = *row->final;
        } else {
            pronunciation = row->mid;
        }
        result += (i == 0 ? "" : " ") + pronunciation;
    }
    return result;
}

// Example: "cat's" is not listed. The stem "cat" is found, and suffixS on its mid form "kæt" gives
// "kæts". The size test keeps a bare "'s" or "s" from being stripped to an empty stem.
std::string LuxTtsG2p::oovPron(const std::string& word) const {
    const std::string v = luxg2ptext::foldApostrophes(luxg2ptext::lower(word));
    for (const std::string_view suffix : {"'s"sv, "s'"sv}) {
        if (v.size() > suffix.size() && luxg2ptext::endsWith(v, suffix)) {
            if (const Row* row = lookup(v.substr(0, v.size() - suffix.size()))) return suffixS(row->mid);
        }
    }
    if (v.size() > 1 && v.back() == 's') {
        if (const Row* row = lookup(v.substr(0, v.size() - 1))) return suffixS(row->mid);
    }
    // All-capital text is spelled even with digits ("R2D2"); spellLetters then drops the
    // non-letters. Words with an apostrophe fall through to the camel-case split.
    if (luxFormsIsAllCapitals(word, false) && word.find('\'') == std::string::npos) return spellLetters(word);
    const auto parts = camelParts(word);
    if (parts.size() >= 2) {
        std::string result;
        for (const auto& part : parts) {
            std::string pronunciation;
            const auto characters = luxg2ptext::characters(part);
            // A one-letter piece is read as its letter name with primary stress, as in the "X" of
            // "XBox". An unknown letter gives just the stress mark.
            if (characters.size() == 1 && platform::unicode::isLetter(firstScalarOf(part))) {
                const auto name = tables_->letters.find(luxg2ptext::lower(part));
                pronunciation = letterNameWithStress(name != tables_->letters.end() ? name->second : "", "ˈ");
            } else if (const Row* row = lookup(part)) {
                pronunciation = row->mid;
            } else {
                // Recursion on a single piece; camelParts of that piece gives one part, so the
                // nested call does not split further here.
                pronunciation = oovPron(part);
            }
            result += (result.empty() ? "" : " ") + pronunciation;
        }
        return result;
    }
    // No useful split, so the word is spelled.
    return spellLetters(word);
}

// Trace of "getHTTPResponse": "get" is one lower-case piece. The run "HTTPR" is followed by "e",
// so "HTTP" is pushed and "R" starts the next piece, which grows to "Response". A lone capital
// ("Parser") just starts its own piece. Each character that is neither a capital nor lower case,
// such as a digit, becomes a piece by itself.
std::vector<std::string> LuxTtsG2p::camelParts(const std::string& word) {
    const auto characters = luxg2ptext::characters(word);
    std::vector<std::string> pieces;
    std::string current;
    std::size_t i = 0;
    while (i < characters.size()) {
        if (luxFormsIsUpperLetter(characters[i])) {
            std::size_t end = i;
            while (end < characters.size() && luxFormsIsUpperLetter(characters[end])) ++end;
            std::string run;
            for (std::size_t k = i; k < end; ++k) run += characters[k];
            if (end < characters.size() && luxFormsIsLowerLetterOrApostrophe(characters[end])) {
                // The run's last capital begins the next word (XMLParser: XML, Parser).
                if (end - i >= 2) pieces.push_back(run.substr(0, run.size() - characters[end - 1].size()));
                current = characters[end - 1];
                i = end;
            } else {
                pieces.push_back(run);
                current.clear();
                i = end;
            }
            continue;
        }
        current += characters[i++];
        while (i < characters.size() && luxFormsIsLowerLetterOrApostrophe(characters[i])) current += characters[i++];
        pieces.push_back(current);
        current.clear();
    }
    if (!current.empty()) pieces.push_back(current);
    std::vector<std::string> result;
    for (auto& piece : pieces) {
        if (!piece.empty()) result.push_back(std::move(piece));
    }
    return result;
}

// Example "BBC": "ˌ" goes before the vowel of each "b" name and "ˈ" before the vowel of "c". Only
// the last letter takes primary stress. Non-letters are dropped before naming.
std::string LuxTtsG2p::spellLetters(const std::string& word) const {
    std::vector<std::string> letters;
    for (const auto& character : luxg2ptext::characters(luxg2ptext::lower(word))) {
        if (platform::unicode::isLetter(firstScalarOf(character))) letters.push_back(character);
    }
    std::string result;
    for (std::size_t k = 0; k < letters.size(); ++k) {
        const auto name = tables_->letters.find(letters[k]);
        result += letterNameWithStress(name != tables_->letters.end() ? name->second : "", k + 1 == letters.size() ? "ˈ" : "ˌ");
    }
    return result;
}

// Removes any stress the table carries, then inserts `mark` before the first vowel character.
// Example: "biː" with "ˌ" gives "bˌiː". A name without a vowel, or an empty one, gets the mark in
// front.
std::string LuxTtsG2p::letterNameWithStress(const std::string& name, const std::string& mark) {
    std::string bare;
    for (const auto& character : luxg2ptext::characters(name)) {
        if (!luxFormsIsStress(character)) bare += character;
    }
    std::size_t offset = 0;
    for (const auto& character : luxg2ptext::characters(bare)) {
        if (luxFormsIn(luxFormsVowels, character)) return bare.substr(0, offset) + mark + bare.substr(offset);
        offset += character.size();
    }
    return mark + bare;
}

// English plural or possessive ending chosen from the last phone: "bʌs" gives "bʌsɪz", "kæt" gives
// "kæts", "dɔɡ" gives "dɔɡz". Empty input comes back unchanged.
std::string LuxTtsG2p::suffixS(const std::string& pronunciation) {
    const auto characters = luxg2ptext::characters(pronunciation);
    if (characters.empty()) return pronunciation;
    if (luxFormsIn(luxFormsSibilant, characters.back())) return pronunciation + "ɪz";
    if (luxFormsIn(luxFormsVoiceless, characters.back())) return pronunciation + "s";
    return pronunciation + "z";
}

// The first character that is not a stress mark. Empty input, or input made only of marks, gives
// nullopt.
LuxTtsG2p::Phone LuxTtsG2p::firstPhone(const std::string& pronunciation) {
    for (const auto& character : luxg2ptext::characters(pronunciation)) {
        if (!luxFormsIsStress(character)) return character;
    }
    return std::nullopt;
}

}  // namespace murmel
