/*
 * Decides whether a small pack's folder in the model cache is usable, and fetches the pack's
 * repository subdirectory when it is not. requiredFiles(model) lists the eight common files plus
 * the default voice's snapshot. incompleteFiles checks each of them through
 * smallDownloaderComplete, which judges a file inside a compiled model by that model's manifest
 * and program files rather than by the file alone. ensurePack hands the list and that check to
 * TtsCachedModelLoader::ensurePresent together with a download closure, checks the folder again
 * after a fetch, and throws downloadFailed naming whatever is still incomplete. shouldSkipAsset
 * keeps the download to the files a pack reads.
 */
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallDownloader.hpp"

#include "Murmel/Repo.hpp"
#include "Murmel/Shared/Download/DownloadConfig.hpp"
#include "Murmel/Shared/Download/ModelCache.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/Assets/PocketTtsResourceDownloader.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Platform/ML/MLModelManifest.hpp"
#include "Platform/JSONText.hpp"

#include <nlohmann/json.hpp>

#include <set>

namespace murmel {

namespace fs = std::filesystem;

namespace {

// Splits on "/" and drops empty pieces, so "a//b/" gives {"a", "b"} and "" gives none. Looping
// while start <= size lets the piece after the last slash be read.
std::vector<std::string> smallDownloaderPieces(const std::string& path) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = path.find('/', start);
        std::string piece = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) pieces.push_back(std::move(piece));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return pieces;
}

// A missing file, one whose size cannot be read, and a zero-byte file all count as not present.
bool smallDownloaderNonEmptyFile(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return !ec && size > 0;
}

// The files the functions of a compiled model run ("file" of each parameters object), relative to it.
std::vector<std::string> smallDownloaderProgramFiles(const platform::MLModelManifest& manifest) {
    std::vector<std::string> files;
    // Parameters that do not parse, are not an object, or lack a string "file" add nothing. The
    // manifest's own parameters are read as well as each function's.
    const auto add = [&](const std::string& parameters) {
        const auto json = platform::parseJSONOrDiscarded(parameters);
        if (json.is_object()) {
            if (const auto file = json.find("file"); file != json.end() && file->is_string()) files.push_back(file->get<std::string>());
        }
    };
    add(manifest.parametersJSON);
    for (const auto& function : manifest.functions) add(function.parametersJSON);
    return files;
}

// A name with no slash, or whose first piece is not a ".mlmodelc", is a plain file: "arch.json"
// only needs to be present and not empty. "pocket_state.mlmodelc/coremldata.bin" needs a readable
// manifest, and ".../model.mil" also needs the program files.
bool smallDownloaderComplete(const fs::path& packFolder, const std::string& name) {
    const auto slash = name.find('/');
    const std::string first = name.substr(0, slash);
    if (slash == std::string::npos || !first.ends_with(".mlmodelc")) return smallDownloaderNonEmptyFile(packFolder / name);
    // The manifest present and no transfer left unfinished anywhere in the model.
    if (!ModelCache::incompleteFiles(packFolder, {first}).empty()) return false;
    platform::MLModelManifest manifest;
    try {
        manifest = platform::MLModelManifest::read(packFolder / first);
    } catch (const std::exception&) {
        return false;
    }
    // Any inner file other than "model.mil" is satisfied by the readable manifest; the file itself
    // is not size-checked.
    if (name.substr(slash + 1) != "model.mil") return true;
    // The program and its weights: every file a function runs.
    const auto files = smallDownloaderProgramFiles(manifest);
    // A manifest naming no program file counts as incomplete rather than trivially complete.
    if (files.empty()) return false;
    for (const auto& file : files) {
        if (!smallDownloaderNonEmptyFile(packFolder / first / file)) return false;
    }
    return true;
}

