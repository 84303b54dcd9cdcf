#pragma once
// How both unified recognisers load their encoder and hand it its inputs.
#include "Murmel/ASR/Streaming/StreamingModelInputs.hpp"
#include "Murmel/ASR/UnifiedEncoderPrecision.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"

#include <filesystem>
#include <memory>

namespace murmel {

// The 8-bit encoder runs on the CPU and Neural Engine when all compute units were asked for; any other
// request is used as given.
platform::MLModelConfiguration unifiedEncoderConfiguration(UnifiedEncoderPrecision precision,
                                                           const platform::MLModelConfiguration& configuration);
// Loads the encoder folder with that configuration; a failure of the 8-bit encoder is logged at error
// level with the advice to use the 16-bit one, then passed on.
std::shared_ptr<platform::MLModel> loadUnifiedEncoder(const std::filesystem::path& file, UnifiedEncoderPrecision precision,
                                                      const platform::MLModelConfiguration& configuration,
                                                      const AppLogger& logger);
// The encoder's inputs: "mel", "mel_length", and "prompt_id" when `promptId` is given.
StreamingModelInputs unifiedEncoderInputs(std::shared_ptr<platform::MLMultiArray> mel, std::shared_ptr<platform::MLMultiArray> melLength,
                                          std::shared_ptr<platform::MLMultiArray> promptId);

}  // namespace murmel
