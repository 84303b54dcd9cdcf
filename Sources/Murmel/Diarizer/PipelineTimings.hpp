/*
 * A plain record of stage durations plus two derived totals. The six-argument constructor fills
 * the totals from its arguments, and the default constructor leaves every field at zero. The
 * totals therefore match the stages only until a stage field is reassigned.
 */
#pragma once
// Wall-clock seconds a diarization run spent in each stage.
namespace murmel {

struct PipelineTimings {
    double modelCompilationSeconds = 0;
    double audioLoadingSeconds = 0;
    double segmentationSeconds = 0;
    double embeddingExtractionSeconds = 0;
    double speakerClusteringSeconds = 0;
    double postProcessingSeconds = 0;
    double totalInferenceSeconds = 0;   // segmentation + embedding + clustering, at construction
    double totalProcessingSeconds = 0;  // all six stages added in order, at construction

    // Every field is zero, so the totals agree with the stages.
    PipelineTimings() = default;
    PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                    double embeddingExtractionSeconds, double speakerClusteringSeconds, double postProcessingSeconds)
        : modelCompilationSeconds(modelCompilationSeconds),
          audioLoadingSeconds(audioLoadingSeconds),
          segmentationSeconds(segmentationSeconds),
          embeddingExtractionSeconds(embeddingExtractionSeconds),
          speakerClusteringSeconds(speakerClusteringSeconds),
          postProcessingSeconds(postProcessingSeconds),
          totalInferenceSeconds((segmentationSeconds + embeddingExtractionSeconds) + speakerClusteringSeconds),
          totalProcessingSeconds(((((modelCompilationSeconds + audioLoadingSeconds) + segmentationSeconds) +
                                   embeddingExtractionSeconds) +
                                  speakerClusteringSeconds) +
                                 postProcessingSeconds) {}

    // Compares all eight fields, totals included. Two records with equal stages but stale totals
    // therefore compare unequal.
    bool operator==(const PipelineTimings&) const = default;
};

}  // namespace murmel
