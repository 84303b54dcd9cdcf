/*
 * Maps speaker embeddings of embeddingDimension values through the "PldaRho" model to rho vectors
 * of rhoDimension values, and scores two rho vectors by cosine similarity. transform checks every
 * embedding's length first, runs a zero-input warmup whose failure is only logged, then hands
 * consecutive slices of at most maxBatchSize embeddings to transformBatch. transformBatch copies a
 * slice into an aligned float32 array, predicts and reads "rho" back as rows. The single-embedding
 * overload wraps the batch one.
 */
#include "Murmel/Diarizer/Offline/PLDATransform.hpp"

#include "Murmel/Diarizer/Offline/ModelOutputs.hpp"
#include "Murmel/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Murmel/Shared/ZeroCopyDiarizerFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"

#include <cmath>
#include <cstring>

namespace murmel {

PLDATransform::PLDATransform(std::shared_ptr<const platform::MLModel> pldaRhoModel, std::vector<double> psi)
    : pldaRhoModel_(std::move(pldaRhoModel)),
      psi_(std::move(psi)),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()),
      logger_("OfflinePLDA") {}

std::vector<std::vector<double>> PLDATransform::transform(const std::vector<std::vector<float>>& embeddings,
                                                          const platform::CancellationToken& cancellation) const {
    // An empty list returns at once, without needing a model or running the warmup.
    if (embeddings.empty()) return {};
    // Every length is checked before the first prediction, so one bad embedding fails the whole
    // call with no model work done.
    for (const auto& embedding : embeddings) {
        if (embedding.size() != static_cast<std::size_t>(embeddingDimension)) {
            throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                                "-dim embeddings, got " + std::to_string(embedding.size()));
        }
    }
    if (!pldaRhoModel_) throw OfflineDiarizationError::modelNotLoaded("PldaRho");
    std::vector<std::vector<double>> result;
    result.reserve(embeddings.size());
    // The warmup runs on every call, including each single-embedding call.
    try {
        performWarmup();
    } catch (const std::exception& error) {
        logger_.debug(std::string("PLDA warmup skipped due to error: ") + error.what());
    }
    // Slices are taken in order and their rows appended, so output row i belongs to embedding i.
    // E.g. with a limit of 32, 70 embeddings go as 32, 32 and 6.
    for (std::size_t first = 0; first < embeddings.size(); first += maxBatchSize) {
        cancellation.throwIfCancelled();
        const std::size_t count = std::min<std::size_t>(maxBatchSize, embeddings.size() - first);
        auto rows = transformBatch(embeddings, first, count);
        for (auto& row : rows) result.push_back(std::move(row));
    }
    return result;
}

std::vector<double> PLDATransform::transform(const std::vector<float>& embedding,
                                             const platform::CancellationToken& cancellation) const {
    if (embedding.size() != static_cast<std::size_t>(embeddingDimension)) {
        throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                            "-dim embedding, got " + std::to_string(embedding.size()));
    }
    auto rows = transform(std::vector<std::vector<float>>{embedding}, cancellation);
    return rows.empty() ? std::vector<double>{} : std::move(rows.front());
}

std::vector<std::vector<double>> PLDATransform::transformBatch(const std::vector<std::vector<float>>& embeddings,
                                                               std::size_t first, std::size_t count) const {
    if (count == 0) return {};
    // A direct guard for transformBatch; transform never passes more than maxBatchSize.
    if (count > static_cast<std::size_t>(maxBatchSize)) {
        throw OfflineDiarizationError::invalidBatchSize("PldaRho batch size must be <= " + std::to_string(maxBatchSize) +
                                                        ", got " + std::to_string(count));
    }
    auto input = memoryOptimizer_->createAlignedArray({static_cast<std::int64_t>(count), embeddingDimension},
                                                      platform::MLMultiArrayDataType::float32);
    // Rows are placed by the array's own row stride, so padding past embeddingDimension does not
    // shift later rows.
    const std::int64_t rowStride = input->strides().front();
    auto* base = input->data<float>();
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(base + static_cast<std::int64_t>(i) * rowStride, embeddings[first + i].data(),
                    sizeof(float) * embeddingDimension);
    }
    ZeroCopyDiarizerFeatureProvider provider({{"embedding", input}});
    const auto output = pldaRhoModel_->prediction(provider, platform::MLPredictionOptions{});
    const auto value = output->featureValue("rho");
    if (!value || value->type() != platform::MLFeatureType::multiArray || !value->multiArrayValue()) {
        throw OfflineDiarizationError::processingFailed("PldaRho model did not produce rho output");
    }
    const auto values = denseFloatValues(*value->multiArrayValue());
    // The output is read row-major as count × rhoDimension; surplus values are ignored and too few
    // throw.
    if (values.size() < count * rhoDimension) {
        throw OfflineDiarizationError::processingFailed("PldaRho model produced " + std::to_string(values.size()) +
                                                        " values for " + std::to_string(count) + " embeddings (expected " +
                                                        std::to_string(count * rhoDimension) + ")");
    }
    std::vector<std::vector<double>> rows(count, std::vector<double>(rhoDimension));
    for (std::size_t i = 0; i < count; ++i) {
        for (int d = 0; d < rhoDimension; ++d) rows[i][static_cast<std::size_t>(d)] = values[i * rhoDimension + static_cast<std::size_t>(d)];
    }
    return rows;
}

void PLDATransform::performWarmup() const {
    auto input = memoryOptimizer_->getPooledBuffer("offline_plda_warmup_embedding_" + std::to_string(embeddingDimension),
                                                   {1, embeddingDimension}, platform::MLMultiArrayDataType::float32);
    // The whole storage is zeroed, padding included, before the discarded prediction.
    std::memset(input->dataPointer(), 0, sizeof(float) * static_cast<std::size_t>(input->storageElementCount()));
    ZeroCopyDiarizerFeatureProvider provider({{"embedding", input}});
    (void)pldaRhoModel_->prediction(provider, platform::MLPredictionOptions{});
}

// Cosine similarity in [−1, 1]. It returns 0 when either length differs from rhoDimension or when
// either vector is all zeros. E.g. (1, 0, …) against (1, 1, 0, …) gives 1/√2 ≈ 0.707.
double PLDATransform::score(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != static_cast<std::size_t>(rhoDimension) || b.size() != a.size()) return 0;
    double dot = 0, na = 0, nb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        na += a[i] * a[i];
        nb += b[i] * b[i];
    }
    const double product = na * nb;
    return product > 0 ? dot / std::sqrt(product) : 0;
}

}  // namespace murmel
