#pragma once
// How the `activity` of a diarizer segment is expressed: the mean probability of its active frames
// (sigmoids) or their mean log-odds (logits). Thresholds always compare the raw probabilities.
namespace murmel {

enum class DiarizerActivityType { sigmoids, logits };

// The function applied to each prediction that counts towards a segment's activity: the identity for
// sigmoids; for logits ln(x / (1 − x)) of x clamped to [0.000001, 0.999999] (NaN stays NaN).
float evaluate(DiarizerActivityType type, float prediction);

}  // namespace murmel
