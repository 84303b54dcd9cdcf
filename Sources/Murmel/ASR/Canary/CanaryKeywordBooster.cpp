/*
 * Corrects a finished transcript using keywords that a CTC spotter finds in the same audio. boost
 * tokenizes the terms where needed and keeps the best detection of each term. It then walks the
 * terms from most words and best score down: a term already in the text is skipped, a close enough
 * word run is replaced by it, and otherwise it may be inserted where its start time points. load
 * assembles the spotter and tokenizer from the 110M CTC set.
 */
#include "Murmel/ASR/Canary/CanaryKeywordBooster.hpp"

#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Murmel/Shared/VocabularyText.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace murmel {
namespace {

// The non-empty parts of `text` between space characters (U+0020 only).
std::vector<std::string> spaceSeparated(std::string_view text) {
    // The loop steps one past each space and drops empty runs, so "a  b " gives {"a", "b"} and ""
    // gives nothing; start reaching size()+1 ends the loop.
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Joins words[first, first+count) with single spaces; a count of 0 gives an empty string, and
// first+count must not pass words.size().
std::string joinedBySpaces(const std::vector<std::string>& words, std::size_t first, std::size_t count) {
    std::string out;
    for (std::size_t k = first; k < first + count; ++k) {
        if (k > first) out += ' ';
        out += words[k];
    }
    return out;
}

// The best detection of one term.
struct Stored {
    CustomVocabularyTerm term;
    float score = 0;
    double startTime = 0;  // seconds
};

}  // namespace

CanaryKeywordBooster::CanaryKeywordBooster(CtcKeywordSpotter spotter, std::shared_ptr<const CtcTokenizer> tokenizer, float minScore,
                                           float minSimilarity, float maxSimilarity, bool insertOnMiss, float insertScoreFloor)
    : spotter(std::move(spotter)), tokenizer(std::move(tokenizer)), minScore(minScore), minSimilarity(minSimilarity),
      maxSimilarity(maxSimilarity), insertOnMiss(insertOnMiss), insertScoreFloor(insertScoreFloor) {}

// Downloads without forcing, then loads the set, and fixes maxSimilarity at 0.97, so only runs
// scoring below that are rewritten.
CanaryKeywordBooster CanaryKeywordBooster::load(float minScore, float minSimilarity, bool insertOnMiss, float insertScoreFloor) {
    const auto folder = CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, false);
    CtcModels models = CtcModels::load(folder, CtcModelVariant::ctc110m);
    // The tokenizer sits beside the models, in the 110M variant's cache folder.
    auto tokenizer = CtcTokenizer::load(CtcTokenizer::getCtcModelDirectory(CtcModelVariant::ctc110m));
    CtcKeywordSpotter spotter(std::move(models), ContextBiasingConstants::defaultBlankId);
    return CanaryKeywordBooster(std::move(spotter), std::move(tokenizer), minScore, minSimilarity, 0.97f, insertOnMiss, insertScoreFloor);
}

// Works on a copy: terms that already carry CTC ids keep them, the others get the tokenizer's ids,
// or an empty list when there is no tokenizer.
CustomVocabularyContext CanaryKeywordBooster::tokenized(const CustomVocabularyContext& vocabulary) const {
    CustomVocabularyContext result = vocabulary;
    for (auto& term : result.terms) {
        if (term.ctcTokenIds && !term.ctcTokenIds->empty()) continue;
        std::vector<std::int64_t> ids = tokenizer ? tokenizer->encode(term.text) : std::vector<std::int64_t>{};
        term = CustomVocabularyTerm(term.text, term.weight, term.aliases, term.tokenIds, std::move(ids), std::nullopt);
    }
    return result;
}

// Lower-cases the text, then drops each grapheme cluster whose first code point is punctuation:
// "Smith!" becomes "smith".
std::string CanaryKeywordBooster::normalize(std::string_view text) {
    std::string out;
    for (const auto& cluster : vocabtext::graphemes(vocabtext::lowercased(text))) {
        const std::u32string scalars = vocabtext::codePoints(cluster);
        if (!scalars.empty() && vocabtext::isPunctuation(scalars.front())) continue;
        out += cluster;
    }
    return out;
}

