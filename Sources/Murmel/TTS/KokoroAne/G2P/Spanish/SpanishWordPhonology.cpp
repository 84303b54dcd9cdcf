// One Spanish word to phonemes by rule, and the context allophones applied to every word.
#include "Murmel/TTS/KokoroAne/G2P/G2PText.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"

#include <unordered_map>

namespace murmel {

namespace {

using Kind = SpanishG2P::SegmentKind;
using SpanishSegment = SpanishG2P::Segment;
using SpanishSyllable = SpanishG2P::Syllable;

// Tests whether the code point c occurs anywhere in the set string.
bool in(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }

// Letters after which a y is read as the consonant ʝ, as in "yo".
constexpr std::u32string_view vowelLetters = U"aeiouáéíóúü";
// Letters foldForeign keeps as they are; any other character is reduced to its base letters or
// dropped.
constexpr std::u32string_view spanishLetters = U"abcdefghijklmnopqrstuvwxyzáéíóúüñ";
// A b, d or ɡ right after one of these phones stays a stop in applyAllophones.
constexpr std::u32string_view nasals = U"mnɲŋ";
// Phones that let a following d or ɡ soften. The capitals are single-scalar diphthong symbols like
// those in the falling-diphthong table, so a diphthong also counts as vocalic.
constexpr std::u32string_view vocalicPhones = U"aeiouɛIAWOɪʊ";
// Letters before which c reads θ and g reads x.
constexpr std::u32string_view frontVowelLetters = U"eiéí";

// Two consonant phones that may open a syllable together. syllabify checks the last two consonants
// between nuclei against this list; "otro" keeps tɾ together as o-tro, while "perla" splits ɾ|l.
bool isOnsetCluster(std::u32string_view pair) {
    static const std::u32string_view clusters[] = {U"pɾ", U"bɾ", U"tɾ", U"dɾ", U"kɾ", U"ɡɾ", U"fɾ",
                                                   U"pl", U"bl", U"kl", U"ɡl", U"fl", U"tl"};
    for (const auto c : clusters) {
        if (c == pair) return true;
    }
    return false;
}

// A vowel followed by a glide at the end of a nucleus is written as this table's entry instead, so
// "ai" becomes the single symbol I.
const std::unordered_map<std::u32string, std::u32string>& fallingDiphthongs() {
    static const std::unordered_map<std::u32string, std::u32string> table{
        {U"ai", U"I"}, {U"au", U"W"}, {U"ei", U"A"}, {U"oi", U"oɪ"}, {U"eu", U"eʊ"}, {U"ui", U"uj"}, {U"ou", U"oʊ"}};
    return table;
}

bool isStressMarkScalar(char32_t c) { return c == U'ˈ' || c == U'ˌ'; }

}  // namespace

// Folds one extended character at a time. A single-scalar Spanish letter is copied as is. Anything
// else is decomposed with NFD and its diacritics are dropped, and the rest is kept only if every
// remaining scalar is a Spanish letter. So "ç" becomes "c", and a character with no Spanish base
// disappears from the word.
std::string SpanishG2P::foldForeign(std::string_view lowerWord) {
    const auto s = g2ptext::decode(lowerWord);
    const auto bounds = g2ptext::characterBoundaries(s);
    std::u32string out;
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        const auto character = std::u32string_view(s).substr(bounds[k], bounds[k + 1] - bounds[k]);
        if (character.size() == 1 && in(spanishLetters, character[0])) {
            out += character;
            continue;
        }
        std::u32string remainder;
        for (const char32_t c : g2ptext::nfd(character)) {
            if (!g2ptext::isDiacritic(c)) remainder.push_back(c);
        }
        // Starts false for an empty remainder, so a character made only of diacritics adds
        // nothing.
        bool onlySpanish = !remainder.empty();
        for (const char32_t c : remainder) onlySpanish = onlySpanish && in(spanishLetters, c);
        if (onlySpanish) out += remainder;
    }
    return g2ptext::encode(out);
}

