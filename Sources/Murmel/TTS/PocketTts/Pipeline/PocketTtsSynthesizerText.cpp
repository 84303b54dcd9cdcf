// The text front of PocketTts generation: what the model is fed for a piece of text, and how a text is
// cut into pieces that each fit the key/value cache behind the voice prompt.
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsSynthesizer.hpp"

#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/Text/TextCharacters.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Platform/Text/UnicodeScalar.hpp"

#include <algorithm>
#include <cmath>

namespace murmel {

namespace {

using PocketTextCharacters = std::vector<std::string_view>;

// The user-perceived characters of `text`, as views into it.
PocketTextCharacters pocketTextCharacters(std::string_view text) {
    // Every character takes at least one byte, so text.size() is an upper bound and push_back
    // never reallocates.
    PocketTextCharacters characters;
    characters.reserve(text.size());
    // The views point into `text`, which must outlive the returned vector; callers recompute it
    // after replacing the string.
    forEachCharacter(text, [&](std::string_view character, char32_t) { characters.push_back(character); });
    return characters;
}

// Only U+0020 counts as a blank here, while pocketTextIsWhitespace accepts any Unicode whitespace.
bool pocketTextIsBlank(std::string_view character) { return character == " "; }

bool pocketTextIsWhitespace(std::string_view character) {
    // The character is classified by its first scalar alone.
    return !character.empty() && platform::unicode::isWhiteSpace(firstScalarOf(character));
}

bool pocketTextIsNumber(std::string_view character) {
    return !character.empty() && platform::unicode::hasNumericType(firstScalarOf(character));
}

// Only the ASCII marks end a sentence; "…" does not.
bool pocketTextIsTerminator(std::string_view character) { return character == "." || character == "!" || character == "?"; }

// Trims blanks (U+0020) at both ends.
std::string_view pocketTextTrimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(' ');
    // For example, "  ab " gives first = 2 and last = 3, so substr(2, 2) is "ab".
    return text.substr(first, last - first + 1);
}

// The pieces of `text` between blanks, empty ones dropped.
std::vector<std::string_view> pocketTextWords(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    // Runs of blanks produce empty pieces, which are skipped: "a  b" gives ["a", "b"].
    while (start < text.size()) {
        const auto end = text.find(' ', start);
        const auto stop = end == std::string_view::npos ? text.size() : end;
        if (stop > start) words.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    return words;
}

// Joins words[from, to) with single blanks; from == to gives "".
std::string pocketTextJoin(const std::vector<std::string_view>& words, std::size_t from, std::size_t to) {
    std::string joined;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) joined += ' ';
        joined += words[i];
    }
    return joined;
}

// The budget and cache that a candidate piece must fit (the fit test of the chunker).
struct PocketTextBudget {
    // This is held by reference, so a budget must not outlive the counter it was built from.
    const PocketTtsSynthesizer::TokenCounter& countTokens;
    std::int64_t maxTokens;
    // When it is empty, only the token limit is checked and the cache test is skipped.
    std::optional<std::int64_t> voiceCachePosition;
    PocketTtsLanguage language;
    std::int64_t cacheLen;

    std::int64_t tokens(std::string_view text) const {
        // Empty text counts as zero without calling the counter.
        return text.empty() ? 0 : static_cast<std::int64_t>(countTokens(text));
    }

    bool fits(std::string_view candidate, bool isMidSentence = false) const {
        // The test runs on the normalized form, so an added full stop and the eight-blank pad of
        // short texts are counted too.
        const auto normalized = PocketTtsSynthesizer::normalizeText(candidate, isMidSentence, language).text;
        const std::int64_t count = tokens(normalized);
        if (count > maxTokens) return false;
        if (!voiceCachePosition) return true;
        // For example, position 100, 20 tokens and three words (44 frames) fit only when cacheLen
        // is at least 164.
        return *voiceCachePosition + count + PocketTtsSynthesizer::estimateRequiredCacheFrames(normalized) <= cacheLen;
    }
};

}  // namespace

const std::unordered_set<std::string>& PocketTtsSynthesizer::abbreviations() {
    // Entries are lowercase and have no full stop, matching how splitSentences looks up the
    // lowercased word before a ".".
    static const std::unordered_set<std::string> words = {
        "dr",  "mr",  "mrs", "ms",  "prof", "sr",  "jr",  "st",  "vs",  "etc", "inc", "ltd",
        "co",  "corp", "dept", "univ", "govt", "approx", "avg", "est", "gen", "gov", "hon", "sgt",
        "cpl", "pvt", "capt", "lt",  "col", "maj", "cmdr", "adm", "rev", "sen", "rep"};
    return words;
}

