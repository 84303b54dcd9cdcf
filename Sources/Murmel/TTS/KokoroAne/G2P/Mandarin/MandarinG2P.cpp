/*
 * Turns Mandarin text into Kokoro phoneme text. phonemize first normalizes numbers, punctuation
 * and whitespace. segment then splits the characters into custom-lexicon hits, dictionary phrases,
 * single-character readings, punctuation and literals, recording characters with several readings
 * as targets. When a g2pW model is present, it re-reads those targets and their segments are
 * replaced. Consecutive syllables are then gathered, merged for erhua, tone-sandhied and encoded,
 * while punctuation and literals end each gathering and pass through. The custom lexicon is a
 * shared pointer swapped under a mutex, so each call keeps the snapshot it started with.
 */
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"

#include "Murmel/Shared/VocabularyText.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinBopomofoMap.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinErhua.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinNumberNormalizer.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhi.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Platform/Text/UTF8.hpp"

#include <algorithm>
#include <unordered_map>

namespace murmel {
namespace {

const AppLogger& mandarinLogger() {
    static const AppLogger instance("MandarinG2P");
    return instance;
}

using MandarinSegment = MandarinG2P::Segment;
using PinyinSyllable = MandarinPinyinNormalizer::Syllable;

MandarinSegment pinyinSegment(std::vector<std::string> readings, std::string word) {
    MandarinSegment segment;
    segment.kind = MandarinSegment::Kind::pinyin;
    segment.readings = std::move(readings);
    segment.text = std::move(word);
    return segment;
}

MandarinSegment textSegment(MandarinSegment::Kind kind, std::string text) {
    MandarinSegment segment;
    segment.kind = kind;
    segment.text = std::move(text);
    return segment;
}

// Maps the listed punctuation to forms that appear in allowedPunctuation, so segment later treats
// them as punctuation segments rather than literal text.
const std::unordered_map<std::string, std::string>& punctuationMap() {
    static const std::unordered_map<std::string, std::string> map{
        {"\uFF0C", ","}, {"\u3001", ","}, {"\u3002", "."}, {"\uFF01", "!"}, {"\uFF1F", "?"},
        {"\uFF1B", ";"}, {"\uFF1A", ":"}, {"\uFF08", "("}, {"\uFF09", ")"}, {"\uFF0F", "/"},
        {"\u300C", "\u201C"}, {"\u300E", "\u201C"}, {"\u300D", "\u201D"}, {"\u300F", "\u201D"}};
    return map;
}

bool isWhitespaceCharacter(const std::string& character) {
    return vocabtext::isWhiteSpaceProperty(mandarintext::firstScalar(character));
}

// The characters begin ..< end joined into one text.
std::string joinedCharacters(const std::vector<std::string>& chars, std::size_t begin, std::size_t end) {
    std::string text;
    for (std::size_t i = begin; i < end; ++i) text += chars[i];
    return text;
}

}  // namespace

MandarinG2P::MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jiebaHmm,
                         std::shared_ptr<const MandarinG2pwModel> g2pw)
    : dict_(std::move(dict)),
      jiebaHmm_(std::move(jiebaHmm)),
      g2pw_(std::move(g2pw)),
      customLexicon_(std::make_shared<const MandarinCustomLexicon>(MandarinCustomLexicon::empty())) {}

// Without jieba HMM or g2pW, each Hanzi run is read one character at a time, and polyphones keep
// the dictionary's first reading.
MandarinG2P::MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon)
    : dict_(std::move(dict)), customLexicon_(std::make_shared<const MandarinCustomLexicon>(std::move(customLexicon))) {}

// The other object's lexicon pointer is read under its lock; the mutex itself is not copied.
MandarinG2P::MandarinG2P(const MandarinG2P& other)
    : dict_(other.dict_), jiebaHmm_(other.jiebaHmm_), g2pw_(other.g2pw_), customLexicon_(other.lexiconInForce()) {}

MandarinG2P& MandarinG2P::operator=(const MandarinG2P& other) {
    if (this == &other) return *this;
    // The source's lexicon is taken first under the source's lock, and this object's lock is held
    // only for the swap, so the two locks are never held together. After the swap, `lexicon` holds
    // the old pointer and is destroyed after the lock is released.
    auto lexicon = other.lexiconInForce();
    dict_ = other.dict_;
    jiebaHmm_ = other.jiebaHmm_;
    g2pw_ = other.g2pw_;
    std::lock_guard lock(customLexiconMutex_);
    customLexicon_.swap(lexicon);
    return *this;
}

// Returns a shared_ptr copy, so the caller's lexicon stays alive even if setCustomLexicon swaps in
// another.
std::shared_ptr<const MandarinCustomLexicon> MandarinG2P::lexiconInForce() const {
    std::lock_guard lock(customLexiconMutex_);
    return customLexicon_;
}

