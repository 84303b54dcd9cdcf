/*
 * Turns per-frame CTC log-probabilities into text. The array entry points first copy the data into
 * CtcLogProbRows with rowsOf. Greedy decoding picks the best class in each frame and collapses
 * repeats, with the row form and the array form each running their own loop. The beam search
 * expands each beam by blank and by the top candidate tokens, merging hypotheses with equal
 * prefixes in BeamTable and pruning to beamWidth per frame. With a language model, each beam
 * carries the pieces of its current word and its last finished word, and scores a word when a "▁"
 * piece or the end of input closes it. Every path ends in decodeCtcTokenIds.
 */
#include "Murmel/ASR/Parakeet/SlidingWindow/CTC/CtcDecoding.hpp"

#include "Murmel/ASR/ASRConstants.hpp"
#include "Murmel/Shared/VocabularyText.hpp"
#include "Platform/Text/UTF8.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace murmel {
namespace {

constexpr float ctcNegativeInfinity = -std::numeric_limits<float>::infinity();

// The rows of a [1, T, V] Float32 array, or nothing when it is not one.
std::optional<CtcLogProbRows> rowsOf(const platform::MLMultiArray& array) {
    const auto& shape = array.shape();
    if (shape.size() != 3 || shape[0] != 1 || array.dataType() != platform::MLMultiArrayDataType::float32) return std::nullopt;
    const std::int64_t T = shape[1], V = shape[2];
    // Reading through the strides also handles non-contiguous layouts: T = 2, V = 3 with strides
    // [6, 3, 1] reads element (t, v) at data[t*3 + v].
    const std::int64_t timeStride = array.strides()[1], classStride = array.strides()[2];
    const float* data = array.data<float>();
    CtcLogProbRows rows(static_cast<std::size_t>(T), std::vector<float>(static_cast<std::size_t>(V)));
    for (std::int64_t t = 0; t < T; ++t)
        for (std::int64_t v = 0; v < V; ++v) rows[static_cast<std::size_t>(t)][static_cast<std::size_t>(v)] = data[t * timeStride + v * classStride];
    return rows;
}

// Ids outside the row, whether negative or at least its size, count as impossible, so a short row
// or an out-of-range blankId never reads past the vector.
float rowValueAt(const std::vector<float>& row, std::int64_t id) {
    return id >= 0 && id < static_cast<std::int64_t>(row.size()) ? row[static_cast<std::size_t>(id)] : ctcNegativeInfinity;
}

std::string joinedPieces(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& piece : pieces) out += piece;
    return out;
}

// The next beams of one frame, in the order they were first reached.
class BeamTable {
public:
    // The first arrival of a prefix creates its beam with the value in the chosen slot and −∞ in
    // the other, and takes the LM score, pieces and previous word from this call. Later arrivals
    // only log-add into a slot, so the LM state of the first arrival is kept.
    void add(const std::vector<std::int64_t>& prefix, bool blankSlot, float value, float lmScore,
             const std::vector<std::string>& pieces, const std::optional<std::string>& prevWord) {
        const auto found = index_.find(prefix);
        if (found == index_.end()) {
            index_.emplace(prefix, beams_.size());
            beams_.push_back({prefix, blankSlot ? value : ctcNegativeInfinity, blankSlot ? ctcNegativeInfinity : value, lmScore, pieces, prevWord});
            return;
        }
        CtcBeam& beam = beams_[found->second];
        float& slot = blankSlot ? beam.pBlank : beam.pNonBlank;
        slot = logAddExp(slot, value);
    }
    std::vector<CtcBeam>& beams() { return beams_; }

private:
    std::map<std::vector<std::int64_t>, std::size_t> index_;
    std::vector<CtcBeam> beams_;
};

}  // namespace

float CtcBeam::totalAcoustic() const { return logAddExp(pBlank, pNonBlank); }

// Subtracting the maximum keeps exp from overflowing: for a = −1 and b = −2, m = −1 and the result
// is −1 + ln(1 + e^−1) ≈ −0.687. The early returns avoid −∞ − (−∞) = NaN when both inputs are −∞.
float logAddExp(float a, float b) {
    if (a == ctcNegativeInfinity) return b;
    if (b == ctcNegativeInfinity) return a;
    const float m = std::max(a, b);
    return m + std::log(std::exp(a - m) + std::exp(b - m));
}