CanaryKeywordBooster::Result CanaryKeywordBooster::boost(const std::string& transcript, const std::vector<float>& audioSamples,
                                                         const CustomVocabularyContext& vocabulary) const {
    const CustomVocabularyContext terms = tokenized(vocabulary);
    const auto spotted = spotter.spotKeywordsWithLogProbs(audioSamples, terms, minScore);

    // The best detection of every term (by its lower-cased text), kept in order of first detection.
    std::vector<Stored> stored;
    std::map<std::string, std::size_t> byKey;
    for (const auto& detection : spotted.detections) {
        // The negated test also drops NaN scores, which a plain < check would let through.
        if (!(detection.score >= minScore)) continue;
        // Keyed by lower-cased text, so repeated detections of one term keep only the highest
        // score, and a tie keeps the earlier one.
        const auto [found, inserted] = byKey.try_emplace(detection.term.textLowercased, stored.size());
        if (inserted) stored.push_back({detection.term, detection.score, detection.startTime});
        else if (detection.score > stored[found->second].score) stored[found->second] = {detection.term, detection.score, detection.startTime};
    }
    Result result;
    for (const auto& entry : stored) result.detected.push_back(entry.term.text);
    std::sort(result.detected.begin(), result.detected.end());  // UTF-8 byte order is code-point order
    if (stored.empty()) {
        result.text = transcript;
        return result;
    }

    // Terms of more words first, then the better scores.
    std::stable_sort(stored.begin(), stored.end(), [](const Stored& a, const Stored& b) {
        const std::size_t wordsA = spaceSeparated(a.term.text).size(), wordsB = spaceSeparated(b.term.text).size();
        if (wordsA != wordsB) return wordsA > wordsB;
        return a.score > b.score;
    });
    // Once anything is detected, the result is rejoined with single spaces, so runs of spaces in
    // the transcript collapse.
    std::vector<std::string> words = spaceSeparated(transcript);
    // Audio length in seconds at 16 kHz, kept at 1 ms or more so that the ratio below never
    // divides by zero on empty audio.
    const double duration = std::max(static_cast<double>(audioSamples.size()) / 16000.0, 0.001);

    // Each term is checked against the current words, so text that an earlier, longer term wrote
    // in also counts as present.
    for (const auto& entry : stored) {
        // A term heard inside a longer transcribed word is most likely that word: the spotter matches
        // sub-word audio, so a substring counts as present.
        if (vocabtext::lowercased(joinedBySpaces(words, 0, words.size())).find(entry.term.textLowercased) != std::string::npos) continue;
        const std::vector<std::string> termWords = spaceSeparated(entry.term.text);
        if (termWords.empty()) continue;
        const std::size_t n = termWords.size();
        std::optional<std::size_t> bestRun;
        float bestSimilarity = 0;
        if (words.size() >= n) {
            // Slides an n-word window over the transcript; the strict > keeps the earliest of
            // several equal best runs, and a similarity of 0 never selects a run.
            for (std::size_t start = 0; start + n <= words.size(); ++start) {
                const float similarity =
                    VocabularyRescorer::stringSimilarity(normalize(joinedBySpaces(words, start, n)), entry.term.textLowercased);
                if (similarity > bestSimilarity) {
                    bestSimilarity = similarity;
                    bestRun = start;
                }
            }
        }
        // A run is replaced only when its similarity lies in [minSimilarity, maxSimilarity). For
        // "call jon smith" and the term "John Smith", the runs "call jon" and "jon smith" are
        // compared; if "jon smith" wins, the text becomes "call John Smith".
        if (bestRun && minSimilarity <= bestSimilarity && bestSimilarity < maxSimilarity) {
            const auto at = words.begin() + static_cast<std::ptrdiff_t>(*bestRun);
            words.erase(at, at + static_cast<std::ptrdiff_t>(n));
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(*bestRun), termWords.begin(), termWords.end());
            result.applied.push_back(entry.term.text);
            continue;
        }
        // The term is inserted at the share of the words that matches its start time: 3 s into 10
        // s of audio over 5 words gives round(1.5) = 2, before the third word. An empty transcript
        // never receives a term.
        if (insertOnMiss && entry.score >= insertScoreFloor && !words.empty()) {
            double ratio = entry.startTime / duration;
            if (!(ratio >= 0)) ratio = 0;  // negative or not a number
            ratio = std::min(ratio, 1.0);
            const auto position = std::min<std::size_t>(static_cast<std::size_t>(std::round(ratio * static_cast<double>(words.size()))),
                                                        words.size());
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(position), termWords.begin(), termWords.end());
            result.applied.push_back(entry.term.text);
        }
    }
    result.text = joinedBySpaces(words, 0, words.size());
    return result;
}

}  // namespace murmel
