/*
 * Implements the model cache's file operations on std::filesystem, mostly through error codes,
 * throwing only for the errors the declarations name. The revision marker ties a folder to a
 * revision: prepareForDownload reads it through markerMatches to keep or wipe a folder, and
 * writeRevisionMarker replaces it through a renamed temporary file. adoptLegacyCache takes an
 * inventory of an unmarked folder from legacyCacheContents and checks each listed file with
 * hasMatchingContent. It then removes what no listing vouches for and writes the marker last, so a
 * later markerMatches accepts the folder. The completeness checks, purges and removals never join
 * a name that fails RemoteFile::isSafePath onto the folder.
 */
#include "Murmel/Shared/Download/ModelCache.hpp"

#include "Platform/FileSystemError.hpp"
#include "Platform/PrintableError.hpp"
#include "Platform/Text/UTF8.hpp"

#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Platform/Crypto/Digest.hpp"
#include "Platform/RegularFile.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace murmel {
namespace {

namespace fs = std::filesystem;

// The domain and codes that LayoutError carries and isMissingFile recognises: 4 and 260 for
// nothing at the path, 259 for a bundle that is not a directory or lacks its manifest.
constexpr const char* cocoaErrorDomain = "NSCocoaErrorDomain";
constexpr long cocoaFileNoSuchFile = 4;
constexpr long cocoaFileReadCorrupt = 259;
constexpr long cocoaFileReadNoSuchFile = 260;
// Only this file's presence is taken as proof that a compiled bundle is in place.
constexpr const char* compiledManifestName = "coremldata.bin";


// Strips ASCII whitespace at both ends, so a marker written as "v1\n" reads back as "v1". Text
// made only of whitespace gives an empty view, which then matches only an empty revision.
std::string_view trimmedMarkerText(std::string_view text) {
    static constexpr std::string_view space = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The whole marker, or nothing when it cannot be read as a regular file (of a size a revision name may
// have). Opened once and read from that open file, so that nothing put at its path (a FIFO) holds it up.
std::optional<std::string> readMarker(const fs::path& folder) {
    // A larger marker, or any std::exception from the read, gives nothing, and markerMatches
    // treats that like an absent marker.
    constexpr std::uintmax_t markerMaxBytes = 64 * 1024;
    try {
        return platform::RegularFile::read(folder / ModelCache::revisionMarkerName, markerMaxBytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

[[noreturn]] void throwFileError(const std::string& what, const fs::path& path, std::error_code ec) {
    throw platform::FileSystemError(what, path, ec);
}

// `size` is set only for a regular file whose size could be read; every other kind leaves it
// empty.
struct Attributes {
    fs::file_type type = fs::file_type::none;
    std::optional<std::int64_t> size;
};

// The attributes of the item at `path` (links followed); nothing when it does not exist.
std::optional<Attributes> attributesIfPresent(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec) {
        // A missing item, or a path through a non-directory, counts as absent. Any other status
        // error throws, as legacyCacheContents documents.
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return std::nullopt;
        throwFileError("Cannot read the attributes", path, ec);
    }
    // fs::status can report not_found without setting an error code, so absence is checked here as
    // well.
    if (status.type() == fs::file_type::not_found) return std::nullopt;
    Attributes attributes{status.type(), std::nullopt};
    if (status.type() == fs::file_type::regular) {
        const auto size = fs::file_size(path, ec);
        // A failed size read does not throw; it leaves `size` empty, which makes
        // hasMatchingContent reject the file.
        if (!ec) attributes.size = static_cast<std::int64_t>(size);
    }
    return attributes;
}

// Removes `path` with its contents; a missing item is no error.
void removeItem(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    // A missing path is no error, so removals of optional companions such as ".partial" files can
    // be issued blindly.
    if (ec && ec != std::errc::no_such_file_or_directory) throwFileError("Cannot remove", path, ec);
}

// Appends to the last component instead of adding a new one: "a/b.bin" with ".partial" gives
// "a/b.bin.partial".
fs::path withSuffix(const fs::path& path, const char* suffix) {
    fs::path out = path;
    out += suffix;
    return out;
}

// Accepts lowercase digits only, so a listed id must pass through loweredContentID before this
// test.
bool isHexDigest(const std::string& text, std::size_t length) {
    return text.size() == length &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// ASCII-only lowering, so an id listed as "ABC…" compares equal to the lowercase hex the digest
// functions return.
std::string loweredContentID(std::string text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Whether the local file at `local` has the listed size and content id of `file`.
bool hasMatchingContent(const RemoteFile& file, const fs::path& local) {
    // A file without a content id is never vouched for, even when the sizes agree.
    if (!file.contentID) return false;
    const auto attributes = attributesIfPresent(local);
    if (!attributes || attributes->type != fs::file_type::regular || !attributes->size) return false;
    // A negative listed size means unknown and skips this test; a listed 5 bytes against a local 4
    // rejects before any hashing.
    if (file.size >= 0 && *attributes->size != file.size) return false;
    const std::string expected = loweredContentID(file.contentID->value);
    const bool gitBlob = file.contentID->kind == RemoteFile::ContentID::Kind::gitBlobSHA1;
    // An id of the wrong length for its kind can never match, so the file is not hashed at all.
    if (!isHexDigest(expected, gitBlob ? 40 : 64)) return false;
    std::string actual;
    try {
        // A git-blob id (40 digits) is compared with the git blob SHA-1 of the file, any other id
        // (64 digits) with its SHA-256.
        actual = gitBlob ? platform::Digest::gitBlobSHA1HexOfFile(local)
                         : platform::Digest::hexOfFile(platform::Digest::Algorithm::sha256, local);
    } catch (...) {
        // A file that disappears before hashing counts as a mismatch. Other hashing errors
        // propagate, so adoptLegacyCache stops before writing the marker.
        if (ModelCache::isMissingFile(std::current_exception())) return false;
        throw;
    }
    return actual == expected;
}

}  // namespace

ModelCache::LayoutError::LayoutError(long code, std::filesystem::path filePath, const std::string& description)
    : platform::DomainError(cocoaErrorDomain, code, description), filePath_(std::move(filePath)) {}

const AppLogger& ModelCache::logger() {
    static const AppLogger log("DownloadUtils");
    return log;
}

bool ModelCache::markerMatches(const std::filesystem::path& folder, const std::string& revision) {
    const auto marker = readMarker(folder);
    // An absent or unreadable marker vouches only for "main", and a marker that is not valid UTF-8
    // never matches.
    if (!marker) return revision == "main";
    if (!platform::utf8::isValid(*marker)) return false;
    return trimmedMarkerText(*marker) == revision;
}

void ModelCache::writeRevisionMarker(const std::filesystem::path& folder, const std::string& revision) {
    // The process id and counter give each writer, across processes and threads, its own temporary
    // file. The name starts with the marker's own name, so isClientFileName treats it as a client
    // file.
    static std::atomic<unsigned> counter{0};
    const fs::path marker = folder / revisionMarkerName;
    const fs::path temporary = folder / (std::string(revisionMarkerName) + ".tmp." + std::to_string(::getpid()) + "." +
                                         std::to_string(counter.fetch_add(1)));
    {
        // The inner scope closes the stream before the rename. A failed write or flush removes the
        // temporary and reports an I/O error under the marker's path.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << revision << '\n';
        out.flush();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throwFileError("Cannot write the revision marker", marker, std::make_error_code(std::errc::io_error));
        }
    }
    std::error_code ec;
    // Rename replaces an existing marker in one step, so a reader sees either the old revision or
    // the new one, never a partial line.
    fs::rename(temporary, marker, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throwFileError("Cannot write the revision marker", marker, ec);
    }
}

void ModelCache::prepareForDownload(const std::filesystem::path& folder, const std::string& revision) {
    if (!markerMatches(folder, revision)) {
        std::error_code ec;
        // symlink_status makes a link or dangling link at the folder's path count as present, so
        // it is removed instead of being followed.
        if (fs::exists(fs::symlink_status(folder, ec))) removeItem(folder);
        fs::create_directories(folder);
        // "main" gets no marker, because an absent marker already matches "main".
        if (revision != "main") writeRevisionMarker(folder, revision);
        return;
    }
    // A matching folder keeps its contents. For "main" with no folder yet, the missing marker
    // matches and the folder is created here.
    fs::create_directories(folder);
}

std::optional<ModelCache::LegacyContents> ModelCache::legacyCacheContents(const std::filesystem::path& folder,
                                                                          const std::string& revision) {
    std::error_code ec;
    // Only pinned revisions without a marker are legacy. symlink_status makes even a dangling link
    // named like the marker count as a marker.
    if (revision == "main" || fs::exists(fs::symlink_status(folder / revisionMarkerName, ec))) return std::nullopt;
    if (!fs::is_directory(folder, ec)) return std::nullopt;

    // The canonical root lets resolved entries be compared with it as text below.
    const fs::path root = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    LegacyContents contents;
    // When the folder is itself a bundle, the key "" stands for it.
    if (root.extension() == ".mlmodelc") contents.bundles.insert("");

    fs::recursive_directory_iterator it(root, ec);
    // A root that cannot be listed still yields the bundle entry found above instead of nothing.
    if (ec) return contents;
    const std::string rootText = root.string();
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code resolveError;
        // Resolving links shows where an entry really lies for the prefix test; an entry that
        // cannot be resolved is skipped.
        const fs::path resolved = fs::weakly_canonical(it->path(), resolveError);
        if (resolveError) continue;
        const std::string resolvedText = resolved.string();
        // A link that leads out of the folder is not part of it.
        if (resolvedText.size() <= rootText.size() + 1 || !resolvedText.starts_with(rootText) ||
            resolvedText[rootText.size()] != '/') {
            // Not descending into a directory outside the folder keeps a link from pulling another
            // tree into the inventory.
            if (it->is_directory(resolveError)) it.disable_recursion_pending();
            continue;
        }
        const std::string relative = resolvedText.substr(rootText.size() + 1);
        // A bundle is recorded whole and not entered, so its inner files are judged through their
        // bundle key in adoptLegacyCache.
        if (resolved.extension() == ".mlmodelc") {
            contents.bundles.insert(relative);
            it.disable_recursion_pending();
            continue;
        }
        // Partial downloads are leftovers, not content to adopt; adoptLegacyCache removes them
        // beside the files they belong to.
        if (relative.ends_with(".partial") || relative.ends_with(".partial.etag")) continue;
        const auto attributes = attributesIfPresent(resolved);
        if (attributes && attributes->type == fs::file_type::regular) contents.files.insert(relative);
    }
    return contents;
}

void ModelCache::adoptLegacyCache(const std::filesystem::path& folder, const std::string& revision,
                                  const std::vector<RemoteFile>& files, const std::optional<std::string>& subPath) {
    const auto legacy = legacyCacheContents(folder, revision);
    if (!legacy) return;
    // When the folder is a bundle, every listed file gets key "", so one mismatch removes the
    // whole folder.
    const bool folderIsBundle = legacy->bundles.count("") > 0;

    std::set<std::string> remoteBundleKeys;
    std::set<std::string> remoteRelativePaths;
    std::set<std::string> invalidBundleKeys;
    std::set<fs::path> staleFiles;
    std::vector<std::pair<fs::path, std::optional<std::string>>> matched;

    for (const auto& file : files) {
        const std::string relative = relativePath(file.path, subPath);
        if (!RemoteFile::isSafePath(relative)) continue;  // never vouches for, nor touches, anything
        // "voice/enc.mlmodelc/w/a.bin" gets the key "voice/enc.mlmodelc"; a file outside any
        // bundle gets none.
        const auto key = folderIsBundle ? std::optional<std::string>("") : bundleKey(relative);
        if (key) remoteBundleKeys.insert(*key);
        remoteRelativePaths.insert(relative);
        const fs::path local = folder / relative;
        // A mismatch inside a bundle condemns the whole bundle, while a mismatching plain file
        // alone becomes stale.
        if (hasMatchingContent(file, local)) {
            matched.emplace_back(local, key);
        } else if (key) {
            invalidBundleKeys.insert(*key);
        } else {
            staleFiles.insert(local);
        }
    }
    // A local bundle that no listed file falls into is removed as well.
    for (const auto& bundle : legacy->bundles) {
        if (!remoteBundleKeys.count(bundle)) invalidBundleKeys.insert(bundle);
    }
    for (const auto& file : legacy->files) {
        if (!remoteRelativePaths.count(file)) staleFiles.insert(folder / file);
    }

    // Every decision is made before anything is deleted. Removing the folder itself (key "")
    // empties everything, and create_directories below recreates it before the marker is written.
    std::vector<fs::path> removals;
    for (const auto& key : invalidBundleKeys) removals.push_back(key.empty() ? fs::path(folder) : folder / key);
    for (const auto& stale : staleFiles) removals.push_back(stale);
    for (const auto& stale : staleFiles) {
        removals.push_back(withSuffix(stale, ".partial"));
        removals.push_back(withSuffix(stale, ".partial.etag"));
    }
    // Partial leftovers beside adopted files go too, except inside a bundle that is already being
    // removed.
    for (const auto& [local, key] : matched) {
        if (key && invalidBundleKeys.count(*key)) continue;
        removals.push_back(withSuffix(local, ".partial"));
        removals.push_back(withSuffix(local, ".partial.etag"));
    }
    // The first failed removal throws before the marker is written, so the folder stays unmarked
    // and is examined again next time.
    for (const auto& path : removals) removeItem(path);
    fs::create_directories(folder);
    writeRevisionMarker(folder, revision);
}

bool ModelCache::isMissingFile(std::exception_ptr error) {
    // Follows the chain of causes for at most 16 levels, so a very deep or cyclic chain ends with
    // false.
    for (int depth = 0; error && depth < 16; ++depth) {
        std::exception_ptr next;
        try {
            // Rethrowing lets each handler pick its exception's type and, where it has one, the
            // next cause in the chain.
            std::rethrow_exception(error);
        } catch (const std::system_error& e) {
            if (e.code() == std::errc::no_such_file_or_directory) return true;
            if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e)) next = nested->nested_ptr();
        } catch (const DownloadError& e) {
            next = e.underlying();
        } catch (const platform::DomainError& e) {
            if (e.domain() == cocoaErrorDomain && (e.code() == cocoaFileNoSuchFile || e.code() == cocoaFileReadNoSuchFile)) {
                return true;
            }
            if (e.domain() == "NSPOSIXErrorDomain" && e.code() == ENOENT) return true;
            if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e)) next = nested->nested_ptr();
        } catch (const std::exception& e) {
            if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e)) next = nested->nested_ptr();
        } catch (...) {
            return false;
        }
        error = next;
    }
    return false;
}

