/*
 * Turns Japanese text into a phoneme string. phonemize first normalizes the text: a tilde before a
 * digit becomes から, small katakana extensions are folded, the text goes through NFKC, and each
 * ASCII digit run becomes its hiragana reading. It then runs the given tokenizer and converts each
 * reading to hiragana. phonemesOfWords merges same-type adjacent words into listed dictionary
 * words, maps them kana by kana through singleMapping and kanaTable, attaches spacing to
 * punctuation, and removes spaces around glottal stops. The tables are function-local statics
 * built on first use, and the break iterator is kept per thread.
 */
#include "Murmel/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.hpp"

#include "Murmel/TTS/KokoroAne/G2P/Japanese/JapaneseNumberReader.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Platform/Text/Normalizers.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace murmel {
namespace {

using Table = std::unordered_map<std::string, std::string>;

// MARK: - Unicode helpers

std::u32string scalarsOf(std::string_view utf8) {
    std::u32string scalars;
    platform::utf8::decode(utf8, false, scalars);
    return scalars;
}

// The characters (extended grapheme clusters) of a UTF-8 text.
std::vector<std::string> cutletCharacters(std::string_view utf8) {
    std::vector<std::string> result;
    if (utf8.empty()) return result;
    // The iterator keeps a reference to its text, so both live as long as the thread.
    thread_local icu::UnicodeString text;
    // The text is reassigned on every call; the offsets the iterator returns below are UTF-16
    // indices into this string.
    text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    // Each thread clones one shared iterator under a lock of ours: the library sets up its break data
    // lazily, and the lock makes that set-up visible to every thread that uses it afterwards.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        static const std::unique_ptr<icu::BreakIterator> prototype = [] {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
            return U_SUCCESS(status) ? std::move(made) : nullptr;
        }();
        return prototype ? std::unique_ptr<icu::BreakIterator>(prototype->clone()) : nullptr;
    }();
    if (!iterator) {  // no break data: one character per scalar
        for (const char32_t c : scalarsOf(utf8)) {
            std::string character;
            platform::utf8::append(character, c);
            result.push_back(std::move(character));
        }
        return result;
    }
    iterator->setText(text);
    int32_t start = iterator->first();
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; start = end, end = iterator->next()) {
        std::string character;
        // start and end are UTF-16 offsets, so each cluster is cut from the UTF-16 text and
        // converted back to UTF-8; a kana followed by a combining mark comes out as one string.
        text.tempSubStringBetween(start, end).toUTF8String(character);
        result.push_back(std::move(character));
    }
    return result;
}

std::string nfkc(std::string_view utf8) {
    const icu::Normalizer2* normalizer = platform::unicode::nfkcNormalizer();
    // When there is no NFKC normalizer, or normalization fails, the text is returned as given.
    if (!normalizer) return std::string(utf8);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    const icu::UnicodeString normalized = normalizer->normalize(text, status);
    if (U_FAILURE(status)) return std::string(utf8);
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

bool isDecimalScalar(char32_t c) {
    // Numeric_Type Decimal covers decimal digits of any script, so full-width "５" (U+FF15) counts
    // as well as ASCII digits.
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) == U_NT_DECIMAL;
}

// MARK: - Constant tables

const std::unordered_set<std::string>& sutegana() {
    // singleMapping merges these small kana into the kana before them, or drops them when they
    // stand alone.
    static const std::unordered_set<std::string> set{"ゃ", "ゅ", "ょ", "ぁ", "ぃ", "ぅ", "ぇ", "ぉ"};
    return set;
}

const std::unordered_set<std::string>& odoriji() {
    static const std::unordered_set<std::string> set{"〃", "々", "ゝ", "ゞ", "ヽ"};
    return set;
}

const Table& katakanaPhoneticExtensions() {
    // normalize replaces each of these small katakana with the full-size katakana it maps to.
    static const Table table{{"ㇰ", "ク"}, {"ㇱ", "シ"}, {"ㇲ", "ス"}, {"ㇳ", "ト"}, {"ㇴ", "ヌ"}, {"ㇵ", "ハ"},
                             {"ㇶ", "ヒ"}, {"ㇷ", "フ"}, {"ㇸ", "ヘ"}, {"ㇹ", "ホ"}, {"ㇺ", "ム"}, {"ㇻ", "ラ"},
                             {"ㇼ", "リ"}, {"ㇽ", "ル"}, {"ㇾ", "レ"}, {"ㇿ", "ロ"}};
    return table;
}

