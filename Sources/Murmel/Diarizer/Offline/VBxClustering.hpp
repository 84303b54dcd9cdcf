#pragma once
// Variational-Bayes refinement of the agglomerative warm start over a Gaussian mixture in the PLDA
// space: every training embedding gets a soft responsibility for every cluster, cluster weights are
// re-estimated, and iteration stops when the evidence lower bound settles. A second, static operation
// forces the cluster count into speaker-count bounds by re-clustering with k-means.
#include "Murmel/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "Murmel/Diarizer/Offline/PLDATransform.hpp"
#include "Murmel/Diarizer/Offline/SpeakerCountConstraints.hpp"
#include "Murmel/Diarizer/Offline/VBxOutput.hpp"
#include "Murmel/Shared/AppLogger.hpp"

#include <optional>
#include <vector>

namespace murmel {

class VBxClustering {
public:
    VBxClustering(OfflineDiarizerConfig config, PLDATransform pldaTransform, AppLogger logger = AppLogger("OfflineVBx"));

    // Rho features (T rows of D values) and one warm-start label per feature → responsibilities, weights,
    // hard labels and the ELBO after each iteration. Never throws: internal failures are logged and
    // answered with the warm start.
    VBxOutput refine(const std::vector<std::vector<double>>& rhoFeatures, const std::vector<int>& initialClusters) const;

    struct RunResult {
        std::vector<double> gamma;  // T × K, row-major
        std::vector<double> pi;     // K
        std::vector<double> elbos;  // one per iteration run
    };
    // The iterations on flat data (features T × D, initial responsibilities T × K). Throws
    // ASRError.processingFailed when T, K or D exceed the 32-bit range.
    static RunResult runVBx(const std::vector<double>& features, std::int64_t frameCount, std::int64_t dimension,
                            const std::vector<double>& phi, std::vector<double> initialGamma, std::int64_t speakerCount,
                            int maxIterations, double epsilon, double Fa, double Fb, double initSmoothing);

    // Without constraints, or with a cluster count inside them, `output` unchanged; otherwise k-means on
    // the training vectors into the nearer bound (10 initialisations of 100 iterations from seed 0),
    // with wasAdjusted set and the k-means labels and centroids.
    static VBxOutput applyConstraints(VBxOutput output, const std::vector<std::vector<double>>& trainingEmbeddings,
                                      const std::optional<SpeakerCountConstraints>& constraints);

private:
    OfflineDiarizerConfig config_;
    PLDATransform pldaTransform_;
    AppLogger logger_;
};

}  // namespace murmel
