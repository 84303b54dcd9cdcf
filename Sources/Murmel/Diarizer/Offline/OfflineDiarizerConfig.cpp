/*
 * Implements the configuration's sample-count arithmetic, its speaker-count copies and its
 * validation. Sample counts pass through a guard that turns any non-finite or out-of-range double
 * into invalidConfiguration before the int64 conversion. validate writes each check as a negated
 * valid range, so a NaN field fails. Floats in error messages use a text form that always shows a
 * decimal point or an exponent.
 */
#include "Murmel/Diarizer/Offline/OfflineDiarizerConfig.hpp"

#include "Murmel/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"

#include <charconv>
#include <cmath>

namespace murmel {

namespace {

// to_chars gives the shortest text that reads back as the same float; NaN and infinities are
// spelled out before it. Example: 1.0f gives "1", which has neither '.' nor 'e', so it becomes
// "1.0"; 0.25f stays "0.25".
std::string configFloatText(float value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // 48 bytes are more than the shortest float text needs, so result.ptr always marks the end of
    // what was written.
    char text[48];
    const auto result = std::to_chars(text, text + sizeof text, value);
    std::string out(text, result.ptr);
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

// A product of seconds and a rate as a sample count; refuses values that are no count at all.
std::int64_t truncatedCount(double value, const char* what) {
    // ±9.2e18 stays below 2^63 ≈ 9.223e18, so every value that passes converts to int64 without
    // overflow. NaN and infinities fail isfinite.
    if (!std::isfinite(value) || value >= 9.2e18 || value <= -9.2e18) {
        throw OfflineDiarizationError::invalidConfiguration(std::string(what) + " is out of range: " +
                                                            shortestDecimal(value));
    }
    // The cast truncates toward zero, so 2.7 becomes 2 and −2.7 becomes −2.
    return static_cast<std::int64_t>(value);
}

}  // namespace

// Each sub-configuration is copied as given; the Export part lands in export_ because export is a
// keyword.
OfflineDiarizerConfig::OfflineDiarizerConfig(Segmentation segmentation, Embedding embedding, Clustering clustering,
                                             VBx vbx, PostProcessing postProcessing, ZeroVoteReembed zeroVoteReembed,
                                             Export exportConfig, bool exposeChunkEmbeddings)
    : segmentation(segmentation),
      embedding(embedding),
      clustering(clustering),
      vbx(vbx),
      postProcessing(postProcessing),
      zeroVoteReembed(zeroVoteReembed),
      export_(std::move(exportConfig)),
      exposeChunkEmbeddings(exposeChunkEmbeddings) {}

// Before the body runs, every member starts at its in-class preset. The body overwrites only
// fields that have a parameter, so segmentation.batchSize, the clustering speaker counts,
// constrainedAssignment, zeroVoteReembed and exposeChunkEmbeddings keep their presets.
OfflineDiarizerConfig::OfflineDiarizerConfig(double clusteringThreshold, double Fa, double Fb, double windowDuration,
                                             int sampleRate, double segmentationStepRatio, int embeddingBatchSize,
                                             bool embeddingExcludeOverlap, EmbeddingSkipStrategy embeddingSkipStrategy,
                                             double minSegmentDuration, double minGapDuration, bool exclusiveSegments,
                                             float speechOnsetThreshold, float speechOffsetThreshold,
                                             double segmentationMinDurationOn, double segmentationMinDurationOff,
                                             int maxVBxIterations, double convergenceTolerance,
                                             std::optional<std::string> embeddingExportPath) {
    clustering.threshold = clusteringThreshold;
    clustering.warmStartFa = Fa;
    clustering.warmStartFb = Fb;
    segmentation.windowDurationSeconds = windowDuration;
    segmentation.sampleRate = sampleRate;
    segmentation.stepRatio = segmentationStepRatio;
    segmentation.speechOnsetThreshold = speechOnsetThreshold;
    segmentation.speechOffsetThreshold = speechOffsetThreshold;
    segmentation.minDurationOn = segmentationMinDurationOn;
    segmentation.minDurationOff = segmentationMinDurationOff;
    embedding.batchSize = embeddingBatchSize;
    embedding.excludeOverlap = embeddingExcludeOverlap;
    embedding.skipStrategy = embeddingSkipStrategy;
    embedding.minSegmentDurationSeconds = minSegmentDuration;
    postProcessing.minGapDurationSeconds = minGapDuration;
    postProcessing.exclusiveSegments = exclusiveSegments;
    vbx.maxIterations = maxVBxIterations;
    vbx.convergenceTolerance = convergenceTolerance;
    export_.embeddingsPath = std::move(embeddingExportPath);
}

// The product is computed in double, so an int sampleRate cannot overflow it. For example, 0.5 s ×
// 44100 = 22050, while 0.00001 s × 16000 = 0.16 truncates to 0.
std::int64_t OfflineDiarizerConfig::samplesPerWindow() const {
    return truncatedCount(segmentation.windowDurationSeconds * static_cast<double>(segmentation.sampleRate),
                          "segmentation window length in samples");
}

// The step is built on the already truncated window, not on seconds. For example, a 100-sample
// window × 0.001 = 0.1 truncates to 0, which is then raised to 1 so stepping always advances.
std::int64_t OfflineDiarizerConfig::samplesPerStep() const {
    const auto step = truncatedCount(static_cast<double>(samplesPerWindow()) * segmentation.stepRatio,
                                     "segmentation step in samples");
    return step < 1 ? 1 : step;
}

// numSpeakers is cleared because, when present, it would override these bounds. The receiver
// itself is left unchanged.
OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::optional<int> min, std::optional<int> max) const {
    auto copy = *this;
    copy.clustering.minSpeakers = min;
    copy.clustering.maxSpeakers = max;
    copy.clustering.numSpeakers.reset();
    return copy;
}

// Both bounds are cleared so no stale min or max remains beside the exact count.
OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(int exactly) const {
    auto copy = *this;
    copy.clustering.numSpeakers = exactly;
    copy.clustering.minSpeakers.reset();
    copy.clustering.maxSpeakers.reset();
    return copy;
}

void OfflineDiarizerConfig::validate() const {
    using E = OfflineDiarizationError;
    const auto& c = clustering;
    const auto& s = segmentation;
    // For example, 0.6 passes, 2 passes because the upper bound is inclusive, and 0 or 2.5 throws.
    // A NaN threshold makes both comparisons false and throws here first.
    if (!(c.threshold > 0 && c.threshold <= 2)) {
        throw E::invalidConfiguration("clustering.threshold must be within (0, 2], got " + shortestDecimal(c.threshold));
    }
    if (!(c.warmStartFa > 0 && c.warmStartFb > 0)) {
        throw E::invalidConfiguration("clustering warm-start Fa/Fb must be positive (Fa=" +
                                      shortestDecimal(c.warmStartFa) + ", Fb=" + shortestDecimal(c.warmStartFb) + ")");
    }
    if (!(s.windowDurationSeconds > 0)) {
        throw E::invalidConfiguration("segmentation.windowDurationSeconds must be positive, got " +
                                      shortestDecimal(s.windowDurationSeconds));
    }
    if (!(s.sampleRate >= 1)) throw E::invalidConfiguration("sampleRate must be positive");
    if (!(s.stepRatio > 0 && s.stepRatio <= 1)) {
        throw E::invalidConfiguration("segmentation.stepRatio must be within (0, 1], got " + shortestDecimal(s.stepRatio));
    }
    // segmentation.batchSize is checked even though the flat initialiser never sets it, and it
    // throws invalidBatchSize, not invalidConfiguration.
    if (!(s.batchSize >= 1 && s.batchSize <= 32)) {
        throw E::invalidBatchSize("segmentation.batchSize must be within 1...32 (the segmentation model's batch range), got " +
                                  std::to_string(s.batchSize));
    }
    // The lower and upper bounds are checked separately so each failure gives its own message.
    if (!(embedding.batchSize >= 1)) throw E::invalidBatchSize("embeddingBatchSize must be > 0");
    if (!(embedding.batchSize <= 32)) throw E::invalidBatchSize("embeddingBatchSize must be <= 32 to fit PLDA batch limits");
    if (!(vbx.maxIterations >= 1)) {
        throw E::invalidConfiguration("maxVBxIterations must be > 0, got " + std::to_string(vbx.maxIterations));
    }
    if (!(vbx.convergenceTolerance > 0)) throw E::invalidConfiguration("convergenceTolerance must be positive");
    if (!(embedding.minSegmentDurationSeconds >= 0)) throw E::invalidConfiguration("embedding.minSegmentDuration must be >= 0");
    if (!(postProcessing.minGapDurationSeconds >= 0)) throw E::invalidConfiguration("minGapDuration must be >= 0");
    if (!(zeroVoteReembed.minDurationSeconds >= 0)) {
        throw E::invalidConfiguration("zeroVoteReembed.minDurationSeconds must be >= 0, got " +
                                      shortestDecimal(zeroVoteReembed.minDurationSeconds));
    }
    if (!(s.minDurationOn >= 0)) throw E::invalidConfiguration("segmentation.minDurationOn must be >= 0");
    if (!(s.minDurationOff >= 0)) throw E::invalidConfiguration("segmentation.minDurationOff must be >= 0");
    // Onset is checked before offset because offset's upper bound is the onset. With onset 0.5, an
    // offset of 0.5 passes and 0.6 fails.
    if (!(s.speechOnsetThreshold >= 0 && s.speechOnsetThreshold <= 1)) {
        // configFloatText keeps these values in float form, so 1.5f reads "1.5" and 2.0f reads
        // "2.0".
        throw E::invalidConfiguration("speechOnsetThreshold must be within [0, 1], got " + configFloatText(s.speechOnsetThreshold));
    }
    if (!(s.speechOffsetThreshold >= 0 && s.speechOffsetThreshold <= s.speechOnsetThreshold)) {
        throw E::invalidConfiguration("speechOffsetThreshold must be within [0, speechOnsetThreshold], got " +
                                      configFloatText(s.speechOffsetThreshold));
    }
}

}  // namespace murmel