// Keys are hiragana, alone or in two-kana pairs; singleMapping gives the pair entries precedence
// over the single-kana ones. Punctuation maps to ASCII or typographic forms.
const Table& kanaTable() {
    static const Table table{
        // vowels
        {"ぁ", "a"}, {"あ", "a"}, {"ぃ", "i"}, {"い", "i"}, {"ぅ", "ɯ"}, {"う", "ɯ"}, {"ぇ", "e"}, {"え", "e"},
        {"ぉ", "o"}, {"お", "o"},
        // k, g
        {"か", "ka"}, {"が", "ɡa"}, {"き", "kʲi"}, {"ぎ", "ɡʲi"}, {"く", "kɯ"}, {"ぐ", "ɡɯ"}, {"け", "ke"},
        {"げ", "ɡe"}, {"こ", "ko"}, {"ご", "ɡo"},
        // s, z
        {"さ", "sa"}, {"ざ", "ʣa"}, {"し", "ɕi"}, {"じ", "ʥi"}, {"す", "sɨ"}, {"ず", "zɨ"}, {"せ", "se"},
        {"ぜ", "ʣe"}, {"そ", "so"}, {"ぞ", "ʣo"},
        // t, d
        {"た", "ta"}, {"だ", "da"}, {"ち", "ʨi"}, {"ぢ", "ʥi"}, {"つ", "ʦɨ"}, {"づ", "zɨ"}, {"て", "te"},
        {"で", "de"}, {"と", "to"}, {"ど", "do"},
        // n
        {"な", "na"}, {"に", "ɲi"}, {"ぬ", "nɯ"}, {"ね", "ne"}, {"の", "no"},
        // h, b, p
        {"は", "ha"}, {"ば", "ba"}, {"ぱ", "pa"}, {"ひ", "çi"}, {"び", "bʲi"}, {"ぴ", "pʲi"}, {"ふ", "ɸɯ"},
        {"ぶ", "bɯ"}, {"ぷ", "pɯ"}, {"へ", "he"}, {"べ", "be"}, {"ぺ", "pe"}, {"ほ", "ho"}, {"ぼ", "bo"},
        {"ぽ", "po"},
        // m
        {"ま", "ma"}, {"み", "mʲi"}, {"む", "mɯ"}, {"め", "me"}, {"も", "mo"},
        // y
        {"ゃ", "ja"}, {"や", "ja"}, {"ゅ", "jɯ"}, {"ゆ", "jɯ"}, {"ょ", "jo"}, {"よ", "jo"},
        // r
        {"ら", "ɾa"}, {"り", "ɾʲi"}, {"る", "ɾɯ"}, {"れ", "ɾe"}, {"ろ", "ɾo"},
        // w and archaic
        {"ゎ", "βa"}, {"わ", "βa"}, {"ゐ", "i"}, {"ゑ", "e"}, {"を", "o"},
        // v and small ka, ke
        {"ゔ", "vɯ"}, {"ゕ", "ka"}, {"ゖ", "ke"}, {"ヷ", "va"}, {"ヸ", "vʲi"}, {"ヹ", "ve"}, {"ヺ", "vo"},
        // two-kana sequences
        {"いぇ", "je"}, {"うぃ", "βi"}, {"うぇ", "βe"}, {"うぉ", "βo"}, {"きぇ", "kʲe"}, {"きゃ", "kʲa"},
        {"きゅ", "kʲɨ"}, {"きょ", "kʲo"}, {"ぎゃ", "ɡʲa"}, {"ぎゅ", "ɡʲɨ"}, {"ぎょ", "ɡʲo"}, {"くぁ", "kᵝa"},
        {"くぃ", "kᵝi"}, {"くぇ", "kᵝe"}, {"くぉ", "kᵝo"}, {"ぐぁ", "ɡᵝa"}, {"ぐぃ", "ɡᵝi"}, {"ぐぇ", "ɡᵝe"},
        {"ぐぉ", "ɡᵝo"}, {"しぇ", "ɕe"}, {"しゃ", "ɕa"}, {"しゅ", "ɕɨ"}, {"しょ", "ɕo"}, {"じぇ", "ʥe"},
        {"じゃ", "ʥa"}, {"じゅ", "ʥɨ"}, {"じょ", "ʥo"}, {"ちぇ", "ʨe"}, {"ちゃ", "ʨa"}, {"ちゅ", "ʨɨ"},
        {"ちょ", "ʨo"}, {"ぢゃ", "ʥa"}, {"ぢゅ", "ʥɨ"}, {"ぢょ", "ʥo"}, {"つぁ", "ʦa"}, {"つぃ", "ʦʲi"},
        {"つぇ", "ʦe"}, {"つぉ", "ʦo"}, {"てぃ", "tʲi"}, {"てゅ", "tʲɨ"}, {"でぃ", "dʲi"}, {"でゅ", "dʲɨ"},
        {"とぅ", "tɯ"}, {"どぅ", "dɯ"}, {"にぇ", "ɲe"}, {"にゃ", "ɲa"}, {"にゅ", "ɲɨ"}, {"にょ", "ɲo"},
        {"ひぇ", "çe"}, {"ひゃ", "ça"}, {"ひゅ", "çɨ"}, {"ひょ", "ço"}, {"びゃ", "bʲa"}, {"びゅ", "bʲɨ"},
        {"びょ", "bʲo"}, {"ぴゃ", "pʲa"}, {"ぴゅ", "pʲɨ"}, {"ぴょ", "pʲo"}, {"ふぁ", "ɸa"}, {"ふぃ", "ɸʲi"},
        {"ふぇ", "ɸe"}, {"ふぉ", "ɸo"}, {"ふゅ", "ɸʲɨ"}, {"ふょ", "ɸʲo"}, {"みゃ", "mʲa"}, {"みゅ", "mʲɨ"},
        {"みょ", "mʲo"}, {"りゃ", "ɾʲa"}, {"りゅ", "ɾʲɨ"}, {"りょ", "ɾʲo"}, {"ゔぁ", "va"}, {"ゔぃ", "vʲi"},
        {"ゔぇ", "ve"}, {"ゔぉ", "vo"}, {"ゔゅ", "bʲɨ"}, {"ゔょ", "bʲo"},
        // punctuation and marks
        {"。", "."}, {"、", ","}, {"？", "?"}, {"！", "!"}, {"「", "“"}, {"『", "“"}, {"«", "“"}, {"」", "”"},
        {"』", "”"}, {"»", "”"}, {"：", ":"}, {"；", ";"}, {"（", "("}, {"《", "("}, {"）", ")"}, {"》", ")"},
        {"【", "["}, {"】", "]"}, {"・", " "}, {"，", ","}, {"～", "—"}, {"〜", "—"}, {"—", "—"},
        {"\u309A", ""}, {"\u3099", ""},
    };
    return table;
}

