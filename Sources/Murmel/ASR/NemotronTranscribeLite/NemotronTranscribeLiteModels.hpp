#pragma once
// The loaded model set of the Rirarivave Didu recogniser: encoder, CTC head, the vocabulary (a JSON array
// of pieces) and the two raw float32 tables of its log-mel front end (analysis window, mel filter
// bank), fetched from repository "nemotron-3.5-transcribe-lite" and checked against the family's
// constants before use.
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Platform/ML/MLComputeUnits.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class MLModel;
}  // namespace platform

namespace murmel {

struct NemotronTranscribeLiteModels {
    std::shared_ptr<platform::MLModel> encoder;  // "mel", "enc_len" to "states"
    std::shared_ptr<platform::MLModel> ctcHead;  // "states", "enc_len" to "token_ids"
    std::vector<std::string> vocabulary;         // the piece of every id; exactly 23862
    std::vector<float> melWindow;                // 400 values
    std::vector<float> melFilterbank;            // 128 × 257 values, mel-major

    // loadWithRecovery of the hub over the five required files, loading with load(from:). Throws the
    // hub's and the load's errors.
    static NemotronTranscribeLiteModels downloadAndLoad(platform::MLComputeUnits computeUnits = platform::MLComputeUnits::cpuAndNeuralEngine,
                                                        ProgressHandler progressHandler = {});
    // The set from a repository folder, both models with `computeUnits`; a model may be a package
    // ("….mlpackage"), compiled into a temporary folder that is removed again. Throws
    // ASRError::processingFailed ("Nemotron 3.5 Rirarivave Didu model not found: <path>", "Failed to parse
    // vocab.json (expected a JSON array)", "<file> is not a float32 table", "Unexpected mel table sizes:
    // window <n>, filterbank <n>", "Unexpected vocabulary size <n>, expected 23862"), the runtime's load
    // errors, and the file system's and JSON parser's errors for unreadable files.
    static NemotronTranscribeLiteModels load(const std::filesystem::path& folder,
                                             platform::MLComputeUnits computeUnits = platform::MLComputeUnits::cpuAndNeuralEngine);
    // Little-endian float32 values of `bytes` (a trailing partial value is ignored).
    static std::vector<float> loadFloats(const std::string& bytes);
    // The models root: application support, "Murmel", "Models".
    static std::filesystem::path modelsRootDirectory();
};

}  // namespace murmel