const std::unordered_set<std::string>& PocketTtsSynthesizer::frenchAbbreviations() {
    static const std::unordered_set<std::string> words = {
        "m",  "mm",  "mme", "mmes", "mlle", "mlles", "mtre", "mtres", "dr",  "drs", "pr",  "prs", "me",
        "mes", "st", "ste", "sts",  "stes", "etc",   "cf",   "ibid",  "op",  "cit", "ndlr", "nb", "p",
        "pp", "vol", "chap", "tome", "fig", "av",    "bd",   "bld",   "rte", "no",  "nos"};
    return words;
}

PocketTtsSynthesizer::TokenCounter PocketTtsSynthesizer::tokenCounter(const SentencePieceTokenizer& tokenizer) {
    // The lambda captures the tokenizer by reference, so the counter must not outlive it.
    return [&tokenizer](std::string_view text) { return tokenizer.encode(text).size(); };
}

// Trims whitespace and newlines at both ends, maps curly quotes to straight ones (and, for French,
// guillemets to " and no-break spaces to blanks), then collapses every run of whitespace into one
// blank.
std::string PocketTtsSynthesizer::cleanText(std::string_view text, PocketTtsLanguage language) {
    std::u32string scalars;
    platform::utf8::decode(text, false, scalars);
    std::size_t first = 0, last = scalars.size();
    while (first < last && platform::unicode::isWhitespaceOrNewline(scalars[first])) ++first;
    while (last > first && platform::unicode::isWhitespaceOrNewline(scalars[last - 1])) --last;

    const bool french = language == PocketTtsLanguage::french24L;
    std::string cleaned;
    cleaned.reserve(text.size());
    bool inWhitespace = false;
    for (std::size_t i = first; i < last; ++i) {
        char32_t c = scalars[i];
        if (c == U'\u2018' || c == U'\u2019') c = U'\'';
        if (c == U'\u201C' || c == U'\u201D') c = U'"';
        // The mapping happens before the whitespace test, so a French no-break space merges with
        // the blanks around it.
        if (french) {
            if (c == U'\u00AB' || c == U'\u00BB') c = U'"';
            if (c == U'\u00A0' || c == U'\u202F') c = U' ';
        }
        // For example, "a \t\n b" becomes "a b".
        if (platform::unicode::isWhiteSpace(c)) {
            if (!inWhitespace) cleaned += ' ';
            inWhitespace = true;
            continue;
        }
        inWhitespace = false;
        platform::utf8::append(cleaned, c);
    }
    return cleaned;
}

PocketTtsSynthesizer::NormalizedText PocketTtsSynthesizer::normalizeText(std::string_view text, bool isMidSentence,
                                                                         PocketTtsLanguage language) {
    std::string result = cleanText(text, language);
    // At the start of a sentence, trailing , ; : and dashes are dropped, the ends are trimmed, the
    // first letter is uppercased, and a full stop is added unless the text already ends in . ! or
    // ?. For example, "well," becomes "Well.".
    if (!isMidSentence) {
        auto characters = pocketTextCharacters(result);
        std::size_t kept = characters.size();
        // The loop stops at the first character not in the list, so "a, -" loses only the "-", and
        // the trim that follows removes the blank before it.
        while (kept > 0) {
            const auto last = characters[kept - 1];
            if (last != "," && last != ";" && last != ":" && last != "\u2014" && last != "\u2013" && last != "-") break;
            --kept;
        }
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < kept; ++i) bytes += characters[i].size();
        // The cut is made at a byte count summed from whole characters, so it always falls on a
        // character boundary.
        result = std::string(pocketTextTrimBlanks(std::string_view(result).substr(0, bytes)));

        // Recomputed because the old views pointed into the replaced string.
        characters = pocketTextCharacters(result);
        if (!characters.empty() && platform::unicode::isLetter(firstScalarOf(characters.front()))) {
            const std::size_t width = characters.front().size();
            result = platform::unicode::uppercased(characters.front()) + result.substr(width);
            // Uppercasing can change the byte width of the first character, so the views are
            // rebuilt again.
            characters = pocketTextCharacters(result);
        }
        if (!characters.empty() && !pocketTextIsTerminator(characters.back())) result += '.';
    }
    // Words are counted before any padding. Mid-sentence pieces always get longTextExtraFrames,
    // however short they are.
    const std::size_t words = pocketTextWords(result).size();
    // For example, "Well." is one word, so it is returned with eight leading blanks and
    // shortTextPadFrames.
    if (!isMidSentence && words <= 4) return {std::string(8, ' ') + result, PocketTtsConstants::shortTextPadFrames};
    return {std::move(result), PocketTtsConstants::longTextExtraFrames};
}

