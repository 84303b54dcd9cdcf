#pragma once
// Projects 256-value speaker embeddings into the 128-value PLDA space ("rho") through the PldaRho model,
// in batches of up to 32, and carries the PLDA across-class variance diagonal (psi) that VBx uses.
// Copies share the model and the memory optimiser.
#include "Murmel/Shared/ANEMemoryOptimizer.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <memory>
#include <vector>

namespace platform {
class MLModel;
}

namespace murmel {

class PLDATransform {
public:
    // `pldaRhoModel` takes "embedding" [n, 256] (Float32, n 1...32) and gives "rho" (n × 128 values).
    // It may be null for callers that only need psi; transforming then fails with modelNotLoaded.
    PLDATransform(std::shared_ptr<const platform::MLModel> pldaRhoModel, std::vector<double> psi);

    const std::vector<double>& phiParameters() const noexcept { return psi_; }
    const std::shared_ptr<const platform::MLModel>& pldaRhoModel() const noexcept { return pldaRhoModel_; }

    static constexpr int embeddingDimension = 256;
    static constexpr int rhoDimension = 128;
    static constexpr int maxBatchSize = 32;

    // One rho vector per embedding, in order. An empty list runs nothing. Throws invalidConfiguration
    // ("Expected 256-dim embeddings, got n") before any prediction for an embedding of another length,
    // processingFailed when the model gives no "rho" array or fewer than n × 128 values, the
    // cancellation error when the token is cancelled before a batch, and the model's own errors.
    std::vector<std::vector<double>> transform(const std::vector<std::vector<float>>& embeddings,
                                               const platform::CancellationToken& cancellation = {}) const;
    // One embedding; "Expected 256-dim embedding, got n" for another length.
    std::vector<double> transform(const std::vector<float>& embedding,
                                  const platform::CancellationToken& cancellation = {}) const;

    // Cosine similarity of two 128-value rho vectors; 0 for other lengths or a zero vector.
    static double score(const std::vector<double>& a, const std::vector<double>& b);

private:
    std::vector<std::vector<double>> transformBatch(const std::vector<std::vector<float>>& embeddings,
                                                    std::size_t first, std::size_t count) const;
    void performWarmup() const;

    std::shared_ptr<const platform::MLModel> pldaRhoModel_;
    std::vector<double> psi_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    AppLogger logger_;
};

}  // namespace murmel