std::vector<std::string> ModelCache::incompleteFiles(const std::filesystem::path& folder,
                                                     const std::set<std::string>& requiredFiles) {
    std::vector<std::string> incomplete;
    for (const auto& name : requiredFiles) {
        // An unsafe name is reported as incomplete without touching the file system.
        if (!RemoteFile::isSafePath(name)) {
            incomplete.push_back(name);
            continue;
        }
        const fs::path location = folder / name;
        if (!name.ends_with(".mlmodelc")) {
            std::error_code ec;
            // Any kind of item at the path is enough; an error from the existence check counts as
            // absent.
            if (!fs::exists(location, ec)) incomplete.push_back(name);
            continue;
        }
        try {
            validateCompiledModelLayout(location, name);
        } catch (const LayoutError&) {
            incomplete.push_back(name);
            continue;
        }
        std::error_code ec;
        fs::recursive_directory_iterator it(location, ec);
        if (ec) continue;  // a valid layout whose contents cannot be listed counts as complete
        for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            // A ".partial" file at any depth means a download into the bundle was interrupted.
            if (it->path().extension() == ".partial") {
                incomplete.push_back(name);
                break;
            }
        }
    }
    std::sort(incomplete.begin(), incomplete.end());
    return incomplete;
}

std::vector<std::string> ModelCache::missingModels(const std::filesystem::path& folder,
                                                   const std::set<std::string>& models) {
    std::vector<std::string> missing;
    for (const auto& name : models) {
        std::error_code ec;
        // Unsafe names are reported as missing without being joined onto the folder.
        if (!RemoteFile::isSafePath(name) || !fs::exists(folder / name, ec)) missing.push_back(name);
    }
    std::sort(missing.begin(), missing.end());
    return missing;
}