// A sentence ends at each terminator that is not followed by another terminator, except a "." that
// follows a known abbreviation or a single uppercase letter, or that comes right before a number.
std::vector<std::string> PocketTtsSynthesizer::splitSentences(std::string_view text, PocketTtsLanguage language) {
    const auto& known = language == PocketTtsLanguage::french24L ? frenchAbbreviations() : abbreviations();
    const auto characters = pocketTextCharacters(text);
    std::vector<std::string> sentences;
    std::string buffer;
    const auto endSentence = [&] {
        const auto trimmed = pocketTextTrimBlanks(buffer);
        if (!trimmed.empty()) sentences.emplace_back(trimmed);
        buffer.clear();
    };
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const auto character = characters[i];
        buffer += character;
        if (!pocketTextIsTerminator(character)) continue;
        const bool hasNext = i + 1 < characters.size();
        // "Wait?!" and "..." stay together, and the sentence ends at the last mark.
        if (hasNext && pocketTextIsTerminator(characters[i + 1])) continue;
        if (character == ".") {
            // The word before the full stop: the last piece of the buffer without its final mark.
            const auto trimmed = pocketTextTrimBlanks(buffer);
            // The buffer ends in ".", so the trimmed text is non-empty, and dropping one byte
            // removes exactly that mark.
            const auto remainder = trimmed.substr(0, trimmed.size() - 1);
            const auto words = pocketTextWords(remainder);
            const std::string_view piece = words.empty() ? remainder : words.back();
            const auto pieceCharacters = pocketTextCharacters(piece);
            // For example, "Dr." matches the list, "J." counts as an initial, and "3.5" is a
            // decimal because "5" follows directly; "3. 5" still splits.
            const bool abbreviation = known.count(platform::unicode::lowercased(piece)) > 0;
            const bool initial = pieceCharacters.size() == 1 && platform::unicode::isUppercase(firstScalarOf(pieceCharacters[0]));
            const bool decimal = hasNext && pocketTextIsNumber(characters[i + 1]);
            if (abbreviation || initial || decimal) continue;
        }
        endSentence();
    }
    // Picks up any text after the last terminator, such as a closing sentence without a full stop.
    endSentence();
    return sentences;
}

// Cuts after , ; : and em dashes, except a comma between digits. It cuts after an en dash or
// hyphen with blanks on both sides, and after "…" followed by a blank. Around brackets, it cuts
// before "(" or "[" that follows a blank, and after the matching closer when that is followed by a
// blank. Each part records whether whitespace separated it from the part before.
std::vector<PocketTtsSynthesizer::ClausePart> PocketTtsSynthesizer::clauseParts(std::string_view sentence) {
    const auto characters = pocketTextCharacters(sentence);
    std::vector<ClausePart> parts;
    std::string current;
    bool currentStartsWithWhitespace = false, currentEndsWithWhitespace = false;
    bool pendingSpaced = false;
    // This stack pairs closers with their openers, including nested ones; a closer with no opener
    // on the stack never cuts.
    std::vector<bool> openedAfterBlank;
    const auto append = [&](std::string_view character) {
        if (current.empty()) currentStartsWithWhitespace = pocketTextIsWhitespace(character);
        currentEndsWithWhitespace = pocketTextIsWhitespace(character);
        current += character;
    };
    const auto flush = [&] {
        const auto trimmed = pocketTextTrimBlanks(current);
        if (trimmed.empty()) {
            // A clause of blanks only carries its spacing forward.
            pendingSpaced = pendingSpaced || !current.empty();
        } else {
            // "a, b" yields "a," unspaced and then "b" spaced, because " b" begins with a blank.
            parts.push_back({std::string(trimmed), pendingSpaced || currentStartsWithWhitespace});
            pendingSpaced = currentEndsWithWhitespace;
        }
        current.clear();
    };
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const auto c = characters[i];
        // Only U+0020 neighbours count here, so a tab next to a dash does not allow a cut.
        const bool before = i > 0 && pocketTextIsBlank(characters[i - 1]);
        const bool after = i + 1 < characters.size() && pocketTextIsBlank(characters[i + 1]);
        if (c == "(" || c == "[") {
            openedAfterBlank.push_back(before);
            if (before) flush();
        }
        append(c);
        bool cut = false;
        // "well-known" stays whole, while "a - b" is cut after the "-".
        if (c == "\u2013" || c == "-") {
            cut = before && after;
        } else if (c == ")" || c == "]") {
            if (!openedAfterBlank.empty()) {
                const bool opened = openedAfterBlank.back();
                openedAfterBlank.pop_back();
                // In "x (y) z", the blank before "(" closes "x", and the blank after ")" closes
                // "(y)".
                cut = opened && after;
            }
        } else if (c == "\u2026") {
            cut = after;
        } else if (c == "," || c == ";" || c == ":" || c == "\u2014") {
            cut = true;
            // "1,000" stays whole.
            if (c == "," && i > 0 && i + 1 < characters.size() && pocketTextIsNumber(characters[i - 1]) &&
                pocketTextIsNumber(characters[i + 1])) {
                cut = false;
            }
        }
        if (cut) flush();
    }
    flush();
    return parts;
}