std::string decodeCtcTokenIds(const std::vector<std::int64_t>& ids, const CtcVocabulary& vocabulary) {
    std::string text;
    for (auto id : ids)
        if (const auto piece = vocabulary.find(id); piece != vocabulary.end()) text += piece->second;
    std::string spaced;
    for (std::size_t i = 0; i < text.size();) {
        // Each word-boundary marker becomes one space: "▁hel", "lo", "▁world" gives " hello world"
        // before trimming.
        if (std::string_view(text).substr(i).starts_with(ASRConstants::sentencePieceWordBoundary)) {
            spaced += ' ';
            i += ASRConstants::sentencePieceWordBoundary.size();
        } else {
            spaced += text[i++];
        }
    }
    // Trim spaces, tabs and other space separators; line breaks stay.
    const std::u32string scalars = vocabtext::codePoints(spaced);
    auto trimmable = [](char32_t c) { return c == U'\t' || vocabtext::isSpaceSeparator(c); };
    std::size_t begin = 0, end = scalars.size();
    while (begin < end && trimmable(scalars[begin])) ++begin;
    while (end > begin && trimmable(scalars[end - 1])) --end;
    std::string out;
    for (std::size_t i = begin; i < end; ++i) platform::utf8::append(out, scalars[i]);
    return out;
}

// Only a strictly greater value replaces best, so ties keep the lowest id. previous is updated
// even on a blank, so "a, blank, a" emits a twice while "a, a" emits it once.
std::string ctcGreedyDecode(const CtcLogProbRows& logProbs, const CtcVocabulary& vocabulary, std::int64_t blankId) {
    std::vector<std::int64_t> ids;
    std::int64_t previous = -1;
    for (const auto& row : logProbs) {
        // An empty row does not reset previous, so a token repeated on both sides of it is still
        // collapsed.
        if (row.empty()) continue;
        std::int64_t best = 0;
        for (std::size_t v = 1; v < row.size(); ++v)
            if (row[v] > row[static_cast<std::size_t>(best)]) best = static_cast<std::int64_t>(v);
        if (best != blankId && best != previous) ids.push_back(best);
        previous = best;
    }
    return decodeCtcTokenIds(ids, vocabulary);
}

std::string ctcGreedyDecode(const platform::MLMultiArray& logProbs, const CtcVocabulary& vocabulary, std::int64_t blankId) {
    const auto rows = rowsOf(logProbs);
    if (!rows) return "";
    // The array form starts each frame from −∞ at index 0 (a NaN first value never wins).
    std::vector<std::int64_t> ids;
    std::int64_t previous = -1;
    for (const auto& row : *rows) {
        if (row.empty()) continue;
        std::int64_t best = 0;
        float bestValue = ctcNegativeInfinity;
        for (std::size_t v = 0; v < row.size(); ++v)
            if (row[v] > bestValue) {
                bestValue = row[v];
                best = static_cast<std::int64_t>(v);
            }
        // The same rule as the row form: blanks are never emitted, and repeats collapse unless a
        // blank lies between them.
        if (best != blankId && best != previous) ids.push_back(best);
        previous = best;
    }
    return decodeCtcTokenIds(ids, vocabulary);
}

