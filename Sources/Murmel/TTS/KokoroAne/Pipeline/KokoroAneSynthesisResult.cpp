/*
 * Builds and joins synthesis results. The constructor moves each argument into its member, and
 * durationSeconds derives the length of the audio. concatenating folds a list of per-chunk results
 * into one: it appends the sequences and sums the counts and timings.
 */
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneSynthesisResult.hpp"

#include <utility>

namespace murmel {

// Each parameter has its member's name, and inside the initializers the name means the parameter,
// so std::move takes from the argument. The initializers follow declaration order, which puts
// timings after phonemes even though it is the fifth parameter.
KokoroAneSynthesisResult::KokoroAneSynthesisResult(std::vector<float> samples, std::int64_t sampleRate,
                                                   std::int64_t encoderTokens, std::int64_t acousticFrames,
                                                   KokoroAneStageTimings timings, std::vector<std::int32_t> inputIds,
                                                   std::vector<std::int32_t> predictedDurations,
                                                   std::optional<std::string> normalizedText, std::string phonemes,
                                                   bool usedFastVocoder)
    : samples(std::move(samples)),
      sampleRate(sampleRate),
      encoderTokens(encoderTokens),
      acousticFrames(acousticFrames),
      inputIds(std::move(inputIds)),
      predictedDurations(std::move(predictedDurations)),
      normalizedText(std::move(normalizedText)),
      phonemes(std::move(phonemes)),
      timings(timings),
      usedFastVocoder(usedFastVocoder) {}

// For example, 36000 samples at 24000 Hz give 1.5 seconds.
double KokoroAneSynthesisResult::durationSeconds() const {
    return static_cast<double>(samples.size()) / static_cast<double>(sampleRate);
}

KokoroAneSynthesisResult KokoroAneSynthesisResult::concatenating(const std::vector<KokoroAneSynthesisResult>& parts) {
    KokoroAneSynthesisResult joined;
    if (parts.empty()) return joined;
    joined.sampleRate = parts.front().sampleRate;
    // Starts true so that the AND in the loop leaves it true only when every part used the fast
    // path.
    joined.usedFastVocoder = true;
    // The first pass only counts, so each vector is reserved once; parts of 24000 and 12000
    // samples reserve 36000.
    std::size_t sampleCount = 0;
    std::size_t idCount = 0;
    for (const auto& part : parts) {
        sampleCount += part.samples.size();
        idCount += part.inputIds.size();
    }
    joined.samples.reserve(sampleCount);
    joined.inputIds.reserve(idCount);
    // Reserved by the id count, because each part holds one duration per id.
    joined.predictedDurations.reserve(idCount);
    for (const auto& part : parts) {
        joined.samples.insert(joined.samples.end(), part.samples.begin(), part.samples.end());
        joined.inputIds.insert(joined.inputIds.end(), part.inputIds.begin(), part.inputIds.end());
        joined.predictedDurations.insert(joined.predictedDurations.end(), part.predictedDurations.begin(),
                                         part.predictedDurations.end());
        joined.encoderTokens += part.encoderTokens;
        joined.acousticFrames += part.acousticFrames;
        auto& t = joined.timings;
        const auto& p = part.timings;
        t.albert += p.albert;
        t.postAlbert += p.postAlbert;
        t.alignment += p.alignment;
        t.prosody += p.prosody;
        t.noise += p.noise;
        t.vocoder += p.vocoder;
        t.tail += p.tail;
        t.nativeSource += p.nativeSource;
        t.decoder += p.decoder;
        t.generator += p.generator;
        joined.usedFastVocoder = joined.usedFastVocoder && part.usedFastVocoder;
    }
    return joined;
}

}  // namespace murmel
