#pragma once
// Keeps the Rodozaz models of one version and precision available: makes sure the three files (text
// model, acoustic model, phoneme vocabulary) are in the local model cache, fetching the repository folder
// from the model hub when one is missing, and loads and holds them for the manager. Compute units that
// include the GPU are refused before anything is read or fetched. A cached file that does not load is
// mended as TtsCachedModelLoader mends cached files. Every operation may be called from several threads
// at once; concurrent loads are one load (TtsSharedLoad), which a waiting caller can give up.
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/TTS/Rodozaz/RodozazConstants.hpp"
#include "Platform/ML/MLComputeUnits.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <filesystem>
#include <memory>
#include <mutex>

#include "Murmel/TTS/Shared/TtsSharedLoad.hpp"
#include <optional>
#include <string>

namespace platform {
class MLModel;
}

namespace murmel {

struct KokoroAneVocab;

class RodozazModelStore {
public:
    struct Models {
        std::shared_ptr<platform::MLModel> text;
        std::shared_ptr<platform::MLModel> acoustic;
    };

    // Stores the values; checks and loads nothing. `directory` is the models root; none means the
    // synthesis cache's "Models" folder.
    RodozazModelStore(RodozazVersion version, RodozazVariant variant, std::optional<std::filesystem::path> directory,
                      platform::MLComputeUnits computeUnits);

    // Returns at once when both models and the vocabulary are loaded. Otherwise refuses GPU compute units
    // (RodozazError::unsupportedComputeUnits, with no file or network access), makes the files present
    // and loads the three items. Throws RodozazError downloadFailed, modelFileNotFound (a model missing
    // after the download, or "vocab.json: <reason>" for a vocabulary that does not read and cannot be
    // mended), corruptedModel (a model that cannot be mended), the default root's file error and
    // platform::CancellationError. A failure keeps what was loaded before it.
    void loadIfNeeded(const platform::CancellationToken& cancellation = {});

    // Both models; RodozazError::notInitialized when either is missing.
    Models models() const;
    // The vocabulary; RodozazError::notInitialized when it is missing.
    std::shared_ptr<const KokoroAneVocab> vocabulary() const;
    // The vocabulary, or null when it is not loaded (never throws).
    std::shared_ptr<const KokoroAneVocab> vocabularyIfLoaded() const;
    // True when both models are loaded (the vocabulary is not consulted).
    bool hasModels() const;
    // Drops both models and the vocabulary, cancelling a load in flight; the files stay on disk.
    void unload();

    RodozazVersion version() const noexcept { return version_; }
    RodozazVariant variant() const noexcept { return variant_; }
    const std::optional<std::filesystem::path>& directory() const noexcept { return directory_; }
    platform::MLComputeUnits computeUnits() const noexcept { return computeUnits_; }

    // The local folder of the version and precision below `root`: root + "rodozaz-8m-coreml/<sub-path>".
    static std::filesystem::path repositoryFolder(const std::filesystem::path& root, RodozazVersion version,
                                                  RodozazVariant variant);
    // The default models root: the synthesis cache + "Models", created when missing.
    static std::filesystem::path defaultCacheRoot();

private:
    std::filesystem::path ensureModels(const platform::CancellationToken& cancellation) const;
    std::shared_ptr<platform::MLModel> loadModel(const std::filesystem::path& repoDir, const std::string& fileName,
                                                 const platform::CancellationToken& cancellation) const;
    void load(const platform::CancellationToken& cancellation);

    AppLogger logger_{"RodozazModelStore"};
    RodozazVersion version_;
    RodozazVariant variant_;
    std::optional<std::filesystem::path> directory_;
    platform::MLComputeUnits computeUnits_;
    mutable std::mutex mutex_;
    std::shared_ptr<platform::MLModel> textModel_;
    std::shared_ptr<platform::MLModel> acousticModel_;
    std::shared_ptr<const KokoroAneVocab> vocab_;
    TtsSharedLoad loading_;  // last: its end stops a load before the fields it fills go
};

}  // namespace murmel
