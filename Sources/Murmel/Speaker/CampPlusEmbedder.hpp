#pragma once
// Turns a stretch of 16 kHz mono audio into one unit-length 192-value speaker embedding with the CAM++
// models: waveform (scaled to 16-bit range) → features [1, T, 80] → per-band mean removed → network.
// One embedding at a time per embedder: calls from several threads are serialised.
#include "Murmel/Speaker/CampPlusModels.hpp"

#include <filesystem>
#include <mutex>
#include <span>
#include <vector>

namespace platform {
class MLMultiArray;
}

namespace murmel {

class CampPlusEmbedder {
public:
    static constexpr int embeddingDim = 192;

    explicit CampPlusEmbedder(CampPlusModels models);

    // CampPlusModels::downloadAndLoad, then a new embedder over them.
    static std::unique_ptr<CampPlusEmbedder> load(ProgressHandler progressHandler = {});

    // The embedding of the samples, divided by max(norm, 1e-9). Throws ASRError::processingFailed when
    // the preprocessor gives no "features" or not Float32 [1, T, 80]-shaped ones, or the network no
    // "embedding"; the models' errors unchanged.
    std::vector<float> embed(std::span<const float> audio);
    // The file converted to 16 kHz mono, then embed. Throws the conversion's errors.
    std::vector<float> embed(const std::filesystem::path& audioURL);

    const CampPlusModels& models() const noexcept { return models_; }

    // The dot product over the shorter length (0 when either is empty); the cosine for unit vectors.
    static float cosine(const std::vector<float>& a, const std::vector<float>& b);
    // Subtracts every band's mean over the frames from that band, in place through the strides. Throws
    // ASRError::processingFailed for features that are not Float32 of rank 3.
    static void subtractUtteranceMean(platform::MLMultiArray& features);

private:
    CampPlusModels models_;
    std::mutex mutex_;  // one embedding at a time
};

}  // namespace murmel