// Reads code points left to right and pushes one segment per phone; a digraph skips its second
// letter with ++k. Unaccented i, u and ü come out as glides, which syllabify may later promote to
// vowels.
std::vector<SpanishSegment> SpanishG2P::segment(std::u32string_view chars) {
    std::vector<SpanishSegment> segments;
    const std::size_t n = chars.size();
    auto consonant = [&](std::u32string phone) { segments.push_back({std::move(phone), Kind::consonant, false}); };
    for (std::size_t k = 0; k < n; ++k) {
        const char32_t c = chars[k];
        const bool hasNext = k + 1 < n;
        const char32_t next = hasNext ? chars[k + 1] : 0;
        const bool isLast = !hasNext;
        switch (c) {
            case U'a': case U'e': case U'o': segments.push_back({std::u32string(1, c), Kind::vowel, false}); break;
            case U'á': segments.push_back({U"a", Kind::vowel, true}); break;
            case U'é': segments.push_back({U"e", Kind::vowel, true}); break;
            case U'ó': segments.push_back({U"o", Kind::vowel, true}); break;
            case U'í': segments.push_back({U"i", Kind::vowel, true}); break;
            case U'ú': segments.push_back({U"u", Kind::vowel, true}); break;
            case U'i': segments.push_back({U"i", Kind::glide, false}); break;
            case U'u': case U'ü': segments.push_back({U"u", Kind::glide, false}); break;
            // y before a vowel is ʝ ("yo"). At the end of a word after u ("muy"), the u becomes
            // the vowel and the y becomes j. Anywhere else it is the glide i ("hoy", the word
            // "y").
            case U'y':
                if (hasNext && in(vowelLetters, next)) {
                    consonant(U"ʝ");
                } else if (isLast && !segments.empty() && segments.back().phone == U"u") {
                    segments.back().kind = Kind::vowel;
                    consonant(U"j");
                } else {
                    segments.push_back({U"i", Kind::glide, false});
                }
                break;
            // ch is ʧ and consumes the h; c before e or i is θ; every other c, including a final
            // one, is k.
            case U'c':
                if (isLast) {
                    consonant(U"k");
                } else if (next == U'h') {
                    consonant(U"ʧ");
                    ++k;
                } else if (in(frontVowelLetters, next)) {
                    consonant(U"θ");
                } else {
                    consonant(U"k");
                }
                break;
            case U'q':
                consonant(U"k");
                // The u of qu is silent and is skipped.
                if (next == U'u') ++k;
                break;
            case U'g':
                // A word-final g after n turns that n into ŋ and adds no segment of its own.
                if (isLast && !segments.empty() && segments.back().phone == U"n") {
                    segments.back().phone = U"ŋ";
                } else if (hasNext && in(frontVowelLetters, next)) {
                    consonant(U"x");
                } else if (next == U'u' && k + 2 < n && in(frontVowelLetters, chars[k + 2])) {
                    consonant(U"ɡ");
                    ++k;
                } else {
                    consonant(U"ɡ");
                }
                break;
            case U'j': consonant(U"x"); break;
            case U'h':
                // An h at either end of the word adds nothing. A medial h becomes an empty
                // consonant so that it still separates the vowels around it; "deshacer"
                // syllabifies as des-ha-cer.
                if (k != 0 && !isLast) consonant(U"");
                break;
            case U'l':
                if (next == U'l') {
                    consonant(U"ʎ");
                    ++k;
                } else {
                    consonant(U"l");
                }
                break;
            case U'r':
                // rr, a word-initial r, and an r after n, l or s are the trill r; any other r is
                // the tap ɾ.
                if (next == U'r') {
                    consonant(U"r");
                    ++k;
                } else if (k == 0) {
                    consonant(U"r");
                } else if (!segments.empty() && (segments.back().phone == U"n" || segments.back().phone == U"l" ||
                                                 segments.back().phone == U"s")) {
                    consonant(U"r");
                } else {
                    consonant(U"ɾ");
                }
                break;
            case U'ñ': consonant(U"ɲ"); break;
            case U'v': consonant(U"b"); break;
            case U'z': consonant(U"θ"); break;
            case U'x':
                // x yields two consonants, k then s.
                consonant(U"k");
                consonant(U"s");
                break;
            // Every other letter (b, d, f, m, n, p, s, t and so on) stands for its own phone.
            default: consonant(std::u32string(1, c)); break;
        }
    }
    return segments;
}

