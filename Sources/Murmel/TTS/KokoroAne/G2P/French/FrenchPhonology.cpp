/*
 * Turns French text into espeak-style IPA. The text is NFC-composed and tokenized into words and
 * punctuation. Fixed multiword phrases and all-caps acronyms are handled first, elided prefixes
 * are peeled off, and each remaining word gets a stress class and a pronunciation through the
 * caller's Lookup. Hyphenated compounds are built piece by piece with liaison inside them.
 * Unmapped pronunciations (citation overrides, fallback answers) pass through mapToEspeak's
 * spelling-driven rewrites, while lexicon ones only have their stress reset. A last pass applies
 * liaison between neighbouring words, and joinFrenchItems glues the items into one string.
 */
#include "Murmel/TTS/KokoroAne/G2P/French/FrenchPhonology.hpp"

#include "Murmel/TTS/KokoroAne/G2P/G2PText.hpp"
#include "Murmel/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace murmel {

namespace {

using FrenchStress = FrenchPhonology::Stress;
using g2ptext::decode;
using g2ptext::encode;

constexpr char32_t primaryMark = U'ˈ';
constexpr char32_t secondaryMark = U'ˌ';
// A nasal vowel is its base vowel followed by this combining scalar. Liaison and the mid-vowel
// rules test for it as a separate character.
constexpr char32_t combiningTilde = U'\u0303';

bool isMark(char32_t c) { return c == primaryMark || c == secondaryMark; }
bool containsScalar(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }

// Each vowel is a single scalar, so a nasal vowel counts through its base letter.
constexpr std::u32string_view frenchVowels = U"aeiouyøœɛɔɑəɜ";
constexpr std::u32string_view consonants = U"bdfɡklmnpstvzʃʒʁjwɲŋ";
// Consonants that may stand second in an onset cluster. Clusters ending in them block schwa
// insertion and let ɔ close to o.
constexpr std::u32string_view onsetSeconds = U"ʁlj";

bool isVowel(char32_t c) { return containsScalar(frenchVowels, c); }
bool isConsonant(char32_t c) { return containsScalar(consonants, c); }

using WordSet = std::unordered_set<std::string>;

// A final s these words already sound is voiced before a vowel: six ans becomes siz….
const WordSet& voicedFinalS() {
    static const WordSet words{"six", "dix"};
    return words;
}
// A final s, x or z that is not pronounced links as z in these words even when their ending would
// otherwise stay silent.
const WordSet& sLiaisonWords() {
    static const WordSet words{"plus",  "nous", "vous",  "sous",   "dans",  "pas",   "mais",     "très",  "jamais", "trois",
                               "moins", "puis", "depuis", "alors", "toujours", "après", "dès", "chez", "assez"};
    return words;
}
// Words whose silent final t or d links as t.
const WordSet& tLiaisonWords() {
    static const WordSet words{"tout",  "sont",    "ont",    "fait",  "peut", "doit",   "vont", "font",
                               "dont",  "quand",   "grand",  "petit", "avant", "pendant", "devant", "était",
                               "est",   "soit",    "furent", "sept",  "huit", "vingt",  "fort", "trop"};
    return words;
}
// Words whose final nasal vowel links with an added n.
const WordSet& nasalLiaisonWords() {
    static const WordSet words{"en", "on", "un", "bien", "son", "mon", "ton", "aucun", "rien", "bon", "certain", "plein", "lun"};
    return words;
}

// Letter names used for spelling, keyed by the lower-case letter scalar.
const std::unordered_map<char32_t, std::string>& frenchLetterNames() {
    static const std::unordered_map<char32_t, std::string> names{
        {U'a', "a"},   {U'b', "be"},  {U'c', "se"}, {U'd', "de"},      {U'e', "ə"},  {U'f', "ɛf"},  {U'g', "ʒe"},
        {U'h', "aʃ"},  {U'i', "i"},   {U'j', "ʒi"}, {U'k', "ka"},      {U'l', "ɛl"}, {U'm', "ɛm"},  {U'n', "ɛn"},
        {U'o', "o"},   {U'p', "pe"},  {U'q', "ky"}, {U'r', "ɛʁ"},      {U's', "ɛs"}, {U't', "te"},  {U'u', "y"},
        {U'v', "ve"},  {U'w', "dubləve"}, {U'x', "iks"}, {U'y', "iɡʁɛk"}, {U'z', "zɛd"}};
    return names;
}

// A sequence of lower-case word tokens and the fixed phonemes that replace all of them with one
// item.
struct Phrase {
    std::vector<std::string> words;
    std::string phonemes;
};
// The table is scanned in order at each word token, and the first complete match wins.
const std::vector<Phrase>& phrases() {
    static const std::vector<Phrase> table{{{"tout", "le", "monde"}, "tulmˈɔ̃d"},
                                           {{"parce", "que"}, "paʁskˌə"},
                                           {{"est-ce", "que"}, "ɛs kə"},
                                           {{"c'est-à-dire"}, "sɛtadˈiʁ"},
                                           {{"etc"}, "ɛtseteʁˈa"}};
    return table;
}

// These win over the lexicon because lookup checks them first. They are returned as unmapped, so
// they still get mapToEspeak and stress.
const std::unordered_map<std::string, std::string>& citationOverrides() {
    static const std::unordered_map<std::string, std::string> table{
        {"est", "ɛ"}, {"plus", "ply"}, {"tous", "tu"}, {"un", "œ̃"},  {"six", "sis"}, {"dix", "dis"},
        {"fils", "fis"}, {"y", "i"},   {"os", "ɔs"},   {"ai", "e"},   {"es", "ɛ"},    {"as", "a"},
        {"eu", "y"},   {"eus", "y"},   {"eut", "y"},   {"août", "ut"}, {"ces", "se"},  {"pays", "pɛi"}};
    return table;
}

// Whole written prefixes before an apostrophe, with their phonemes. Keys are matched exactly, so
// jusqu is its own entry rather than qu.
const std::unordered_map<std::string, std::string>& elisionPrefixes() {
    static const std::unordered_map<std::string, std::string> table{
        {"jusqu", "ʒysk"}, {"lorsqu", "lɔʁsk"}, {"puisqu", "pɥisk"}, {"quoiqu", "kwak"}, {"qu", "k"},
        {"l", "l"},        {"d", "d"},          {"j", "ʒ"},          {"m", "m"},         {"n", "n"},
        {"s", "s"},        {"t", "t"},          {"c", "s"}};
    return table;
}

// je and ce after a hyphen, as in inversion, shrink to a single consonant.
const std::unordered_map<std::string, std::string>& reducedClitics() {
    static const std::unordered_map<std::string, std::string> table{{"je", "ʒ"}, {"ce", "s"}};
    return table;
}

// Pronouns that stay unstressed when they follow a hyphen.
const WordSet& unstressedClitics() {
    static const WordSet words{"il", "ils", "on", "vous", "nous", "tu", "le", "la", "les", "en", "y", "lui", "leur"};
    return words;
}

// Function words that get no stress. The single letters and the truncated forms cover elided
// prefixes.
const WordSet& frenchUnstressedWords() {
    static const WordSet words{
        "de",    "les",   "la",     "et",     "le",    "des",   "à",     "un",    "est",   "du",    "en",    "une",
        "que",   "qui",   "a",      "il",     "pour",  "dans",  "plus",  "sur",   "au",    "ce",    "ou",    "se",
        "qu",    "leur",  "aux",    "par",    "comme", "mais",  "autres", "vous", "ne",    "tout",  "y",     "ils",
        "on",    "leurs", "peu",    "tous",   "son",   "elle",  "cette", "car",   "ces",   "sa",    "autre", "elles",
        "toute", "ses",   "chaque", "sans",   "sous",  "nous",  "entre", "très",  "nos",   "dont",  "où",    "vos",
        "tel",   "quand", "lors",   "vers",   "eu",    "toutes", "tels", "près",  "non",   "celles", "furent", "me",
        "ceux",  "notre", "quel",   "cet",    "telle", "quelle", "je",   "ni",    "mes",   "chez",  "ça",    "quant",
        "dès",   "votre", "faut",   "sommes", "l",     "d",     "j",     "m",     "n",     "s",     "t",     "c",
        "jusqu", "lorsqu", "puisqu", "te",    "tu",    "mon",   "ma",    "ton",   "ta",    "pas",   "contre"};
    return words;
}

// Words that take secondary rather than primary stress.
const WordSet& frenchSecondaryWords() {
    static const WordSet words{"avec",    "aussi",  "plusieurs", "cela",  "ainsi",  "beaucoup", "après",   "plupart",
                               "quelques", "encore", "soit",     "assez", "parmi",  "toujours", "afin",    "presque",
                               "alors",   "avant",  "mieux",     "durant", "tandis", "rien",    "depuis",  "comment",
                               "quelque", "néanmoins", "jamais", "loin",  "autour", "toutefois", "lorsque", "puisque", "lui"};
    return words;
}

// A word followed by one of these tokens gets primary stress whatever its class.
const WordSet& frenchPauseMarks() {
    static const WordSet marks{",", ".", "!", "?", ";", ":", "—", "…", "(", ")", "«", "»", "\"", "“", "”"};
    return marks;
}

// Replaces every occurrence of one scalar with a string that may be longer.
std::u32string replaceScalar(std::u32string text, char32_t from, std::u32string_view to) {
    std::u32string out;
    out.reserve(text.size());
    for (const char32_t c : text) {
        if (c == from) {
            out += to;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Splits at any separator byte and drops empty pieces, so "a--b" gives "a" and "b". Byte-wise
// splitting works because the separators are ASCII and never occur inside a multibyte UTF-8
// sequence.
std::vector<std::string> splitAt(const std::string& text, std::string_view separators) {
    std::vector<std::string> pieces;
    std::string current;
    for (const char c : text) {
        if (separators.find(c) != std::string_view::npos) {
            if (!current.empty()) pieces.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

// The unstressed list is checked first, so a word in both lists gets none.
FrenchStress stressClass(const std::string& word) {
    if (frenchUnstressedWords().count(word)) return FrenchStress::none;
    if (frenchSecondaryWords().count(word)) return FrenchStress::secondary;
    return FrenchStress::primary;
}

// One output piece. word is the spelling liaison reads, hAspire blocks liaison into the item, and
// spaceBefore records white space in the text before it.
struct FrenchItem {
    bool isWord = false;
    std::string phonemes;
    std::string word;
    bool hAspire = false;
    bool spaceBefore = false;
};

// Items with no phonemes are dropped, but their spaceBefore carries over to the next printed item.
// A space is written when the text had one or between two consecutive words. For "a , b" with
// white space only before b, the result is "a, b": the comma is glued to a.
std::string joinFrenchItems(const std::vector<FrenchItem>& items) {
    std::string out;
    bool pendingSpace = false;
    bool lastWasWord = false;
    for (const auto& item : items) {
        pendingSpace = pendingSpace || item.spaceBefore;
        if (item.phonemes.empty()) continue;
        if (!out.empty() && (pendingSpace || (item.isWord && lastWasWord))) out += ' ';
        out += item.phonemes;
        lastWasWord = item.isWord;
        pendingSpace = false;
    }
    return out;
}

}  // namespace

// Index of the last vowel, or of the vowel before it when the last is a schwa, so a final mute e
// never takes the stress. For fənɛtʁə the result is 3 (ɛ), not 6. A lone schwa is returned itself,
// and -1 means no vowel.
int FrenchPhonology::lastVowelIndex(std::u32string_view s) {
    int last = -1;
    for (int k = static_cast<int>(s.size()) - 1; k >= 0; --k) {
        if (isVowel(s[static_cast<std::size_t>(k)])) {
            last = k;
            break;
        }
    }
    if (last < 0 || s[static_cast<std::size_t>(last)] != U'ə') return last;
    for (int k = last - 1; k >= 0; --k) {
        if (isVowel(s[static_cast<std::size_t>(k)])) return k;
    }
    return last;
}

// The mark goes directly before the vowel, not before its onset consonants: pəti with primary
// stress becomes pətˈi, and mɔ̃d becomes mˈɔ̃d. Phonemes without a vowel are returned unchanged.
std::string FrenchPhonology::addStress(std::string_view phonemes, FrenchStress stress) {
    if (stress == FrenchStress::none) return std::string(phonemes);
    auto s = decode(phonemes);
    const int index = lastVowelIndex(s);
    if (index < 0) return std::string(phonemes);
    s.insert(s.begin() + index, stress == FrenchStress::primary ? primaryMark : secondaryMark);
    return encode(s);
}

// Removes both stress marks by matching their two-byte UTF-8 forms and copies every other byte
// unchanged.
std::string FrenchPhonology::stripStress(std::string_view phonemes) {
    std::string out;
    out.reserve(phonemes.size());
    // "ˈ" is CB 88 and "ˌ" is CB 8C in UTF-8.
    for (std::size_t k = 0; k < phonemes.size(); ++k) {
        if (static_cast<unsigned char>(phonemes[k]) == 0xCB && k + 1 < phonemes.size() &&
            (static_cast<unsigned char>(phonemes[k + 1]) == 0x88 || static_cast<unsigned char>(phonemes[k + 1]) == 0x8C)) {
            ++k;
            continue;
        }
        out.push_back(phonemes[k]);
    }
    return out;
}

// Decides by the first scalar that is not a stress mark; the glides j and w count as vowels for
// liaison. Empty phonemes give false.
bool FrenchPhonology::startsWithVowel(std::string_view phonemes) {
    const auto s = decode(phonemes);
    for (const char32_t c : s) {
        if (isMark(c)) continue;
        return c == U'j' || c == U'w' || isVowel(c);
    }
    return false;
}

// Needs all upper case and at least one cased letter. A single letter counts if it has a letter
// name, except A and Y, which are left to be read as words. Two to five characters count only if
// none is a vowel letter, so SNCF is spelled but NASA is not. Six or more never count. The count
// excludes the closing boundary.
bool FrenchPhonology::isSpelledAcronym(std::string_view word) {
    const auto s = decode(word);
    if (s != g2ptext::upper(s) || s == g2ptext::lower(s)) return false;
    const auto bounds = g2ptext::characterBoundaries(s);
    const std::size_t count = bounds.size() - 1;
    if (count == 1) {
        const auto lowered = g2ptext::lower(s);
        return lowered.size() == 1 && frenchLetterNames().count(lowered[0]) && s != U"A" && s != U"Y";
    }
    if (count >= 2 && count <= 5) {
        for (std::size_t k = 0; k < count; ++k) {
            const auto character = std::u32string_view(s).substr(bounds[k], bounds[k + 1] - bounds[k]);
            if (character.size() == 1 && containsScalar(U"AEIOUYÀÂÉÈÊËÎÏÔÛÙÜ", character[0])) return false;
        }
        return true;
    }
    return false;
}

// Only single-scalar characters with a letter name are spelled; others are skipped. The last name
// gets primary stress and the earlier ones secondary, so sncf gives ˌɛsˌɛnˌseˈɛf.
std::string FrenchPhonology::spell(std::string_view lowerWord) {
    const auto s = decode(lowerWord);
    const auto bounds = g2ptext::characterBoundaries(s);
    std::vector<const std::string*> names;
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        if (bounds[k + 1] - bounds[k] != 1) continue;
        if (const auto found = frenchLetterNames().find(s[bounds[k]]); found != frenchLetterNames().end()) names.push_back(&found->second);
    }
    std::string out;
    for (std::size_t k = 0; k < names.size(); ++k) {
        out += addStress(*names[k], k + 1 == names.size() ? FrenchStress::primary : FrenchStress::secondary);
    }
    return out;
}

// Chooses the linking consonant from the last written letter (apostrophes removed) and the last
// phoneme p, ignoring stress marks. Callers use it only when the next word starts with a vowel or
// glide and is not h-aspiré. Empty spelling or phonemes are returned as they are.
std::string FrenchPhonology::applyLiaison(std::string_view word, std::string_view phonemes) {
    std::u32string w;
    for (const char32_t c : decode(word)) {
        if (c != U'\'') w.push_back(c);
    }
    if (w.empty()) return std::string(phonemes);
    const std::string wText = encode(w);
    const char32_t last = w.back();
    const auto s = decode(phonemes);
    char32_t p = 0;
    for (auto it = s.rbegin(); it != s.rend(); ++it) {
        if (!isMark(*it)) {
            p = *it;
            break;
        }
    }
    if (p == 0) return std::string(phonemes);
    // Swaps the final scalar; used when a sounded final consonant changes voice.
    auto replaceLast = [&s](char32_t by) {
        auto copy = s;
        copy.back() = by;
        return encode(copy);
    };
    const std::string unchanged(phonemes);
    switch (last) {
        // If the final s or z is already sounded, only six and dix voice it and -es words add z.
        // Otherwise listed words add z, -is, -us and -és words stay silent, and all others add z,
        // so les before amis becomes lez.
        case U's': case U'x': case U'z':
            if (p == U'z' || p == U's') {
                if (voicedFinalS().count(wText)) return replaceLast(U'z');
                if (w.ends_with(U"es")) return unchanged + "z";
                return unchanged;
            }
            if (sLiaisonWords().count(wText)) return unchanged + "z";
            if (w.ends_with(U"is") || w.ends_with(U"us") || w.ends_with(U"és")) return unchanged;
            return unchanged + "z";
        // Only listed words whose last phoneme is the nasal tilde add n: on ɔ̃ becomes ɔ̃n.
        case U'n':
            if (nasalLiaisonWords().count(wText) && p == combiningTilde) return unchanged + "n";
            return unchanged;
        // A verb plural in -ent after a sounded consonant adds t, for example diz becomes dizt. A
        // t or d already sounded stays. Listed words and -ait, -aient, -eut or -ont endings add t,
        // so grand links as ɡʁɑ̃t.
        case U't': case U'd':
            if (w.ends_with(U"ent") && isConsonant(p)) return unchanged + "t";
            if (p == U't' || p == U'd') return unchanged;
            if (tLiaisonWords().count(wText)) return unchanged + "t";
            if (w.ends_with(U"ait") || w.ends_with(U"aient") || w.ends_with(U"eut") || w.ends_with(U"ont")) return unchanged + "t";
            return unchanged;
        // A sounded f in neuf turns to v: neuf ans becomes nœv….
        case U'f':
            if (w == U"neuf" && p == U'f') return replaceLast(U'v');
            return unchanged;
        // trop and beaucoup add p unless it already sounds.
        case U'p':
            if ((w == U"trop" || w == U"beaucoup") && p != U'p') return unchanged + "p";
            return unchanged;
        default:
            return unchanged;
    }
}

// Each step below rewrites the result of the one before, guided by the written word. An empty word
// turns off the steps that read the spelling.
std::string FrenchPhonology::mapToEspeak(std::string_view phonemes, std::string_view wordText) {
    const auto word = decode(wordText);
    std::u32string s;
    // 1. Symbols of other conventions.
    for (const char32_t c : decode(phonemes)) {
        if (c == U'g') {
            s.push_back(U'ɡ');
        } else if (c == U'ɥ') {
            s.push_back(U'y');
        } else if (c != U'ʼ' && c != U'‿') {
            s.push_back(c);
        }
    }
    // 2. A voiced b written before a voiceless consonant (absent, obtenir) is said p in the phonemes.
    bool bBeforeTSC = false;
    // Only the first p before t, s or k is restored to b, and only when the spelling has b before
    // t, s or c somewhere.
    for (std::size_t k = 0; k + 1 < word.size(); ++k) {
        if (word[k] == U'b' && containsScalar(U"tsc", word[k + 1])) bBeforeTSC = true;
    }
    if (bBeforeTSC) {
        for (std::size_t k = 0; k + 1 < s.size(); ++k) {
            if (s[k] == U'p' && containsScalar(U"tsk", s[k + 1])) {
                s[k] = U'b';
                break;
            }
        }
    }
    // 3. A first schwa the other convention dropped (petit: pti → pəti).
    if (s.size() >= 2 && word.size() >= 3 && word[1] == U'e' && !containsScalar(U"aeiouy", word[0]) &&
        !containsScalar(U"aeiouysxz", word[2]) && (word.size() == 3 || word[2] != word[3])) {
        if (isConsonant(s[0]) && isConsonant(s[1]) && !containsScalar(onsetSeconds, s[1])) s.insert(s.begin() + 1, U'ə');
    }
    // 4. Open e before a written double consonant (belle: bel → bɛl).
    for (std::size_t k = 0; k + 2 < word.size();) {
        const char32_t a = word[k + 1];
        if (word[k] == U'e' && a == word[k + 2] && containsScalar(U"lstnmr", a)) {
            const char32_t consonant = a == U'r' ? U'ʁ' : a;
            for (std::size_t j = 0; j + 1 < s.size(); ++j) {
                if (s[j] == U'e' && s[j + 1] == consonant) {
                    s[j] = U'ɛ';
                    break;
                }
            }
            k += 3;
        } else {
            ++k;
        }
    }
    // 5. Close and open mid vowels.
    {
        // Computed once; the loop only replaces scalars and never inserts, so the index stays
        // valid.
        const int stressable = lastVowelIndex(s);
        bool doubledAfterO = false;
        for (std::size_t k = 0; k + 2 < word.size(); ++k) {
            if (word[k] == U'o' && word[k + 1] == word[k + 2] && containsScalar(U"mnpltrfc", word[k + 1])) doubledAfterO = true;
        }
        const bool hasOE = word.find(U'œ') != std::u32string::npos;
        for (std::size_t k = 0; k < s.size(); ++k) {
            const bool hasNext = k + 1 < s.size();
            const int index = static_cast<int>(k);
            // An oral œ before the stressed vowel becomes ø. At or after it, œ becomes ø only
            // before v, p, t or b and when the spelling has no œ. An unstressed oral ɔ becomes o,
            // except after a spelled o plus a doubled consonant, as in colline, or before two
            // consonants unless the second is ʁ, l or j.
            if (s[k] == U'œ') {
                if (hasNext && s[k + 1] == combiningTilde) continue;
                if (index < stressable) {
                    s[k] = U'ø';
                } else if (hasNext && containsScalar(U"vptb", s[k + 1]) && !hasOE) {
                    s[k] = U'ø';
                }
            } else if (s[k] == U'ɔ') {
                if ((hasNext && s[k + 1] == combiningTilde) || index >= stressable) continue;
                if (k + 2 < s.size() && isConsonant(s[k + 1]) && isConsonant(s[k + 2])) {
                    if (containsScalar(onsetSeconds, s[k + 2]) && !doubledAfterO) s[k] = U'o';
                } else if (!doubledAfterO) {
                    s[k] = U'o';
                }
            }
        }
    }
    // 6. A schwa between vowel–consonant and consonant–vowel goes (samədi → samdi).
    if (s.size() >= 5) {
        for (std::size_t k = 0; k + 4 < s.size(); ++k) {
            if (s[k + 2] == U'ə' && isVowel(s[k]) && isConsonant(s[k + 1]) && isConsonant(s[k + 3]) && isVowel(s[k + 4])) {
                s.erase(s.begin() + static_cast<std::ptrdiff_t>(k + 2));
            }
        }
    }
    // 7. ɲ other than word-final is nj; a final ɲ after a, e, ɛ too; ij after an obstruent–liquid onset
    //    before a vowel is i.
    {
        std::u32string out;
        for (std::size_t k = 0; k < s.size(); ++k) {
            // Every ɲ that is not last becomes nj, so only a final ɲ survives this loop.
            if (s[k] == U'ɲ' && k + 1 < s.size()) {
                out += U"nj";
            } else {
                out.push_back(s[k]);
            }
        }
        if (out.size() >= 2 && out.back() == U'ɲ' && containsScalar(U"aeɛ", out[out.size() - 2])) {
            out.pop_back();
            out += U"nj";
        }
        s.clear();
        // For example uvʁije becomes uvʁie: v and ʁ form the onset before i, and e follows the j.
        for (std::size_t k = 0; k < out.size(); ++k) {
            if (out[k] == U'i' && k + 2 < out.size() && out[k + 1] == U'j' && k >= 2 && containsScalar(U"bdfɡkpstv", out[k - 2]) &&
                containsScalar(U"lʁ", out[k - 1]) && isVowel(out[k + 2])) {
                s.push_back(U'i');
                ++k;
            } else {
                s.push_back(out[k]);
            }
        }
    }
    // 8. Long final o and y under a circumflex (côte → koːt, sûr → syːʁ).
    {
        // The ending counts when an ô or û is followed only by consonant letters, optionally plus
        // a final e or es. The lengthened vowel is the stressable one, so a final schwa is
        // skipped: kot becomes koːt.
        constexpr std::u32string_view spelledVowels = U"aeiouyéèêàâîôû";
        auto allConsonantLetters = [&](std::u32string_view rest) {
            return std::none_of(rest.begin(), rest.end(), [&](char32_t c) { return containsScalar(spelledVowels, c); });
        };
        bool circumflexEnding = false;
        for (std::size_t k = 0; k < word.size() && !circumflexEnding; ++k) {
            if (word[k] != U'ô' && word[k] != U'û') continue;
            const auto rest = std::u32string_view(word).substr(k + 1);
            circumflexEnding = allConsonantLetters(rest) || (rest.ends_with(U"e") && allConsonantLetters(rest.substr(0, rest.size() - 1))) ||
                               (rest.ends_with(U"es") && allConsonantLetters(rest.substr(0, rest.size() - 2)));
        }
        if (circumflexEnding) {
            const int index = lastVowelIndex(s);
            if (index >= 0 && (s[static_cast<std::size_t>(index)] == U'o' || s[static_cast<std::size_t>(index)] == U'y')) {
                s.insert(s.begin() + index + 1, U'ː');
            }
        }
    }
    return encode(s);
}

// Classes each grapheme by its first scalar. A word is a run of letters joined by inner
// apostrophes or hyphens that are followed by a letter, plus at most one trailing apostrophe, so
// l'ami stays one token. Digits and underscores are dropped. Every other character is its own
// punctuation token. spaceBefore records white space since the previous token.
std::vector<FrenchPhonology::Token> FrenchPhonology::tokenize(std::string_view text) {
    const auto s = decode(text);
    const auto bounds = g2ptext::characterBoundaries(s);
    const std::size_t count = bounds.size() - 1;
    auto character = [&](std::size_t k) { return std::u32string_view(s).substr(bounds[k], bounds[k + 1] - bounds[k]); };
    auto isLetterAt = [&](std::size_t k) { return k < count && g2ptext::isLetter(character(k)[0]); };
    auto is = [&](std::size_t k, char32_t c) { return k < count && character(k) == std::u32string_view(&c, 1); };

    std::vector<Token> tokens;
    bool space = false;
    std::size_t k = 0;
    while (k < count) {
        const char32_t first = character(k)[0];
        if (g2ptext::isWhitespace(first)) {
            space = true;
            ++k;
            continue;
        }
        if (g2ptext::isLetter(first)) {
            const std::size_t start = k;
            while (isLetterAt(k)) ++k;
            while ((is(k, U'\'') || is(k, U'-')) && isLetterAt(k + 1)) {
                ++k;
                while (isLetterAt(k)) ++k;
            }
            if (is(k, U'\'')) ++k;
            tokens.push_back({encode(std::u32string_view(s).substr(bounds[start], bounds[k] - bounds[start])), true, space});
            space = false;
            continue;
        }
        if (g2ptext::isNumber(first) || first == U'_') {
            ++k;
            continue;
        }
        tokens.push_back({encode(character(k)), false, space});
        space = false;
        ++k;
    }
    return tokens;
}

// Order: exact citation override, then the case-sensitive table with the word as written, then the
// lower-case table. The h-aspiré flag comes from the lower-cased word.
std::optional<FrenchPhonology::Pronunciation> FrenchPhonology::lookup(const std::string& word, const KokoroAneLexicon& lexicon) {
    if (const auto found = citationOverrides().find(word); found != citationOverrides().end()) {
        return Pronunciation::unmapped(found->second);
    }
    const auto lowered = g2ptext::lowerUTF8(word);
    const bool hAspire = !lexicon.hAspireWords.empty() && lexicon.hAspireWords.count(lowered);
    if (const auto found = lexicon.caseSensitive.find(word); found != lexicon.caseSensitive.end()) {
        return Pronunciation::fromLexicon(found->second, hAspire);
    }
    if (const auto found = lexicon.lower.find(lowered); found != lexicon.lower.end()) {
        return Pronunciation::fromLexicon(found->second, hAspire);
    }
    return std::nullopt;
}

// Lexicon entries keep their own primary mark when primary stress is asked; otherwise the marks
// are stripped and re-placed. An unknown word with - or ' is built from unstressed pieces and
// stressed as a whole, and unknown pieces add nothing. The recursion ends because the pieces
// contain no separators.
FrenchPhonology::WordPhonemes FrenchPhonology::wordPhonemes(const std::string& word, FrenchStress stress, const Lookup& lookup) {
    if (const auto found = lookup(word)) {
        if (found->kind == Pronunciation::Kind::unmapped) {
            // The h-aspiré test reads the raw phonemes because mapToEspeak removes the ʼ.
            return {addStress(mapToEspeak(found->phonemes, word), stress), found->phonemes.rfind("ʼ", 0) == 0};
        }
        if (stress == FrenchStress::primary && found->phonemes.find("ˈ") != std::string::npos) return {found->phonemes, found->hAspire};
        return {addStress(stripStress(found->phonemes), stress), found->hAspire};
    }
    if (word.find_first_of("-'") != std::string::npos) {
        std::string joined;
        for (const auto& piece : splitAt(word, "-'")) joined += wordPhonemes(piece, FrenchStress::none, lookup).phonemes;
        return {addStress(joined, stress), false};
    }
    // An unknown word yields "" and is later left out by joinFrenchItems.
    return {"", false};
}

std::string FrenchPhonology::phonemize(std::string_view text, const IsLexiconEntry& isLexiconEntry, const Lookup& lookup) {
    // 1. Canonical composition; typographic apostrophe and guillemets.
    auto normalized = g2ptext::nfc(decode(text));
    normalized = replaceScalar(std::move(normalized), U'’', U"'");
    normalized = replaceScalar(std::move(normalized), U'«', U"“");
    normalized = replaceScalar(std::move(normalized), U'»', U"”");
    const auto tokens = tokenize(encode(normalized));

    std::vector<FrenchItem> items;
    items.reserve(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto& token = tokens[i];
        if (!token.isWord) {
            items.push_back({false, token.text, "", false, token.spaceBefore});
            continue;
        }
        bool matchedPhrase = false;
        // Every token in the span must be a word whose lower-case form matches. The item's word is
        // the last token, for liaison, and i skips the rest of the span.
        for (const auto& phrase : phrases()) {
            const std::size_t n = phrase.words.size();
            if (i + n > tokens.size()) continue;
            bool match = true;
            for (std::size_t j = 0; j < n && match; ++j) {
                match = tokens[i + j].isWord && g2ptext::lowerUTF8(tokens[i + j].text) == phrase.words[j];
            }
            if (!match) continue;
            items.push_back({true, phrase.phonemes, g2ptext::lowerUTF8(tokens[i + n - 1].text), false, token.spaceBefore});
            i += n - 1;
            matchedPhrase = true;
            break;
        }
        if (matchedPhrase) continue;

        // Trailing apostrophes are stripped, so jusqu' becomes jusqu. The flag lets only such
        // tokens match a prefix as a whole.
        std::string lower = g2ptext::lowerUTF8(token.text);
        const bool endedWithApostrophe = !lower.empty() && lower.back() == '\'';
        while (!lower.empty() && lower.back() == '\'') lower.pop_back();

        // The test uses the text as written, because case decides it.
        if (isSpelledAcronym(token.text)) {
            items.push_back({true, spell(lower), lower, false, token.spaceBefore});
            continue;
        }

        // Elision. An elided form that the lexicon lists as a whole (c'est, l'on …) is looked up whole
        // with its own pronunciation; other elided forms lose their prefix to the prefix's phonemes.
        std::string prefix;
        std::string rest;
        const auto& prefixes = elisionPrefixes();
        // A bare elided token such as l' becomes the prefix phonemes alone, with an empty rest.
        // Another apostrophe word not listed whole is split at its first apostrophe: a known
        // prefix gives phonemes, an unknown one leaves the whole word as rest. A second known
        // prefix in rest is removed without adding its phonemes.
        if (const auto found = prefixes.find(lower); endedWithApostrophe && found != prefixes.end()) {
            prefix = found->second;
        } else if (const auto apostrophe = lower.find('\''); apostrophe != std::string::npos && !isLexiconEntry(lower)) {
            if (const auto before = prefixes.find(lower.substr(0, apostrophe)); before != prefixes.end()) {
                prefix = before->second;
                rest = lower.substr(apostrophe + 1);
            } else {
                rest = lower;
            }
            if (const auto second = rest.find('\''); second != std::string::npos && prefixes.count(rest.substr(0, second))) {
                rest = rest.substr(second + 1);
            }
        } else {
            rest = lower;
        }
        // `spoken` is the word after any elided prefix: its class decides the stress and its spelling the
        // liaison. For an elided form listed whole (c'est) that is the part after the apostrophe, while the
        // pronunciation is the entry's own.
        std::string spoken = rest;
        // For c'est, listed whole, rest stays c'est for the lookup while spoken becomes est. That
        // gives no stress and t liaison.
        if (const auto apostrophe = rest.find('\''); apostrophe != std::string::npos && prefix.empty() &&
                                                      prefixes.count(rest.substr(0, apostrophe))) {
            spoken = rest.substr(apostrophe + 1);
        }

        // A word's stress becomes primary at the end of the text or before a pause mark, so est in
        // "il est." is stressed.
        FrenchStress stress = stressClass(spoken);
        if (stress != FrenchStress::primary && (i + 1 == tokens.size() || frenchPauseMarks().count(tokens[i + 1].text))) {
            stress = FrenchStress::primary;
        }

        WordPhonemes result;
        // A compound is split piece by piece only under primary stress. Otherwise it goes whole to
        // wordPhonemes, which splits it itself only when the lookup fails.
        if (rest.find('-') == std::string::npos || stress != FrenchStress::primary) {
            if (!rest.empty()) result = wordPhonemes(rest, stress, lookup);
        } else {
            const auto pieces = splitAt(rest, "-");
            std::vector<WordPhonemes> parts;
            for (std::size_t k = 0; k < pieces.size(); ++k) {
                const auto& piece = pieces[k];
                // The first piece is stressed unless it is a function word. An inner t is
                // euphonic, je and ce shrink, pronoun clitics stay unstressed, moi and toi get
                // secondary stress, and the rest get primary. If the lookup gives il, est-il
                // becomes ɛtil through the t liaison of est.
                if (k == 0) {
                    parts.push_back(wordPhonemes(piece, frenchUnstressedWords().count(piece) ? FrenchStress::none : FrenchStress::primary, lookup));
                } else if (piece == "t") {
                    parts.push_back({"t", false});
                } else if (const auto reduced = reducedClitics().find(piece); reduced != reducedClitics().end()) {
                    parts.push_back({reduced->second, false});
                } else if (unstressedClitics().count(piece)) {
                    parts.push_back(wordPhonemes(piece, FrenchStress::none, lookup));
                } else if (piece == "moi" || piece == "toi") {
                    parts.push_back(wordPhonemes(piece, FrenchStress::secondary, lookup));
                } else {
                    parts.push_back(wordPhonemes(piece, FrenchStress::primary, lookup));
                }
            }
            // The first piece decides whether the whole compound blocks liaison into it.
            result.hAspire = !parts.empty() && parts[0].hAspire;
            for (std::size_t k = 0; k < parts.size(); ++k) {
                if (k + 1 < parts.size() && !parts[k + 1].hAspire && startsWithVowel(parts[k + 1].phonemes)) {
                    result.phonemes += applyLiaison(pieces[k], parts[k].phonemes);
                } else {
                    result.phonemes += parts[k].phonemes;
                }
            }
        }
        // The prefix has no spelling, so rules that read the written word do not fire, and it is
        // not stressed.
        if (!prefix.empty()) result.phonemes = mapToEspeak(prefix, "") + result.phonemes;
        items.push_back({true, std::move(result.phonemes), spoken, result.hAspire, token.spaceBefore});
    }

    // Liaison between neighbouring words; punctuation between them blocks it.
    for (std::size_t k = 0; k + 1 < items.size(); ++k) {
        const auto& next = items[k + 1];
        if (items[k].isWord && next.isWord && !next.hAspire && startsWithVowel(next.phonemes)) {
            items[k].phonemes = applyLiaison(items[k].word, items[k].phonemes);
        }
    }
    return joinFrenchItems(items);
}

}  // namespace murmel
