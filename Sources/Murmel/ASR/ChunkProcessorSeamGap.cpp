// Seam-gap repair: speech that no window emitted at a seam is decoded again in probe windows and
// spliced into the merged tokens when the probe is confident and does not repeat its neighbours.
#include "Murmel/ASR/AsrManager.hpp"
#include "Murmel/ASR/ChunkProcessor.hpp"
#include "Murmel/ASR/ChunkTaskGroup.hpp"
#include "Murmel/ASR/SeamText.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <set>

namespace murmel {

namespace {

// One decoder frame is 1280 samples, which is 0.08 s at the 16000 samples per second used below,
// so a frame index times this constant gives a sample offset.
constexpr std::int64_t seamGapFrameSamples = 1280;
constexpr double seamGapFrameSeconds = 0.08;
// Gaps at least this long get two extra probe windows. When there is no splice set, this is also
// the smallest gap that is probed.
constexpr int longGapFrames = 18;       // trunc(1.5 / 0.08)
// The padded probe takes 10 frames (0.8 s) of audio on each side of the gap, so the decoder hears
// the words around it.
constexpr std::int64_t padSamples = 12800;
// A gap is probed only if at least this many of its whole frames are louder than the speech
// threshold.
constexpr int minimumSpeechFrames = 7;  // 7 × 0.08 s ≥ 0.5 s
// Repair runs at most this many rounds. Each round sees the token list as grown by the earlier
// rounds.
constexpr int passes = 3;
// A probe's splice is accepted only when its median token confidence reaches this value.
constexpr float confidentMedian = 0.7f;

// Gives the root mean square of the samples. An empty read gives 0, so it never counts as speech.
float frameLevel(const std::vector<float>& samples) {
    double sum = 0;
    for (float s : samples) sum += static_cast<double>(s) * s;
    return samples.empty() ? 0.0f : static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

// Gives an empty string for an id that is not in the vocabulary.
std::string pieceOf(const TokenVocabulary& vocabulary, int id) {
    const auto found = vocabulary.find(id);
    return found == vocabulary.end() ? std::string() : found->second;
}

// Unknown ids have an empty piece, so they are never treated as punctuation.
bool isPunctuationToken(const TokenVocabulary& vocabulary, int id) {
    const auto piece = pieceOf(vocabulary, id);
    return !piece.empty() && ChunkProcessor::isSpliceSafePiece(piece);
}

// In the splice-safe set and not a punctuation piece.
bool isWordStart(const std::optional<ChunkProcessor::TokenIdSet>& splice, const TokenVocabulary& vocabulary, int id) {
    // With no splice set, no token counts as a word start.
    return splice && splice->contains(id) && !isPunctuationToken(vocabulary, id);
}

std::string formatSeconds(double seconds) {
    return fixedDecimal(seconds, 2) + "s";
}

}  // namespace

// Measures the level of every whole frame in the audio and ignores silent (zero) frames and a
// trailing partial frame. It takes the 75th-percentile level, scales it by 0.3 and clamps the
// result to the range 0.0005–0.008. For example, a percentile level of 0.02 gives 0.006. When
// every frame is zero, it falls back to the upper bound.
float ChunkProcessor::adaptiveSpeechRmsThreshold() const {
    std::vector<float> levels;
    for (std::int64_t k = 0; (k + 1) * seamGapFrameSamples <= totalSamples_; ++k) {
        const auto samples = readSamples(k * seamGapFrameSamples, seamGapFrameSamples);
        const float level = frameLevel(samples);
        if (level > 0) levels.push_back(level);
    }
    if (levels.empty()) return 0.008f;
    std::sort(levels.begin(), levels.end());
    // For 100 levels this picks index 75. The min keeps a lone level at index 0.
    const std::size_t at = std::min(levels.size() - 1, static_cast<std::size_t>(static_cast<double>(levels.size()) * 0.75));
    return std::min(std::max(levels[at] * 0.3f, 0.0005f), 0.008f);
}

// Truncates the seconds to whole frames, with a floor of 2. For example, 0.5 s is 6.25 frames,
// which becomes 6. Without a splice set the floor rises to 18 frames (1.44 s).
int ChunkProcessor::seamGapMinGapFrames(double minGapSeconds, const std::optional<TokenIdSet>& spliceSafeTokenIds) {
    const int frames = std::max(static_cast<int>(minGapSeconds / seamGapFrameSeconds), 2);
    return spliceSafeTokenIds ? frames : std::max(frames, longGapFrames);
}

// Gives (start, length) pairs in samples, in the order they will be tried. A long gap first gets a
// window starting at the gap and a window centred on its midpoint. Every gap ends with a window
// covering the gap plus the pad on each side. Starts may be negative and lengths may exceed the
// window, and the caller clamps both.
std::vector<std::pair<std::int64_t, std::int64_t>> ChunkProcessor::seamGapProbePlacements(std::int64_t gapStartSample,
                                                                                         std::int64_t gapEndSample,
                                                                                         bool isLongGap,
                                                                                         std::int64_t windowSamples,
                                                                                         std::int64_t padSamples) {
    std::vector<std::pair<std::int64_t, std::int64_t>> placements;
    if (isLongGap) {
        placements.emplace_back(gapStartSample, windowSamples);
        placements.emplace_back((gapStartSample + gapEndSample) / 2 - windowSamples / 2, windowSamples);
    }
    placements.emplace_back(gapStartSample - padSamples, gapEndSample - gapStartSample + 2 * padSamples);
    return placements;
}

// Starting from index `from` (which must be in range), walks in direction `step` past punctuation
// tokens. It stops at the first non-punctuation token, or at the last token in that direction even
// if that one is punctuation. For example, with [a, ",", "."], from 1 and step +1 it returns ".".
TimedToken ChunkProcessor::wordNeighbor(const std::vector<TimedToken>& tokens, int from, int step,
                                        const TokenVocabulary& vocabulary) {
    const int count = static_cast<int>(tokens.size());
    const auto outside = [&](int q) { return q < 0 || q >= count; };
    int p = from;
    if (outside(p + step) || !isPunctuationToken(vocabulary, tokens[static_cast<std::size_t>(p)].token)) {
        return tokens[static_cast<std::size_t>(p)];
    }
    while (true) {
        p += step;
        if (outside(p + step) || !isPunctuationToken(vocabulary, tokens[static_cast<std::size_t>(p)].token)) {
            return tokens[static_cast<std::size_t>(p)];
        }
    }
}

// Without a splice set, the neighbour is just the single token from wordNeighbor. With one, it
// finds that token by id and timestamp, walks back to the start of its word, and gathers the
// pieces up to the next word start. The timestamp returned is that of the word's first piece.
ChunkProcessor::NeighborWord ChunkProcessor::neighborWord(const std::vector<TimedToken>& tokens, int from, int step,
                                                          const std::optional<TokenIdSet>& spliceSafeTokenIds,
                                                          const TokenVocabulary& vocabulary) {
    const TimedToken w = wordNeighbor(tokens, from, step, vocabulary);
    if (!spliceSafeTokenIds) return NeighborWord{comparableWord({w.token}, vocabulary), w.timestamp};
    std::size_t i = 0;
    while (i < tokens.size() && !(tokens[i].token == w.token && tokens[i].timestamp == w.timestamp)) ++i;
    while (i > 0 && !isWordStart(spliceSafeTokenIds, vocabulary, tokens[i].token)) --i;
    std::size_t e = i + 1;
    while (e < tokens.size() && !isWordStart(spliceSafeTokenIds, vocabulary, tokens[e].token)) ++e;
    std::vector<int> ids;
    for (std::size_t k = i; k < std::min(e, tokens.size()); ++k) ids.push_back(tokens[k].token);
    return NeighborWord{comparableWord(ids, vocabulary), tokens[i].timestamp};
}

// An unknown id becomes "#id", so it only ever matches the same id. Known pieces lose marks,
// punctuation and symbols, and the joined text is folded, so lead and tail words are normalised
// the same way as probe words.
std::string ChunkProcessor::comparableWord(const std::vector<int>& ids, const TokenVocabulary& vocabulary) {
    std::string text;
    for (int id : ids) {
        const auto found = vocabulary.find(id);
        if (found == vocabulary.end()) {
            text += "#" + std::to_string(id);
        } else {
            text += seamtext::withoutMarkPunctuationAndSymbols(found->second);
        }
    }
    return seamtext::folded(text);
}

// Uses the upper middle value after sorting. For example, [0.5, 0.6, 0.8, 0.9] gives index 2,
// which is 0.8, so the splice is confident. An empty candidate is never confident.
bool ChunkProcessor::isConfidentSplice(const std::vector<TimedToken>& tokens) {
    if (tokens.empty()) return false;
    std::vector<float> confidences;
    for (const auto& token : tokens) confidences.push_back(token.confidence);
    std::sort(confidences.begin(), confidences.end());
    return confidences[confidences.size() / 2] >= confidentMedian;
}

// First collects the window tokens that fall inside the gap. With a splice set, it then extends
// the last word with its continuation pieces. It strips leading pieces that do not start a word,
// and drops a final word that ran past the gap. It then removes words that repeat the lead or tail
// neighbour, and collapses trailing punctuation. The result is either empty or a run of whole
// words placed before the next token.
std::vector<TimedToken> ChunkProcessor::spliceCandidate(const ChunkTokens& window, int gapStartFrame, int gapEndFrame,
                                                        const std::optional<NeighborWord>& leadWord,
                                                        const NeighborWord& tailWord,
                                                        const std::optional<TokenIdSet>& spliceSafeTokenIds,
                                                        const TokenVocabulary& vocabulary) {
    std::vector<TimedToken> candidate;
    const std::size_t count = window.tokens.size();
    const auto tokenAt = [&](std::size_t i) {
        return TimedToken{window.tokens[i], window.timestamps[i], window.confidences[i],
                          i < window.durations.size() ? window.durations[i] : 0};
    };
    std::optional<std::size_t> last;
    for (std::size_t i = 0; i < count; ++i) {
        const int t = window.timestamps[i];
        // gapStartFrame is the end of the previous token, so with a lead word a token exactly
        // there is excluded. At the start of the audio there is no lead word, and a token at frame
        // 0 is kept.
        const bool afterStart = leadWord ? t > gapStartFrame : t >= gapStartFrame;
        // Keeps the last frame before the next token clear. For example, with gapEndFrame 80 the
        // latest kept timestamp is 78.
        if (afterStart && t < gapEndFrame - 1) {
            candidate.push_back(tokenAt(i));
            last = i;
        }
    }
    bool ranPastGap = false;
    // Continuation pieces are looked for only with a splice set, and only if some token was
    // collected and more tokens follow it.
    if (last && spliceSafeTokenIds && *last + 1 < count) {
        for (std::size_t j = *last + 1; j < count; ++j) {
            const int id = window.tokens[j];
            bool take = false;
            // An id outside the splice set is a continuation piece of the word already started.
            if (!spliceSafeTokenIds->contains(id)) {
                take = true;
            } else if (isWordStart(spliceSafeTokenIds, vocabulary, id)) {
                break;
            } else if (j + 1 < count && !spliceSafeTokenIds->contains(window.tokens[j + 1])) {
                take = true;  // punctuation inside a word, followed by its continuation
            } else {
                break;
            }
            if (!take) break;
            TimedToken token = tokenAt(j);
            // A continuation piece beyond the gap keeps its id, but its time is clamped to
            // gapEndFrame - 1. The flag marks the word's timing as clamped rather than decoded.
            if (token.timestamp >= gapEndFrame) ranPastGap = true;
            token.timestamp = std::min(gapEndFrame - 1, token.timestamp);
            candidate.push_back(token);
        }
    }
    // Drops leading pieces until a word start. With no splice set it does nothing.
    const auto trimHead = [&] {
        if (!spliceSafeTokenIds) return;
        while (!candidate.empty() && !isWordStart(spliceSafeTokenIds, vocabulary, candidate.front().token)) {
            candidate.erase(candidate.begin());
        }
    };
    // Splits the candidate into half-open [begin, end) word ranges. With a splice set, each word
    // start opens a new range. For example, [W1, piece, W2] gives [0,2) and [2,3). Without a
    // splice set, every token is its own range.
    const auto wordRanges = [&] {
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
        if (candidate.empty()) return ranges;
        std::size_t begin = 0;
        for (std::size_t i = 1; i < candidate.size(); ++i) {
            if (!spliceSafeTokenIds || isWordStart(spliceSafeTokenIds, vocabulary, candidate[i].token)) {
                ranges.emplace_back(begin, i);
                begin = i;
            }
        }
        ranges.emplace_back(begin, candidate.size());
        return ranges;
    };
    const auto text = [&](std::pair<std::size_t, std::size_t> range) {
        std::vector<int> ids;
        for (std::size_t i = range.first; i < range.second; ++i) ids.push_back(candidate[i].token);
        return comparableWord(ids, vocabulary);
    };
    // A word repeats a neighbour if its first token is within 2 frames of the neighbour, whatever
    // its text. It also repeats if its text is identical and it lies within 6 frames. For example,
    // with a neighbour "hello" at 100, "hello" at 104 is dropped, "world" at 104 is kept, and any
    // word at 101 is dropped.
    const auto repeats = [&](std::pair<std::size_t, std::size_t> range, const NeighborWord& neighbour) {
        const int distance = std::abs(candidate[range.first].timestamp - neighbour.timestamp);
        return distance <= 2 || (!neighbour.text.empty() && text(range) == neighbour.text && distance <= 6);
    };
    trimHead();
    // The last word's timing was clamped, so the whole word is removed rather than spliced with
    // invented times.
    if (ranPastGap) {
        const auto ranges = wordRanges();
        if (!ranges.empty()) candidate.erase(candidate.begin() + static_cast<std::ptrdiff_t>(ranges.back().first), candidate.end());
    }
    // Keeps removing the first word while it repeats the lead word. This handles a probe that
    // decoded the previous word again more than once.
    if (leadWord) {
        while (true) {
            const auto ranges = wordRanges();
            if (ranges.empty() || !repeats(ranges.front(), *leadWord)) break;
            candidate.erase(candidate.begin() + static_cast<std::ptrdiff_t>(ranges.front().first),
                            candidate.begin() + static_cast<std::ptrdiff_t>(ranges.front().second));
        }
    }
    while (true) {
        const auto ranges = wordRanges();
        if (ranges.empty() || !repeats(ranges.back(), tailWord)) break;
        candidate.erase(candidate.begin() + static_cast<std::ptrdiff_t>(ranges.back().first),
                        candidate.begin() + static_cast<std::ptrdiff_t>(ranges.back().second));
    }
    // Shortens a run of trailing punctuation to its first piece. For example, [w, ",", "."]
    // becomes [w, ","].
    while (candidate.size() >= 2 && isPunctuationToken(vocabulary, candidate.back().token) &&
           isPunctuationToken(vocabulary, candidate[candidate.size() - 2].token)) {
        candidate.pop_back();
    }
    trimHead();
    return candidate;
}

// Tries the probe's placements in order, each with a fresh decoder state. It returns the first
// candidate that is non-empty and confident, or an empty list if none is. A placement whose token,
// timestamp and confidence arrays differ in length is skipped. Missing durations are filled with
// zeros.
std::vector<TimedToken> ChunkProcessor::recoverSeamGap(const SeamGapProbe& probe, AsrManager& worker,
                                                       int decoderLayers, int maxModelSamples,
                                                       const std::optional<TokenIdSet>& spliceSafeTokenIds,
                                                       const TokenVocabulary& vocabulary,
                                                       std::optional<Language> language,
                                                       const platform::CancellationToken& cancellation) {
    for (const auto& placement : probe.placements) {
        TdtDecoderState state = TdtDecoderState::make(decoderLayers);
        ChunkTokens decoded = transcribeChunk(placement.audio, 0, placement.start, placement.isLastChunk, worker, state,
                                              maxModelSamples, language, std::nullopt, std::nullopt, cancellation);
        const std::size_t n = decoded.tokens.size();
        if (decoded.timestamps.size() != n || decoded.confidences.size() != n) continue;
        if (decoded.durations.size() != n) decoded.durations.assign(n, 0);
        auto candidate = spliceCandidate(decoded, probe.gapStartFrame, probe.gapEndFrame, probe.leadWord,
                                         probe.tailWord, spliceSafeTokenIds, vocabulary);
        if (!candidate.empty() && isConfidentSplice(candidate)) return candidate;
    }
    return {};
}

std::vector<TimedToken> ChunkProcessor::repairSeamGaps(const std::vector<TimedToken>& tokens, const Workers& workers,
                                                       int decoderLayers, int maxModelSamples,
                                                       const std::vector<double>& ladderSeconds, double minGapSeconds,
                                                       float speechRmsThreshold,
                                                       const std::optional<TokenIdSet>& spliceSafeTokenIds,
                                                       const TokenVocabulary& vocabulary,
                                                       std::optional<Language> language,
                                                       const platform::CancellationToken& cancellation) const {
    // With no workers or no tokens, the input is returned unchanged.
    if (workers.empty() || tokens.empty()) return tokens;
    const int minGap = seamGapMinGapFrames(minGapSeconds, spliceSafeTokenIds);
    std::int64_t longest = maxModelSamples;
    // The probe audio is limited to the model's maximum or the first ladder entry converted to
    // samples, whichever is smaller.
    if (!ladderSeconds.empty()) longest = std::min(static_cast<std::int64_t>(ladderSeconds.front() * 16000.0), longest);
    // Rounds down to whole frames after leaving 160 samples spare, with a minimum of one frame.
    // For example, 240000 becomes 239840 / 1280 = 187 frames, which is 239360 samples.
    const std::int64_t probeWindow = std::max(seamGapFrameSamples, (longest - 160) / seamGapFrameSamples * seamGapFrameSamples);
    const auto version = workers.front()->modelVersion();
    // For V3-family models, starting at -1 makes the stretch from frame 0 to the first token count
    // as a gap too.
    const int first = version && isV3Family(*version) ? -1 : 0;
    // Allows 12 probes per minute of audio, with at least 32. For example, 10 minutes allows 120.
    // probesMade is never reset, so the budget covers all passes together.
    const auto budget = std::max<std::int64_t>(32, static_cast<std::int64_t>(static_cast<double>(totalSamples_) / 16000.0 / 60.0 * 12.0));
    // Gap start frames already probed in any pass. A gap that failed once is not probed again.
    std::set<int> probed;
    std::int64_t probesMade = 0;

    std::vector<TimedToken> current = tokens;
    for (int pass = 0; pass < passes; ++pass) {
        std::vector<SeamGapProbe> probes;
        const int n = static_cast<int>(current.size());
        for (int l = first; l <= n - 2 && probesMade < budget; ++l) {
            const int c = l + 1;
            const TimedToken& next = current[static_cast<std::size_t>(c)];
            // The end frame of token l is its timestamp plus its duration, counting the duration
            // as at least 1. The leading gap (l = -1) starts at frame 0.
            const int prevEnd = l < 0 ? 0
                                      : current[static_cast<std::size_t>(l)].timestamp +
                                            std::max(current[static_cast<std::size_t>(l)].duration, 1);
            // With a splice set, gaps are measured only before a word start, so nothing is ever
            // spliced into the middle of a word.
            if (spliceSafeTokenIds && !isWordStart(spliceSafeTokenIds, vocabulary, next.token)) continue;
            const int gap = next.timestamp - prevEnd;
            // For example, with minGap 6, a token at 40 with duration 2 ends at 42. The next token
            // at 50 then leaves a gap of 8 frames, which qualifies.
            if (gap < minGap || probed.contains(prevEnd)) continue;
            const std::int64_t gapStartSample = seamGapFrameSamples * prevEnd;
            const std::int64_t gapEndSample = std::min(totalSamples_, seamGapFrameSamples * next.timestamp);
            if (gapStartSample >= gapEndSample) continue;
            int speechFrames = 0;
            // Counts only whole frames in the gap that lie above the threshold. A partial frame at
            // the end is ignored.
            for (std::int64_t s = gapStartSample; s + seamGapFrameSamples <= gapEndSample; s += seamGapFrameSamples) {
                if (frameLevel(readSamples(s, seamGapFrameSamples)) > speechRmsThreshold) ++speechFrames;
            }
            if (speechFrames < minimumSpeechFrames) continue;
            probed.insert(prevEnd);
            ++probesMade;
            SeamGapProbe probe;
            probe.gapStartFrame = prevEnd;
            probe.gapEndFrame = next.timestamp;
            if (l < 0) {
                // With no previous token, the single probe starts at sample 0 and ends no later
                // than the gap end. It is marked as the last chunk when it reaches the end of the
                // audio.
                const std::int64_t length = std::min(probeWindow, gapEndSample);
                probe.placements.push_back({0, readSamples(0, length), length >= totalSamples_});
            } else {
                for (const auto& [s, len] :
                     seamGapProbePlacements(gapStartSample, gapEndSample, gap >= longGapFrames, probeWindow, padSamples)) {
                    // Each placement is cut to the probe window. It is then shifted so it fits
                    // inside the audio, kept from going below 0, and rounded down to a frame
                    // boundary. For example, for a gap from 64000 to 160000 the midpoint window
                    // would start at -7680, and it is moved to 0.
                    const std::int64_t length = std::min(probeWindow, len);
                    const std::int64_t start =
                        std::max<std::int64_t>(0, std::min(s, totalSamples_ - length)) / seamGapFrameSamples * seamGapFrameSamples;
                    const std::int64_t end = std::min(totalSamples_, start + length);
                    if (end > start) probe.placements.push_back({start, readSamples(start, end - start), start + length >= totalSamples_});
                }
                probe.leadWord = neighborWord(current, l, -1, spliceSafeTokenIds, vocabulary);
            }
            probe.tailWord = neighborWord(current, c, +1, spliceSafeTokenIds, vocabulary);
            probes.push_back(std::move(probe));
        }
        // When a pass finds nothing to probe, repair stops early.
        if (probes.empty()) return current;

        // At most one probe per worker at a time; results are kept by probe index.
        std::vector<std::vector<TimedToken>> recovered(probes.size());
        {
            // Each task returns (probe index, (worker index, recovered tokens)). This lets the
            // result go into its own slot and the worker go back to the pool.
            ChunkTaskGroup<std::pair<std::size_t, std::pair<int, std::vector<TimedToken>>>> group(cancellation,
                                                                                             workers.size());
            std::deque<int> freeWorkers;
            for (int i = 0; i < static_cast<int>(workers.size()); ++i) freeWorkers.push_back(i);
            // Waits for one finished probe, stores its tokens by probe index, and frees its
            // worker.
            const auto collect = [&] {
                auto finished = group.next();
                if (!finished) return;
                recovered[finished->first] = std::move(finished->second.second);
                freeWorkers.push_back(finished->second.first);
            };
            for (std::size_t i = 0; i < probes.size(); ++i) {
                // When every worker is busy, a finished probe is collected first, so no worker
                // ever runs two probes at once.
                if (freeWorkers.empty()) collect();
                const int workerIndex = freeWorkers.front();
                freeWorkers.pop_front();
                AsrManager* worker = workers[static_cast<std::size_t>(workerIndex)].get();
                const SeamGapProbe* probe = &probes[i];
                // The task holds a pointer into `probes` and references to the splice set and
                // vocabulary. All of these outlive the group, because the group is drained before
                // this block ends.
                group.start([=, &spliceSafeTokenIds, &vocabulary](const platform::CancellationToken& token) {
                    return std::make_pair(i, std::make_pair(workerIndex,
                                                            recoverSeamGap(*probe, *worker, decoderLayers,
                                                                           maxModelSamples, spliceSafeTokenIds,
                                                                           vocabulary, language, token)));
                });
            }
            // Drains the probes still running before the group goes out of scope.
            while (auto finished = group.next()) {
                recovered[finished->first] = std::move(finished->second.second);
            }
        }

        std::vector<TimedToken> collected;
        for (std::size_t i = 0; i < probes.size(); ++i) {
            // For example, a gap from frame 50 to frame 80 is logged as "4.00s–6.40s".
            if (recovered[i].empty()) continue;
            logger_.info("Seam-gap repair: recovered " + std::to_string(recovered[i].size()) + " tokens in " +
                         formatSeconds(probes[i].gapStartFrame * seamGapFrameSeconds) + "\u2013" +
                         formatSeconds(probes[i].gapEndFrame * seamGapFrameSeconds) + " gap");
            collected.insert(collected.end(), recovered[i].begin(), recovered[i].end());
        }
        // When no probe recovered anything, another pass would see the same gaps, so repair stops.
        if (collected.empty()) return current;
        current.insert(current.end(), collected.begin(), collected.end());
        // The stable sort keeps equal timestamps in their current order, so existing tokens stay
        // ahead of appended ones. Spliced times lie before gapEndFrame, so spliced words come
        // before the token that ended their gap.
        std::stable_sort(current.begin(), current.end(),
                         [](const TimedToken& a, const TimedToken& b) { return a.timestamp < b.timestamp; });
    }
    return current;
}

}  // namespace murmel
