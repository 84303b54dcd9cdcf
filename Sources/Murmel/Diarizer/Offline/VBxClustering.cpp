/*
 * Runs VBx as diagonal variational Bayes over PLDA rho features. refine flattens the features,
 * turns the warm-start labels into one-hot responsibilities and calls runVBx, which alternates
 * posterior cluster means and variances (alpha, invL) with per-feature responsibilities (gamma)
 * and mixture weights (pi) until successive ELBOs differ by less than epsilon. refine then takes
 * each row's arg-max as its hard label. applyConstraints uses none of this state: it checks the
 * cluster count against speaker bounds and, outside them, replaces the labels with k-means ones.
 * The matrix products go through cblas.
 */
#include "Murmel/Diarizer/Offline/VBxClustering.hpp"

#include "Murmel/Diarizer/Offline/KMeansClustering.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <locale>
#include <sstream>

namespace murmel {

namespace {

const AppLogger& constraintLogger() {
    static const AppLogger logger("OfflineVBx");
    return logger;
}

// Rescales k responsibilities to sum to 1; a non-finite or non-positive sum, such as an all-zero
// row, becomes the uniform row 1/k, so every row stays a distribution.
void normaliseRowOrUniform(double* row, std::int64_t k) {
    double sum = 0;
    for (std::int64_t j = 0; j < k; ++j) sum += row[j];
    if (std::isfinite(sum) && sum > 0) {
        for (std::int64_t j = 0; j < k; ++j) row[j] /= sum;
    } else {
        for (std::int64_t j = 0; j < k; ++j) row[j] = 1.0 / static_cast<double>(k);
    }
}

}  // namespace

VBxClustering::VBxClustering(OfflineDiarizerConfig config, PLDATransform pldaTransform, AppLogger logger)
    : config_(std::move(config)), pldaTransform_(std::move(pldaTransform)), logger_(std::move(logger)) {}

VBxClustering::RunResult VBxClustering::runVBx(const std::vector<double>& features, std::int64_t frameCount,
                                               std::int64_t dimension, const std::vector<double>& phiIn,
                                               std::vector<double> gamma, std::int64_t speakerCount, int maxIterations,
                                               double epsilon, double Fa, double Fb, double initSmoothing) {
    // T, K and D are cast to int for cblas, so values past the 32-bit range are rejected before
    // any cast could wrap.
    constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
    if (frameCount > limit) throw ASRError::processingFailed("VBx frame count exceeds supported range");
    if (speakerCount > limit) throw ASRError::processingFailed("VBx speaker count exceeds supported range");
    if (dimension > limit) throw ASRError::processingFailed("VBx feature dimension exceeds supported range");
    const std::int64_t T = frameCount, K = speakerCount, D = dimension;
    // Mixture weights start uniform; refine always passes K of at least 1.
    std::vector<double> pi(static_cast<std::size_t>(K), 1.0 / static_cast<double>(K));

    // Softmax of each warm-start row times initSmoothing, with the row maximum subtracted to avoid
    // overflow. Example: one-hot [1, 0, 0] with smoothing 7 gives about [0.998, 0.0009, 0.0009]. A
    // negative initSmoothing keeps the rows as given.
    if (initSmoothing >= 0) {
        for (std::int64_t t = 0; t < T; ++t) {
            double* row = gamma.data() + t * K;
            double m = -std::numeric_limits<double>::infinity();
            for (std::int64_t k = 0; k < K; ++k) m = std::max(m, row[k] * initSmoothing);
            double sum = 0;
            std::vector<double> e(static_cast<std::size_t>(K));
            for (std::int64_t k = 0; k < K; ++k) {
                e[static_cast<std::size_t>(k)] = std::exp(row[k] * initSmoothing - m);
                sum += e[static_cast<std::size_t>(k)];
            }
            for (std::int64_t k = 0; k < K; ++k) {
                row[k] = (std::isfinite(sum) && sum > 0) ? e[static_cast<std::size_t>(k)] / sum : 1.0 / static_cast<double>(K);
            }
        }
    }
    // Rows are normalised on both paths, so unsmoothed input of any scale, or an all-zero row,
    // enters the loop as a distribution.
    for (std::int64_t t = 0; t < T; ++t) normaliseRowOrUniform(gamma.data() + t * K, K);

    std::vector<double> phi(phiIn);
    // psi is floored at 1e-12 so the square root and the precisions below stay positive.
    for (double& value : phi) value = value > 1e-12 ? value : 1e-12;
    std::vector<double> rho(static_cast<std::size_t>(T * D));
    std::vector<double> G(static_cast<std::size_t>(T));
    constexpr double log2Pi = 1.8378770664093453;
    for (std::int64_t t = 0; t < T; ++t) {
        double squares = 0;
        for (std::int64_t d = 0; d < D; ++d) {
            const double x = features[static_cast<std::size_t>(t * D + d)];
            // rho is each feature scaled by the square root of psi per dimension; G is each
            // feature's log-density under a standard normal, −0.5 (D ln 2π + ‖x‖²), fixed for all
            // iterations.
            rho[static_cast<std::size_t>(t * D + d)] = x * std::sqrt(phi[static_cast<std::size_t>(d)]);
            squares += x * x;
        }
        G[static_cast<std::size_t>(t)] = -0.5 * (static_cast<double>(D) * log2Pi + squares);
    }

    // At least one slot even for maxIterations 0; the vector is later cut to the iterations
    // actually run, which is none in that case.
    std::vector<double> elbos(static_cast<std::size_t>(std::max(maxIterations, 1)), 0.0);
    double previous = -std::numeric_limits<double>::max();
    std::vector<double> N(static_cast<std::size_t>(K)), invL(static_cast<std::size_t>(K * D)),
        alpha(static_cast<std::size_t>(K * D)), c(static_cast<std::size_t>(K)), L(static_cast<std::size_t>(T * K)),
        lpi(static_cast<std::size_t>(K)), q(static_cast<std::size_t>(K));
    const std::vector<double> ones(static_cast<std::size_t>(T), 1.0);
    // Fa weights the data term and Fb the prior term; their ratio scales both the precision and
    // the mean update.
    const double ratio = Fa / Fb;
    int iterationsRun = 0;
    for (int i = 0; i < maxIterations; ++i) {
        // N = gammaᵀ · ones
        cblas_dgemv(CblasRowMajor, CblasTrans, static_cast<int>(T), static_cast<int>(K), 1.0, gamma.data(),
                    static_cast<int>(K), ones.data(), 1, 0.0, N.data(), 1);
        // N[k], the column sum of gamma computed just above, is the soft count of features in
        // cluster k. The posterior precision per cluster and dimension is 1 + (Fa/Fb) N_k psi_d.
        // Example: ratio 1, N_k 10, psi_d 0.5 give J 6 and invL 1/6.
        for (std::int64_t k = 0; k < K; ++k) {
            for (std::int64_t d = 0; d < D; ++d) {
                const double J = ratio * N[static_cast<std::size_t>(k)] * phi[static_cast<std::size_t>(d)] + 1.0;
                invL[static_cast<std::size_t>(k * D + d)] = J > 1e-12 ? 1.0 / J : 1e12;
            }
        }
        // alpha = (gammaᵀ · rho) ⊙ invL × Fa / Fb
        cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, static_cast<int>(K), static_cast<int>(D),
                    static_cast<int>(T), 1.0, gamma.data(), static_cast<int>(K), rho.data(), static_cast<int>(D), 0.0,
                    alpha.data(), static_cast<int>(D));
        // alpha is now each cluster's posterior mean in the scaled space.
        for (std::size_t e = 0; e < alpha.size(); ++e) alpha[e] = alpha[e] * invL[e] * ratio;
        // c[k] = Σ_d (alpha² + invL) psi_d, the expected squared norm of the cluster mean,
        // subtracted as a per-cluster penalty.
        for (std::int64_t k = 0; k < K; ++k) {
            double sum = 0;
            for (std::int64_t d = 0; d < D; ++d) {
                const double a = alpha[static_cast<std::size_t>(k * D + d)];
                sum += (a * a + invL[static_cast<std::size_t>(k * D + d)]) * phi[static_cast<std::size_t>(d)];
            }
            c[static_cast<std::size_t>(k)] = sum;
        }
        // L = rho · alphaᵀ, then Fa × (L − 0.5 c + G)
        cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(T), static_cast<int>(K),
                    static_cast<int>(D), 1.0, rho.data(), static_cast<int>(D), alpha.data(), static_cast<int>(D), 0.0,
                    L.data(), static_cast<int>(K));
        // Weights are floored at 1e-8 before the log, so a cluster whose weight reaches zero keeps
        // a finite, very low prior rather than −∞.
        for (std::int64_t k = 0; k < K; ++k) lpi[static_cast<std::size_t>(k)] = std::log(std::max(pi[static_cast<std::size_t>(k)], 1e-8));
        double elbo = 0;
        // Per feature, L becomes Fa (x·alpha_k − 0.5 c_k + G_t); a log-sum-exp with the log
        // weights gives the new responsibilities, and each row's log normaliser m + log S is
        // summed into the ELBO.
        for (std::int64_t t = 0; t < T; ++t) {
            double m = -std::numeric_limits<double>::infinity();
            for (std::int64_t k = 0; k < K; ++k) {
                double& value = L[static_cast<std::size_t>(t * K + k)];
                value = Fa * ((value - 0.5 * c[static_cast<std::size_t>(k)]) + G[static_cast<std::size_t>(t)]);
                q[static_cast<std::size_t>(k)] = value + lpi[static_cast<std::size_t>(k)];
                m = std::max(m, q[static_cast<std::size_t>(k)]);
            }
            double S = 0;
            for (std::int64_t k = 0; k < K; ++k) {
                q[static_cast<std::size_t>(k)] = std::exp(q[static_cast<std::size_t>(k)] - m);
                S += q[static_cast<std::size_t>(k)];
            }
            double* row = gamma.data() + t * K;
            // A zero or overflowing sum resets the row to uniform and adds only m to the ELBO.
            if (std::isfinite(S) && S > 0) {
                for (std::int64_t k = 0; k < K; ++k) row[k] = q[static_cast<std::size_t>(k)] / S;
                elbo += m + std::log(S);
            } else {
                for (std::int64_t k = 0; k < K; ++k) row[k] = 1.0 / static_cast<double>(K);
                elbo += m;
            }
        }
        // New weights are the soft counts per cluster, normalised to sum 1, or uniform when the
        // sum is unusable.
        cblas_dgemv(CblasRowMajor, CblasTrans, static_cast<int>(T), static_cast<int>(K), 1.0, gamma.data(),
                    static_cast<int>(K), ones.data(), 1, 0.0, pi.data(), 1);
        double s = 0;
        for (double weight : pi) s += weight;
        for (double& weight : pi) weight = (s > 0 && std::isfinite(s)) ? weight / s : 1.0 / static_cast<double>(K);
        double sumLogInvL = 0, sumInvL = 0, sumAlpha2 = 0;
        for (std::size_t e = 0; e < invL.size(); ++e) {
            sumLogInvL += std::log(invL[e]);
            sumInvL += invL[e];
            sumAlpha2 += alpha[e] * alpha[e];
        }
        // Adds the Fb-weighted Gaussian divergence term, 0.5 Σ (log invL − invL − alpha² + 1) over
        // all K × D entries.
        elbo += Fb * 0.5 * (sumLogInvL - sumInvL - sumAlpha2 + static_cast<double>(K * D));
        elbos[static_cast<std::size_t>(i)] = elbo;
        iterationsRun = i + 1;
        // Convergence can only be declared from the second iteration on, by comparing this ELBO
        // with the previous one.
        if (i > 0 && std::fabs(elbo - previous) < epsilon) break;
        if (i + 1 == maxIterations) break;
        previous = elbo;
    }
    elbos.resize(static_cast<std::size_t>(iterationsRun));
    return {std::move(gamma), std::move(pi), std::move(elbos)};
}

