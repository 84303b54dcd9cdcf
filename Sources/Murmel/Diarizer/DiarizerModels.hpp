#pragma once
// The online diarizer's two models: the powerset segmentation model ("pyannote_segmentation.mlmodelc")
// and the speaker-embedding model ("wespeaker_v2.mlmodelc"), fetched from the speaker-diarization
// repository of the model hub into the library's model cache and loaded from there.
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace platform {
class MLModel;
}

namespace murmel {

struct DiarizerModels {
    std::shared_ptr<platform::MLModel> segmentationModel;  // "audio" [1, 1, 160000] → "segments" [1, F, 7]
    std::shared_ptr<platform::MLModel> embeddingModel;     // "waveform" [3, 160000], "mask" [3, F] → "embedding"
    double compilationDuration = 0;                        // seconds the loading took, download included

    // "pyannote_segmentation.mlmodelc" and "wespeaker_v2.mlmodelc".
    static const std::set<std::string>& requiredModelNames();

    // The repository's cache folder (models root, then "speaker-diarization").
    static std::filesystem::path defaultModelsDirectory();
    // Low-precision GPU accumulation allowed; CPU and neural engine when the environment has "CI"
    // (whatever its value), all compute units otherwise.
    static platform::MLModelConfiguration defaultConfiguration();

    // Makes sure both models lie in `directory` (the repository's own folder; default
    // defaultModelsDirectory()), downloading what is missing, and loads them with the configuration's
    // compute units. Throws the hub's errors, and DiarizerError::modelDownloadFailed when the hub did
    // not return both models.
    static DiarizerModels download(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                   const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
                                   ProgressHandler progressHandler = {});
    // The same as download (which fetches only what is missing).
    static DiarizerModels downloadIfNeeded(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                           const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
                                           ProgressHandler progressHandler = {});
    static DiarizerModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                               const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
                               ProgressHandler progressHandler = {});
    // Two compiled model folders, loaded with the whole configuration, without cache or network.
    // Throws the platform's load errors.
    static DiarizerModels load(const std::filesystem::path& localSegmentationModel,
                               const std::filesystem::path& localEmbeddingModel,
                               const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt);
};

// A namespace type kept beside the models; it has no members.
struct CoreMLDiarizer {};

}  // namespace murmel