// Returns a pointer into the static table, valid for the whole program, or null when the key is
// absent.
const std::string* lookup(const std::string& key) {
    const auto& table = kanaTable();
    const auto found = table.find(key);
    return found == table.end() ? nullptr : &found->second;
}

std::string valueOrEmpty(const std::string& key) {
    const std::string* value = lookup(key);
    return value ? *value : std::string();
}

// MARK: - Mapping

using OptionalKana = const std::string*;  // absent at the ends of a word

std::string singleMapping(OptionalKana previous, const std::string& current, OptionalKana next) {
    // For the iteration marks, ゝ and ヽ repeat the previous character as it stands. ゞ yields the
    // voiced form of a listed unvoiced kana: after "か" it gives the mapping of "が", "ɡa". Every
    // other case gives nothing.
    if (odoriji().count(current)) {
        if (current == "ゝ" || current == "ヽ") return previous ? *previous : std::string();
        if (current == "ゞ" && previous) {
            static const std::vector<std::string> unvoiced = cutletCharacters("かきくけこさしすせそたちつてとはひふへほ");
            static const std::vector<std::string> voiced = cutletCharacters("がぎぐげござじずぜぞだぢづでどばびぶべぼ");
            const auto found = std::find(unvoiced.begin(), unvoiced.end(), *previous);
            // The two lists line up position by position, so the index found in the unvoiced list
            // picks its voiced counterpart.
            if (found != unvoiced.end()) return valueOrEmpty(voiced[static_cast<std::size_t>(found - unvoiced.begin())]);
        }
        return {};
    }
    if (previous) {
        // A listed pair with the previous kana takes precedence. For "きゃ", the "ゃ" returns "kʲa",
        // while the "き" before it returns nothing at the next check because the pair is listed.
        if (const std::string* value = lookup(*previous + current)) return *value;
    }
    if (next) {
        if (lookup(current + *next)) return {};
        // An unlisted pair with a small kana joins the consonant of the current kana to the vowel
        // of the small one. For "て" then "ぇ", "te" loses its last code point to give "t" and gains
        // "e", giving "te"; the lone "ぇ" then yields nothing at the sutegana check below.
        if (sutegana().count(*next)) {
            if (current == "っ") return {};
            std::u32string stem = scalarsOf(valueOrEmpty(current));
            if (!stem.empty()) stem.pop_back();
            std::string result;
            for (const char32_t c : stem) platform::utf8::append(result, c);
            return result + valueOrEmpty(*next);
        }
    }
    if (sutegana().count(current)) return {};
    if (current == "ー") return "ː";
    // A small tsu before a normal kana becomes a glottal stop, so "かった" gives "kaʔta"; ー lengthens
    // the preceding sound.
    if (current == "っ") return "ʔ";
    if (current != "ん") return valueOrEmpty(current);

    // ん takes its sound from the next kana's first phoneme: "m" before "ば" ("ba"), "ŋ" before "か",
    // "n" before "た", "ɲ" before "に". At the end of a word, or before a kana with no mapping, it
    // becomes "ɴ".
    const std::string* nextValue = next ? lookup(*next) : nullptr;
    if (!nextValue || nextValue->empty()) return "ɴ";
    const std::u32string scalars = scalarsOf(*nextValue);
    switch (scalars.front()) {
        case U'm': case U'p': case U'b': return "m";
        case U'k': case U'ɡ': return "ŋ";
        case U'ɲ': case U'ʨ': case U'ʥ': return "ɲ";
        case U'n': case U't': case U'd': case U'ɾ': case U'z': return "n";
        default: return "ɴ";
    }
}

