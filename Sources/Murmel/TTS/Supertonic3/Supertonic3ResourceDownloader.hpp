#pragma once
// Makes the Supertonic-3 repository's files present in the local model folder: the models, "tts.json"
// and "unicode_indexer.json" of a vector-estimator option, and, on demand, one voice's style file. The
// repository folder is always base + "supertonic-3"; the base is the caller's folder or, by default,
// the synthesis cache root's "Models" (created when missing). Files come from the hub repository
// "Tidewell/supertonic-3-coreml"; the hub client checks each fetched file's size and hash before it
// takes its place.
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Voice.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace murmel {

class Supertonic3ResourceDownloader {
public:
    Supertonic3ResourceDownloader() = delete;

    // "Supertonic3ResourceDownloader".
    static const AppLogger& logger();

    // TtsCacheDirectory::models(`directory`). Throws the file system's errors.
    static std::filesystem::path baseDirectory(const std::optional<std::filesystem::path>& directory);
    // baseDirectory(directory) + "supertonic-3".
    static std::filesystem::path repositoryDirectory(const std::optional<std::filesystem::path>& directory);

    // Makes the required files of `veVariant` (ModelNames::Supertonic3::requiredFiles) present and
    // returns the repository folder. Nothing is fetched when every one is complete (a model folder with
    // its manifest and no partial file) and the two JSON files parse; otherwise the repository is
    // downloaded (the hub fetches what is missing), and a JSON file that does not parse is mended as
    // TtsCachedModelLoader mends a cached file. What cannot be mended (offline, the hub unreachable, a
    // fresh copy that does not parse either) of "tts.json" is logged with why no fresh copy helped: the
    // store then falls back to the defaults. "unicode_indexer.json", which the engine cannot do without, is
    // thrown then as unicodeIndexerLoadFailed: its fault, "; ", and why no fresh copy helped. Throws
    // Supertonic3Error::downloadFailed with the hub's error text, platform::CancellationError, and the file
    // system's errors of the base folder.
    static std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory,
                                              const std::optional<std::string>& veVariant,
                                              ProgressHandler progressHandler = {},
                                              const platform::CancellationToken& cancellation = {});

    // The character table of the "unicode_indexer.json" at `file`, checked as the engine uses it. Throws
    // Supertonic3Error::unicodeIndexerLoadFailed naming the fault (the system's reason for a file that
    // cannot be read, the parser's, or what makes the table unusable).
    static std::vector<std::int64_t> readUnicodeIndexer(const std::filesystem::path& file);

    // Makes "voice_styles/<voice>.json" present and returns its path; other voices are not fetched.
    // Throws Supertonic3Error::downloadFailed ("voice <V>: " + the hub's error text, or "voice <V>
    // missing after download"), platform::CancellationError, and the file system's errors.
    static std::filesystem::path downloadVoiceStyle(Supertonic3Voice voice,
                                                    const std::optional<std::filesystem::path>& directory = std::nullopt,
                                                    ProgressHandler progressHandler = {},
                                                    const platform::CancellationToken& cancellation = {});

    // downloadVoiceStyle, then Supertonic3VoiceStyle::load. A cached style file that does not load is
    // mended as TtsCachedModelLoader mends a cached file; what cannot be mended is thrown as
    // voiceStyleLoadFailed with the load's failure and why no fresh copy helped.
    static Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice,
                                                const std::optional<std::filesystem::path>& directory = std::nullopt,
                                                ProgressHandler progressHandler = {},
                                                const platform::CancellationToken& cancellation = {});
};

}  // namespace murmel