// Packs clause parts greedily, rejoining them with a blank where the part was spaced. A part that
// cannot fit even alone is split at word boundaries, and those pieces are emitted directly without
// joining the next part. If nothing is produced, the sentence is returned whole.
std::vector<std::string> PocketTtsSynthesizer::splitOversizedSentence(std::string_view sentence, const TokenCounter& countTokens,
                                                                      std::int64_t maxTokens,
                                                                      std::optional<std::int64_t> voiceCachePosition,
                                                                      PocketTtsLanguage language, std::int64_t cacheLen) {
    const PocketTextBudget budget{countTokens, maxTokens, voiceCachePosition, language, cacheLen};
    std::vector<std::string> pieces;
    std::string current;
    for (const auto& part : clauseParts(sentence)) {
        std::string candidate = current.empty() ? part.text : current + (part.spaced ? " " : "") + part.text;
        if (budget.fits(candidate)) {
            current = std::move(candidate);
            continue;
        }
        if (!current.empty()) pieces.push_back(std::move(current));
        current.clear();
        if (budget.fits(part.text)) {
            current = part.text;
        } else {
            for (auto& piece : splitAtWordBoundaries(part.text, countTokens, maxTokens, voiceCachePosition, language, cacheLen))
                pieces.push_back(std::move(piece));
        }
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    // Happens when every clause part is empty, for example a sentence made only of blanks.
    if (pieces.empty()) pieces.emplace_back(sentence);
    return pieces;
}

// Splits a clause into the fewest word runs that fit, balanced by token count. It uses a greedy
// pass from the end to bound each cut, then nudges each cut toward an equal share of the tokens.
// If any balanced run fails, it falls back to greedy packing from the front.
std::vector<std::string> PocketTtsSynthesizer::splitAtWordBoundaries(std::string_view clause, const TokenCounter& countTokens,
                                                                     std::int64_t maxTokens,
                                                                     std::optional<std::int64_t> voiceCachePosition,
                                                                     PocketTtsLanguage language, std::int64_t cacheLen) {
    const PocketTextBudget budget{countTokens, maxTokens, voiceCachePosition, language, cacheLen};
    const auto words = pocketTextWords(clause);
    const std::size_t W = words.size();
    // With fewer than two words there is nothing to split, so the clause is returned even if it
    // does not fit.
    if (W < 2) return {std::string(clause)};
    const auto fitsRun = [&](std::size_t from, std::size_t to) { return budget.fits(pocketTextJoin(words, from, to)); };

    // The fewest pieces, packed greedily from the end: B[e] starts the e-th piece counted from the end.
    std::vector<std::size_t> B = {W};
    std::size_t end = W;
    while (true) {
        std::size_t start = 0;
        if (end >= 2) {
            // The first j is end − 2: a one-word run is taken without testing, and longer runs are
            // tested until one fails.
            for (std::size_t j = end - 1; j-- > 0;) {
                if (!fitsRun(j, end)) {
                    start = j + 1;
                    break;
                }
            }
        }
        // For example, W = 5 with [2, 5) fitting and [1, 5) not gives B = {5, 2, 0}: two pieces,
        // [0, 2) and [2, 5).
        B.push_back(start);
        if (start == 0) break;
        end = start;
    }
    const std::size_t k = B.size() - 1;
    // k = 1 means all W words fit as one run.
    if (k < 2) return {std::string(clause)};

    std::vector<std::int64_t> P(W + 1, 0);
    // Sums of per-word token counts, so P[e] − P[v] approximates the tokens of words v..e−1
    // without joining them.
    for (std::size_t i = 0; i < W; ++i) P[i + 1] = P[i] + budget.tokens(words[i]);

    // Ends balanced by tokens, each no earlier than the greedy packing allows.
    std::vector<std::size_t> ends;
    std::size_t v = 0;
    for (std::size_t c = 0; c + 1 < k; ++c) {
        // E pieces remain after this cut. B[E] is the earliest end that still lets those E pieces
        // fit, and hi = W − E leaves each of them at least one word.
        const std::size_t E = k - c - 1;
        const std::size_t lo = std::max(B[E], v + 1);
        const std::size_t hi = W - E;
        std::size_t f = lo;
        if (lo < hi) {
            // For example, 30 tokens left over three pieces gives a target of 10 for this piece.
            const double target = static_cast<double>(P[W] - P[v]) / static_cast<double>(k - c);
            const auto distance = [&](std::size_t e) { return std::abs(static_cast<double>(P[e] - P[v]) - target); };
            while (f < hi && distance(f + 1) < distance(f)) ++f;
            while (f > lo && !fitsRun(v, f)) --f;
        }
        ends.push_back(f);
        v = f;
    }
    ends.push_back(W);

    std::vector<std::size_t> starts = {0};
    starts.insert(starts.end(), ends.begin(), ends.end() - 1);
    bool balanced = true;
    for (std::size_t p = 0; p < ends.size() && balanced; ++p)
        balanced = ends[p] - starts[p] == 1 || fitsRun(starts[p], ends[p]);
    if (!balanced) {
        // Greedy from the front instead: each piece as long as it fits, at least one word.
        starts.clear();
        ends.clear();
        std::size_t from = 0;
        while (from < W) {
            std::size_t to = from + 1;
            if (W - from == 1) {
                to = W;
            } else {
                // A piece always takes at least one word, even when that word alone does not fit.
                for (std::size_t e = from + 2; e <= W && fitsRun(from, e); ++e) to = e;
            }
            starts.push_back(from);
            ends.push_back(to);
            from = to;
        }
    }

    std::vector<std::string> pieces;
    for (std::size_t p = 0; p < ends.size(); ++p) pieces.push_back(pocketTextJoin(words, starts[p], ends[p]));

    // A lone last word takes the previous piece's last word along when both still fit.
    const std::size_t n = pieces.size();
    // For example, "a b c" | "d" becomes "a b" | "c d" when both still fit.
    if (n >= 2 && ends[n - 1] - starts[n - 1] == 1 && ends[n - 2] - starts[n - 2] >= 2) {
        const std::string shorter = pocketTextJoin(words, starts[n - 2], ends[n - 2] - 1);
        const std::string longer = pocketTextJoin(words, ends[n - 2] - 1, W);
        if (budget.fits(shorter) && budget.fits(longer)) {
            pieces[n - 2] = shorter;
            pieces[n - 1] = longer;
        }
    }
    return pieces;
}

// Counts runs of non-whitespace characters and returns ceil((words × 0.5 + 2) × 12.5). For
// example, three words give ceil(43.75) = 44 frames, and empty text gives 25.
std::int64_t PocketTtsSynthesizer::estimateRequiredCacheFrames(std::string_view text) {
    std::int64_t words = 0;
    bool inWord = false;
    forEachCharacter(text, [&](std::string_view character, char32_t) {
        if (pocketTextIsWhitespace(character)) {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++words;
        }
    });
    const double frames = std::ceil((static_cast<double>(words) * 0.5 + 2.0) * 12.5);
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(frames));
}

