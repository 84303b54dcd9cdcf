#pragma once
// How the streaming recognisers run one model prediction: a function the recogniser hands its decoders,
// so every model call of a stream goes through one place (the recogniser's own seam).
#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"

#include <functional>
#include <memory>

namespace murmel {

using StreamingModelPredictor =
    std::function<std::shared_ptr<platform::MLFeatureProvider>(const platform::MLModel& model,
                                                               const platform::MLFeatureProvider& input)>;

// Runs the prediction directly with default options.
inline std::shared_ptr<platform::MLFeatureProvider> directPrediction(const platform::MLModel& model,
                                                                     const platform::MLFeatureProvider& input) {
    return model.prediction(input);
}

}  // namespace murmel