// Works in three passes. It promotes the glides that cannot stay glides (this changes the caller's
// segments), gathers runs of vowels and glides into nuclei, then shares out the consonants between
// nuclei as codas and onsets.
std::optional<std::vector<SpanishSyllable>> SpanishG2P::syllabify(std::vector<SpanishSegment>& s) {
    const std::size_t n = s.size();
    auto kind = [&](std::size_t k) { return s[k].kind; };
    // Glides that must be vowels.
    if (n > 0 && kind(0) == Kind::glide && (n == 1 || kind(1) == Kind::consonant)) s[0].kind = Kind::vowel;
    for (std::size_t k = 1; k < n; ++k) {
        if (kind(k) != Kind::glide || kind(k - 1) != Kind::consonant) continue;
        // A glide after a consonant, either at the end of the word or before another consonant,
        // becomes a vowel: "sin" → i, "tribu" → final u.
        if (k + 1 == n || kind(k + 1) == Kind::consonant) s[k].kind = Kind::vowel;
    }
    for (std::size_t k = 1; k + 1 < n; ++k) {
        if (kind(k) != Kind::glide || kind(k + 1) != Kind::vowel) continue;
        const auto& previous = s[k - 1].phone;
        if (previous != U"l" && previous != U"r" && previous != U"ɾ") continue;
        // A glide after l, r or ɾ and before a vowel becomes a vowel when the liquid begins the
        // word, follows a consonant, or is the trill. This gives "cliente" → cli-en-te and "riego"
        // → ri-e-go.
        if (k == 1 || kind(k - 2) == Kind::consonant || previous == U"r") s[k].kind = Kind::vowel;
    }
    if (n > 1) {
        for (std::size_t k = 1; k < n; ++k) {
            // When two glides meet, the second becomes the vowel: "ciudad" → u is the vowel,
            // "cuidado" → i is the vowel.
            if (kind(k) == Kind::glide && kind(k - 1) == Kind::glide) s[k].kind = Kind::vowel;
        }
    }

    // Nuclei: runs of vowels and glides, two vowels never in one.
    std::vector<std::vector<std::size_t>> nuclei;
    bool inRun = false, holdsVowel = false;
    for (std::size_t k = 0; k < n; ++k) {
        if (kind(k) == Kind::consonant) {
            inRun = false;
            continue;
        }
        const bool vowel = kind(k) == Kind::vowel;
        // A new nucleus starts after a consonant, or when a second vowel arrives, so "poeta"
        // splits po-e-ta. Glides join the nucleus they are in.
        if (!inRun || (vowel && holdsVowel)) {
            nuclei.push_back({});
            holdsVowel = false;
            inRun = true;
        }
        nuclei.back().push_back(k);
        holdsVowel = holdsVowel || vowel;
    }
    // A word with no vowel or glide has no syllables; phonemizeWord then joins its phones
    // unstressed.
    if (nuclei.empty()) return std::nullopt;

    std::vector<SpanishSyllable> syllables(nuclei.size());
    // Consonants before the first nucleus form its onset.
    for (std::size_t k = 0; k < nuclei.front().front(); ++k) syllables.front().onset.push_back(k);
    for (std::size_t j = 0; j < nuclei.size(); ++j) {
        syllables[j].nucleus = nuclei[j];
        const std::size_t from = nuclei[j].back() + 1;
        if (j + 1 == nuclei.size()) {
            for (std::size_t k = from; k < n; ++k) syllables[j].coda.push_back(k);
            break;
        }
        const std::size_t to = nuclei[j + 1].front();  // consonants [from, to)
        const std::size_t c = to - from;
        std::size_t onsetStart = to;
        // Between two nuclei, a single consonant opens the next syllable. With two or more, the
        // next syllable takes the last two if they form a cluster, otherwise only the last one;
        // the rest close the syllable before. Example: siem-pre, but per-la. With none (hiatus),
        // nothing moves.
        if (c == 1) {
            onsetStart = from;
        } else if (c >= 2) {
            onsetStart = isOnsetCluster(s[to - 2].phone + s[to - 1].phone) ? to - 2 : to - 1;
        }
        for (std::size_t k = from; k < onsetStart; ++k) syllables[j].coda.push_back(k);
        for (std::size_t k = onsetStart; k < to; ++k) syllables[j + 1].onset.push_back(k);
    }
    return syllables;
}

