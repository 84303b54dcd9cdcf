// The rescorer's set-up, its records and word lists, and the word timings it works on.
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescoringSupport.hpp"
#include "Murmel/Shared/VocabularyText.hpp"
#include "Platform/Text/UTF8.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <utility>

namespace murmel {

VocabularyRescorer::VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                       std::shared_ptr<const CtcTokenizer> ctcTokenizer, Config config)
    : spotter(std::move(spotter)), vocabulary(std::move(vocabulary)), ctcTokenizer(std::move(ctcTokenizer)),
      useBKTree(ContextBiasingConstants::useBkTree), bkTreeMaxDistance(ContextBiasingConstants::bkTreeMaxDistance),
      config(config) {
    // The initialisers have already moved the parameter, so the body must read this->vocabulary;
    // the unqualified name would refer to the moved-from argument.
    normalizedTermForms = prepareNormalizedForms(this->vocabulary);
    for (const auto& [key, forms] : normalizedTermForms)
        for (const auto& form : forms) {
            vocabularyNormalizedSet.insert(form.normalized);
            // A form shared by several terms is converted once, so later lookups through symbolsOf
            // never recompute it.
            if (!formSymbols_.count(form.normalized)) formSymbols_.emplace(form.normalized, rescoring::characterSymbols(form.normalized));
        }
    for (const auto& term : this->vocabulary.terms)
        if (!termTexts_.count(term.text)) {
            std::string normalized = normalizeForSimilarity(term.text);
            auto symbols = rescoring::characterSymbols(normalized);
            termTexts_.emplace(term.text, TermText{canonicalKey(term.text), std::move(normalized), std::move(symbols)});
        }
}

// The returned reference points either into the map or to the caller's scratch. It stays valid
// only while that scratch lives and is not reused. The map is never changed after construction.
const std::u32string& VocabularyRescorer::symbolsOf(const std::string& normalized, std::u32string& scratch) const {
    if (const auto found = formSymbols_.find(normalized); found != formSymbols_.end()) return found->second;
    scratch = rescoring::characterSymbols(normalized);
    return scratch;
}

std::string VocabularyRescorer::termKey(const std::string& text) const {
    if (const auto found = termTexts_.find(text); found != termTexts_.end()) return found->second.key;
    return canonicalKey(text);
}

const VocabularyRescorer::TermText& VocabularyRescorer::termText(const std::string& text, TermText& scratch) const {
    // A text that was not prepared at creation gets all three fields recomputed into the scratch,
    // so no stale field from an earlier call survives.
    if (const auto found = termTexts_.find(text); found != termTexts_.end()) return found->second;
    scratch.normalized = normalizeForSimilarity(text);
    scratch.normalizedSymbols = rescoring::characterSymbols(scratch.normalized);
    scratch.key = canonicalKey(text);
    return scratch;
}

VocabularyRescorer VocabularyRescorer::create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
                                              const std::optional<std::filesystem::path>& ctcModelDirectory) {
    // A load failure propagates out of create before any rescorer exists.
    const std::filesystem::path directory = ctcModelDirectory ? *ctcModelDirectory : CtcTokenizer::getCtcModelDirectory();
    auto tokenizer = CtcTokenizer::load(directory);
    return VocabularyRescorer(std::move(spotter), std::move(vocabulary), std::move(tokenizer), config);
}

std::string VocabularyRescorer::rawValue(CandidateOrigin origin) {
    switch (origin) {
        case CandidateOrigin::wordCentric: return "wordCentric";
        case CandidateOrigin::termCentricSingleWord: return "termCentricSingleWord";
        case CandidateOrigin::termCentricMultiWord: return "termCentricMultiWord";
        case CandidateOrigin::spotterRescue: return "spotterRescue";
    }
    // This line is reached only for a value outside the named cases; the result is then empty
    // text.
    return {};
}

std::optional<VocabularyRescorer::CandidateOrigin> VocabularyRescorer::candidateOriginFromRawValue(std::string_view text) {
    // The match is exact and case-sensitive: "spotterRescue" maps back to its case, while
    // "SpotterRescue" gives nullopt.
    for (auto origin : {CandidateOrigin::wordCentric, CandidateOrigin::termCentricSingleWord, CandidateOrigin::termCentricMultiWord,
                        CandidateOrigin::spotterRescue})
        if (rawValue(origin) == text) return origin;
    return std::nullopt;
}

std::string VocabularyRescorer::rawValue(LegacyApplicationOutcome outcome) {
    switch (outcome) {
        case LegacyApplicationOutcome::applied: return "applied";
        case LegacyApplicationOutcome::rejectedByComparison: return "rejectedByComparison";
        case LegacyApplicationOutcome::unavailableEvidence: return "unavailableEvidence";
        case LegacyApplicationOutcome::supersededByOverlap: return "supersededByOverlap";
    }
    return {};
}

