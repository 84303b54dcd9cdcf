#pragma once
// Keeps the repository folders of the model cache consistent: the revision marker, reuse or wipe of a
// folder for the revision about to be fetched, adoption of folders that older versions left without a
// marker (by content hash against the hub listing), completeness of required files, the layout of
// compiled models, purges of damaged entries and folders, and directory creation through blocking
// files. Static, synchronous file-system operations; locations come from the callers.
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/RemoteFile.hpp"
#include "Platform/DomainError.hpp"

#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

class ModelCache {
public:
    // The marker file directly in a repository folder, holding the revision and a line feed.
    static constexpr const char* revisionMarkerName = ".murmel-revision";

    // A compiled model that is not in place: a file error of the Cocoa domain (code 4, nothing there;
    // 259, not a directory or without "coremldata.bin") naming the file concerned.
    class LayoutError : public platform::DomainError {
    public:
        LayoutError(long code, std::filesystem::path filePath, const std::string& description);
        const std::filesystem::path& filePath() const noexcept { return filePath_; }

    private:
        std::filesystem::path filePath_;
    };

    // What an older version left in a folder: compiled bundles ("" is the folder itself when it is
    // one) and the regular files met outside them, as paths relative to the folder.
    struct LegacyContents {
        std::set<std::string> bundles;
        std::set<std::string> files;
        bool operator==(const LegacyContents&) const = default;
    };

    // Whether `folder`'s marker vouches for `revision`: a readable marker whose UTF-8 text, trimmed,
    // equals it exactly; a folder without a readable marker only for "main".
    static bool markerMatches(const std::filesystem::path& folder, const std::string& revision);

    // Keeps `folder` when its marker matches `revision`; otherwise removes it with its contents.
    // Then creates it (with parents) and, after a wipe, writes the marker unless the revision is
    // "main". Throws the file system's errors.
    static void prepareForDownload(const std::filesystem::path& folder, const std::string& revision);

    // What an unmarked folder holds, for a pinned revision only; nothing for "main", a marked folder,
    // or a folder that does not exist. Throws the error of reading an item's attributes.
    static std::optional<LegacyContents> legacyCacheContents(const std::filesystem::path& folder,
                                                             const std::string& revision);

    // Adopts an unmarked folder for a pinned `revision`: keeps every local file whose content matches
    // `files` (the hub listing; `subPath` stripped from their paths), deletes bundles with any
    // mismatching or unlisted file, unlisted files and partial leftovers, then writes the marker.
    // Does nothing when legacyCacheContents gives nothing. Throws file-system and hashing errors (the
    // marker is then not written).
    static void adoptLegacyCache(const std::filesystem::path& folder, const std::string& revision,
                                 const std::vector<RemoteFile>& files, const std::optional<std::string>& subPath);

    // True when `error` says a file does not exist (ENOENT, or Cocoa codes 4 and 260), also as the
    // nested cause of another error.
    static bool isMissingFile(std::exception_ptr error);

    // The names of `requiredFiles` that are incomplete in `folder`, sorted: a ".mlmodelc" name whose
    // layout is invalid or that holds a ".partial" file at any depth; any other name when nothing
    // exists there. A name that is not a safe relative path always counts as incomplete.
    static std::vector<std::string> incompleteFiles(const std::filesystem::path& folder,
                                                    const std::set<std::string>& requiredFiles);
    // The names for which nothing exists in `folder`, sorted (unsafe names count as missing).
    static std::vector<std::string> missingModels(const std::filesystem::path& folder, const std::set<std::string>& models);
    // Throws DownloadError::modelNotFound naming the first missing name in sorted order.
    static void verifyModelsPresent(const std::filesystem::path& folder, const std::set<std::string>& models);

    // Throws LayoutError unless `bundle` is a directory holding "coremldata.bin"; `name` is used in the
    // messages.
    static void validateCompiledModelLayout(const std::filesystem::path& bundle, const std::string& name);

    // "<relative path> (<local>/<listed> bytes)" for every listed file (size 1 or more) whose local
    // copy is smaller than listed, sorted.
    static std::vector<std::string> undersizedFiles(const std::vector<RemoteFile>& remote,
                                                    const std::filesystem::path& folder,
                                                    const std::optional<std::string>& subPath);

    // Deletes each named entry of `folder` with its ".partial" and ".partial.etag" companions, logging
    // each deletion; never fails. Names that are not safe relative paths are refused with a warning.
    static void purgeCorruptedFiles(const std::vector<std::string>& names, const std::filesystem::path& folder);
    // Deletes `folder` with its contents, logging the outcome; never fails.
    static void purgeCorruptedCache(const std::filesystem::path& folder);

    // Clears the way for a forced fresh download into `folder`: a folder carrying the revision marker
    // is removed whole; any other folder keeps everything except the entries named in `names` (and
    // their partial leftovers), so a forced download never deletes files it will not fetch again.
    // Throws the error of a removal; unsafe names are refused with std::invalid_argument.
    static void removeForForcedDownload(const std::filesystem::path& folder, const std::set<std::string>& names);

    // Creates `directory` with its parents; a plain file in the way is replaced by a directory (with a
    // warning). Throws the file system's errors.
    static void createDirectoryRobustly(const std::filesystem::path& directory);

    // `path` relative to its repository folder: without the leading `subPath` + "/" when it has one.
    static std::string relativePath(const std::string& path, const std::optional<std::string>& subPath);
    // The components of `relativePath` up to the first one ending in ".mlmodelc", joined by "/";
    // nothing when no component is a bundle.
    static std::optional<std::string> bundleKey(const std::string& relativePath);

    // Whether `name` (one component of a path) is a name the hub client writes itself beside what it
    // downloads: a partial download (".partial"), its resume validator (".partial.etag") and that
    // validator's temporary file (".partial.etag.tmp…"), the revision marker and its temporary files
    // (".murmel-revision…"), or a folder's lock file (".<folder>.lock"). A repository file of such a name
    // would be deleted or replaced by the client, or be taken for one of its own.
    static bool isClientFileName(std::string_view name);

    // Writes `revision` and a line feed to the marker, atomically.
    static void writeRevisionMarker(const std::filesystem::path& folder, const std::string& revision);

    // "DownloadUtils", shared with the downloader and the model hub.
    static const AppLogger& logger();
};

}  // namespace murmel