void ModelCache::verifyModelsPresent(const std::filesystem::path& folder, const std::set<std::string>& models) {
    const auto missing = missingModels(folder, models);
    // `missing` is sorted, so the error names the smallest missing name.
    if (!missing.empty()) throw DownloadError::modelNotFound(missing.front());
}

void ModelCache::validateCompiledModelLayout(const std::filesystem::path& bundle, const std::string& name) {
    std::error_code ec;
    const auto status = fs::status(bundle, ec);
    // A status error leaves the status non-existent, so an unreadable path is reported with code
    // 4, like a missing one.
    if (!fs::exists(status)) throw LayoutError(cocoaFileNoSuchFile, bundle, "Model file not found: " + name);
    if (!fs::is_directory(status)) {
        throw LayoutError(cocoaFileReadCorrupt, bundle, "Model path is not a directory: " + name);
    }
    const fs::path manifest = bundle / compiledManifestName;
    if (!fs::exists(manifest, ec)) {
        logger().error("Missing coremldata.bin in " + name);
        throw LayoutError(cocoaFileReadCorrupt, manifest, "Missing coremldata.bin in model: " + name);
    }
}

std::vector<std::string> ModelCache::undersizedFiles(const std::vector<RemoteFile>& remote,
                                                     const std::filesystem::path& folder,
                                                     const std::optional<std::string>& subPath) {
    std::vector<std::string> undersized;
    for (const auto& file : remote) {
        // Unknown (negative) and zero sizes are skipped, since no local copy can fall short of
        // them.
        if (file.size < 1) continue;
        const std::string relative = relativePath(file.path, subPath);
        if (!RemoteFile::isSafePath(relative)) continue;
        std::error_code ec;
        const auto size = fs::file_size(folder / relative, ec);
        // A missing or unreadable local file counts as 0 bytes, giving, for example, "model.bin
        // (0/1024 bytes)".
        const std::int64_t local = ec ? 0 : static_cast<std::int64_t>(size);
        if (local < file.size) {
            undersized.push_back(relative + " (" + std::to_string(local) + "/" + std::to_string(file.size) + " bytes)");
        }
    }
    std::sort(undersized.begin(), undersized.end());
    return undersized;
}