bool isASCIIText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string romajiWord(const JapaneseCutlet::Word& word) {
    // ASCII surfaces pass through unchanged. Char type 3 words map character by character and keep
    // characters missing from the table as they are. Types other than 3 and 6 produce nothing.
    // Type 6 words map their hiragana reading, with each kana seeing its neighbours.
    if (isASCIIText(word.surface)) return word.surface;
    if (word.charType == 3) {
        std::string result;
        for (const auto& character : cutletCharacters(word.surface)) {
            const std::string* value = lookup(character);
            result += value ? *value : character;
        }
        return result;
    }
    if (word.charType != 6) return {};
    const auto kana = cutletCharacters(word.hira);
    std::string result;
    for (std::size_t i = 0; i < kana.size(); ++i) {
        result += singleMapping(i > 0 ? &kana[i - 1] : nullptr, kana[i], i + 1 < kana.size() ? &kana[i + 1] : nullptr);
    }
    return result;
}

struct CutletToken {
    std::string surface;
    bool space = false;
};

std::vector<CutletToken> romajiTokens(const std::vector<JapaneseCutlet::Word>& words, const JapaneseCutlet::WordSet& dictionaryWords) {
    // No listed word is longer than this, so longer joins need not be looked up.
    std::size_t longestListed = 0;
    for (const auto& listed : dictionaryWords) longestListed = std::max(longestListed, listed.size());

    // Each step takes the run of following words that share a char type and merges the longest
    // prefix of two or more words whose joined surface is in dictionaryWords. If nothing matches,
    // the word stands alone. For example, with words A, B, C of one type where both "AB" and "ABC"
    // are listed, candidates 3 then 2 are tried and all three words merge.
    std::vector<JapaneseCutlet::Word> merged;
    for (std::size_t i = 0; i < words.size();) {
        std::size_t runEnd = i + 1;
        while (runEnd < words.size() && words[runEnd].charType == words[i].charType) ++runEnd;
        // Joined surfaces of the prefixes words[i...j], as long as they could still be listed.
        std::vector<std::size_t> candidates;  // j + 1 of each prefix of two words or more
        std::string joined = words[i].surface;
        for (std::size_t j = i + 1; j < runEnd; ++j) {
            joined += words[j].surface;
            if (joined.size() > longestListed) break;
            candidates.push_back(j + 1);
        }
        std::size_t groupEnd = i + 1;
        for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
            std::string surface;
            for (std::size_t j = i; j < *it; ++j) surface += words[j].surface;
            if (dictionaryWords.count(surface)) {
                groupEnd = *it;
                break;
            }
        }
        // The merged word keeps the first word's char type and concatenates the surfaces and the
        // readings in order.
        JapaneseCutlet::Word word{"", "", words[i].charType};
        for (std::size_t j = i; j < groupEnd; ++j) {
            word.surface += words[j].surface;
            word.hira += words[j].hira;
        }
        merged.push_back(std::move(word));
        i = groupEnd;
    }

    std::vector<CutletToken> tokens;
    for (const auto& word : merged) {
        const std::string r = romajiWord(word);
        const std::string& s = word.surface;
        // An opening bracket sets a space after the token before it and none after itself. A
        // closing bracket or punctuation removes the space before it and keeps one after. A " "
        // token (from "・") adds no further space. For example, "ka" followed by "。" joins as "ka.
        // ".
        if (s == "「" || s == "『" || s == "«" || r == "(" || r == "[") {
            if (!tokens.empty()) tokens.back().space = true;
            tokens.push_back({r, false});
        } else if (s == "」" || s == "』" || s == "»" || r == "]" || r == ")" || r == "." || r == "," || r == "?" ||
                   r == "!" || r == ":") {
            if (!tokens.empty()) tokens.back().space = false;
            tokens.push_back({r, true});
        } else if (r == " ") {
            tokens.push_back({r, false});
        } else {
            tokens.push_back({r, true});
        }
    }
    // A "っ" still present here, such as one kept by a char type 3 word because "っ" alone is not in
    // kanaTable, is deleted.
    for (auto& token : tokens) {
        for (auto at = token.surface.find("っ"); at != std::string::npos; at = token.surface.find("っ", at)) {
            token.surface.erase(at, std::string_view("っ").size());
        }
    }
    return tokens;
}

