#pragma once
// The loaded model set of the Paraformer recogniser (preprocessor, encoder, CIF alphas, decoder and the
// token vocabulary), where its files live (repository "paraformer-large-zh" below the models root), which
// files each precision needs, and how they are fetched from the model hub and loaded.
#include "Murmel/ASR/TokenVocabulary.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace platform {
class MLModel;
}  // namespace platform

namespace murmel {

// The encoder and decoder files a set uses.
enum class ParaformerPrecision { fp16, int8 };

// "fp16", "int8".
std::string rawValue(ParaformerPrecision precision);
// The precision of a raw value; nothing for any other text (case-sensitive).
std::optional<ParaformerPrecision> paraformerPrecision(const std::string& rawValue);

struct ParaformerModels {
    std::shared_ptr<platform::MLModel> preprocessor;  // "waveform" [1, N] to "features" [1, T, 560]
    std::shared_ptr<platform::MLModel> encoder;       // "speech" [1, B, 560], "speech_lengths" to "enc_out"
    std::shared_ptr<platform::MLModel> cifAlphas;     // "enc_out" to "alphas" [1, ≥ T]
    std::shared_ptr<platform::MLModel> decoder;       // "enc", "elen", "ac", "tn" to "logits"
    TokenVocabulary vocabulary;                       // token id to piece

    // loadWithRecovery of the hub over the precision's required files, loading with load(from:); the
    // hub downloads what is missing, and after a failed load may delete the folder, download again
    // and load once more. Throws the hub's and the load's errors.
    static ParaformerModels downloadAndLoad(ParaformerPrecision precision = ParaformerPrecision::fp16,
                                            ProgressHandler progressHandler = {});
    // The repository folder, downloaded when `force` (after deleting it; a failed deletion is ignored) or
    // when a required file of the precision is incomplete. Throws the hub's errors, and
    // DownloadError::modelMissing when the download leaves a required file incomplete.
    static std::filesystem::path download(ParaformerPrecision precision = ParaformerPrecision::fp16, bool force = false,
                                          ProgressHandler progressHandler = {});
    // True when no required file of the precision is incomplete in the repository folder `folder`.
    static bool modelsExist(const std::filesystem::path& folder, ParaformerPrecision precision);
    // The set from the repository folder, without network: the preprocessor on the CPU, the others on
    // CPU and neural engine. Throws ASRError::processingFailed ("Paraformer model not found: <name>",
    // "Failed to parse vocab.json (expected array or dict)"), the vocabulary's read error and the
    // runtime's load errors; nothing is returned half-loaded.
    static ParaformerModels load(const std::filesystem::path& folder, ParaformerPrecision precision);

    // The five names a precision needs inside the repository folder.
    static std::set<std::string> requiredFiles(ParaformerPrecision precision);
    // The models root: application support, "Murmel", "Models".
    static std::filesystem::path modelsRootDirectory();
};

}  // namespace murmel