MandarinCustomLexicon MandarinG2P::customLexicon() const { return *lexiconInForce(); }

void MandarinG2P::setCustomLexicon(MandarinCustomLexicon lexicon) {
    // The new lexicon is built before locking. The old one, left in `replacement`, is released
    // after lock_guard's destructor runs, so only the swap itself is locked.
    auto replacement = std::make_shared<const MandarinCustomLexicon>(std::move(lexicon));
    std::lock_guard lock(customLexiconMutex_);
    customLexicon_.swap(replacement);
}

bool MandarinG2P::looksLikeHanzi(std::string_view text) {
    std::u32string scalars;
    platform::utf8::decode(text, false, scalars);
    // True when any scalar falls in one of the listed ranges or is U+3007; the other characters do
    // not have to match.
    return std::any_of(scalars.begin(), scalars.end(), [](char32_t c) {
        return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
               (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x30000 && c <= 0x3134F) || c == 0x3007;
    });
}

// Each whitespace run becomes a single space, leading whitespace is dropped, and mapped
// punctuation ends a run. For example, "  a \t b " gives "a b".
std::string MandarinG2P::normalizeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inWhitespace = false;
    for (const auto& character : mandarintext::characters(text)) {
        if (const auto mapped = punctuationMap().find(character); mapped != punctuationMap().end()) {
            out += mapped->second;
            inWhitespace = false;
        } else if (isWhitespaceCharacter(character)) {
            if (!inWhitespace && !out.empty()) out += ' ';
            inWhitespace = true;
        } else {
            out += character;
            inWhitespace = false;
        }
    }
    // Only the single space written for a trailing run can remain at the end.
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

MandarinG2P::SegmentResult MandarinG2P::segment(const std::vector<std::string>& chars) const {
    const auto lexicon = lexiconInForce();
    const MandarinCustomLexicon& customLexicon = *lexicon;
    SegmentResult result;
    auto& segments = result.segments;
    std::string literal;
    std::vector<std::string> run;
    std::size_t runStart = 0;
    // At least 2, so two-character phrases are still tried when the dictionary reports a smaller
    // maximum.
    const std::size_t maxPhraseLength = static_cast<std::size_t>(std::max<std::ptrdiff_t>(2, dict_.maxPhraseCharCount()));
    const auto& punctuation = MandarinBopomofoMap::allowedPunctuation();

    const auto flushLiteral = [&] {
        if (literal.empty()) return;
        segments.push_back(textSegment(MandarinSegment::Kind::literal, literal));
        literal.clear();
    };
    // A Hanzi run left over after lexicon and phrase matching is split into words by the jieba HMM
    // if one is present, and otherwise into one word per character. Multi-character words found in
    // phrases take the phrase readings; the rest are read character by character.
    const auto flushHanziRun = [&] {
        if (run.empty()) return;
        flushLiteral();
        std::vector<std::string> words;
        if (jiebaHmm_) {
            words = jiebaHmm_->segment(run);
        } else {
            words = run;
        }
        std::size_t offset = 0;
        for (const auto& word : words) {
            const auto characters = mandarintext::characters(word);
            // A single-character word skips the phrase table and goes straight to singles.
            const auto phrase = characters.size() > 1 ? dict_.phrases().find(word) : dict_.phrases().end();
            if (phrase != dict_.phrases().end()) {
                segments.push_back(pinyinSegment(phrase->second, word));
            } else {
                for (std::size_t j = 0; j < characters.size(); ++j) {
                    const auto entry = dict_.singles().find(static_cast<std::uint32_t>(mandarintext::firstScalar(characters[j])));
                    if (entry != dict_.singles().end() && !entry->second.empty()) {
                        // A character with several readings becomes a g2pW target, recording its
                        // segment index and its position in chars. For a run starting at 5, word
                        // offset 3 and j = 1, the position is 9. The first reading stands in until
                        // then.
                        if (entry->second.size() > 1)
                            result.targets.push_back({static_cast<std::ptrdiff_t>(segments.size()),
                                                      static_cast<std::ptrdiff_t>(runStart + offset + j)});
                        segments.push_back(pinyinSegment({entry->second.front()}, characters[j]));
                    } else {
                        // A character with no reading passes through as literal text.
                        segments.push_back(textSegment(MandarinSegment::Kind::literal, characters[j]));
                    }
                }
            }
            offset += characters.size();
        }
        run.clear();
    };

    for (std::size_t i = 0; i < chars.size();) {
        const std::string& character = chars[i];
        const bool isPunctuation = punctuation.count(character) > 0;
        // ASCII characters that are not allowed punctuation gather into literal text. A space is
        // in allowedPunctuation, so it becomes a punctuation segment of its own.
        if (isPunctuation || mandarintext::firstScalar(character) < 128) {
            flushHanziRun();
            if (isPunctuation) {
                flushLiteral();
                segments.push_back(textSegment(MandarinSegment::Kind::punctuation, character));
            } else {
                literal += character;
            }
            ++i;
            continue;
        }
        const std::size_t left = chars.size() - i;
        bool matched = false;
        // The custom lexicon is tried first, longest key first and down to a single character, so
        // a user entry overrides the dictionary even for one character.
        if (!customLexicon.isEmpty()) {
            for (std::size_t length = std::min(left, static_cast<std::size_t>(customLexicon.maxKeyCharCount())); length >= 1; --length) {
                const auto entry = customLexicon.entries().find(joinedCharacters(chars, i, i + length));
                if (entry == customLexicon.entries().end()) continue;
                flushHanziRun();
                flushLiteral();
                emitLexiconHit(entry->second, entry->first, segments);
                i += length;
                matched = true;
                break;
            }
        }
        // Dictionary phrases are tried longest first, down to 2 characters. A match ends the
        // pending run first, so segments keep the order of the text.
        if (!matched && left >= 2 && !dict_.phrases().empty()) {
            for (std::size_t length = std::min(left, maxPhraseLength); length >= 2; --length) {
                std::string key = joinedCharacters(chars, i, i + length);
                const auto entry = dict_.phrases().find(key);
                if (entry == dict_.phrases().end()) continue;
                flushHanziRun();
                flushLiteral();
                segments.push_back(pinyinSegment(entry->second, std::move(key)));
                i += length;
                matched = true;
                break;
            }
        }
        if (matched) continue;
        // runStart records where the current run began in chars; the target positions above are
        // built from it.
        if (run.empty()) runStart = i;
        run.push_back(character);
        ++i;
    }
    flushHanziRun();
    flushLiteral();
    return result;
}