// Returns the first syllable whose nucleus holds an accented vowel. Without one, a single syllable
// is stressed. Otherwise the penultimate is stressed when the unfolded word ends in a vowel, n or
// s, and the last when it does not: "casa" → 0, "papel" → 1.
std::size_t SpanishG2P::stressedSyllable(std::u32string_view word, const std::vector<SpanishSegment>& segments,
                                        const std::vector<SpanishSyllable>& syllables) {
    for (std::size_t j = 0; j < syllables.size(); ++j) {
        for (const auto k : syllables[j].nucleus) {
            if (segments[k].accented) return j;
        }
    }
    if (syllables.size() == 1) return 0;
    if (word.empty()) return syllables.size() - 1;
    return in(U"aeiouns", word.back()) ? syllables.size() - 2 : syllables.size() - 1;
}

// Splits a nucleus at the point where the stress mark goes, writing its glides as j or w. Example
// "buey": the nucleus is u,e,i; "ei" is in the table, so the result is ("w", "A").
std::pair<std::u32string, std::u32string> SpanishG2P::nucleus(const std::vector<std::size_t>& indices,
                                                              const std::vector<SpanishSegment>& segments) {
    auto written = [&](std::size_t k) -> std::u32string {
        const auto& segment = segments[k];
        if (segment.kind == Kind::glide) return segment.phone == U"i" ? U"j" : U"w";
        return segment.phone;
    };
    const std::size_t m = indices.size();
    if (m > 1 && segments[indices[m - 1]].kind == Kind::glide && segments[indices[m - 2]].kind == Kind::vowel) {
        const auto key = segments[indices[m - 2]].phone + segments[indices[m - 1]].phone;
        if (const auto found = fallingDiphthongs().find(key); found != fallingDiphthongs().end()) {
            std::u32string before;
            for (std::size_t j = 0; j + 2 < m; ++j) before += written(indices[j]);
            return {before, found->second};
        }
    }
    // With no vowel in the nucleus, the mark falls before its last segment.
    std::size_t split = m == 0 ? 0 : m - 1;
    for (std::size_t j = 0; j < m; ++j) {
        if (segments[indices[j]].kind == Kind::vowel) {
            split = j;
            break;
        }
    }
    std::u32string before, after;
    for (std::size_t j = 0; j < m; ++j) (j < split ? before : after) += written(indices[j]);
    return {before, after};
}

