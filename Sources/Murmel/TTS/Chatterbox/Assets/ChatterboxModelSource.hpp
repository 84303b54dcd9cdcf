#pragma once
// Where the files of a Chatterbox engine's model set come from, and how they are made present: the hub
// repository, downloaded through the model hub when any file is missing, and its auxiliary files, fetched
// one by one at revision "main" (they are not pinned). Every fetch runs with the caller's token and is
// noted for TtsCachedModelLoader. Shared by the multilingual and the Nano model sets.
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace murmel {

struct ChatterboxModelSource {
    using Model = std::shared_ptr<platform::MLModel>;
    using Models = std::tuple<Model, Model, Model, Model>;

    Repo repo;
    std::optional<std::string> variant;  // of the repository download
    std::filesystem::path cacheRoot;     // the models root
    std::filesystem::path repoDir;       // the model set's folder below it
    std::vector<std::string> models;     // the compiled model folders
    std::vector<std::string> auxFiles;   // the auxiliary files, in the order they are fetched
    std::string auxDescription;          // a fetched auxiliary file is named auxDescription + its name
    std::string downloading;             // logged before the repository download

    // Fetches each missing auxiliary file and writes it atomically. Throws the fetch's errors
    // (DownloadError::networkDisabled offline), the file system's, and platform::CancellationError.
    void fetchAuxFiles(const AppLogger& logger, const platform::CancellationToken& cancellation) const;
    // Logs `downloading`, downloads the repository (progress to `progressHandler`) and then the missing
    // auxiliary files. Throws the model hub's errors and fetchAuxFiles's.
    void fetch(const ProgressHandler& progressHandler, const AppLogger& logger,
               const platform::CancellationToken& cancellation) const;
    // fetch() when a model folder or an auxiliary file is missing; whether it ran.
    bool ensurePresent(const ProgressHandler& progressHandler, const AppLogger& logger,
                       const platform::CancellationToken& cancellation) const;
    // The four model folders (prefill, decode, flow, vocoder), loaded for CPU and GPU and mended through
    // fetch() as TtsCachedModelLoader mends cached files.
    Models loadModels(const ProgressHandler& progressHandler, const AppLogger& logger,
                                                                 const platform::CancellationToken& cancellation) const;
};

}  // namespace murmel