std::optional<VocabularyRescorer::LegacyApplicationOutcome> VocabularyRescorer::legacyApplicationOutcomeFromRawValue(std::string_view text) {
    for (auto outcome : {LegacyApplicationOutcome::applied, LegacyApplicationOutcome::rejectedByComparison,
                         LegacyApplicationOutcome::unavailableEvidence, LegacyApplicationOutcome::supersededByOverlap})
        if (rawValue(outcome) == text) return outcome;
    return std::nullopt;
}

std::size_t VocabularyRescorer::TermFormKeyHash::operator()(const TermFormKey& key) const {
    std::size_t seed = std::hash<std::string>{}(key.text);
    // The mixing is order-sensitive, like TermFormKey's operator==, which compares the alias
    // vectors element by element. Mixing in the count first separates keys whose alias lists
    // differ only in length.
    auto combine = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    combine(key.aliases.size());
    for (const auto& alias : key.aliases) combine(std::hash<std::string>{}(alias));
    return seed;
}

// ---------------------------------------------------------------- word timings

namespace {

// The Unicode space separators and the tab, not line breaks.
bool isScalarHorizontalSpace(char32_t c) { return c == U'\t' || vocabtext::isSpaceSeparator(c); }

std::string trimmedHorizontally(const std::string& text) {
    // Decoding to code points lets multi-byte separators be recognised at either end, not just the
    // ASCII space and tab.
    const std::u32string scalars = vocabtext::codePoints(text);
    std::size_t begin = 0, end = scalars.size();
    while (begin < end && isScalarHorizontalSpace(scalars[begin])) ++begin;
    while (end > begin && isScalarHorizontalSpace(scalars[end - 1])) --end;
    // When nothing needs trimming, the original string is returned without re-encoding.
    if (begin == 0 && end == scalars.size()) return text;
    std::string out;
    for (std::size_t i = begin; i < end; ++i) platform::utf8::append(out, scalars[i]);
    return out;
}

}  // namespace

std::vector<VocabularyRescorer::WordTiming> VocabularyRescorer::buildWordTimings(const std::vector<TokenTiming>& tokenTimings) {
    std::vector<WordTiming> words;
    std::string current;
    std::int64_t firstIndex = 0, endIndex = 0;
    double start = 0, end = 0;
    float lowest = std::numeric_limits<float>::infinity();
    bool contiguous = true;

    // Each word is finished only when the next word starts or the input ends, so the last word
    // needs the explicit call after the loop.
    auto finish = [&] {
        if (current.empty()) return;
        // Trimming after concatenation drops words made only of spaces: "▁ " strips to " ", which
        // trims to "" and is dropped.
        std::string text = trimmedHorizontally(current);
        if (text.empty()) return;
        WordTiming word;
        word.word = std::move(text);
        word.startTime = start;
        word.endTime = end;
        // For example, the pieces "▁Hel", "<pad>", "lo" put "lo" at index 2 while endIndex is 1.
        // The word "Hello" is still built, but without a token range.
        if (contiguous) word.tokenRange = IndexRange{firstIndex, endIndex};
        if (std::isfinite(lowest)) word.minConfidence = lowest;
        words.push_back(std::move(word));
    };

    for (std::size_t i = 0; i < tokenTimings.size(); ++i) {
        const auto& token = tokenTimings[i];
        const std::string& text = token.token;
        if (text.empty() || text == "<blank>" || text == "<pad>") continue;
        const auto index = static_cast<std::int64_t>(i);
        // A piece without a boundary marker that arrives while no word is open, such as a first
        // token lacking "▁", falls through and starts a new word.
        if (!isWordBoundary(text) && !current.empty()) {
            contiguous = contiguous && endIndex == index;
            current += text;
            endIndex = index + 1;
            end = token.endTime;
            if (token.confidence < lowest) lowest = token.confidence;  // NaN compares false and is ignored
            continue;
        }
        finish();
        current = stripWordBoundaryPrefix(text);
        firstIndex = index;
        endIndex = index + 1;
        start = token.startTime;
        end = token.endTime;
        // Starting from infinity on a NaN confidence means a word whose confidences are all NaN
        // ends with no minConfidence.
        lowest = std::isnan(token.confidence) ? std::numeric_limits<float>::infinity() : token.confidence;
        contiguous = true;
    }
    finish();
    return words;
}

// ---------------------------------------------------------------- records and word lists

std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::normalizedForms(std::string_view canonicalTerm,
                                                                                    const std::vector<std::string>& aliases) {
    std::vector<NormalizedForm> forms;
    auto add = [&forms](std::string_view text, std::optional<std::string> alias) {
        std::string normalized = normalizeForSimilarity(text);
        // Because duplicates are checked before adding and the term's own text comes first, an
        // alias that normalises to the same text as the term is dropped. The form then carries no
        // matchedAlias.
        if (normalized.empty()) return;
        for (const auto& form : forms)
            if (form.normalized == normalized) return;
        const auto words = static_cast<std::int64_t>(rescoring::spacePieces(normalized).size());
        // Because the normalised text is non-empty and trimmed, it splits into at least one piece,
        // so wordCount is always at least 1.
        forms.push_back({std::move(normalized), std::max<std::int64_t>(words, 1), std::move(alias)});
    };
    add(canonicalTerm, std::nullopt);
    for (const auto& alias : aliases) add(alias, alias);
    return forms;
}