std::string smallDownloaderJoined(const std::vector<std::string>& names) {
    std::string text;
    // Gives "a, b, c"; an empty list gives "".
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace

const AppLogger& PocketTtsSmallDownloader::logger() {
    static const AppLogger instance("PocketTtsSmallDownloader");
    return instance;
}

const std::vector<std::string>& PocketTtsSmallDownloader::requiredFiles() {
    static const std::vector<std::string> files = {
        "pocket_state.mlmodelc/coremldata.bin", "pocket_state.mlmodelc/model.mil", "mimi_decoder.mlmodelc/coremldata.bin",
        "mimi_decoder.mlmodelc/model.mil",      "arch.json",                       "pocket_state.json",
        "constants_bin/tokenizer.model",        "constants_bin/text_embed_table.bin"};
    return files;
}

std::vector<std::string> PocketTtsSmallDownloader::requiredFiles(PocketTtsSmallModel model) {
    auto files = requiredFiles();
    // The voice name from the catalog is used as it stands, not passed through cleanVoiceName.
    files.push_back("constants_bin/" + PocketTtsSmallCatalog::defaultVoice(model) + ".safetensors");
    return files;
}

// The result keeps the order of requiredFiles(model), which is the order the error message lists.
std::vector<std::string> PocketTtsSmallDownloader::incompleteFiles(const fs::path& packFolder, PocketTtsSmallModel model) {
    std::vector<std::string> incomplete;
    for (const auto& name : requiredFiles(model)) {
        if (!smallDownloaderComplete(packFolder, name)) incomplete.push_back(name);
    }
    return incomplete;
}

fs::path PocketTtsSmallDownloader::packFolder(PocketTtsSmallModel model, const std::optional<fs::path>& directory) {
    return PocketTtsResourceDownloader::repoDirectory(directory) / PocketTtsSmallCatalog::repoSubdirectory(model);
}

fs::path PocketTtsSmallDownloader::ensurePack(PocketTtsSmallModel model, const std::optional<fs::path>& directory,
                                              ProgressHandler progressHandler, const platform::CancellationToken& cancellation) {
    const fs::path repoFolder = PocketTtsResourceDownloader::repoDirectory(directory);
    const std::string subdirectory = PocketTtsSmallCatalog::repoSubdirectory(model);
    const fs::path pack = repoFolder / subdirectory;
    const std::string raw = PocketTtsSmallCatalog::rawValue(model);
    const auto files = requiredFiles(model);
    // The download fetches the whole subdirectory into repoFolder, so it lands at `pack`. The
    // completeness check passed alongside it is the same incompleteFiles used after the fetch.
    const auto fetched = TtsCachedModelLoader::ensurePresent(
        pack, std::set<std::string>(files.begin(), files.end()),
        [&](const std::vector<std::string>&) {
            logger().info("Downloading PocketTTS " + raw + " pack (" + subdirectory + ")...");
            fs::create_directories(repoFolder);
            ModelHub::downloadSubdirectory(Repo::pocketTts, subdirectory, repoFolder, DownloadConfig::defaultConfig(),
                                           std::move(progressHandler), [](const std::string& path) { return shouldSkipAsset(path); },
                                           std::nullopt, cancellation);
        },
        [model](const fs::path& folder, const std::set<std::string>&) { return incompleteFiles(folder, model); }, cancellation);
    // An empty result is taken to mean nothing had to be fetched.
    if (fetched.empty()) {
        logger().info("PocketTTS " + raw + " pack found in cache");
        return pack;
    }
    // A repository without a required file, or a transfer cut short, would otherwise only show up as a
    // load failure, and every later call would find the same broken folder.
    const auto stillIncomplete = incompleteFiles(pack, model);
    if (!stillIncomplete.empty()) {
        throw PocketTTSError::downloadFailed("PocketTTS " + raw + " pack is incomplete after the download: " +
                                             smallDownloaderJoined(stillIncomplete));
    }
    return pack;
}

// The checks run in order on the pieces. Only the first ".mlmodelc" piece decides, so a compiled
// model nested inside a kept one is not skipped for its own name. "constants" must match a whole
// piece, so "constants_bin" is kept. With no pieces (for example "///"), the whole path is the
// last piece.
bool PocketTtsSmallDownloader::shouldSkipAsset(const std::string& path) {
    const auto pieces = smallDownloaderPieces(path);
    const std::string last = pieces.empty() ? path : pieces.back();
    if (last == ".DS_Store" || last.ends_with(".wav")) return true;
    for (const auto& piece : pieces) {
        if (piece.ends_with(".mlpackage")) return true;
    }
    for (const auto& piece : pieces) {
        if (piece.ends_with(".mlmodelc")) {
            if (piece != "pocket_state.mlmodelc" && piece != "mimi_decoder.mlmodelc") return true;
            break;
        }
    }
    for (const auto& piece : pieces) {
        if (piece == "constants") return true;
    }
    return last == "manifest.json";
}

}  // namespace murmel
