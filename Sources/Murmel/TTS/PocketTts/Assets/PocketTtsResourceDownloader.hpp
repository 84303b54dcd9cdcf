#pragma once
// Makes sure every file the PocketTts engine reads is on disk before the model store loads it: a
// language pack's models and constants, the two voice-cloning encoders, the reprojection matrix of the
// shared encoder, single constant files an older cached pack may lack, and voice prompts. Everything
// comes from the hub repository "Tidewell/pocket-tts-coreml" into <base>/Models/pocket-tts, the base
// being the caller's folder or the synthesis cache root. Stateless; operations may run on any thread.
//
// What is kept is checked first: a model folder counts as present only when complete (its manifest and
// no unfinished transfer below it), a single fetched file only with the size the engine reads, a voice
// only when it parses; a cached file that fails those checks is fetched again. Every single file is
// written atomically. A cancellation always reaches the caller, also from the fetches whose other
// failures are only logged.
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsLanguage.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsVoiceData.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsModelPlacement.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsPrecision.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace murmel {

class PocketTtsResourceDownloader {
public:
    PocketTtsResourceDownloader() = delete;

    // "PocketTtsResourceDownloader".
    static const AppLogger& logger();

    // Byte sizes of the single files the engine reads: "bos_before_voice.bin" (1024 floats) and the two
    // projection matrices (32768 floats each).
    static constexpr std::int64_t bosBeforeVoiceBytes = 1024 * 4;
    static constexpr std::int64_t projectionBytes = 32768 * 4;

    // <directory or TtsCacheDirectory::ensure()>/"Models"/"pocket-tts". Throws the file system's errors.
    static std::filesystem::path repoDirectory(const std::optional<std::filesystem::path>& directory);
    // The models root of a cache root: `directory` + "Models", or TtsCacheDirectory's; nothing is created.
    static std::filesystem::path modelsRoot(const std::optional<std::filesystem::path>& directory);
    // repoDirectory(directory) / the pack's folder ("v2.1/english_2026-10" for english).
    static std::filesystem::path languageRoot(PocketTtsLanguage language, const std::optional<std::filesystem::path>& directory);

    // Makes the pack's required models and constants present and returns its folder. A pack with a
    // missing or incomplete required name is downloaded (only the models of the precision and placement,
    // never source packages nor the pack's own encoder) and checked again; the unused flow-LM folder of
    // the precision is removed; "bos_before_voice.bin" and, for english and the 24-layer packs, the
    // speaker projection and the reprojection matrix are fetched when missing or of the wrong size (their
    // failures are logged, except a cancellation). Throws the hub's errors (DownloadError,
    // platform::CancellationError) unchanged, PocketTTSError.modelNotFound when aneState lacks
    // "pocket_state.mlmodelc" after the download, PocketTTSError.downloadFailed when another required
    // name is still incomplete, and the file system's errors of the base folder.
    static std::filesystem::path ensureModels(PocketTtsLanguage language, const std::optional<std::filesystem::path>& directory,
                                              PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                              ProgressHandler progressHandler = {},
                                              const platform::CancellationToken& cancellation = {});

    // The shared encoder "mimi_encoderv2.mlmodelc" at the repository root, downloaded when missing or
    // incomplete. Throws the hub's errors and PocketTTSError.downloadFailed("Failed to download Mimi
    // encoder model") when it is still incomplete afterwards.
    static std::filesystem::path ensureMimiEncoder(const std::optional<std::filesystem::path>& directory,
                                                   const platform::CancellationToken& cancellation = {});

    // The pack's own encoder "mimi_encoderv3.mlmodelc", downloaded when incomplete, cleared and
    // downloaded once more when still incomplete; nothing (with a warning) when it cannot be had. Throws
    // only a cancellation.
    static std::optional<std::filesystem::path> ensurePackMimiEncoder(PocketTtsLanguage language,
                                                                      const std::optional<std::filesystem::path>& directory,
                                                                      const platform::CancellationToken& cancellation = {});

    // The voice `voice` of the pack in `languageRoot`: "constants_bin/<safe name>.safetensors", fetched
    // when missing or when the cached file does not load; a fetched file is written only once it parses.
    // Throws PocketTTSError.processingFailed("Invalid voice name: " + voice) when no letter, number or "_"
    // is left, and the errors of the fetch and the loader.
    static PocketTtsVoiceData ensureVoice(const std::string& voice, PocketTtsLanguage language,
                                          const std::filesystem::path& languageRoot,
                                          const platform::CancellationToken& cancellation = {});

    // Whether the pack download skips the repository path `path`: ".DS_Store", "verify.wav", source
    // model packages, a model folder that `required` does not name (judged by the first path piece
    // ending in ".mlmodelc"), and anything below a folder "constants".
    static bool shouldSkipAsset(const std::string& path, const std::set<std::string>& required);

    // The names ensureModels checks in a pack folder: the required set of the precision and placement
    // and the constant files every load reads.
    static std::set<std::string> requiredFiles(PocketTtsPrecision precision, PocketTtsModelPlacement placement);

    // english and the 24-layer packs, whose cloned voices go through the speaker projection.
    static bool isReprojectionPack(PocketTtsLanguage language);
};

}  // namespace murmel