VocabularyRescorer::NormalizedTermForms VocabularyRescorer::prepareNormalizedForms(const CustomVocabularyContext& vocabulary) {
    std::unordered_map<std::string, std::vector<std::string>> pooled;
    for (const auto& term : vocabulary.terms) {
        // The first pass pools aliases across every term with the same lower-cased text. For
        // example, "iPhone" with alias "eye phone" and "IPHONE" with alias "i phone" both receive
        // forms for both aliases.
        auto& list = pooled[term.textLowercased];
        if (term.aliases) list.insert(list.end(), term.aliases->begin(), term.aliases->end());
    }
    NormalizedTermForms prepared;
    for (const auto& term : vocabulary.terms) {
        std::vector<std::string> aliases = pooled[term.textLowercased];
        const std::vector<std::string> own = term.aliases.value_or(std::vector<std::string>{});
        // A term's own aliases are already in the pooled list, so this adds them a second time;
        // normalizedForms drops the repeats.
        aliases.insert(aliases.end(), own.begin(), own.end());
        // The key uses the text as written plus the term's own aliases, so two identical entries
        // in the file collapse into one map entry with the same forms.
        prepared[TermFormKey{term.text, own}] = normalizedForms(term.text, aliases);
    }
    return prepared;
}

std::optional<VocabularyRescorer::IndexRange> VocabularyRescorer::tokenRange(const std::vector<std::int64_t>& indices,
                                                                            const std::vector<WordTiming>& wordTimings) {
    if (indices.empty()) return std::nullopt;
    const auto count = static_cast<std::int64_t>(wordTimings.size());
    std::optional<IndexRange> range;
    std::int64_t previous = 0;
    for (std::size_t k = 0; k < indices.size(); ++k) {
        const std::int64_t index = indices[k];
        // An index outside the word list gives nullopt before any word is read.
        if (index < 0 || index >= count) return std::nullopt;
        const auto& tokens = wordTimings[static_cast<std::size_t>(index)].tokenRange;
        if (!tokens) return std::nullopt;
        if (k == 0) {
            range = *tokens;
        } else {
            // For example, word 2 with tokens [5,7) and word 3 with tokens [7,9) join into [5,9).
            // If word 3 held [8,9), or the next index were 4, the result would be nullopt.
            if (index != previous + 1 || tokens->lower != range->upper) return std::nullopt;
            range->upper = tokens->upper;
        }
        previous = index;
    }
    return range;
}

const std::unordered_set<std::string>& VocabularyRescorer::stopwords() {
    // A function-local static is built once, on first call, and its initialisation is thread-safe.
    static const std::unordered_set<std::string> words{
        "a", "an", "the", "some", "any", "no", "every", "each", "all", "and", "or", "but", "so", "if", "then", "than",
        "as", "in", "on", "at", "to", "for", "of", "with", "by", "from", "up", "down", "out", "about", "into", "over",
        "after", "before", "between", "under", "is", "are", "was", "were", "be", "been", "being", "am", "have", "has",
        "had", "do", "does", "did", "will", "would", "can", "could", "go", "goes", "went", "come", "comes", "came",
        "get", "got", "take", "took", "make", "made", "say", "said", "see", "saw", "know", "knew", "think", "thought",
        "i", "you", "he", "she", "it", "we", "they", "me", "him", "her", "us", "them", "my", "your", "his", "its",
        "our", "their", "this", "that", "these", "those", "who", "what", "which", "where", "when", "how", "why",
        "just", "also", "only", "even", "still", "now", "here", "there", "very", "well", "back", "way", "own", "new",
        "old", "good", "great", "first", "last"};
    return words;
}

const std::unordered_set<std::string>& VocabularyRescorer::multiWordStopwords() {
    // Contains the one-word list minus its common verbs (go … thought) and adverbs and adjectives
    // (just … last).
    static const std::unordered_set<std::string> words{
        "a", "an", "the", "some", "any", "no", "every", "each", "all", "and", "or", "but", "so", "if", "then", "than",
        "as", "in", "on", "at", "to", "for", "of", "with", "by", "from", "up", "down", "out", "about", "into", "over",
        "after", "before", "between", "under", "is", "are", "was", "were", "be", "been", "being", "am", "have", "has",
        "had", "do", "does", "did", "will", "would", "can", "could", "i", "you", "he", "she", "it", "we", "they", "me",
        "him", "her", "us", "them", "my", "your", "his", "its", "our", "their", "this", "that", "these", "those", "who",
        "what", "which", "where", "when", "how", "why"};
    return words;
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::unchangedOutput(const std::string& transcript) const {
    RescoreOutput output;
    // Only the text is set; every other field keeps its default.
    output.text = transcript;
    return output;
}

}  // namespace murmel