void ModelCache::purgeCorruptedFiles(const std::vector<std::string>& names, const std::filesystem::path& folder) {
    for (const auto& name : names) {
        if (!RemoteFile::isSafePath(name)) {
            logger().warning("Refusing to delete \"" + platform::utf8::printable(name) + "\": it is not a path inside " +
                             platform::utf8::printable(folder.string()));
            continue;
        }
        const fs::path entry = folder / name;
        // The three paths are removed one at a time, so a failure on one still lets the others go.
        for (const fs::path& path : {entry, withSuffix(entry, ".partial"), withSuffix(entry, ".partial.etag")}) {
            std::error_code ec;
            const auto removed = fs::remove_all(path, ec);
            if (ec) {
                if (ec != std::errc::no_such_file_or_directory) {
                    logger().warning("Failed to delete " + platform::utf8::printable(path.string()) + ": " + ec.message());
                }
            } else if (removed > 0) {
                logger().info("Deleted corrupted cache entry at " + platform::utf8::printable(path.string()));
            }
        }
    }
}

void ModelCache::purgeCorruptedCache(const std::filesystem::path& folder) {
    std::error_code ec;
    const auto removed = fs::remove_all(folder, ec);
    if (ec) {
        // An already missing folder is left unreported.
        if (ec == std::errc::no_such_file_or_directory) return;
        logger().warning("Failed to delete cache: " + ec.message());
        logger().info("Will attempt to overwrite during re-download");
        return;
    }
    if (removed > 0) logger().info("Successfully deleted corrupted cache at " + platform::utf8::printable(folder.string()));
}