// A space is dropped directly before "ʔ" unless closing punctuation precedes it, and directly
// after "ʔ" unless an opening quote follows. So "ka ʔ ta" becomes "kaʔta", while ". ʔ" keeps its
// space.
std::string removingSpacesAroundGlottalStop(const std::string& text) {
    static const std::unordered_set<std::string> closing{"!", "\"", ",", ".", ":", ";", "?", "»", "—", "…", "”"};
    static const std::unordered_set<std::string> opening{"\"", "«", "“"};
    const auto chars = cutletCharacters(text);
    std::string result;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (chars[i] != " ") {
            result += chars[i];
            continue;
        }
        const std::string* p = i > 0 ? &chars[i - 1] : nullptr;
        const std::string* n = i + 1 < chars.size() ? &chars[i + 1] : nullptr;
        const bool beforeStop = n && *n == "ʔ" && p && !closing.count(*p);
        const bool afterStop = p && *p == "ʔ" && (!n || !opening.count(*n));
        if (!beforeStop && !afterStop) result += chars[i];
    }
    return result;
}

std::string replaceAllText(std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // scanned again.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

// MARK: - Public operations

bool JapaneseCutlet::isDecimalDigit(std::string_view character) {
    const std::u32string scalars = scalarsOf(character);
    return scalars.size() == 1 && isDecimalScalar(scalars.front());
}

std::string JapaneseCutlet::katakanaToHiragana(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    // Katakana U+30A1 to U+30F6 sit 0x60 above their hiragana, so ア (U+30A2) becomes あ (U+3042);
    // the long mark ー (U+30FC) and every other character pass through unchanged.
    for (const char32_t c : scalarsOf(text)) platform::utf8::append(result, c >= 0x30A1 && c <= 0x30F6 ? c - 0x60 : c);
    return result;
}

std::string JapaneseCutlet::normalize(std::string_view text) {
    const auto chars = cutletCharacters(text);
    std::string folded;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::string& c = chars[i];
        // A wave dash before a digit reads as a range, so "3〜5" becomes "3から5" before the digits
        // are read.
        if ((c == "〜" || c == "～") && i + 1 < chars.size() && isDecimalDigit(chars[i + 1])) {
            folded += "から";
        } else if (const auto found = katakanaPhoneticExtensions().find(c); found != katakanaPhoneticExtensions().end()) {
            folded += found->second;
        } else {
            folded += c;
        }
    }
    // NFKC runs after the folding, so full-width digits become ASCII digits and are read by the
    // loop below.
    const std::string normalized = nfkc(folded);

    std::string result, digits;
    // Each run of ASCII digits becomes a space followed by JapaneseNumberReader's hiragana
    // reading; "12個" is read as the single number 12 followed by "個".
    auto flush = [&] {
        if (digits.empty()) return;
        result += " " + JapaneseNumberReader::hiragana(digits);
        digits.clear();
    };
    for (const auto& c : cutletCharacters(normalized)) {
        if (c.size() == 1 && c[0] >= '0' && c[0] <= '9') {
            digits += c;
        } else {
            flush();
            result += c;
        }
    }
    flush();
    return result;
}

