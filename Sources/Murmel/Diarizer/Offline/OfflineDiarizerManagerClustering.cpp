// The clustering stage of the offline diarizer: training selection, warm start, VBx with speaker-count
// constraints, centroids, per-window assignment, reconstruction, speaker database and export.
#include "Murmel/Diarizer/Offline/AHCClustering.hpp"
#include "Murmel/Diarizer/Offline/HungarianAssignment.hpp"
#include "Murmel/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Murmel/Diarizer/Offline/OfflineDiarizerManager.hpp"
#include "Murmel/Diarizer/Offline/OfflineEmbeddingExtractor.hpp"
#include "Murmel/Diarizer/Offline/OfflineReconstruction.hpp"
#include "Murmel/Diarizer/Offline/SpeakerCountConstraints.hpp"
#include "Murmel/Diarizer/Offline/VBxClustering.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Platform/JSONText.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>

namespace murmel {

namespace {

using Clock = std::chrono::steady_clock;
using Matrix = std::vector<std::vector<double>>;

// Elapsed seconds on the monotonic clock, used for both the clustering-only timing and the
// whole-call timing.
double clusteringSecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Returns the indices of embeddings whose 256 values are all finite; only these train AHC and VBx.
// Example: three embeddings with a NaN in the second give {0, 2}.
std::vector<std::size_t> selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings) {
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < timedEmbeddings.size(); ++i) {
        bool clean = true;
        for (float value : timedEmbeddings[i].embedding256) {
            if (!std::isfinite(value)) {
                clean = false;
                break;
            }
        }
        if (clean) indices.push_back(i);
    }
    // If every embedding holds a NaN or infinity, all indices are used, so training is never empty
    // while embeddings exist.
    if (indices.empty()) {
        for (std::size_t i = 0; i < timedEmbeddings.size(); ++i) indices.push_back(i);
    }
    return indices;
}

// Plain mean per cluster label. Because `std::map` orders labels ascending, centroid row k belongs
// to the k-th smallest label, which differs from label k when labels have gaps. A size mismatch
// gives no centroids. Example: clusters {0,1,0} over {1},{5},{3} give {2},{5}.
Matrix computeCentroidsFromClusters(const Matrix& embeddings, const std::vector<int>& clusters) {
    if (embeddings.empty() || clusters.size() != embeddings.size()) return {};
    std::map<int, std::pair<std::vector<double>, int>> sums;
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        // The first member of a label sets the sum's length. Later members of a different length
        // add only their overlapping dimensions, yet still count toward the divisor.
        auto [entry, inserted] = sums.try_emplace(clusters[i], std::vector<double>(embeddings[i].size(), 0.0), 0);
        auto& [sum, count] = entry->second;
        for (std::size_t d = 0; d < sum.size() && d < embeddings[i].size(); ++d) sum[d] += embeddings[i][d];
        ++count;
    }
    Matrix centroids;
    for (auto& [label, entry] : sums) {
        auto& [sum, count] = entry;
        for (double& value : sum) value /= static_cast<double>(count);
        centroids.push_back(std::move(sum));
    }
    return centroids;
}