std::string SpanishG2P::phonemizeWord(std::string_view word, Stress stress) {
    const auto w = g2ptext::lower(g2ptext::nfc(g2ptext::decode(word)));
    // An adverb in -mente of at least seven characters, given primary stress, keeps two primary
    // stresses. The stem is phonemized on its own and "mˈente" is appended, so "rápidamente"
    // becomes "rápida" plus mˈente.
    if (stress == Stress::primary && g2ptext::characterCount(w) >= 7 && w.size() >= 5 &&
        w.compare(w.size() - 5, 5, U"mente") == 0) {
        return phonemizeWord(g2ptext::encode(std::u32string_view(w).substr(0, w.size() - 5)), Stress::primary) + "mˈente";
    }
    const auto folded = g2ptext::decode(foldForeign(g2ptext::encode(w)));
    auto segments = segment(folded);
    const auto syllables = syllabify(segments);
    if (!syllables) {
        std::u32string out;
        for (const auto& segment : segments) out += segment.phone;
        return g2ptext::encode(out);
    }
    const std::size_t stressed = stressedSyllable(w, segments, *syllables);
    std::u32string out;
    for (std::size_t k = 0; k < syllables->size(); ++k) {
        const auto& syllable = (*syllables)[k];
        for (const auto j : syllable.onset) out += segments[j].phone;
        auto [before, vowel] = nucleus(syllable.nucleus, segments);
        std::u32string mark;
        if (k == stressed) {
            mark = stress == Stress::primary ? U"ˈ" : stress == Stress::secondary ? U"ˌ" : U"";
        } else if (stress == Stress::primary && k + 1 < stressed && k % 2 == 0) {
            mark = U"ˌ";
        }
        // A stressed e whose coda starts with n opens to ɛ when the coda holds more than the n or
        // the next syllable has an onset: "tengo" → tˈɛnɡo.
        if (k == stressed && stress == Stress::primary && vowel == U"e" && !syllable.coda.empty() &&
            segments[syllable.coda.front()].phone == U"n") {
            const bool nextHasOnset = k + 1 < syllables->size() && !(*syllables)[k + 1].onset.empty();
            if (syllable.coda.size() > 1 || nextHasOnset) vowel = U"ɛ";
        }
        out += before;
        out += mark;
        out += vowel;
        for (const auto j : syllable.coda) out += segments[j].phone;
    }
    return g2ptext::encode(out);
}

// Walks the scalars of one word. Stress marks are copied and skipped when the next phone is looked
// up. `previous` follows the last phone written, so each rule sees the word's own earlier output.
std::string SpanishG2P::applyAllophones(std::string_view phonemes, std::optional<char32_t> previous, bool firstPhoneOnly) {
    const auto s = g2ptext::decode(phonemes);
    std::u32string out;
    out.reserve(s.size() + 2);
    bool processedPhone = false;
    for (std::size_t k = 0; k < s.size(); ++k) {
        const char32_t c = s[k];
        if (isStressMarkScalar(c)) {
            out.push_back(c);
            continue;
        }
        if (firstPhoneOnly && processedPhone) {
            out.push_back(c);
            previous = c;
            continue;
        }
        processedPhone = true;
        std::optional<char32_t> next;
        for (std::size_t j = k + 1; j < s.size(); ++j) {
            if (!isStressMarkScalar(s[j])) {
                next = s[j];
                break;
            }
        }
        // A phone is hard after a pause or a nasal, so a word-initial b, d or ɡ after a pause
        // stays a stop.
        const bool hard = !previous || in(nasals, *previous);
        // d and ɡ soften only when another phone follows that is vocalic, a liquid or a glide, so
        // a word-final d stays d. Example: "nada" after a pause → n, then d between vowels → naða.
        const bool lenitingContext = next && !hard && (in(vocalicPhones, *next) || in(U"ɾlwjr", *next));
        std::u32string written(1, c);
        if (c == U'b') {
            // b softens to β in any non-hard position, including word-final, except right before
            // t.
            if (!hard && next != U't') written = U"β";
        } else if (c == U'd') {
            if (lenitingContext) written = U"ð";
        } else if (c == U'ɡ') {
            if (lenitingContext) written = U"ɣ";
        } else if (c == U'n' && next) {
            if (in(U"bpf", *next)) written = U"m";
            if (in(U"ɡx", *next)) written = U"ŋ";
        } else if (c == U'p' && next == U't') {
            written = U"pː";
        }
        out += written;
        previous = written.back();
    }
    return g2ptext::encode(out);
}

// Removes both stress marks and leaves every other scalar unchanged.
std::string SpanishG2P::stripStress(std::string_view phonemes) {
    std::u32string out;
    for (const char32_t c : g2ptext::decode(phonemes)) {
        if (!isStressMarkScalar(c)) out.push_back(c);
    }
    return g2ptext::encode(out);
}

}  // namespace murmel
