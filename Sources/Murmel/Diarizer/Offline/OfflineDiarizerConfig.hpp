#pragma once
// The one configuration of the offline (whole-recording) diarizer: seven sub-configurations with their
// presets, flat aliases for the fields callers tune most, the speaker-count builders and the validation
// every run performs first. The pipeline never changes a configuration: every stage gets its own copy.
#include <cstdint>
#include <optional>
#include <string>

namespace murmel {

// Whether an embedding computed for a local speaker slot may be reused for the next window.
struct EmbeddingSkipStrategy {
    enum class Kind { maskSimilarity, none };
    Kind kind = Kind::none;
    float threshold = 0;  // maskSimilarity only: reuse when the masks' cosine similarity reaches this

    static EmbeddingSkipStrategy maskSimilarity(float threshold) { return {Kind::maskSimilarity, threshold}; }
    static EmbeddingSkipStrategy none() { return {}; }
    bool operator==(const EmbeddingSkipStrategy&) const = default;
};

struct OfflineDiarizerConfig {
    struct Segmentation {
        double windowDurationSeconds = 10.0;  // one analysis window, seconds (> 0)
        int sampleRate = 16000;               // Hz (≥ 1); files are converted to this rate
        double minDurationOn = 0.0;           // seconds (≥ 0); shortest kept segment, with minSegmentDuration
        double minDurationOff = 0.0;          // seconds (≥ 0); merge gap, with minGapDuration
        double stepRatio = 0.2;               // hop between windows as a fraction of the window, (0, 1]
        float speechOnsetThreshold = 0.5f;    // [0, 1]; a frame counts as speech in the statistics at or above
        float speechOffsetThreshold = 0.5f;   // [0, onset]; validated only
        int batchSize = 32;                   // windows per segmentation prediction, 1...32

        static Segmentation community() { return {}; }
        bool operator==(const Segmentation&) const = default;
    };
    struct Embedding {
        int batchSize = 32;                      // embeddings per model and PLDA batch, 1...32
        bool excludeOverlap = true;              // leave overlapped frames out of a mask when enough remain
        double minSegmentDurationSeconds = 1.0;  // seconds (≥ 0) of clean speech; also the shortest segment
        EmbeddingSkipStrategy skipStrategy{};    // none

        static Embedding community() { return {}; }
        bool operator==(const Embedding&) const = default;
    };
    struct Clustering {
        double threshold = 0.6;     // agglomerative cut distance, (0, 2]
        double warmStartFa = 0.07;  // VBx acoustic scaling (> 0)
        double warmStartFb = 0.8;   // VBx speaker regularisation (> 0)
        std::optional<int> minSpeakers{};
        std::optional<int> maxSpeakers{};
        std::optional<int> numSpeakers{};  // overrides the bounds when present
        bool constrainedAssignment = true;  // a window's local speakers go to distinct clusters

        static Clustering community() { return {}; }
        bool operator==(const Clustering&) const = default;
    };
    struct VBx {
        int maxIterations = 20;              // ≥ 1
        double convergenceTolerance = 1e-4;  // ELBO change that ends the iteration (> 0)

        static VBx community() { return {}; }
        bool operator==(const VBx&) const = default;
    };
    struct PostProcessing {
        double minGapDurationSeconds = 0.1;  // seconds (≥ 0); one speaker's segments this close merge
        bool exclusiveSegments = false;      // make the final segments non-overlapping

        static PostProcessing community() { return {}; }
        bool operator==(const PostProcessing&) const = default;
    };
    struct ZeroVoteReembed {
        bool enabled = false;
        double minDurationSeconds = 0.4;  // seconds (≥ 0); shortest run re-embedded

        static ZeroVoteReembed disabled() { return {}; }
        bool operator==(const ZeroVoteReembed&) const = default;
    };
    struct Export {
        std::optional<std::string> embeddingsPath{};  // JSON export of every embedding when present

        static Export none() { return {}; }
        bool operator==(const Export&) const = default;
    };

    Segmentation segmentation{};
    Embedding embedding{};
    Clustering clustering{};
    VBx vbx{};
    PostProcessing postProcessing{};
    ZeroVoteReembed zeroVoteReembed{};
    Export export_{};  // `export` is a keyword
    bool exposeChunkEmbeddings = false;

