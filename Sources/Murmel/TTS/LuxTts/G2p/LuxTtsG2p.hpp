#pragma once
// The English grapheme-to-phoneme converter of the LuxTTS engine, driven by data: a lexicon whose words
// carry context forms (clause-final, unstressed, before a vowel, before a pause, clause-initial, before
// "ɹ"), multi-word phrases, homographs chosen by part of speech, word lists that steer those choices, and
// letter names. No letter-to-sound rules: a word the lexicon cannot supply is spelled letter by letter.
// An immutable value (its tables are shared between copies); phonemize() may run on several threads.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace murmel {

class LuxTtsG2p {
public:
    struct Row {
        std::string mid;                   // the default pronunciation
        std::optional<std::string> final;  // at the end of a clause
        std::optional<std::string> unstr;  // when no primary stress follows in the clause
        std::optional<std::string> vowel;  // before a vowel
        std::optional<std::string> pause;  // before a pause or break
        std::optional<std::string> start;  // at the start of a clause
        std::optional<std::string> rvar;   // before "ɹ"
    };
    struct PhraseEntry {
        std::optional<std::string> mid, midcap, final, vowel, start, startcap, rvar;
        bool atEndOnly = false;  // usable at the start of a clause only when it also ends there
    };
    using Flag = std::optional<std::string>;   // "verb", "past" or "noun"
    using Phone = std::optional<std::string>;  // one character

    // From the library's bundled resources. Throws LuxTtsError::tokenizerFailed("bundled G2P resources
    // missing") when the bundle or either file cannot be found, and what init(lexiconURL, auxURL) throws.
    LuxTtsG2p();
    // From a raw-DEFLATE lexicon of up to 8 TAB-separated fields a line and the auxiliary JSON. Throws the
    // read error, LuxTtsError::tokenizerFailed ("cannot decompress lexicon: ...", "lexicon is not UTF-8",
    // "malformed G2P aux JSON"), or the JSON parser's error.
    LuxTtsG2p(const std::filesystem::path& lexiconURL, const std::filesystem::path& auxURL);

    // Normalised English text to one phoneme string: words of a clause joined by single spaces, ", ; :"
    // followed by a space, ". ! ?" written right after the clause; empty for empty or blank text. Latin
    // letters with marks are read as their base letters (café as cafe); another letter neither the
    // lexicon nor the letter names know (Cyrillic, Han, æ) is left out, with a warning naming it.
    std::string phonemize(std::string_view text) const;
    std::string phonemizeNormalized(std::string_view text) const;

    // The row of the word as written, else of its lower-case form (U+2019 read as an apostrophe).
    const Row* lookup(std::string_view word) const;

    // Forms of one unit in its clause context.
    std::string selectWord(const std::string& word, const Flag& flag, bool atEnd, bool atStart, const Phone& nextFirstPhone,
                           bool nextIsBreak, bool stressedAfter) const;
    std::string selectHyph(const std::vector<std::string>& parts, const Flag& flag, bool atEnd, bool atStart,
                           const Phone& nextFirstPhone, bool nextIsBreak, bool stressedAfter) const;
    std::string selectPhrase(const PhraseEntry& entry, const std::vector<std::string>& tokens, bool atEnd, bool atStart,
                             const Phone& nextFirstPhone, bool nextIsBreak) const;
    // A word the lexicon lacks: its possessive or plural base, its camel-case parts, or its letters.
    std::string oovPron(const std::string& word) const;
    std::string spellLetters(const std::string& word) const;
    static std::vector<std::string> camelParts(const std::string& word);
    static std::string letterNameWithStress(const std::string& name, const std::string& mark);
    static std::string suffixS(const std::string& pronunciation);
    static Phone firstPhone(const std::string& pronunciation);

    struct Tables {
        std::unordered_map<std::string, Row> entries;
        std::unordered_map<std::string, PhraseEntry> phrases;
        std::int64_t maxPhraseLength = 1;
        std::unordered_map<std::string, std::unordered_map<std::string, std::string>> homographs;
        std::unordered_set<std::string> verbf, verbsf, nounf, pastf, verbextend, pauseWords, allcapsWords;
        std::unordered_map<std::string, std::string> letters;
    };
    const Tables& tables() const noexcept { return *tables_; }

    // One clause item: a word, a hyphenated compound or a ready pronunciation (internal to the pipeline).
    struct Item;

private:
    std::vector<std::string> phonemizeClause(const std::vector<Item>& items, bool clauseInitial,
                                             const std::vector<bool>& breakBefore) const;

    std::shared_ptr<const Tables> tables_;
};

}  // namespace murmel
