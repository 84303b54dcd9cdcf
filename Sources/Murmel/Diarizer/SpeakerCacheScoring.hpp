#pragma once
// The scoring that chooses which frames a streaming diarizer keeps in its speaker cache, shared by the
// Sortformer and Nemotron 3 state updates. Predictions and scores are flat and frame-major
// (`speakers` values per frame); a score of −∞ marks a frame a speaker may not keep.
#include <span>
#include <utility>
#include <vector>

namespace murmel::SpeakerCacheScoring {

// ln 2 as the updates use it.
inline constexpr float ln2 = 0.6931472f;

// Per frame and speaker with probability p, t = floor: ln max(p, t) − ln max(1 − p, t) + ln 2 + the sum
// over the frame's speakers of ln max(1 − p′, t) (probabilities taken within [0, 1]).
std::vector<float> logPredScores(std::span<const float> preds, int frameCount, int speakers, float floor);
// −∞ for every probability ≤ 0.5, and for scores ≤ 0 of a speaker with at least `minPosScores` frames
// above 0.5 with a positive score.
void disableLowScores(std::span<const float> preds, std::vector<float>& scores, int frameCount, int speakers,
                      int minPosScores);
// Adds scaleFactor × ln 2 to each speaker's k highest finite scores (earlier frames win ties).
void boostTopKScores(std::vector<float>& scores, int frameCount, int speakers, int k, float scaleFactor);
// The k best (frame, speaker) pairs by score over `frameCount` frames whose last `silenceFrames` are
// padding, as (frame indices, disabled flags) in speaker-then-frame order; a slot is disabled (index 0)
// when it found no finite score or landed on a padding frame. `maxIndex` exceeds every flat index.
std::pair<std::vector<int>, std::vector<bool>> topKIndices(std::span<const float> scores, int frameCount, int speakers,
                                                           int k, int silenceFrames, int maxIndex);

}  // namespace murmel::SpeakerCacheScoring