// Centroids are chosen in priority order. First come VBx's own centroids when constraints adjusted
// it. Next, for each cluster with pi above `activeClusterEpsilon`, the gamma-weighted mean of the
// training embeddings, in order of k. Last, the plain AHC means. Example: gamma
// {0.8,0.2},{0.1,0.9} over {1},{3} give (0.8+0.3)/0.9 ≈ 1.22 and (0.2+2.7)/1.1 ≈ 2.64.
Matrix computeCentroids(const Matrix& trainingEmbeddings, const VBxOutput& vbx, const std::vector<int>& initialClusters) {
    if (trainingEmbeddings.empty()) return {};
    if (vbx.wasAdjusted && !vbx.centroids.empty()) return vbx.centroids;
    if (!vbx.gamma.empty() && !vbx.pi.empty()) {
        std::vector<std::size_t> active;
        for (std::size_t k = 0; k < vbx.pi.size(); ++k) {
            if (vbx.pi[k] > VBxOutput::activeClusterEpsilon) active.push_back(k);
        }
        if (!active.empty()) {
            const std::size_t dimension = trainingEmbeddings.front().size();
            // Only rows present in both the embeddings and gamma contribute, so a shorter gamma
            // limits the rows used.
            const std::size_t rows = std::min(trainingEmbeddings.size(), vbx.gamma.size());
            Matrix centroids;
            for (std::size_t k : active) {
                std::vector<double> sum(dimension, 0.0);
                double weights = 0;
                for (std::size_t i = 0; i < rows; ++i) {
                    const double weight = k < vbx.gamma[i].size() ? vbx.gamma[i][k] : 0.0;
                    // Negative, zero and NaN weights are all skipped, because the negated
                    // comparison also catches NaN.
                    if (!(weight > 0)) continue;
                    for (std::size_t d = 0; d < dimension && d < trainingEmbeddings[i].size(); ++d) {
                        sum[d] += weight * trainingEmbeddings[i][d];
                    }
                    weights += weight;
                }
                if (weights > 0) {
                    for (double& value : sum) value /= weights;
                } else {
                    // An active cluster with no positive weight stays as a zero vector, so the
                    // centroid order still matches `active`. Its cosine score then stays 0.
                    std::fill(sum.begin(), sum.end(), 0.0);
                }
                centroids.push_back(std::move(sum));
            }
            return centroids;
        }
    }
    return computeCentroidsFromClusters(trainingEmbeddings, initialClusters);
}

// Produces a single centroid, the mean of all embeddings, sized by the first one. `cluster` falls
// back to it when no centroid could be formed, which keeps at least one centroid whenever
// embeddings exist.
Matrix computeFallbackCentroids(const Matrix& embeddings) {
    if (embeddings.empty()) return {};
    std::vector<double> mean(embeddings.front().size(), 0.0);
    for (const auto& embedding : embeddings) {
        for (std::size_t d = 0; d < mean.size() && d < embedding.size(); ++d) mean[d] += embedding[d];
    }
    for (double& value : mean) value /= static_cast<double>(embeddings.size());
    return {mean};
}

// Scales a vector to Euclidean length 1. A zero vector comes back unchanged, which avoids a
// division by zero. Example: {3,4} becomes {0.6,0.8}.
std::vector<double> unitLength(const std::vector<double>& vector) {
    double sum = 0;
    for (double value : vector) sum += value * value;
    if (sum == 0) return vector;
    const double scale = 1.0 / std::sqrt(sum);
    std::vector<double> result(vector);
    for (double& value : result) value *= scale;
    return result;
}

// Cosine similarity laid out as one row per embedding and one column per centroid. Pairs whose
// lengths differ, and empty embeddings, keep a score of 0.
Matrix centroidScores(const Matrix& embeddingFeatures, const Matrix& centroids) {
    Matrix normalizedCentroids;
    for (const auto& centroid : centroids) normalizedCentroids.push_back(unitLength(centroid));
    Matrix scores(embeddingFeatures.size(), std::vector<double>(centroids.size(), 0.0));
    for (std::size_t i = 0; i < embeddingFeatures.size(); ++i) {
        const auto embedding = unitLength(embeddingFeatures[i]);
        for (std::size_t k = 0; k < normalizedCentroids.size(); ++k) {
            const auto& centroid = normalizedCentroids[k];
            if (centroid.size() != embedding.size() || embedding.empty()) continue;
            double dot = 0;
            for (std::size_t d = 0; d < embedding.size(); ++d) dot += embedding[d] * centroid[d];
            scores[i][k] = dot;
        }
    }
    return scores;
}

// Returns the index of the highest score, with ties going to the lowest index. A row that is empty
// or all NaN gives 0, since nothing exceeds negative infinity.
int bestColumn(const std::vector<double>& row) {
    int best = 0;
    double bestScore = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < row.size(); ++k) {
        if (row[k] > bestScore) {
            bestScore = row[k];
            best = static_cast<int>(k);
        }
    }
    return best;
}

// Unconstrained assignment: each embedding goes to its most similar centroid, or every embedding
// goes to 0 when there are no centroids.
std::vector<int> assignEmbeddings(const Matrix& embeddingFeatures, const Matrix& centroids) {
    if (embeddingFeatures.empty()) return {};
    if (centroids.empty()) return std::vector<int>(embeddingFeatures.size(), 0);
    const auto scores = centroidScores(embeddingFeatures, centroids);
    std::vector<int> assignments;
    assignments.reserve(scores.size());
    for (const auto& row : scores) assignments.push_back(bestColumn(row));
    return assignments;
}

