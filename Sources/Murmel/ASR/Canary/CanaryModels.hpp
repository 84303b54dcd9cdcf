#pragma once
// The loaded model set of the Canary recogniser: preprocessor, encoder and decoder of one precision,
// projection and the token vocabulary; where the files live (repository "canary-1b-v2" below the models
// root), how they are fetched from the model hub and how they are loaded with their compute units.
#include "Murmel/ASR/CanaryPrecision.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace platform {
class MLModel;
}  // namespace platform

namespace murmel {

class Tokenizer;

struct CanaryModels {
    std::shared_ptr<platform::MLModel> preprocessor;  // "audio_signal", "audio_length" to "processed", "processed_length"
    std::shared_ptr<platform::MLModel> encoder;       // "features", "features_length" to "encoder" (+ "encoder_length")
    std::shared_ptr<platform::MLModel> decoder;       // "input_ids", "decoder_mask", "encoder_embeddings", "encoder_mask" to "decoder"
    std::shared_ptr<platform::MLModel> projection;    // "hidden" to "logits"
    std::shared_ptr<const Tokenizer> tokenizer;       // id to piece, from "vocab.json"

    // The repository folder of the precision's files. Without `force` a folder that already holds them
    // is returned without network ("Canary models already present at: <folder>"). Otherwise the hub
    // fetches them; a forced download goes to a staging folder first and replaces the working folder only
    // once it is complete, so a failed download leaves the working models in place. Throws the hub's
    // errors and DownloadError::modelMissing when a required file is still incomplete afterwards.
    static std::filesystem::path download(CanaryPrecision precision = CanaryPrecision::int4, bool force = false,
                                          ProgressHandler progressHandler = {});
    // download(precision, false), then load.
    static CanaryModels downloadAndLoad(CanaryPrecision precision = CanaryPrecision::int4, ProgressHandler progressHandler = {});
    // The set from a folder holding the precision's files, without network: the preprocessor on the CPU,
    // encoder and decoder on CPU and neural engine (CPU only for int8), the projection on CPU and neural
    // engine. A model may be a package ("<name>.mlpackage"), compiled at every load into a temporary
    // folder that is removed again. Throws ASRError::processingFailed ("Canary model not found: <name>"),
    // the runtime's load errors and the vocabulary's errors (std::runtime_error).
    static CanaryModels load(const std::filesystem::path& folder, CanaryPrecision precision);
    // True when every required entry of the precision exists directly in `folder`.
    static bool modelsExist(const std::filesystem::path& folder, CanaryPrecision precision);
    // The models root: application support, "Murmel", "Models".
    static std::filesystem::path modelsRootDirectory();
    // The repository folder below the models root: "canary-1b-v2".
    static std::filesystem::path repositoryDirectory();
};

}  // namespace murmel