// Consecutive syllable tokens become one syllables segment and consecutive "@" tokens one literal
// segment, in token order. [zi4, @ㄗㄭ4, ji3] gives syllables, literal, syllables.
void MandarinG2P::emitLexiconHit(const std::vector<MandarinCustomLexicon::Token>& tokens, const std::string& key,
                                 std::vector<MandarinSegment>& segments) {
    // Syllables alone, one per character of the key, are known to be read from those characters.
    const bool oneSyllablePerCharacter =
        std::all_of(tokens.begin(), tokens.end(),
                    [](const auto& token) { return token.kind == MandarinCustomLexicon::Token::Kind::syllable; }) &&
        mandarintext::characters(key).size() == tokens.size();
    std::vector<PinyinSyllable> pendingSyllables;
    std::string pendingBopomofo;
    const auto flushSyls = [&] {
        if (pendingSyllables.empty()) return;
        MandarinSegment segment;
        segment.kind = MandarinSegment::Kind::syllables;
        segment.syllables = std::move(pendingSyllables);
        // Otherwise the text stays empty, and appendSyllables pads the character list with empty
        // strings.
        if (oneSyllablePerCharacter) segment.text = key;
        segments.push_back(std::move(segment));
        pendingSyllables.clear();
    };
    const auto flushBopo = [&] {
        if (pendingBopomofo.empty()) return;
        segments.push_back(textSegment(MandarinSegment::Kind::literal, pendingBopomofo));
        pendingBopomofo.clear();
    };
    for (const auto& token : tokens) {
        if (token.kind == MandarinCustomLexicon::Token::Kind::syllable) {
            flushBopo();
            pendingSyllables.push_back(token.syllable);
        } else {
            flushSyls();
            pendingBopomofo += token.bopomofo;
        }
    }
    flushSyls();
    flushBopo();
}

