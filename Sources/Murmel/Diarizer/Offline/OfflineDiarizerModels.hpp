#pragma once
// The four models of the offline diarizer (segmentation, filter bank, speaker embedding, PLDA
// projection) and the PLDA psi vector, fetched from the diarizer repository's "offline" file set and
// loaded once. Copies share the model objects.
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace platform {
class MLModel;
}

namespace murmel {

struct OfflineDiarizerModels {
    std::shared_ptr<const platform::MLModel> segmentationModel;  // "Segmentation.mlmodelc"
    std::shared_ptr<const platform::MLModel> fbankModel;         // "FBank.mlmodelc"
    std::shared_ptr<const platform::MLModel> embeddingModel;     // "Embedding.mlmodelc"
    std::shared_ptr<const platform::MLModel> pldaRhoModel;       // "PldaRho.mlmodelc"
    std::vector<double> pldaPsi;                                 // from "plda-parameters.json"
    double compilationDuration = 0;                              // seconds the whole load took

    // The models root (application support "Murmel/Models"), without a repository folder.
    static std::filesystem::path defaultModelsDirectory();

    // Makes sure the offline file set of the diarizer repository lies under `directory` (the models root
    // when none is given), downloading what is missing, then loads segmentation, embedding and PLDA
    // with the configuration's compute units (all by default) and the filter bank on the CPU only, and
    // reads the psi vector. Throws the hub's errors, modelNotLoaded naming a model missing from the
    // hub's answer, and the errors of loadPLDAPsi.
    static OfflineDiarizerModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                      const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
                                      ProgressHandler progressHandler = {});

    // The psi vector of the first "plda-parameters.json" found in `directory`, then in its folders
    // "speaker-diarization", "speaker-diarization-coreml" and "speaker-diarization-offline": the Base64
    // text under "tensors" → "psi" → "data_base64" as little-endian 32-bit floats (trailing bytes
    // ignored). Throws processingFailed when no file exists, the key path is missing or of another
    // kind, the Base64 cannot be decoded or holds fewer than 4 bytes, or a value is not finite; the
    // file's read error and JSON syntax error (nlohmann's parse_error) pass on unchanged.
    static std::vector<double> loadPLDAPsi(const std::filesystem::path& directory);
};

}  // namespace murmel
