/*
 * Builds the CTC vocabulary boosting session and runs one rescoring pass per call. At construction
 * the vocabulary first gets CTC token ids for every term that lacks them, and only then are the
 * spotter, the rescorer and the size-table choice built from that usable vocabulary, in member
 * order. Each rescore call spots terms in the audio, turns token timings into word timings, and
 * hands the CTC log probabilities to one of the rescorer's two constrained-CTC paths. The boost
 * weight and similarity floor come from the caller's thresholds when given, else from the size
 * table, with the vocabulary's own floor as a lower bound.
 */
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CtcVocabularyBoostingSession.hpp"

#include "Murmel/Shared/VocabularyText.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

namespace murmel {
namespace {

// The vocabulary with CTC token ids for every term that lacks them, from the tokenizer in `directory`;
// terms that encode to nothing are dropped.
CustomVocabularyContext tokenized(const CustomVocabularyContext& vocabulary, const std::filesystem::path& directory,
                                  const AppLogger& logger) {
    // The tokenizer is loaded only when at least one term has absent or empty CTC ids; otherwise
    // the vocabulary comes back unchanged, with no load and no log line.
    const bool needsTokenizer = std::any_of(vocabulary.terms.begin(), vocabulary.terms.end(),
                                            [](const CustomVocabularyTerm& t) { return !t.ctcTokenIds || t.ctcTokenIds->empty(); });
    if (!needsTokenizer) return vocabulary;
    const auto tokenizer = CtcTokenizer::load(directory);
    std::vector<CustomVocabularyTerm> kept;
    std::vector<std::string> dropped;
    std::size_t count = 0;
    for (const auto& term : vocabulary.terms) {
        if (term.ctcTokenIds && !term.ctcTokenIds->empty()) {
            kept.push_back(term);
            continue;
        }
        auto ids = tokenizer->encode(term.text);
        if (ids.empty()) {
            dropped.push_back(term.text);
            continue;
        }
        // Rebuilding through the constructor keeps term order and recomputes the lowercased text;
        // `count` covers only terms tokenized here, not those that already had ids.
        kept.emplace_back(term.text, term.weight, term.aliases, term.tokenIds, std::move(ids), term.minSimilarity);
        ++count;
    }
    // Logged even when the count is zero, for example when every term needing ids encoded to
    // nothing and was dropped.
    logger.info("Tokenized " + std::to_string(count) + " vocabulary term(s) with the CTC tokenizer");
    for (const auto& text : dropped) logger.warning("Vocabulary term '" + text + "' produced no CTC tokens; dropped");
    // Copying the whole context keeps its alpha and floors; only the term list is replaced.
    CustomVocabularyContext result = vocabulary;
    result.terms = std::move(kept);
    return result;
}

CustomVocabularyContext usableVocabulary(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels, const AppLogger& logger) {
    // An empty result still yields a working session, whose rescoring simply has nothing to match.
    auto usable = tokenized(vocabulary, ctcModels.tokenizerDirectory(), logger);
    if (usable.terms.empty()) logger.warning("Vocabulary boosting configured with no usable terms; rescoring will be a no-op");
    return usable;
}

}  // namespace

// Initialisation follows declaration order: logger_ precedes vocabulary_, so usableVocabulary can
// log; spotter_ precedes rescorer_, which is built on it; vocabSizeConfig_ counts terms after
// dropping.
CtcVocabularyBoostingSession::CtcVocabularyBoostingSession(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                                           const std::optional<VocabularyRescorer::Config>& config,
                                                           Thresholds thresholds)
    : vocabulary_(usableVocabulary(vocabulary, ctcModels, logger_)),
      thresholds_(thresholds),
      spotter_(ctcModels, static_cast<int>(ctcModels.vocabulary.size())),
      rescorer_(VocabularyRescorer::create(spotter_, vocabulary_, config.value_or(VocabularyRescorer::Config::defaultConfig()),
                                           ctcModels.tokenizerDirectory())),
      vocabSizeConfig_(ContextBiasingConstants::rescorerConfig(static_cast<std::int64_t>(vocabulary_.terms.size()))) {}

const VocabularyRescorer::Config& CtcVocabularyBoostingSession::itnDefaultConfig() {
    // A function-local static, so the environment variables are read once on the first call and
    // later changes are ignored; the braced values are positional and must follow Config's member
    // order.
    static const VocabularyRescorer::Config preset{true,
                                                   3,
                                                   ContextBiasingConstants::defaultShortTermCbwTaperPivot(),
                                                   ContextBiasingConstants::defaultShortTermCbwTaperExponent(),
                                                   0.3f,
                                                   0.5f,
                                                   ContextBiasingConstants::defaultSpotterRescueEnabled(),
                                                   false};
    return preset;
}

// Example: with no cbw in the thresholds and 5 usable terms, the size table gives 4.5.
float CtcVocabularyBoostingSession::effectiveBoostWeight() const { return thresholds_.cbw.value_or(vocabSizeConfig_.cbw); }

// The larger of the two floors wins. Example: vocabulary floor 0.52 and no threshold override; 50
// terms gives the table's 0.55, so 0.55; 5 terms gives 0.50, so 0.52.
float CtcVocabularyBoostingSession::effectiveMinSimilarity() const {
    const float fromVocabulary = vocabulary_.minSimilarity;
    const float fromThresholds = thresholds_.minSimilarity.value_or(vocabSizeConfig_.minSimilarity);
    return fromThresholds > fromVocabulary ? fromThresholds : fromVocabulary;
}

std::optional<VocabularyBoostingSession::RescoreOutput> CtcVocabularyBoostingSession::rescore(const std::string& text,
                                                                                              const std::vector<TokenTiming>& tokenTimings,
                                                                                              const std::vector<float>& audioSamples) {
    // Checked before any model runs, so an empty chunk costs nothing.
    if (tokenTimings.empty() || audioSamples.empty()) return std::nullopt;
    // A failure anywhere below costs the caller only the correction: it keeps its own text.
    try {
        const auto spotted = spotter_.spotKeywordsWithLogProbs(audioSamples, vocabulary_, std::nullopt);
        if (spotted.logProbs.empty()) {
            logger_.debug("Vocabulary rescoring skipped: no log probs from CTC");
            return std::nullopt;
        }
        const auto words = VocabularyRescorer::buildWordTimings(tokenTimings);
        const float cbw = effectiveBoostWeight();
        const float minSimilarity = effectiveMinSimilarity();
        // Both paths get the same inputs; only the rescorer's useBKTree flag chooses between them.
        const auto output =
            rescorer_.useBKTree
                ? rescorer_.rescoreWithConstrainedCTCWordCentric(text, words, spotted.logProbs, spotted.frameDuration, cbw,
                                                                 thresholds_.marginSeconds, minSimilarity, nullptr, nullptr)
                : rescorer_.rescoreWithConstrainedCTCTermCentric(text, words, spotted.logProbs, spotted.frameDuration, cbw,
                                                                 thresholds_.marginSeconds, minSimilarity, nullptr, nullptr);
        // Computed before the modified check so that both returning branches carry the detections.
        auto detected = detectedTermTexts(spotted.detections, thresholds_.detectionMinScore);
        if (output.wasModified) {
            logger_.info("Vocabulary rescoring applied " + std::to_string(output.replacements.size()) + " replacement(s)");
            for (const auto& replacement : output.replacements)
                if (replacement.shouldReplace)
                    logger_.debug("  '" + replacement.originalWord + "' \u2192 '" + replacement.replacementWord.value_or("") + "'");
            return RescoreOutput{output.text, output.replacements, true, std::move(detected)};
        }
        // The unmodified text is returned with the replacement list, which may hold candidates
        // that were not applied, so that detections still reach the caller.
        if (!detected.empty()) return RescoreOutput{text, output.replacements, false, std::move(detected)};
        return std::nullopt;
    } catch (const std::exception& error) {
        logger_.warning(std::string("Vocabulary rescoring failed: ") + error.what());
    } catch (...) {
        logger_.warning("Vocabulary rescoring failed: an unknown error");
    }
    return std::nullopt;
}

bool CtcVocabularyBoostingSession::hasCTCRescoringCandidates(const std::string& text, const std::vector<TokenTiming>& tokenTimings) const {
    return rescorer_.hasCTCRescoringCandidates(text, tokenTimings, effectiveMinSimilarity());
}

std::vector<std::string> CtcVocabularyBoostingSession::detectedTermTexts(const std::vector<CtcKeywordSpotter::KeywordDetection>& detections,
                                                                         float minScore) {
    std::vector<const CtcKeywordSpotter::KeywordDetection*> ordered;
    for (const auto& detection : detections) ordered.push_back(&detection);
    // Sorting pointers avoids copying detections, and stable_sort keeps the spotter's order among
    // equal start times.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return a->startTime < b->startTime; });
    std::vector<std::string> texts;
    std::set<std::string> taken;
    for (const auto* detection : ordered) {
        // A low-scoring detection does not claim its term, so a later detection of the same term
        // at minScore or better is still kept.
        if (detection->score < minScore) continue;
        // The key is lowercased but the first kept spelling is reported: "Kubernetes" at 1.2 s and
        // "kubernetes" at 3.0 s yield only "Kubernetes".
        if (!taken.insert(vocabtext::lowercased(detection->term.text)).second) continue;
        texts.push_back(detection->term.text);
    }
    return texts;
}

}  // namespace murmel