std::string MandarinG2P::phonemize(std::string_view text) const {
    const std::string normalized = normalizeText(MandarinNumberNormalizer::normalize(text));
    // Input that is empty after normalization, such as whitespace alone, is rejected.
    if (normalized.empty()) throw KokoroAneError::inputProcessingFailed("(empty input)");
    const auto chars = mandarintext::characters(normalized);
    auto [segments, targets] = segment(chars);

    // g2pW is asked only about multi-reading characters, with the whole character list as context.
    if (g2pw_ && !targets.empty()) {
        std::vector<std::ptrdiff_t> positions;
        positions.reserve(targets.size());
        for (const auto& target : targets) positions.push_back(target.charPos);
        try {
            const auto picks = g2pw_->disambiguate(chars, positions);
            for (const auto& target : targets) {
                const auto pick = picks.find(target.charPos);
                // A target without a pick keeps the dictionary's first reading.
                if (pick == picks.end()) continue;
                const auto& character = chars[static_cast<std::size_t>(target.charPos)];
                if (const auto syllable = MandarinBopomofoMap::decode(pick->second)) {
                    MandarinSegment chosen;
                    chosen.kind = MandarinSegment::Kind::disambiguated;
                    chosen.syllables = {*syllable};
                    chosen.text = character;
                    // segmentIdx is still valid because segments has not changed length since
                    // segment() returned.
                    segments[static_cast<std::size_t>(target.segmentIdx)] = std::move(chosen);
                } else {
                    mandarinLogger().warning("g2pW label '" + pick->second + "' for '" + character + "' is not a known syllable — keeping dict pick");
                }
            }
        } catch (const std::exception& error) {
            mandarinLogger().warning(std::string("g2pW disambiguation failed (") + error.what() + ") — falling back to dict pick");
        } catch (...) {
            mandarinLogger().warning("g2pW disambiguation failed (unknown error) — falling back to dict pick");
        }
    }

    std::string output;
    std::vector<PinyinSyllable> pending;
    // The character each pending syllable was read from (empty when not known), for the tone changes
    // that belong to particular characters.
    std::vector<std::string> pendingCharacters;
    // Holds the characters of pinyin and disambiguated segments since the last flush, passed to
    // isSuffix as `preceding`.
    std::vector<std::string> context;
    const auto appendSyllables = [&](const std::vector<PinyinSyllable>& syllables, const std::string& text) {
        auto characters = mandarintext::characters(text);
        // When the text does not split into one character per syllable, the characters are unknown
        // and empty strings are used instead. This keeps pending and pendingCharacters the same
        // length.
        if (characters.size() != syllables.size()) characters.assign(syllables.size(), std::string());
        pending.insert(pending.end(), syllables.begin(), syllables.end());
        pendingCharacters.insert(pendingCharacters.end(), characters.begin(), characters.end());
    };
    const auto flushPending = [&] {
        if (!pending.empty()) {
            // Erhua merging runs first, so tone sandhi sees syllables with their suffixes already
            // folded in.
            MandarinErhua::merge(pending, pendingCharacters);
            MandarinToneSandhi::apply(pending, pendingCharacters);
            for (const auto& syllable : pending) {
                // An unencodable syllable is logged and skipped, and the rest of the text still
                // goes through.
                if (const auto phonemes = MandarinBopomofoMap::encode(syllable.base, syllable.tone, syllable.erhua)) {
                    output += *phonemes;
                } else {
                    mandarinLogger().warning("Mandarin G2P dropped untranslatable syllable '" + syllable.base + std::to_string(syllable.tone) + "'");
                }
            }
            pending.clear();
            pendingCharacters.clear();
        }
        // context is cleared even when nothing is pending, so punctuation or a literal always ends
        // the erhua context.
        context.clear();
    };
    for (auto& segment : segments) {
        switch (segment.kind) {
        case MandarinSegment::Kind::pinyin: {
            std::vector<PinyinSyllable> syllables;
            syllables.reserve(segment.readings.size());
            for (const auto& reading : segment.readings) syllables.push_back(MandarinPinyinNormalizer::normalize(reading));
            auto word = mandarintext::characters(segment.text);
            // Only the last syllable of a word read one syllable per character is checked, and
            // only when that syllable is "er".
            if (!syllables.empty() && word.size() == syllables.size() && syllables.back().base == "er" &&
                MandarinErhua::isSuffix(word, context))
                syllables.back().isErhuaSuffix = true;
            appendSyllables(syllables, segment.text);
            context.insert(context.end(), word.begin(), word.end());
            break;
        }
        case MandarinSegment::Kind::syllables:
            appendSyllables(segment.syllables, segment.text);
            // Lexicon syllables reset the context, so a following 儿 is judged without them.
            context.clear();
            break;
        case MandarinSegment::Kind::disambiguated: {
            PinyinSyllable syllable = segment.syllables.front();
            if (syllable.base == "er")
                syllable.isErhuaSuffix = syllable.isErhuaSuffix || MandarinErhua::isSuffix({segment.text}, context);
            appendSyllables({syllable}, segment.text);
            context.push_back(segment.text);
            break;
        }
        case MandarinSegment::Kind::punctuation:
        case MandarinSegment::Kind::literal:
            // Pending syllables are processed before this text is appended, so erhua and sandhi
            // never reach across punctuation or literals.
            flushPending();
            output += segment.text;
            break;
        }
    }
    flushPending();
    // This can still happen when every syllable was dropped and no punctuation or literal text was
    // written.
    if (output.empty()) throw KokoroAneError::inputProcessingFailed("Mandarin G2P produced no phonemes for input '" + std::string(text) + "'");
    return output;
}

}  // namespace murmel
