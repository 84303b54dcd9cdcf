// Text to the LuxTTS phoneme string: tokens, words, hyphenated compounds and punctuation; clauses cut at
// punctuation; in each clause phrases, part-of-speech hints and pause points, then every unit's form
// chosen from the last unit back so each choice hears the sound after it.
#include "Murmel/TTS/LuxTts/G2p/LuxTtsG2p.hpp"

#include <algorithm>
#include <array>
#include <variant>

#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/TTS/LuxTts/G2p/LuxTtsG2pText.hpp"
#include "Platform/Text/UTF8.hpp"

namespace murmel {

// Only word items can join phrases or carry part-of-speech flags; a literal's text is used
// unchanged as its pronunciation.
struct LuxTtsG2p::Item {
    enum class Kind { word, hyph, literal } kind = Kind::word;
    std::string text;                // the word, or the literal's pronunciation
    std::vector<std::string> parts;  // a compound's parts
};

namespace {

// start and end index the decoded scalars, with end exclusive, so two tokens touch exactly when
// one's end equals the next one's start.
struct LuxPipeRawToken {
    std::string text;
    std::size_t start = 0;  // in Unicode scalars of the text
    std::size_t end = 0;
};

// When item is empty, punct holds the symbol; a compound spans from its first part's start to its
// last part's end.
struct LuxPipeEntry {
    std::optional<LuxTtsG2p::Item> item;
    std::string punct;
    std::size_t start = 0;
    std::size_t end = 0;
};

// Read aloud when a full stop or exclamation mark touches tokens on both sides, as in 3.5.
constexpr std::string_view luxPipeSpokenFullStop = "dˈɑːt";
constexpr std::string_view luxPipeSpokenExclamation = "ˈɛkskləmˌeɪʃən";
constexpr std::string_view luxPipeEllipsis = "\u2026";

bool luxPipeIsLetter(char32_t c) { return platform::unicode::isLetter(c) || platform::unicode::isMark(c); }
bool luxPipeIsWhitespace(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == U' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}
bool luxPipeIsAsciiLetter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// Produces runs of ASCII letters and apostrophes, runs of decimal digits, and one-scalar tokens
// for everything else, skipping separators: "don't 42!" gives don't [0,5), 42 [6,8) and ! [8,9). A
// non-ASCII letter is always a token of its own.
std::vector<LuxPipeRawToken> luxPipeRawTokens(std::string_view text) {
    std::u32string scalars;
    platform::utf8::decode(text, false, scalars);
    std::vector<LuxPipeRawToken> tokens;
    std::size_t i = 0;
    while (i < scalars.size()) {
        const char32_t c = scalars[i];
        if (luxPipeIsWhitespace(c)) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        if (luxPipeIsAsciiLetter(c)) {
            while (end < scalars.size() && (luxPipeIsAsciiLetter(scalars[end]) || scalars[end] == U'\'')) ++end;
        } else if (platform::unicode::isDecimalDigit(c)) {
            while (end < scalars.size() && platform::unicode::isDecimalDigit(scalars[end])) ++end;
        }
        LuxPipeRawToken token;
        for (std::size_t k = i; k < end; ++k) platform::utf8::append(token.text, scalars[k]);
        token.start = i;
        token.end = end;
        tokens.push_back(std::move(token));
        i = end;
    }
    return tokens;
}

char32_t luxPipeFirst(const std::string& text) { return firstScalarOf(text); }

const AppLogger& luxPipeLogger() {
    static const AppLogger logger("LuxTtsG2p");
    return logger;
}

// Covers Latin-1 Supplement from U+00C0 through Latin Extended-B, plus Latin Extended Additional;
// only scalars in these ranges are tried for folding.
bool luxPipeIsLatinWithMarks(char32_t c) { return (c >= 0xC0 && c <= 0x24F) || (c >= 0x1E00 && c <= 0x1EFF); }

// Latin letters with marks as their base letters (café → cafe), so that the lexicon and the letter names,
// which know only the 26 letters, can say them: a letter that decomposes into an ASCII letter and marks,
// the marks that follow an ASCII letter in decomposed text, and the letters drawn with a stroke. Other
// letters (æ, ß, and every other script) are left as they are.
std::string luxPipeFoldLatinMarks(std::string_view text) {
    // Stroked letters have no canonical decomposition, so this table maps them instead.
    static constexpr std::array<std::pair<char32_t, char32_t>, 11> stroked{{
        {U'\u00D8', U'O'}, {U'\u00F8', U'o'}, {U'\u0110', U'D'}, {U'\u0111', U'd'}, {U'\u0126', U'H'}, {U'\u0127', U'h'},
        {U'\u0131', U'i'}, {U'\u0141', U'L'}, {U'\u0142', U'l'}, {U'\u0166', U'T'}, {U'\u0167', U't'}}};
    std::u32string scalars;
    platform::utf8::decode(text, false, scalars);
    std::string out;
    out.reserve(text.size());
    bool afterAsciiLetter = false;
    for (const char32_t c : scalars) {
        // A mark right after an ASCII letter, whether original or folded, is dropped, so a
        // decomposed e followed by U+0301 gives e.
        if (afterAsciiLetter && platform::unicode::isMark(c)) continue;
        char32_t folded = c;
        if (luxPipeIsLatinWithMarks(c)) {
            std::string single;
            platform::utf8::append(single, c);
            std::u32string decomposed;
            platform::utf8::decode(platform::unicode::canonicalDecomposition(single), false, decomposed);
            // U+00E9 decomposes to e plus a mark, so it folds to e. A letter with no decomposition
            // comes back alone and falls through to the stroke table, so U+00D8 gives O.
            const bool marksOnly = std::all_of(decomposed.begin() + (decomposed.empty() ? 0 : 1), decomposed.end(),
                                               [](char32_t m) { return platform::unicode::isMark(m); });
            if (decomposed.size() >= 2 && luxPipeIsAsciiLetter(decomposed.front()) && marksOnly) {
                folded = decomposed.front();
            } else {
                for (const auto& [from, to] : stroked) {
                    if (c == from) folded = to;
                }
            }
        }
        platform::utf8::append(out, folded);
        afterAsciiLetter = luxPipeIsAsciiLetter(folded);
    }
    return out;
}

bool luxPipeIsClausePunct(std::string_view q) {
    return q == "," || q == "." || q == "!" || q == "?" || q == ";" || q == ":";
}

bool luxPipeIsBreak(std::string_view q) {
    return q == "\"" || q == "'" || q == "(" || q == ")" || q == "[" || q == "]" || q == "\u00AB" || q == "\u00BB";
}

}  // namespace

// Folds marks, tokenizes, and drops letters nothing can say. It then groups tokens into items and
// punctuation, cuts clauses at punctuation, phonemizes each clause as clause-initial and joins the
// pieces.
std::string LuxTtsG2p::phonemizeNormalized(std::string_view text) const {
    auto tokens = luxPipeRawTokens(luxPipeFoldLatinMarks(text));
    // Only the 26 letters are spelled by name; another letter the lexicon does not know (Cyrillic, Han,
    // æ) would come out as a bare stress mark and pass for speech. It is left out, and said so.
    std::string leftOut;
    // Drops tokens that start with a non-ASCII letter or mark having neither a lexicon row nor a
    // letter name; the warning names each dropped text once.
    std::erase_if(tokens, [&](const LuxPipeRawToken& token) {
        const char32_t first = luxPipeFirst(token.text);
        if (!luxPipeIsLetter(first) || luxPipeIsAsciiLetter(first)) return false;
        if (lookup(token.text) != nullptr || tables_->letters.count(luxg2ptext::lower(token.text)) != 0) return false;
        if (leftOut.find(token.text) == std::string::npos) leftOut += (leftOut.empty() ? "" : " ") + token.text;
        return true;
    });
    if (!leftOut.empty()) luxPipeLogger().warning("LuxTTS cannot say " + leftOut + "; left out of the text");
    std::vector<LuxPipeEntry> stream;
    for (std::size_t i = 0; i < tokens.size();) {
        const auto& token = tokens[i];
        const char32_t first = luxPipeFirst(token.text);
        if (!luxPipeIsLetter(first) && !platform::unicode::isDecimalDigit(first)) {
            stream.push_back({std::nullopt, token.text, token.start, token.end});
            ++i;
            continue;
        }
        if (luxPipeIsLetter(first)) {
            std::vector<std::string> parts{token.text};
            std::size_t last = i;
            // Chains letter tokens joined by gapless hyphens: well-known gives the parts well and
            // known. Spaced hyphens stay separate entries, and so does COVID-19, whose part after
            // the hyphen is a digit.
            while (last + 2 < tokens.size() && tokens[last + 1].text == "-" && tokens[last + 1].start == tokens[last].end &&
                   tokens[last + 2].start == tokens[last + 1].end && luxPipeIsLetter(luxPipeFirst(tokens[last + 2].text))) {
                parts.push_back(tokens[last + 2].text);
                last += 2;
            }
            if (parts.size() >= 2) {
                Item item{Item::Kind::hyph, {}, std::move(parts)};
                stream.push_back({std::move(item), {}, token.start, tokens[last].end});
                i = last + 1;
                continue;
            }
        }
        stream.push_back({Item{Item::Kind::word, token.text, {}}, {}, token.start, token.end});
        ++i;
    }

    // breakBefore runs parallel to items: an entry is true when a quote or bracket came between
    // that item and the previous one in the clause.
    std::vector<Item> items;
    std::vector<bool> breakBefore;
    bool pendingBreak = false;
    std::vector<std::string> output;
    // Joins the clause's non-empty forms with single spaces, then resets items, breaks and the
    // pending break; an empty clause adds nothing.
    const auto flush = [&] {
        if (!items.empty()) {
            std::string joined;
            for (const auto& pronunciation : phonemizeClause(items, true, breakBefore)) {
                if (pronunciation.empty()) continue;
                joined += (joined.empty() ? "" : " ") + pronunciation;
            }
            if (!joined.empty()) output.push_back(std::move(joined));
        }
        items.clear();
        breakBefore.clear();
        pendingBreak = false;
    };
    for (std::size_t k = 0; k < stream.size(); ++k) {
        const auto& entry = stream[k];
        if (entry.item) {
            items.push_back(*entry.item);
            breakBefore.push_back(pendingBreak);
            pendingBreak = false;
            continue;
        }
        // Em and en dashes act as semicolons: they end the clause and write a semicolon and a
        // space.
        const std::string q = entry.punct == "\u2014" || entry.punct == "\u2013" ? ";" : entry.punct;
        // A mark touches when the entries on both sides abut it; the first and last entries never
        // touch.
        const bool touching = k > 0 && k + 1 < stream.size() && stream[k - 1].end == entry.start && stream[k + 1].start == entry.end;
        if (luxPipeIsClausePunct(q) || q == luxPipeEllipsis) {
            // A touching . or ! is read inside the clause: 3.5 becomes 3, the spoken full stop,
            // then 5.
            if (touching && q == ".") {
                items.push_back(Item{Item::Kind::literal, std::string(luxPipeSpokenFullStop), {}});
                breakBefore.push_back(false);
            } else if (touching && q == "!") {
                items.push_back(Item{Item::Kind::literal, std::string(luxPipeSpokenExclamation), {}});
                breakBefore.push_back(false);
            } else if (touching && q == ",") {
                // A comma inside a token run (1,2 left over, a,b) is neither read nor a break.
            } else if (touching && q == "?") {
                // A touching ? ends the clause but writes no mark.
                flush();
            } else {
                // Other clause marks end the clause and are written, with a space after , ; and :.
                // An ellipsis ends the clause silently.
                flush();
                if (q != luxPipeEllipsis) {
                    output.push_back(q);
                    if (q == "," || q == ";" || q == ":") output.push_back(" ");
                }
            }
            continue;
        }
        // A break before a clause's first item is dropped; other symbols, such as a spaced hyphen,
        // are skipped.
        if (luxPipeIsBreak(q) && !items.empty()) pendingBreak = true;
    }
    flush();

    std::string joined;
    for (const auto& piece : output) joined += piece;
    // Shrinks runs of spaces to one, then trims spaces and tabs at both ends, which removes the
    // space after a final comma.
    for (std::size_t at; (at = joined.find("  ")) != std::string::npos;) joined.erase(at, 1);
    const std::size_t first = joined.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const std::size_t last = joined.find_last_not_of(" \t");
    return joined.substr(first, last - first + 1);
}

// Returns one string per unit, so a phrase covering several items yields a single string.
std::vector<std::string> LuxTtsG2p::phonemizeClause(const std::vector<Item>& items, bool clauseInitial,
                                                    const std::vector<bool>& breakBefore) const {
    struct Unit {
        enum class Kind { phrase, word, hyph, literal } kind;
        const PhraseEntry* phrase = nullptr;
        std::size_t start = 0;
        std::size_t length = 1;
        Flag flag;
        bool pausePoint = false;
    };
    const std::size_t n = items.size();
    const auto& t = *tables_;

    // Pass 1: phrases, longest usable first.
    std::vector<Unit> units;
    for (std::size_t i = 0; i < n;) {
        const Item& item = items[i];
        if (item.kind == Item::Kind::hyph || item.kind == Item::Kind::literal) {
            units.push_back({item.kind == Item::Kind::hyph ? Unit::Kind::hyph : Unit::Kind::literal, nullptr, i, 1, {}, false});
            ++i;
            continue;
        }
        const std::size_t longest = std::min<std::size_t>(n - i, static_cast<std::size_t>(t.maxPhraseLength));
        const PhraseEntry* found = nullptr;
        std::size_t foundLength = 0;
        // Tries lengths from the longest (capped by maxPhraseLength and by the items left) down to
        // two, stopping at the first usable entry. The key is the lower-cased words joined by
        // spaces, so Of Course becomes of course.
        for (std::size_t len = longest; len >= 2 && found == nullptr; --len) {
            bool plain = true;
            std::string key;
            for (std::size_t j = i; j < i + len && plain; ++j) {
                // Every item must be a word, and no quote or bracket may stand inside the span;
                // one before its first word is allowed.
                plain = items[j].kind == Item::Kind::word && (j == i || !breakBefore[j]);
                key += (j == i ? "" : " ") + luxg2ptext::lower(items[j].text);
            }
            if (!plain) continue;
            const auto phrase = t.phrases.find(key);
            if (phrase == t.phrases.end()) continue;
            const PhraseEntry& e = phrase->second;
            const bool atEnd = i + len == n;
            const bool atStart = clauseInitial && i == 0;
            // A final form counts only at the clause end. A start form counts only at the clause
            // start and, with atEndOnly, only when the phrase also ends there. If nothing fits, a
            // shorter length is tried.
            const bool usable = e.mid || e.midcap || e.vowel || e.rvar || (atEnd && e.final) ||
                                (atStart && (e.start || e.startcap) && (atEnd || !e.atEndOnly));
            if (usable) {
                found = &e;
                foundLength = len;
            }
        }
        if (found != nullptr) {
            units.push_back({Unit::Kind::phrase, found, i, foundLength, {}, false});
            i += foundLength;
        } else {
            units.push_back({Unit::Kind::word, nullptr, i, 1, {}, false});
            ++i;
        }
    }

    // Pass 2: part-of-speech hints and pause points.
    int verb = 0, verbs = 0, noun = 0, past = 0;
    std::int64_t wordCount = 0;
    for (auto& unit : units) {
        const std::size_t s = unit.start;
        // c counts items since the last break or pause point; a quote or bracket before the unit
        // restarts it.
        std::int64_t c = breakBefore[s] ? 0 : wordCount;
        if (unit.kind == Unit::Kind::word) {
            const std::string w = luxg2ptext::lower(items[s].text);
            if (verb > 0) {
                unit.flag = "verb";
            } else if (verbs > 0 && luxg2ptext::endsWith(w, "s")) {
                unit.flag = "verb";
            } else if (past > 0) {
                unit.flag = "past";
            } else if (noun > 0) {
                unit.flag = "noun";
            }
            // A pause word becomes a pause point when more than one item precedes it since the
            // last break, unless it is the clause's last item. Counting then restarts and excludes
            // the word itself.
            if (t.pauseWords.count(w) != 0 && c > 1 && s != n - 1) {
                unit.pausePoint = true;
                c = 0;
            }
        }
        wordCount = c;
        for (std::size_t j = s; j < s + unit.length; ++j) {
            const Item& item = items[j];
            if (item.kind == Item::Kind::word) {
                const std::string v = luxg2ptext::foldApostrophes(luxg2ptext::lower(item.text));
                std::optional<std::string> base;
                // A lowercase i sets no trigger and has no base, so it only counts the windows
                // down.
                if (!(v == "i" && item.text != "I")) {
                    static const std::unordered_map<std::string, std::string> contractionBase{
                        {"won't", "will"}, {"can't", "can"}, {"shan't", "shall"}};
                    if (const auto found = contractionBase.find(v); found != contractionBase.end()) {
                        base = found->second;
                    } else if (luxg2ptext::endsWith(v, "n't")) {
                        base = v.substr(0, v.size() - 3);
                    } else if (luxg2ptext::endsWith(v, "'ll")) {
                        base = "will";
                    } else if (luxg2ptext::endsWith(v, "'ve")) {
                        base = "have";
                    } else if (luxg2ptext::endsWith(v, "'s")) {
                        base = "is";
                    } else {
                        base = v;
                    }
                    // Checked in this order, so a base found in several lists triggers only the
                    // first; each trigger closes some of the other windows.
                    if (t.pastf.count(*base) != 0) {
                        past = 3, verb = 0, noun = 0;
                    } else if (t.verbf.count(*base) != 0) {
                        verb = 2, verbs = 0, noun = 0;
                    } else if (t.verbsf.count(*base) != 0) {
                        verbs = 2, verb = 0, noun = 0, past = 0;
                    } else if (t.nounf.count(*base) != 0) {
                        noun = 2, verb = 0, verbs = 0, past = 0;
                    }
                }
                // A verbextend base does not count the windows down, so an open verb window passes
                // over it to the next word.
                if (!(base && t.verbextend.count(*base) != 0)) {
                    for (int* counter : {&verb, &verbs, &noun, &past}) *counter = *counter > 0 ? *counter - 1 : 0;
                }
            }
            if (!unit.pausePoint) ++wordCount;
        }
    }

    // Pass 3: forms, from the last unit back.
    std::vector<std::string> results(units.size());
    // Units are walked backward so each one sees the next unit's first phone, whether a break
    // precedes that unit, and whether any later unit has primary stress. The last unit sees none
    // of these.
    Phone nextFirstPhone;
    bool nextIsBreak = false;
    bool stressedAfter = false;
    for (std::size_t u = units.size(); u-- > 0;) {
        const Unit& unit = units[u];
        const std::size_t s = unit.start;
        const bool atEnd = s + unit.length == n;
        const bool atStart = clauseInitial && s == 0;
        std::string pronunciation;
        switch (unit.kind) {
            case Unit::Kind::phrase: {
                std::vector<std::string> words;
                for (std::size_t j = s; j < s + unit.length; ++j) words.push_back(items[j].text);
                pronunciation = selectPhrase(*unit.phrase, words, atEnd, atStart, nextFirstPhone, nextIsBreak);
                break;
            }
            case Unit::Kind::word:
                pronunciation = selectWord(items[s].text, unit.flag, atEnd, atStart, nextFirstPhone, nextIsBreak, stressedAfter);
                break;
            case Unit::Kind::hyph:
                // Compounds get no part-of-speech flag, because pass 2 flags word units only.
                pronunciation = selectHyph(items[s].parts, std::nullopt, atEnd, atStart, nextFirstPhone, nextIsBreak, stressedAfter);
                break;
            case Unit::Kind::literal:
                pronunciation = items[s].text;
                break;
        }
        stressedAfter = stressedAfter || pronunciation.find("ˈ") != std::string::npos;
        nextFirstPhone = firstPhone(pronunciation);
        // The earlier unit hears a break when this one is a pause point or follows a quote or
        // bracket, as "yes" does in said "yes".
        nextIsBreak = unit.pausePoint || breakBefore[s];
        results[u] = std::move(pronunciation);
    }
    return results;
}

}  // namespace murmel