std::vector<PocketTtsSynthesizer::TextChunk> PocketTtsSynthesizer::chunkTextWithMetadata(
    std::string_view text, const SentencePieceTokenizer& tokenizer, std::int64_t maxTokens,
    std::optional<std::int64_t> preferredMaxTokens, std::optional<std::int64_t> voiceCachePosition, PocketTtsLanguage language,
    std::int64_t cacheLen) {
    // The tokenizer is captured by reference; it outlives this call.
    return chunkTextWithMetadata(text, tokenCounter(tokenizer), maxTokens, preferredMaxTokens, voiceCachePosition, language, cacheLen);
}

// Cleans the text once and returns it as one chunk when it is within mergeBudget and fits.
// Otherwise it splits into sentences, splits oversized ones, and merges neighbouring pieces
// greedily under both limits.
std::vector<PocketTtsSynthesizer::TextChunk> PocketTtsSynthesizer::chunkTextWithMetadata(
    std::string_view text, const TokenCounter& countTokens, std::int64_t maxTokens, std::optional<std::int64_t> preferredMaxTokens,
    std::optional<std::int64_t> voiceCachePosition, PocketTtsLanguage language, std::int64_t cacheLen) {
    const PocketTextBudget budget{countTokens, maxTokens, voiceCachePosition, language, cacheLen};
    // A preferred limit above maxTokens is capped: max 50 with preferred 30 gives 30, and max 50
    // with preferred 80 gives 50.
    const std::int64_t mergeBudget = std::min(preferredMaxTokens.value_or(maxTokens), maxTokens);
    const std::string cleaned = cleanText(text, language);
    // mergeBudget applies to the cleaned text, while fits checks maxTokens and the cache on the
    // normalized form.
    if (budget.tokens(cleaned) <= mergeBudget && budget.fits(cleaned)) return {{cleaned, false}};

    std::vector<TextChunk> pieces;
    for (const auto& sentence : splitSentences(cleaned, language)) {
        if (budget.fits(sentence)) {
            pieces.push_back({sentence, false});
            continue;
        }
        bool first = true;
        for (auto& piece : splitOversizedSentence(sentence, countTokens, maxTokens, voiceCachePosition, language, cacheLen)) {
            // Only the first piece of a split sentence is normalized as a sentence start. Later
            // pieces keep their trailing punctuation and get no capital or full stop.
            pieces.push_back({std::move(piece), !first});
            first = false;
        }
    }
    // Reached when the cleaned text is empty or all blanks, so the result is a single chunk of
    // that text.
    if (pieces.empty()) return {{cleaned, false}};

    std::vector<TextChunk> chunks;
    TextChunk current = std::move(pieces.front());
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        TextChunk& next = pieces[i];
        // A piece is never merged with a neighbour of the other kind, so the start of a split
        // sentence is never joined to its own continuation.
        if (next.isMidSentence != current.isMidSentence) {
            chunks.push_back(std::move(current));
            current = std::move(next);
            continue;
        }
        std::string candidate = current.text + " " + next.text;
        // The merged text is tested with the current piece's kind, which both pieces share at this
        // point.
        if (budget.tokens(candidate) > mergeBudget || !budget.fits(candidate, current.isMidSentence)) {
            chunks.push_back(std::move(current));
            current = std::move(next);
            continue;
        }
        current.text = std::move(candidate);
    }
    chunks.push_back(std::move(current));
    return chunks;
}

