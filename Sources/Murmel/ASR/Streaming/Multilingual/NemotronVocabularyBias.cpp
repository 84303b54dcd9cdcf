/*
 * Steers decoding toward custom vocabulary terms. make turns each term's usable surfaces (its text
 * and aliases) into a piece form: lower-cased, NFC, with word starts marked. It puts these forms
 * in a character trie, maps normalised vocabulary pieces to ids, and works out the bonuses for
 * pieces that can begin a term. observe adds each emitted token's piece to a tail no longer than
 * the longest form. candidates then walks the tail's suffixes through the trie, raises every piece
 * that continues a matched term, and caches the list until the tail changes.
 */
#include "Murmel/ASR/Streaming/Multilingual/NemotronVocabularyBias.hpp"

#include "Murmel/Shared/VocabularyText.hpp"
#include "Platform/Text/UTF8.hpp"

#include <algorithm>

namespace murmel {
namespace {

// The word-start mark in piece forms; it must match the mark in the vocabulary pieces for a form
// to meet a piece.
constexpr char32_t kMarker = U'\u2581';

std::u32string normalisedBiasText(const std::string& text) {
    return vocabtext::codePoints(vocabtext::nfc(vocabtext::lowercased(text)));
}

bool hasWhiteSpace(const std::string& grapheme) {
    const auto scalars = vocabtext::codePoints(grapheme);
    return std::any_of(scalars.begin(), scalars.end(), vocabtext::isWhiteSpaceProperty);
}

}  // namespace

// Hiragana and Katakana, CJK extension A, CJK unified ideographs, Hangul syllables and CJK
// compatibility ideographs.
bool NemotronVocabularyBias::isCJK(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF);
}

float NemotronVocabularyBias::termBoost(const CustomVocabularyTerm& term, float defaultBoost) {
    // A weight above maximumWeight, or a NaN weight, is not clamped; it falls back to
    // defaultBoost.
    if (term.weight && *term.weight <= maximumWeight) return *term.weight;
    return defaultBoost;
}

std::vector<std::string> NemotronVocabularyBias::usableSurfaces(const CustomVocabularyTerm& term, float defaultBoost) {
    // NaN is not above 0 either.
    if (!(termBoost(term, defaultBoost) > 0)) return {};
    std::vector<std::string> candidates{term.text};
    if (term.aliases) candidates.insert(candidates.end(), term.aliases->begin(), term.aliases->end());
    std::vector<std::string> kept;
    for (const auto& candidate : candidates) {
        std::size_t characters = 0;
        for (const auto& grapheme : vocabtext::graphemes(candidate)) {
            if (!hasWhiteSpace(grapheme)) ++characters;
        }
        const auto scalars = vocabtext::codePoints(candidate);
        const bool cjk = std::any_of(scalars.begin(), scalars.end(), isCJK);
        // A surface needs three characters that are not white space, or two when any of its code
        // points is CJK: "AI" is dropped, "東京" is kept.
        if (characters >= (cjk ? 2u : 3u)) kept.push_back(candidate);
    }
    return kept;
}

std::u32string NemotronVocabularyBias::pieceForm(const std::string& text) {
    const std::string normal = vocabtext::nfc(vocabtext::lowercased(text));
    const auto all = vocabtext::codePoints(normal);
    // A text that starts with a CJK character gets no marks anywhere, even after a later space;
    // "new york" gives "▁new▁york".
    const bool cjkStart = !all.empty() && isCJK(all.front());
    std::u32string form;
    bool afterSpace = true;  // the start of the text counts as a word start
    for (const auto& grapheme : vocabtext::graphemes(normal)) {
        if (hasWhiteSpace(grapheme)) {
            afterSpace = true;
            continue;
        }
        if (afterSpace && !cjkStart) form += kMarker;
        afterSpace = false;
        form += vocabtext::codePoints(grapheme);
    }
    return form;
}