void ModelCache::removeForForcedDownload(const std::filesystem::path& folder, const std::set<std::string>& names) {
    // Every name is checked before anything is deleted, so one unsafe name stops the whole
    // removal.
    for (const auto& name : names) {
        if (!RemoteFile::isSafePath(name)) {
            throw platform::InvalidArgument("Model name \"" + name + "\" is not a path inside the model folder");
        }
    }
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder, ec))) return;
    // A marked folder is removed whole; an unmarked folder loses only the named entries and their
    // partial leftovers.
    if (fs::exists(fs::symlink_status(folder / revisionMarkerName, ec))) {
        removeItem(folder);
        return;
    }
    for (const auto& name : names) {
        const fs::path entry = folder / name;
        removeItem(entry);
        removeItem(withSuffix(entry, ".partial"));
        removeItem(withSuffix(entry, ".partial.etag"));
    }
}

void ModelCache::createDirectoryRobustly(const std::filesystem::path& directory) {
    std::error_code ec;
    // An existing directory, or a link to one, needs no work.
    if (fs::is_directory(directory, ec)) return;
    fs::path prefix = directory.has_root_directory() ? directory.root_path() : fs::path();
    for (const auto& component : directory.relative_path()) {
        if (component.empty()) continue;
        prefix /= component;
        const auto linkStatus = fs::symlink_status(prefix, ec);
        const auto status = fs::status(prefix, ec);
        // symlink_status separates a missing component from a dangling link. At the first missing
        // component, the rest of the path is created in one call.
        if (!fs::exists(linkStatus)) {
            fs::create_directories(directory);
            return;
        }
        // fs::status follows links, so a link to a directory is kept as it is.
        if (fs::is_directory(status)) continue;
        logger().warning("Removing file blocking directory creation: " + platform::utf8::printable(prefix.string()));
        // These calls throw on failure. A dangling link in the way also reaches this point and is
        // replaced by a directory.
        fs::remove(prefix);
        fs::create_directory(prefix);
    }
}