std::string JapaneseCutlet::foldingHalfWidthForms(std::string_view text) {
    const std::u32string scalars = scalarsOf(text);
    std::string output, pending;
    auto flush = [&] {
        if (pending.empty()) return;
        output += nfkc(pending);
        pending.clear();
    };
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const char32_t c = scalars[i];
        // Half-width forms (U+FF61 to U+FF9F) are gathered into runs and normalized together, so a
        // half-width kana and the half-width voiced mark after it compose into one full-width
        // kana. All other characters are kept as they are.
        if (c >= 0xFF61 && c <= 0xFF9F) {
            platform::utf8::append(pending, c);
            continue;
        }
        flush();
        // A full-width tilde before a decimal digit becomes the wave dash U+301C, which normalize
        // later reads as から.
        if (c == 0xFF5E && i + 1 < scalars.size() && isDecimalScalar(scalars[i + 1])) {
            platform::utf8::append(output, 0x301C);
        } else {
            platform::utf8::append(output, c);
        }
    }
    flush();
    return output;
}

std::string JapaneseCutlet::phonemesOfWords(const std::vector<Word>& words, const WordSet& dictionaryWords) {
    std::string joined;
    for (const auto& token : romajiTokens(words, dictionaryWords)) {
        joined += token.surface;
        if (token.space) joined += ' ';
    }
    std::string spaced;
    // Splits on spaces and rejoins the non-empty pieces with single spaces, so "ka.  ne " becomes
    // "ka. ne".
    for (std::size_t start = 0; start < joined.size();) {
        const auto end = std::min(joined.find(' ', start), joined.size());
        if (end > start) {
            if (!spaced.empty()) spaced += ' ';
            spaced.append(joined, start, end - start);
        }
        start = end + 1;
    }
    // Parentheses become « and », which the glottal-stop step below treats as opening and closing
    // punctuation.
    spaced = replaceAllText(replaceAllText(std::move(spaced), "(", "«"), ")", "»");
    return removingSpacesAroundGlottalStop(spaced);
}

std::string JapaneseCutlet::phonemize(std::string_view text, const JapaneseTokenizer& tokenizer, const WordSet& words) {
    if (text.empty()) return {};
    std::vector<Word> mapped;
    for (auto& word : tokenizer.tokenize(normalize(text))) {
        // The reading of an unknown word is its surface: convert it before the surface is moved away.
        const std::string& reading = !word.pron.empty() ? word.pron : !word.kana.empty() ? word.kana : word.surface;
        // The reading used is pron if present, then kana, then the surface itself.
        std::string hira = katakanaToHiragana(reading);
        // Known words, and unknown words of char type 7, get char type 6, so romajiWord maps their
        // hiragana reading; other unknown words keep their own char type.
        const std::int64_t charType = word.isUnknown && word.charType != 7 ? word.charType : 6;
        mapped.push_back({std::move(word.surface), std::move(hira), charType});
    }
    return phonemesOfWords(mapped, words);
}

}  // namespace murmel