std::int64_t PocketTtsSynthesizer::effectiveMaxTokensPerChunk(std::int64_t requested, std::int64_t voiceCachePosition,
                                                              std::int64_t cacheLen) {
    if (requested < 1) throw PocketTTSError::processingFailed("PocketTTS maxTokensPerChunk must be greater than zero");
    if (voiceCachePosition < 0) throw PocketTTSError::processingFailed("PocketTTS voice cache position cannot be negative");
    // One position is held back. For example, cacheLen 1000, position 900 and requested 200 give
    // room 99, so the result is 99; a room of 0 or less throws.
    const std::int64_t room = cacheLen - voiceCachePosition - 1;
    if (room > 0) return std::min(room, requested);
    throw PocketTTSError::processingFailed("PocketTTS voice conditioning uses " + std::to_string(voiceCachePosition) + " of " +
                                           std::to_string(cacheLen) +
                                           " cache positions, leaving too little room for generation");
}

std::int64_t PocketTtsSynthesizer::voiceCachePosition(const PocketTtsVoiceData& voiceData) {
    // With a snapshot, the largest layer offset is used, or cacheSeqLen when there are no layers.
    if (voiceData.cacheSnapshot) {
        const auto& snapshot = *voiceData.cacheSnapshot;
        if (snapshot.layers.empty()) return snapshot.cacheSeqLen;
        std::int64_t largest = snapshot.layers.front().offset;
        for (const auto& layer : snapshot.layers) largest = std::max(largest, layer.offset);
        return largest;
    }
    // For example, promptLength 120 gives 121; a prompt length of zero or less gives 0.
    return voiceData.promptLength > 0 ? voiceData.promptLength + 1 : 0;
}

}  // namespace murmel