    OfflineDiarizerConfig() = default;
    OfflineDiarizerConfig(Segmentation segmentation, Embedding embedding, Clustering clustering, VBx vbx,
                          PostProcessing postProcessing, ZeroVoteReembed zeroVoteReembed, Export exportConfig,
                          bool exposeChunkEmbeddings);
    // The flat initialiser; fields without a parameter keep their presets.
    OfflineDiarizerConfig(double clusteringThreshold, double Fa, double Fb, double windowDuration, int sampleRate,
                          double segmentationStepRatio, int embeddingBatchSize, bool embeddingExcludeOverlap,
                          EmbeddingSkipStrategy embeddingSkipStrategy, double minSegmentDuration, double minGapDuration,
                          bool exclusiveSegments, float speechOnsetThreshold, float speechOffsetThreshold,
                          double segmentationMinDurationOn, double segmentationMinDurationOff, int maxVBxIterations,
                          double convergenceTolerance, std::optional<std::string> embeddingExportPath);

    // Every sub-configuration at its preset.
    static OfflineDiarizerConfig defaultConfig() { return {}; }

    // Flat aliases of nested fields (readable and writable).
    double& clusteringThreshold() { return clustering.threshold; }
    double clusteringThreshold() const { return clustering.threshold; }
    double& Fa() { return clustering.warmStartFa; }
    double Fa() const { return clustering.warmStartFa; }
    double& Fb() { return clustering.warmStartFb; }
    double Fb() const { return clustering.warmStartFb; }
    double& windowDuration() { return segmentation.windowDurationSeconds; }
    double windowDuration() const { return segmentation.windowDurationSeconds; }
    int& sampleRate() { return segmentation.sampleRate; }
    int sampleRate() const { return segmentation.sampleRate; }
    double& segmentationStepRatio() { return segmentation.stepRatio; }
    double segmentationStepRatio() const { return segmentation.stepRatio; }
    int& embeddingBatchSize() { return embedding.batchSize; }
    int embeddingBatchSize() const { return embedding.batchSize; }
    bool& embeddingExcludeOverlap() { return embedding.excludeOverlap; }
    bool embeddingExcludeOverlap() const { return embedding.excludeOverlap; }
    EmbeddingSkipStrategy& embeddingSkipStrategy() { return embedding.skipStrategy; }
    EmbeddingSkipStrategy embeddingSkipStrategy() const { return embedding.skipStrategy; }
    double& minSegmentDuration() { return embedding.minSegmentDurationSeconds; }
    double minSegmentDuration() const { return embedding.minSegmentDurationSeconds; }
    double& minGapDuration() { return postProcessing.minGapDurationSeconds; }
    double minGapDuration() const { return postProcessing.minGapDurationSeconds; }
    bool& exclusiveSegments() { return postProcessing.exclusiveSegments; }
    bool exclusiveSegments() const { return postProcessing.exclusiveSegments; }
    float& speechOnsetThreshold() { return segmentation.speechOnsetThreshold; }
    float speechOnsetThreshold() const { return segmentation.speechOnsetThreshold; }
    float& speechOffsetThreshold() { return segmentation.speechOffsetThreshold; }
    float speechOffsetThreshold() const { return segmentation.speechOffsetThreshold; }
    double& segmentationMinDurationOn() { return segmentation.minDurationOn; }
    double segmentationMinDurationOn() const { return segmentation.minDurationOn; }
    double& segmentationMinDurationOff() { return segmentation.minDurationOff; }
    double segmentationMinDurationOff() const { return segmentation.minDurationOff; }
    int& maxVBxIterations() { return vbx.maxIterations; }
    int maxVBxIterations() const { return vbx.maxIterations; }
    double& convergenceTolerance() { return vbx.convergenceTolerance; }
    double convergenceTolerance() const { return vbx.convergenceTolerance; }
    std::optional<std::string>& embeddingExportPath() { return export_.embeddingsPath; }
    const std::optional<std::string>& embeddingExportPath() const { return export_.embeddingsPath; }

    // windowDurationSeconds × sampleRate, truncated (160000 by default). Throws invalidConfiguration
    // when the product is not finite or lies outside the 64-bit integer range, so that absurd values
    // never become window counts silently.
    std::int64_t samplesPerWindow() const;
    // samplesPerWindow × stepRatio, truncated, at least 1 (32000 by default). Failures as above.
    std::int64_t samplesPerStep() const;

    // A copy with the bounds set and no exact count.
    OfflineDiarizerConfig withSpeakers(std::optional<int> min, std::optional<int> max) const;
    // A copy with the exact count set and no bounds.
    OfflineDiarizerConfig withSpeakers(int exactly) const;

    // Checks the fields in a fixed order and throws the first failure: invalidBatchSize for the two
    // batch sizes, invalidConfiguration for everything else. NaN fails every check it reaches.
    void validate() const;

    bool operator==(const OfflineDiarizerConfig&) const = default;
};

}  // namespace murmel