VBxOutput VBxClustering::refine(const std::vector<std::vector<double>>& rhoFeatures,
                                const std::vector<int>& initialClusters) const {
    VBxOutput output;
    // Empty input yields a default output with no clusters; zero-length vectors are logged and
    // yield the same.
    if (rhoFeatures.empty()) return output;
    // D comes from the first row; other rows are copied up to D values and left zero-padded when
    // shorter.
    const std::size_t D = rhoFeatures.front().size();
    if (D == 0) {
        logger_.error("VBx received empty feature vectors");
        return output;
    }
    const std::size_t T = rhoFeatures.size();
    std::vector<double> phi = pldaTransform_.phiParameters();
    // psi of another length is replaced by all ones, so the features enter VBx unscaled.
    if (phi.size() != D) {
        logger_.warning("PLDA psi dimension (" + std::to_string(phi.size()) + ") mismatches rho dimension (" +
                        std::to_string(D) + "); falling back to identity");
        phi.assign(D, 1.0);
    }
    std::map<int, int> histogram;
    for (int label : initialClusters) ++histogram[label];
    // K is the number of distinct warm-start labels, at least 1. Labels outside 0…K−1 are clamped
    // below, so labels {0, 5} give K 2 and 5 lands in cluster 1.
    const std::size_t K = std::max<std::size_t>(histogram.size(), 1);
    std::ostringstream histogramText;
    histogramText.imbue(std::locale::classic());  // "1234", not "1.234", under any process locale
    histogramText << "[";
    bool first = true;
    for (const auto& [label, count] : histogram) {
        histogramText << (first ? "" : ", ") << label << ": " << count;
        first = false;
    }
    histogramText << "]";
    logger_.debug("VBx warm start clusters: " + std::to_string(K) + " histogram: " + histogramText.str());

    std::vector<double> X(T * D, 0.0);
    for (std::size_t t = 0; t < T; ++t) {
        const auto& row = rhoFeatures[t];
        std::copy_n(row.begin(), std::min(D, row.size()), X.begin() + static_cast<std::ptrdiff_t>(t * D));
    }
    std::vector<double> initial(T * K, 0.0);
    // Without labels K is 1, and every feature starts fully in that single cluster.
    if (initialClusters.empty()) {
        std::fill(initial.begin(), initial.end(), 1.0 / static_cast<double>(K));
    } else {
        // Features beyond the label list keep all-zero rows, which the smoothing in runVBx turns
        // uniform.
        for (std::size_t j = 0; j < initialClusters.size() && j < T; ++j) {
            const auto label = std::clamp<std::int64_t>(initialClusters[j], 0, static_cast<std::int64_t>(K) - 1);
            initial[j * K + static_cast<std::size_t>(label)] = 1.0;
        }
    }
    RunResult run;
    try {
        // Smoothing 7 softens the one-hot start before iterating; Fa and Fb are the warm-start
        // settings.
        run = runVBx(X, static_cast<std::int64_t>(T), static_cast<std::int64_t>(D), phi, initial,
                     static_cast<std::int64_t>(K), config_.vbx.maxIterations, config_.vbx.convergenceTolerance,
                     config_.clustering.warmStartFa, config_.clustering.warmStartFb, 7.0);
    } catch (const std::exception& error) {
        // Any std::exception, such as the range checks, makes the unsmoothed warm start, with
        // uniform weights and no ELBOs, the result.
        logger_.error(std::string("VBx failed to prepare BLAS arguments: ") + error.what());
        run = {initial, std::vector<double>(K, 1.0 / static_cast<double>(K)), {}};
    }
    output.gamma.assign(T, std::vector<double>(K));
    std::vector<int> labels(T, 0);
    for (std::size_t t = 0; t < T; ++t) {
        std::copy_n(run.gamma.begin() + static_cast<std::ptrdiff_t>(t * K), K, output.gamma[t].begin());
        // The hard label is the arg-max of each row; ties keep the lower cluster index.
        std::size_t best = 0;
        for (std::size_t k = 1; k < K; ++k) {
            if (output.gamma[t][k] > output.gamma[t][best]) best = k;
        }
        labels[t] = static_cast<int>(best);
    }
    output.pi = std::move(run.pi);
    // A single labelling, one label per feature.
    output.hardClusters = {std::move(labels)};
    // numClusters stays K even when some clusters end with no feature assigned.
    output.numClusters = static_cast<int>(K);
    output.elbos = std::move(run.elbos);
    if (output.pi.empty()) {
        logger_.debug("VBx mixture weights unavailable");
    } else {
        const auto [minimum, maximum] = std::minmax_element(output.pi.begin(), output.pi.end());
        logger_.debug("VBx mixture weights – min: " + shortestDecimal(*minimum) + ", max: " + shortestDecimal(*maximum) +
                      ", count: " + std::to_string(output.pi.size()));
    }
    return output;
}