// Builds a grid of chunks by local speakers holding each embedding's cluster. Cells without an
// embedding stay -2. Entries whose chunk, speaker or cluster is out of range are skipped and leave
// -2. Negative counts in the segmentation give an empty grid.
std::vector<std::vector<int>> buildChunkAssignments(const SegmentationOutput& segmentation,
                                                    const std::vector<TimedEmbedding>& timedEmbeddings,
                                                    const std::vector<int>& assignments, std::size_t clusterCount) {
    const auto rows = static_cast<std::size_t>(std::max<std::int64_t>(segmentation.numChunks, 0));
    const auto columns = static_cast<std::size_t>(std::max<std::int64_t>(segmentation.numSpeakers, 0));
    std::vector<std::vector<int>> matrix(rows, std::vector<int>(columns, -2));
    for (std::size_t i = 0; i < timedEmbeddings.size() && i < assignments.size(); ++i) {
        const auto chunk = timedEmbeddings[i].chunkIndex;
        const auto speaker = timedEmbeddings[i].speakerIndex;
        const int assignment = assignments[i];
        if (chunk < 0 || static_cast<std::size_t>(chunk) >= rows || speaker < 0 || static_cast<std::size_t>(speaker) >= columns ||
            assignment < 0 || static_cast<std::size_t>(assignment) >= clusterCount) {
            continue;
        }
        matrix[static_cast<std::size_t>(chunk)][static_cast<std::size_t>(speaker)] = assignment;
    }
    return matrix;
}

// Labels each record "S" plus cluster + 1, so cluster 0 becomes S1. A length mismatch returns an
// empty list with a warning rather than misaligned labels.
std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings,
                                                       const std::vector<int>& assignments, const AppLogger& logger) {
    if (timedEmbeddings.size() != assignments.size()) {
        logger.warning("buildPublicChunkEmbeddings: timedEmbeddings.count (" + std::to_string(timedEmbeddings.size()) +
                       ") != assignments.count (" + std::to_string(assignments.size()) + "); chunkEmbeddings will be empty");
        return {};
    }
    std::vector<ChunkEmbedding> result;
    result.reserve(timedEmbeddings.size());
    for (std::size_t i = 0; i < timedEmbeddings.size(); ++i) {
        const auto& timed = timedEmbeddings[i];
        result.push_back({"S" + std::to_string(assignments[i] + 1), timed.chunkIndex, timed.speakerIndex, timed.startTime,
                          timed.endTime, timed.embedding256, timed.rho128});
    }
    return result;
}

// Writes every embedding with its cluster as one JSON array. Numbers that are not finite are written
// as null, so one damaged embedding never costs the export or the diarization.
void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings, const std::vector<int>& assignments,
                      const std::string& path, const AppLogger& logger) {
    nlohmann::json payloads = nlohmann::json::array();
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const auto& timed = embeddings[i];
        nlohmann::json object = nlohmann::json::object();
        object["chunkIndex"] = timed.chunkIndex;
        object["speakerIndex"] = timed.speakerIndex;
        object["startFrame"] = timed.startFrame;
        object["endFrame"] = timed.endFrame;
        object["startTime"] = timed.startTime;
        object["endTime"] = timed.endTime;
        object["embedding256"] = timed.embedding256;
        object["rho128"] = timed.rho128;
        // An embedding beyond the assignments is exported with cluster -1.
        object["cluster"] = i < assignments.size() ? assignments[i] : -1;
        payloads.push_back(std::move(object));
    }
    const std::string text = platform::dumpJSON(payloads);
    // Truncates any earlier export. The state is checked only after `close`, so a failure to open,
    // write or flush all surface as `exportFailed`.
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    stream.close();
    if (!stream) throw OfflineDiarizationError::exportFailed("could not write " + path);
    logger.info("Exported " + std::to_string(embeddings.size()) + " embeddings to " + path);
}

}  // namespace

