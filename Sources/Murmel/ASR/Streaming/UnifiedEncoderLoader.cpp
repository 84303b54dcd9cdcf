/*
 * Loads the unified encoder and packs its inputs. The requested configuration is adjusted for the
 * 8-bit encoder, and the model is loaded with it. A load failure is logged in the 8-bit case and
 * then rethrown. The three named inputs are paired with their arrays for a prediction.
 */
#include "Murmel/ASR/Streaming/UnifiedEncoderLoader.hpp"

#include <array>

namespace murmel {
namespace {

// These names pair with the arrays in unifiedEncoderInputs by position: mel, mel_length,
// prompt_id.
const std::array<std::string, 3> kUnifiedEncoderInputs{"mel", "mel_length", "prompt_id"};

}  // namespace

StreamingModelInputs unifiedEncoderInputs(std::shared_ptr<platform::MLMultiArray> mel, std::shared_ptr<platform::MLMultiArray> melLength,
                                          std::shared_ptr<platform::MLMultiArray> promptId) {
    return StreamingModelInputs(kUnifiedEncoderInputs, {std::move(mel), std::move(melLength), std::move(promptId)});
}

// The encoder configuration of the unified recognisers: the 8-bit encoder is kept off the GPU when all
// compute units were asked for.
platform::MLModelConfiguration unifiedEncoderConfiguration(UnifiedEncoderPrecision precision,
                                                           const platform::MLModelConfiguration& configuration) {
    // Only int8 combined with all compute units is redirected; fp16, or any narrower choice,
    // passes through unchanged.
    if (precision == UnifiedEncoderPrecision::int8 && configuration.computeUnits == platform::MLComputeUnits::all) {
        // A fresh default configuration, so only the compute units are set here; the caller's
        // other settings are not carried into it.
        platform::MLModelConfiguration neuralEngine;
        neuralEngine.computeUnits = platform::MLComputeUnits::cpuAndNeuralEngine;
        return neuralEngine;
    }
    return configuration;
}

// Loads a unified encoder, explaining a failure of the 8-bit one before passing it on.
std::shared_ptr<platform::MLModel> loadUnifiedEncoder(const std::filesystem::path& file, UnifiedEncoderPrecision precision,
                                                      const platform::MLModelConfiguration& configuration,
                                                      const AppLogger& logger) {
    try {
        return platform::MLModel::load(file, unifiedEncoderConfiguration(precision, configuration));
    } catch (const std::exception& error) {
        // Only the 8-bit encoder gets the advice; an fp16 failure is rethrown without a log.
        if (precision == UnifiedEncoderPrecision::int8) {
            logger.error(std::string("int8 unified encoder failed to load. On some A-series chips (A16 verified) it cannot "
                                     "build an execution plan on any compute unit even from an intact download — retry "
                                     "with encoderPrecision: .fp16") +
                         ". Underlying error: " + error.what());
        }
        // A bare rethrow keeps the original exception type for the caller.
        throw;
    }
}

}  // namespace murmel