bool ModelCache::isClientFileName(std::string_view name) {
    if (name.ends_with(".partial") || name.ends_with(".partial.etag")) return true;
    if (name.find(".partial.etag.tmp") != std::string_view::npos) return true;
    if (name.starts_with(revisionMarkerName)) return true;
    // Requires at least one character between the dot and ".lock": ".voices.lock" and ".x.lock"
    // match, but "..lock" and ".lock" do not.
    return name.size() > 6 && name.starts_with('.') && name.ends_with(".lock");
}

std::string ModelCache::relativePath(const std::string& path, const std::optional<std::string>& subPath) {
    // A "/" must follow the prefix: with subPath "voices", "voices/a.bin" becomes "a.bin", while
    // "voicesX/a.bin" and "voices" stay as they are.
    if (subPath && path.size() > subPath->size() && path.starts_with(*subPath) && path[subPath->size()] == '/') {
        return path.substr(subPath->size() + 1);
    }
    return path;
}

std::optional<std::string> ModelCache::bundleKey(const std::string& relativePath) {
    std::string key;
    std::string_view rest = relativePath;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto component = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        // Empty components from doubled or leading slashes are skipped: "a//b.mlmodelc/c" gives
        // "a/b.mlmodelc".
        if (component.empty()) continue;
        if (!key.empty()) key += '/';
        key += component;
        if (component.ends_with(".mlmodelc")) return key;
    }
    return std::nullopt;
}

}  // namespace murmel
