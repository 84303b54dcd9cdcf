/*
 * Computes a CAM++ speaker embedding in a fixed sequence. Samples are scaled into a Float32 [1, N]
 * waveform, the preprocessor turns it into features, each band's mean over the frames is removed
 * in place, the network yields the embedding, and the result is divided by its L2 norm. The mutex
 * held for the whole of embed keeps one preprocessor-and-network pass at a time per instance. The
 * file overload converts the audio first and then takes the same path. cosine relies on that
 * normalisation to give a true cosine.
 */
#include "Murmel/Speaker/CampPlusEmbedder.hpp"

#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/Shared/ZeroCopyDiarizerFeatureProvider.hpp"
#include "Platform/ML/MLFeatureValue.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <algorithm>
#include <cmath>

namespace murmel {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

CampPlusEmbedder::CampPlusEmbedder(CampPlusModels models) : models_(std::move(models)) {}

std::unique_ptr<CampPlusEmbedder> CampPlusEmbedder::load(ProgressHandler progressHandler) {
    return std::make_unique<CampPlusEmbedder>(CampPlusModels::downloadAndLoad(std::move(progressHandler)));
}

std::vector<float> CampPlusEmbedder::embed(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    const auto count = static_cast<std::int64_t>(audio.size());
    auto waveform = MLMultiArray::make({1, count}, MLMultiArrayDataType::float32);
    float* data = waveform->data<float>();
    // Samples in [-1, 1] are scaled to the 16-bit range, e.g. 0.5 becomes 16384, and the waveform
    // is fed to the preprocessor at this scale.
    for (std::int64_t i = 0; i < count; ++i) data[i] = audio[static_cast<std::size_t>(i)] * 32768.0f;

    const ZeroCopyDiarizerFeatureProvider preprocessorInput({{"waveform", platform::MLFeatureValue(waveform)}});
    const auto preprocessed = models_.preprocessor->prediction(preprocessorInput);
    const auto featuresValue = preprocessed->featureValue("features");
    const auto features = featuresValue ? featuresValue->multiArrayValue() : nullptr;
    if (!features) throw ASRError::processingFailed("CAM++ preprocessor produced no `features`");
    // The mean removal edits the very array the preprocessor returned, which then goes to the
    // network as "feats".
    subtractUtteranceMean(*features);

    const ZeroCopyDiarizerFeatureProvider networkInput({{"feats", platform::MLFeatureValue(features)}});
    const auto output = models_.model->prediction(networkInput);
    const auto embeddingValue = output->featureValue("embedding");
    const auto embedding = embeddingValue ? embeddingValue->multiArrayValue() : nullptr;
    if (!embedding) throw ASRError::processingFailed("CAM++ produced no `embedding`");

    std::vector<float> values = embedding->floatValues();
    // An empty embedding is returned as it is, with no division.
    if (values.empty()) return values;
    float squares = 0;
    for (const float value : values) squares += value * value;
    // The 1e-9 floor avoids dividing by zero, so an all-zero embedding comes back all zero.
    const float scale = std::max(std::sqrt(squares), 1e-9f);
    for (float& value : values) value /= scale;
    return values;
}

// This overload takes no lock itself: the file conversion runs outside the mutex and only the span
// overload locks, so the lock is never taken twice on one thread.
std::vector<float> CampPlusEmbedder::embed(const std::filesystem::path& audioURL) {
    const auto samples = AudioConverter().resampleAudioFile(audioURL);
    return embed(samples);
}

float CampPlusEmbedder::cosine(const std::vector<float>& a, const std::vector<float>& b) {
    // Nothing is normalised here, so for vectors that are not unit length this is a plain dot
    // product, e.g. {2, 0} and {3, 0} give 6.
    const std::size_t length = std::min(a.size(), b.size());
    float sum = 0;
    for (std::size_t i = 0; i < length; ++i) sum += a[i] * b[i];
    return sum;
}

void CampPlusEmbedder::subtractUtteranceMean(MLMultiArray& features) {
    const auto& shape = features.shape();
    if (features.dataType() != MLMultiArrayDataType::float32 || shape.size() != 3) {
        throw ASRError::processingFailed("CAM++ preprocessor features: expected float32 [1, T, 80], got " +
                                         std::string(platform::description(features.dataType())) + " " +
                                         platform::shapeDescription(shape));
    }
    const std::int64_t frames = shape[1];
    const std::int64_t bands = shape[2];
    // Zero frames or a zero first dimension leave the array untouched, which also avoids dividing
    // the sum by zero frames.
    if (frames <= 0 || shape[0] <= 0) return;
    const auto& strides = features.strides();
    // Elements are addressed through strides 1 and 2, so a non-contiguous layout is read
    // correctly; no offset for dimension 0 is applied, so only batch index 0 is changed.
    float* data = features.data<float>();
    for (std::int64_t band = 0; band < bands; ++band) {
        // The sum is kept in double before the mean is cast back to float, which limits rounding
        // over many frames.
        double sum = 0;
        for (std::int64_t frame = 0; frame < frames; ++frame) sum += data[frame * strides[1] + band * strides[2]];
        const auto mean = static_cast<float>(sum / static_cast<double>(frames));
        for (std::int64_t frame = 0; frame < frames; ++frame) data[frame * strides[1] + band * strides[2]] -= mean;
    }
}

}  // namespace murmel