VBxOutput VBxClustering::applyConstraints(VBxOutput output, const std::vector<std::vector<double>>& trainingEmbeddings,
                                          const std::optional<SpeakerCountConstraints>& constraints) {
    if (!constraints) return output;
    // The assigned count is checked first; only when it lies inside the bounds is the active count
    // checked instead.
    const int assigned = output.assignedClusterCount();
    const int active = output.activeClusterCount();
    const auto inside = [&](int count) { return count >= constraints->minSpeakers && count <= constraints->maxSpeakers; };
    // Example: bounds [2, 3], assigned 3, active 1 give checked 1, below the minimum, so k-means
    // runs with 2.
    const int checked = inside(assigned) ? active : assigned;
    if (inside(checked)) return output;
    // The target is the violated bound: minSpeakers when below it, maxSpeakers when above.
    const int target = checked < constraints->minSpeakers ? constraints->minSpeakers : constraints->maxSpeakers;
    constraintLogger().info("Speaker count " + std::to_string(checked) + " outside bounds [" +
                            std::to_string(constraints->minSpeakers) + ", " + std::to_string(constraints->maxSpeakers) +
                            "]; re-clustering to " + std::to_string(target));
    auto kmeans = KMeansClustering::clusterWithCentroidsNInit(trainingEmbeddings, target, 100, 10, 0);
    // Only labels, centroids and counts are replaced; gamma, pi and elbos stay as VBx left them.
    output.hardClusters = {std::move(kmeans.clusters)};
    output.centroids = std::move(kmeans.centroids);
    output.numClusters = target;
    output.wasAdjusted = true;
    // Records the count that failed the check, whether it was the assigned or the active one.
    output.originalClusterCount = checked;
    return output;
}

}  // namespace murmel