DiarizationResult OfflineDiarizerManager::cluster(const PreparedDiarization& prepared) const {
    // The model check comes before the empty-input check, so a missing model is reported even for
    // a recording with no speech.
    const auto installed = models();
    if (!installed) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    const auto callStart = Clock::now();
    const PLDATransform plda(installed->pldaRhoModel, installed->pldaPsi);
    const auto& timed = prepared.timedEmbeddings;
    if (timed.empty()) throw OfflineDiarizationError::noSpeechDetected();

    // Every embedding is widened to double for scoring and assignment. The rho vectors are copied
    // per embedding in the same order, so index i refers to the same window and speaker in both
    // matrices.
    Matrix embeddingFeatures, rhoFeatures;
    embeddingFeatures.reserve(timed.size());
    rhoFeatures.reserve(timed.size());
    for (const auto& embedding : timed) {
        embeddingFeatures.emplace_back(embedding.embedding256.begin(), embedding.embedding256.end());
        rhoFeatures.push_back(embedding.rho128);
    }
    const auto clusteringStart = Clock::now();
    // Only training rows feed AHC and VBx, but every embedding, including non-finite ones, is
    // still assigned against the centroids later.
    const auto training = selectTrainingEmbeddings(timed);
    Matrix trainingEmbeddings, trainingRho;
    for (std::size_t index : training) {
        trainingEmbeddings.push_back(embeddingFeatures[index]);
        trainingRho.push_back(rhoFeatures[index]);
    }
    logger_.debug("Clustering will use " + std::to_string(training.size()) + "/" + std::to_string(timed.size()) +
                  " embeddings (NaN filtered)");

    std::vector<int> initialClusters;
    // AHC needs at least two rows. A single row becomes cluster 0, and no rows leave the labels
    // empty, which skips VBx.
    if (trainingEmbeddings.size() > 1) {
        initialClusters = AHCClustering().cluster(trainingEmbeddings, config_.clustering.threshold);
    } else if (trainingEmbeddings.size() == 1) {
        initialClusters = {0};
    }

    VBxOutput vbx;
    if (!trainingRho.empty() && !initialClusters.empty()) {
        std::optional<SpeakerCountConstraints> constraints;
        const auto& c = config_.clustering;
        // Constraints apply only when a count is set, and they are resolved against the number of
        // training embeddings.
        if (c.numSpeakers || c.minSpeakers || c.maxSpeakers) {
            constraints = SpeakerCountConstraints::resolve(static_cast<int>(trainingEmbeddings.size()), c.numSpeakers,
                                                           c.minSpeakers, c.maxSpeakers);
        }
        const VBxClustering refiner(config_, plda);
        // VBx refines the AHC labels on the rho features, and `applyConstraints` then applies any
        // count constraints to its output using the embeddings. `wasAdjusted` later decides which
        // centroids and which assignment are used.
        vbx = VBxClustering::applyConstraints(refiner.refine(trainingRho, initialClusters), trainingEmbeddings, constraints);
    } else {
        // Without VBx, the AHC labels become the single row of hard clusters, and the count is the
        // largest label plus one. Example: {0,2,1} gives 3, and no labels give 0.
        vbx.hardClusters = {initialClusters};
        int largest = -1;
        for (int label : initialClusters) largest = std::max(largest, label);
        vbx.numClusters = largest + 1;
    }

    // One chunk index per embedding, so the constrained assignment knows which embeddings share a
    // window.
    std::vector<std::int64_t> chunkIndices;
    chunkIndices.reserve(timed.size());
    for (const auto& embedding : timed) chunkIndices.push_back(embedding.chunkIndex);

    auto centroids = computeCentroids(trainingEmbeddings, vbx, initialClusters);
    if (centroids.empty()) centroids = computeFallbackCentroids(embeddingFeatures);

    std::vector<int> assignments;
    // Constrained per-window assignment runs only when it is enabled, VBx was not adjusted, and
    // there are at least two centroids. With one centroid every embedding would go to 0 anyway.
    if (config_.clustering.constrainedAssignment && !vbx.wasAdjusted && centroids.size() >= 2) {
        const auto scores = centroidScores(embeddingFeatures, centroids);
        assignments = ConstrainedClusterAssignment::assign(scores, chunkIndices);
        // A window with more local speakers than clusters leaves a speaker without a cluster; it still
        // spoke, so it takes its nearest centroid rather than vanishing or becoming a negative label.
        for (std::size_t i = 0; i < assignments.size(); ++i) {
            if (assignments[i] < 0) assignments[i] = bestColumn(scores[i]);
        }
    } else {
        assignments = assignEmbeddings(embeddingFeatures, centroids);
    }

    // Passing the centroid count as `clusterCount` makes any label without a centroid row stay -2
    // in the grid.
    const auto chunkAssignments = buildChunkAssignments(prepared.segmentation, timed, assignments, centroids.size());
    // Measured from training selection through the grid, so the histogram logging below is not
    // counted.
    const double speakerClusteringSeconds = clusteringSecondsSince(clusteringStart);
    if (!assignments.empty()) {
        // Logged as "[0: 12, 1: 7]", keyed by cluster in ascending order.
        std::map<int, int> histogram;
        for (int assignment : assignments) ++histogram[assignment];
        std::string text = "[";
        bool first = true;
        for (const auto& [cluster, count] : histogram) {
            text += (first ? "" : ", ") + std::to_string(cluster) + ": " + std::to_string(count);
            first = false;
        }
        logger_.debug("Clustering completed in " + shortestDecimal(speakerClusteringSeconds) + "s with " +
                      std::to_string(centroids.size()) + " centroids (assignment histogram: " + text + "])");
    } else {
        logger_.debug("Clustering completed in " + shortestDecimal(speakerClusteringSeconds) + "s with no assignments");
    }

    // Left empty unless re-embedding is enabled, centroids exist and the recording kept its audio
    // source.
    OfflineReconstruction::SpanEmbedder spanEmbedder;
    if (config_.zeroVoteReembed.enabled && !centroids.empty() && prepared.audioSource) {
        // Models that cannot embed spans leave the zero-vote runs to the tie-break, as a failed span would.
        std::shared_ptr<OfflineEmbeddingExtractor> reembedder;
        try {
            // Building the extractor can throw. The failure is logged and the lambda below is
            // still installed, returning nothing for every span.
            reembedder = std::make_shared<OfflineEmbeddingExtractor>(installed->fbankModel, installed->embeddingModel, plda, config_);
        } catch (const std::exception& error) {
            logger_.warning(std::string("Zero-vote re-embedding unavailable: ") + error.what());
        }
        // The lambda holds shared owners of the extractor and the audio source, so both outlive
        // any call made during reconstruction. An exception from a single span becomes nullopt.
        spanEmbedder = [reembedder, source = prepared.audioSource](double start, double end) -> std::optional<std::vector<float>> {
            if (!reembedder) return std::nullopt;
            try {
                return reembedder->embedSpan(*source, start, end);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        };
    }
    const OfflineReconstruction reconstruction(config_);
    auto segments = reconstruction.buildSegments(prepared.segmentation, chunkAssignments, centroids, spanEmbedder);
    auto database = OfflineReconstruction::buildSpeakerDatabase(segments);

    if (config_.export_.embeddingsPath) {
        try {
            exportEmbeddings(timed, assignments, *config_.export_.embeddingsPath, logger_);
        } catch (const std::exception& error) {
            logger_.error(std::string("Embedding export failed; the diarization result is kept: ") + error.what());
        }
    }

    DiarizationResult result;
    result.segments = std::move(segments);
    result.speakerDatabase = std::move(database);
    if (config_.exposeChunkEmbeddings) result.chunkEmbeddings = buildPublicChunkEmbeddings(timed, assignments, logger_);
    const double wall = clusteringSecondsSince(callStart);
    // Post-processing is the preparation time plus this call, minus the three measured stages,
    // clamped at 0. Example: 10 + 2 − 4 − 5 − 1.5 = 1.5 s.
    const double postProcessing = std::max(0.0, prepared.prepareWallSeconds + wall - prepared.segmentationSeconds -
                                                    prepared.embeddingExtractionSeconds - speakerClusteringSeconds);
    result.timings = PipelineTimings(installed->compilationDuration, prepared.audioLoadingSeconds, prepared.segmentationSeconds,
                                     prepared.embeddingExtractionSeconds, speakerClusteringSeconds, postProcessing);
    return result;
}

}  // namespace murmel
