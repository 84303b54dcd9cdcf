#pragma once
// Makes the LuxTTS repository files of one variant present under a models root ("luxtts"), fetching
// them from the model hub when one is missing or a cached "tokens.txt" does not parse.
#include <filesystem>
#include <optional>
#include <string>

#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Platform/Net/CancellationToken.hpp"

namespace murmel {

class LuxTtsResourceDownloader {
public:
    static const AppLogger& logger();
    // TtsCacheDirectory::models(`directory`).
    static std::filesystem::path baseDirectory(const std::optional<std::filesystem::path>& directory);
    // Makes ModelNames::LuxTts::requiredFiles(variant) present (TtsCachedModelLoader::ensurePresent) and
    // returns base + "luxtts". Throws LuxTtsError::downloadFailed with the hub's error text,
    // platform::CancellationError, and the file system's errors of the base folder.
    static std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory, const std::string& variant,
                                              ProgressHandler progressHandler = {},
                                              const platform::CancellationToken& cancellation = {});
};

}  // namespace murmel