std::optional<CtcBeam> ctcBeamSearchTopBeam(const CtcLogProbRows& logProbs, const CtcVocabulary& vocabulary,
                                            const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus,
                                            std::int64_t blankId, int tokenCandidates) {
    // Fewer than one beam or candidate would leave nothing to expand, so the search gives nothing.
    if (logProbs.empty() || logProbs.front().empty() || beamWidth < 1 || tokenCandidates < 1) return std::nullopt;
    // V comes from the first row. In a later row that is shorter, the missing classes read −∞
    // through rowValueAt; in a longer one, the extra classes are ignored.
    const auto V = static_cast<std::int64_t>(logProbs.front().size());
    // The search starts from one empty beam with all its mass in the blank slot (log 1 = 0).
    std::vector<CtcBeam> beams{CtcBeam{{}, 0.0f, ctcNegativeInfinity, 0.0f, {}, std::nullopt}};
    std::vector<std::int64_t> candidates;
    candidates.reserve(static_cast<std::size_t>(V));
    // Piece used for ids with no vocabulary entry; static, so references to it stay valid across
    // iterations.
    static const std::string emptyPiece;

    for (const auto& row : logProbs) {
        const float blank = rowValueAt(row, blankId);
        candidates.clear();
        for (std::int64_t id = 0; id < V; ++id)
            if (id != blankId) candidates.push_back(id);
        // Example: V = 5 with one blank and tokenCandidates 10 gives used = 4; with
        // tokenCandidates 2 only the two best classes are ordered and expanded.
        const std::size_t used = std::min(candidates.size(), static_cast<std::size_t>(tokenCandidates));
        // Highest value first, ascending id among equals: the order of a stable sort by value.
        std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(used), candidates.end(),
                          [&row](std::int64_t a, std::int64_t b) {
                              const float va = rowValueAt(row, a), vb = rowValueAt(row, b);
                              return va > vb || (va == vb && a < b);
                          });

        BeamTable next;
        for (const CtcBeam& beam : beams) {
            const float total = logAddExp(beam.pBlank, beam.pNonBlank);
            // The blank extension keeps the prefix and moves the beam's whole mass into the blank
            // slot.
            next.add(beam.prefix, true, total + blank, beam.lmScore, beam.wordPieces, beam.prevWord);
            for (std::size_t k = 0; k < used; ++k) {
                const std::int64_t c = candidates[k];
                const float lp = rowValueAt(row, c);
                const auto found = vocabulary.find(c);
                const std::string& piece = found != vocabulary.end() ? found->second : emptyPiece;
                // A candidate equal to the prefix's last token is a repeat: without a blank
                // between them it collapses into the same prefix, and after a blank it extends the
                // prefix.
                const bool repeat = !beam.prefix.empty() && beam.prefix.back() == c;

                std::vector<std::string> pieces = beam.wordPieces;
                std::optional<std::string> prevWord = beam.prevWord;
                float delta = 0;
                // Without an lm the LM state never changes, so every beam keeps empty pieces, no
                // previous word and an LM score of 0.
                if (lm) {
                    // A marker piece closes the word built so far, which is scored against the
                    // previous word and then becomes the previous word. An empty word, such as
                    // before the first marker, adds no score.
                    if (std::string_view(piece).starts_with(ASRConstants::sentencePieceWordBoundary)) {
                        const std::string word = joinedPieces(beam.wordPieces);
                        if (!word.empty()) {
                            delta = lmWeight * lm->score(word, beam.prevWord) + wordBonus;
                            prevWord = word;
                        }
                        pieces.clear();
                        const std::size_t markSize = ASRConstants::sentencePieceWordBoundary.size();
                        // The new word starts with the piece's text after the marker; a bare
                        // marker leaves it empty.
                        if (piece.size() > markSize) pieces.push_back(piece.substr(markSize));
                    } else {
                        // A piece without the marker, including the empty piece of an unknown id,
                        // continues the current word.
                        pieces.push_back(piece);
                    }
                }
                std::vector<std::int64_t> extended = beam.prefix;
                extended.push_back(c);
                // For a repeat, the non-blank mass collapses into the unchanged prefix with no LM
                // change, and only the blank-ending mass may emit a second copy of the token.
                if (repeat) {
                    next.add(beam.prefix, false, beam.pNonBlank + lp, beam.lmScore, beam.wordPieces, beam.prevWord);
                    next.add(extended, false, beam.pBlank + lp, beam.lmScore + delta, pieces, prevWord);
                } else {
                    // Any other candidate extends the prefix with the beam's whole mass.
                    next.add(extended, false, total + lp, beam.lmScore + delta, pieces, prevWord);
                }
            }
        }
        std::vector<CtcBeam>& reached = next.beams();
        // The stable sort keeps first-reached order among equal totals, so ties resolve the same
        // way each run; the totals include the LM score.
        std::stable_sort(reached.begin(), reached.end(), [](const CtcBeam& a, const CtcBeam& b) { return a.total() > b.total(); });
        if (reached.size() > static_cast<std::size_t>(beamWidth)) reached.resize(static_cast<std::size_t>(beamWidth));
        beams = std::move(reached);
    }
    // The word still under construction at the end is scored here, so the last word counts like
    // the others.
    if (lm) {
        for (CtcBeam& beam : beams) {
            const std::string word = joinedPieces(beam.wordPieces);
            if (!word.empty()) beam.lmScore += lmWeight * lm->score(word, beam.prevWord) + wordBonus;
        }
    }
    if (beams.empty()) return std::nullopt;
    std::size_t best = 0;
    // Strict > picks the earliest of equal totals; the scores added at the end can change the
    // sorted order, hence this scan.
    for (std::size_t i = 1; i < beams.size(); ++i)
        if (beams[i].total() > beams[best].total()) best = i;
    return beams[best];
}

std::string ctcBeamSearch(const CtcLogProbRows& logProbs, const CtcVocabulary& vocabulary, const ARPALanguageModel* lm,
                          int beamWidth, float lmWeight, float wordBonus, std::int64_t blankId, int tokenCandidates) {
    const auto best = ctcBeamSearchTopBeam(logProbs, vocabulary, lm, beamWidth, lmWeight, wordBonus, blankId, tokenCandidates);
    return best ? decodeCtcTokenIds(best->prefix, vocabulary) : "";
}

std::string ctcBeamSearch(const platform::MLMultiArray& logProbs, const CtcVocabulary& vocabulary, const ARPALanguageModel* lm,
                          int beamWidth, float lmWeight, float wordBonus, std::int64_t blankId, int tokenCandidates) {
    const auto rows = rowsOf(logProbs);
    // A shape other than [1, T, V] or an element type other than Float32 gives "".
    if (!rows) return "";
    return ctcBeamSearch(*rows, vocabulary, lm, beamWidth, lmWeight, wordBonus, blankId, tokenCandidates);
}

}  // namespace murmel