std::unique_ptr<NemotronVocabularyBias> NemotronVocabularyBias::make(const std::vector<CustomVocabularyTerm>& terms,
                                                                     const std::map<std::int64_t, std::string>& pieces,
                                                                     float defaultBoost) {
    std::unique_ptr<NemotronVocabularyBias> bias(new NemotronVocabularyBias);
    for (const auto& term : terms) {
        const float boost = termBoost(term, defaultBoost);
        for (const auto& surface : usableSurfaces(term, defaultBoost)) {
            auto form = pieceForm(surface);
            if (form.empty()) continue;
            // The tail is capped at the longest form, since no match can span more code points.
            bias->tailCap_ = std::max(bias->tailCap_, form.size());
            bias->entries_.push_back({std::move(form), boost});
        }
    }
    // With no usable surface the result is null, not an empty bias.
    if (bias->entries_.empty()) return nullptr;
    for (const auto& [id, piece] : pieces) {
        // Pieces in angle brackets, such as language tags, never enter either map, so observe
        // ignores them and they are never raised.
        if (piece.size() >= 2 && piece.front() == '<' && piece.back() == '>') continue;
        auto key = normalisedBiasText(piece);
        // Several ids can normalise to the same key, for example pieces that differ only in case,
        // so each key holds a list.
        bias->idsByPiece_[key].push_back(id);
        bias->pieceById_[id] = std::move(key);
    }
    for (std::size_t e = 0; e < bias->entries_.size(); ++e) {
        TrieNode* node = &bias->trieRoot_;
        for (const char32_t c : bias->entries_[e].pieceForm) {
            auto& child = node->children[c];
            if (!child) child = std::make_unique<TrieNode>();
            node = child.get();
            // Every node lists each entry that passes through it, so the node a tail suffix
            // reaches names all terms with that prefix.
            node->entryIndices.push_back(e);
        }
    }
    for (const auto& entry : bias->entries_) {
        const auto& form = entry.pieceForm;
        const bool startsWithMarker = form.front() == kMarker;
        for (std::size_t length = 1; length <= form.size(); ++length) {
            const std::u32string prefix = form.substr(0, length);
            if (prefix == std::u32string(1, kMarker)) continue;
            const auto letters = std::count_if(prefix.begin(), prefix.end(), [](char32_t c) { return c != kMarker; });
            // For "▁paris", "▁" and "▁p" are skipped and "▁pa", "▁par" and so on up to the full
            // form are raised.
            if (startsWithMarker && letters < 2) continue;
            bias->raise(bias->freshStartCandidates_, prefix, entry.boost);
        }
    }
    return bias;
}

void NemotronVocabularyBias::raise(std::map<std::int64_t, float>& bonuses, const std::u32string& piece, float boost) const {
    const auto found = idsByPiece_.find(piece);
    if (found == idsByPiece_.end()) return;
    for (const auto id : found->second) {
        // When several terms raise one id, the largest boost wins.
        auto [slot, inserted] = bonuses.emplace(id, boost);
        if (!inserted) slot->second = std::max(slot->second, boost);
    }
}

void NemotronVocabularyBias::observe(std::int64_t tokenId) {
    const auto found = pieceById_.find(tokenId);
    if (found == pieceById_.end()) return;
    tail_ += found->second;
    // Only the last tailCap_ code points are kept: with a cap of 6, "▁paris▁lo" becomes "ris▁lo".
    if (tail_.size() > tailCap_) tail_.erase(0, tail_.size() - tailCap_);
    // Ids without a piece return above and leave the cache in place.
    cached_.reset();
}

const std::vector<NemotronVocabularyBias::Candidate>& NemotronVocabularyBias::candidates() {
    if (cached_) return *cached_;
    // The list starts from the fresh-start bonuses, so a term can always begin whatever the tail
    // holds.
    std::map<std::int64_t, float> bonuses = freshStartCandidates_;
    const std::size_t n = tail_.size();
    const std::size_t m = std::min(tailCap_, n);
    for (std::size_t i = n - m; i < n; ++i) {
        const TrieNode* node = &trieRoot_;
        for (std::size_t p = i; p < n && node; ++p) {
            const auto child = node->children.find(tail_[p]);
            node = child == node->children.end() ? nullptr : child->second.get();
        }
        if (!node) continue;
        // For a tail ending in "▁pa" and the form "▁paris", matched is 3 and "r", "ri" and "ris"
        // are raised; a form no longer than the match adds nothing.
        const std::size_t matched = n - i;
        for (const auto e : node->entryIndices) {
            const auto& form = entries_[e].pieceForm;
            if (form.size() <= matched) continue;
            for (std::size_t end = matched + 1; end <= form.size(); ++end) {
                const std::u32string continuation = form.substr(matched, end - matched);
                if (continuation == std::u32string(1, kMarker)) continue;
                raise(bonuses, continuation, entries_[e].boost);
            }
        }
    }
    std::vector<Candidate> list;
    list.reserve(bonuses.size());
    for (const auto& [id, boost] : bonuses) list.push_back({id, boost});
    // The returned reference stays valid until observe, resetMatchState or restoreMatchState
    // replaces the cache.
    cached_ = std::move(list);
    return *cached_;
}

// After this, candidates gives only the fresh-start bonuses.
void NemotronVocabularyBias::resetMatchState() {
    tail_.clear();
    cached_.reset();
}

// The cached list is taken as given and not worked out again, so it must have been saved together
// with that tail.
void NemotronVocabularyBias::restoreMatchState(MatchState state) {
    tail_ = std::move(state.tail);
    cached_ = std::move(state.cached);
}

}  // namespace murmel
