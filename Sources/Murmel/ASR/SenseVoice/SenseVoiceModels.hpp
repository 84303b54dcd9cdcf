#pragma once
// The loaded model set of the SenseVoice recogniser (preprocessor, encoder of one precision and the token
// vocabulary), where its files live (repository "sensevoice-small" below the models root), which files
// each precision needs, and how they are fetched from the model hub and loaded.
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

// The encoder a set uses: "SenseVoiceSmall", "SenseVoiceSmall_int8" or "SenseVoiceSmall_fp32".
enum class SenseVoiceEncoderPrecision { fp16, int8, fp32 };

// "fp16", "int8", "fp32".
std::string rawValue(SenseVoiceEncoderPrecision precision);
// The precision of a raw value (exact, case-sensitive); nothing for any other text.
std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecision(const std::string& rawValue);

struct SenseVoiceModels {
    std::shared_ptr<platform::MLModel> preprocessor;  // "waveform" [1, N] to "features" [1, T, 560]
    std::shared_ptr<platform::MLModel> encoder;       // "speech", "speech_lengths", "language", "textnorm" to "ctc_logits"
    TokenVocabulary vocabulary;                       // token id to piece

    // loadWithRecovery of the hub over the precision's required files (the precision's raw value as the
    // variant), loading with load(from:). Throws the hub's and the load's errors.
    static SenseVoiceModels downloadAndLoad(SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16,
                                            ProgressHandler progressHandler = {});
    // The repository folder, downloaded when `force` (after deleting it; a failed deletion is ignored) or
    // when a required file of the precision is incomplete. Throws the hub's errors, and
    // DownloadError::modelMissing when the download leaves a required file incomplete.
    static std::filesystem::path download(SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16,
                                          bool force = false, ProgressHandler progressHandler = {});
    // True when no required file of the precision is incomplete in the repository folder `folder`.
    static bool modelsExist(const std::filesystem::path& folder, SenseVoiceEncoderPrecision precision);
    // The set from the repository folder, without network: the preprocessor on the CPU, the encoder on
    // all units for fp32 and on CPU and neural engine otherwise. Throws ASRError::processingFailed
    // ("SenseVoice model not found: <name>", "Failed to parse vocab.json (expected array or dict)"), the
    // vocabulary's read error and the runtime's load errors.
    static SenseVoiceModels load(const std::filesystem::path& folder, SenseVoiceEncoderPrecision precision);

    // The three names a precision needs inside the repository folder.
    static std::set<std::string> requiredFiles(SenseVoiceEncoderPrecision precision);
    // The models root: application support, "Murmel", "Models".
    static std::filesystem::path modelsRootDirectory();
};

}  // namespace murmel
