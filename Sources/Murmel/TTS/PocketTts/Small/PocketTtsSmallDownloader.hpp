#pragma once
// Finds a small pack in the model cache, or fetches its folder of the "pocket-tts-coreml" repository
// (cache root / "Models" / "pocket-tts" / repoSubdirectory). A pack counts as present only when every
// required file is complete, and it is checked again after a download, so a download cut short is
// repaired by the next call rather than found broken at load.
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallModel.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace murmel {

class PocketTtsSmallDownloader {
public:
    PocketTtsSmallDownloader() = delete;

    static const AppLogger& logger();

    // The eight files every pack needs, relative to the pack folder: both compiled models' manifest and
    // program, "arch.json", "pocket_state.json", the tokenizer and the text-embedding table.
    static const std::vector<std::string>& requiredFiles();
    // requiredFiles() and "constants_bin/<default voice>.safetensors".
    static std::vector<std::string> requiredFiles(PocketTtsSmallModel model);

    // The required files of `model` that `packFolder` lacks or holds incomplete, in list order. A file
    // inside a compiled model counts through its model: "coremldata.bin" needs the manifest readable and
    // no unfinished transfer (".partial") in the folder; "model.mil" (the model's program) needs every
    // file the manifest's functions run present and not empty. Any other file must be present and not
    // empty.
    static std::vector<std::string> incompleteFiles(const std::filesystem::path& packFolder, PocketTtsSmallModel model);

    // The pack folder: as it is when complete ("PocketTTS <raw> pack found in cache"), else after
    // downloading the pack's subdirectory with the skip rule. Throws the cache root's error, the
    // download's errors (a cancellation as platform::CancellationError), and
    // PocketTTSError.downloadFailed naming what is still incomplete after the download.
    static std::filesystem::path ensurePack(PocketTtsSmallModel model, const std::optional<std::filesystem::path>& directory,
                                            ProgressHandler progressHandler = {}, const platform::CancellationToken& cancellation = {});
    // The pack folder for a cache root (`directory`, or TtsCacheDirectory::ensure()).
    static std::filesystem::path packFolder(PocketTtsSmallModel model, const std::optional<std::filesystem::path>& directory);

    // True for repository files the packs never read: ".DS_Store" and ".wav" files, anything in an
    // ".mlpackage", compiled models other than "pocket_state.mlmodelc" and "mimi_decoder.mlmodelc",
    // anything under "constants", and "manifest.json".
    static bool shouldSkipAsset(const std::string& path);
};

}  // namespace murmel
