#include "Murmel/TTS/StyleTTS2/StyleTTS2ResourceDownloader.hpp"

#include "Murmel/ModelNames.hpp"
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/Download/AssetDownloader.hpp"
#include "Murmel/Shared/Download/DownloadConfig.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/Shared/Download/ModelCache.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Murmel/TTS/TtsCacheDirectory.hpp"
#include "Platform/JSONText.hpp"

#include <nlohmann/json.hpp>

#include <fstream>

namespace murmel {
namespace {

namespace fs = std::filesystem;

// Whether a cached lexicon looks whole: a JSON object from its first to its last non-blank byte. An
// empty or cut-off download fails this; what still fails to load is fetched again by the manager.
bool styleLexiconLooksWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    return first != std::string::npos && text[first] == '{' && text[last] == '}';
}

// A fetched lexicon is kept only when it holds the two tables the lexicon reader needs.
void styleLexiconCheck(std::span<const std::byte> data) {
    const auto document = platform::parseJSONOrDiscarded(
        std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (document.is_discarded() || !document.is_object()) {
        throw std::runtime_error("the fetched file is not a JSON object");
    }
    for (const char* key : {"lower", "caseSensitive"}) {
        if (!document.contains(key) || !document[key].is_object()) {
            throw std::runtime_error(std::string("the fetched file has no \"") + key + "\" table");
        }
    }
}

std::string styleDownloadText(const std::exception& error) { return error.what(); }

}  // namespace

const AppLogger& StyleTTS2ResourceDownloader::logger() {
    static const AppLogger instance("StyleTTS2ResourceDownloader");
    return instance;
}

fs::path StyleTTS2ResourceDownloader::modelsRoot(const std::optional<fs::path>& directory) {
    if (directory) return *directory;
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    if (!fs::exists(root)) fs::create_directories(root);
    return root;
}

fs::path StyleTTS2ResourceDownloader::ensureDefaultModels(const std::optional<fs::path>& directory,
                                                          ProgressHandler progressHandler,
                                                          const platform::CancellationToken& cancellation) {
    const fs::path root = modelsRoot(directory);
    const fs::path folder = root / Repo(Repo::styletts2).folderName();
    if (ModelCache::incompleteFiles(folder, ModelNames::StyleTTS2::requiredModels()).empty()) {
        logger().info("StyleTTS2 default models found in cache at " + folder.string());
        return folder;
    }
    logger().info("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace…");
    try {
        ModelHub::download(Repo::styletts2, root, std::nullopt, {}, DownloadConfig::defaultConfig(),
                           std::move(progressHandler), std::nullopt, cancellation);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw StyleTTS2Error::downloadFailed(styleDownloadText(error));
    }
    return folder;
}

void StyleTTS2ResourceDownloader::ensureBucket(int forT, const fs::path& folder, const platform::CancellationToken& cancellation) {
    const auto names = ModelNames::StyleTTS2::bucketModels(forT);
    if (names.empty()) throw StyleTTS2Error::noBucketAvailable(forT);
    const auto missing = ModelCache::incompleteFiles(folder, names);
    if (missing.empty()) return;
    logger().info("Fetching StyleTTS2 bucket T=" + std::to_string(forT) + " (" + std::to_string(missing.size()) +
                  " bundles)");
    // The repository folder's name has one component ("styletts2"): the root is its parent.
    const fs::path root = folder.parent_path();
    try {
        ModelHub::download(Repo::styletts2, root, "t" + std::to_string(forT), {}, DownloadConfig::defaultConfig(), {},
                           std::nullopt, cancellation);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw StyleTTS2Error::downloadFailed("bucket T=" + std::to_string(forT) + " \u2014 " + styleDownloadText(error));
    }
}

void StyleTTS2ResourceDownloader::ensureG2PAssets(const std::optional<fs::path>& directory, ProgressHandler progressHandler,
                                                  const platform::CancellationToken& cancellation) {
    const fs::path root = modelsRoot(directory);
    const fs::path folder = root / Repo(Repo::kokoro).folderName();
    if (ModelCache::incompleteFiles(folder, ModelNames::G2P::requiredModels()).empty()) return;
    logger().info("Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace…");
    try {
        ModelHub::download(Repo::kokoro, root, std::string("g2p-only"), {}, DownloadConfig::defaultConfig(),
                           std::move(progressHandler), std::nullopt, cancellation);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw StyleTTS2Error::downloadFailed("kokoro G2P assets: " + styleDownloadText(error));
    }
}

fs::path StyleTTS2ResourceDownloader::ensureLexiconCache(const std::optional<fs::path>& directory) {
    const fs::path folder = modelsRoot(directory) / Repo(Repo::kokoro).folderName();
    fs::create_directories(folder);
    const fs::path file = folder / lexiconFileName;
    std::error_code ec;
    const bool present = fs::exists(fs::symlink_status(file, ec));
    if (present) {
        if (styleLexiconLooksWhole(file)) return folder;
        logger().warning(std::string(lexiconFileName) + " in " + folder.string() +
                         " is empty or cut short; fetching it again");
    }
    std::optional<platform::URL> url;
    try {
        url = ModelRegistry::resolveModel(Repo(Repo::kokoro).remotePath(), lexiconFileName, "main");
    } catch (const std::exception& error) {
        throw StyleTTS2Error::downloadFailed(std::string(lexiconFileName) + ": " + styleDownloadText(error));
    }
    const AssetDownloader::DataWriter checkedWriter = [](std::span<const std::byte> data, const fs::path& destination) {
        styleLexiconCheck(data);
        AssetDownloader::defaultDataWriter()(data, destination);
    };
    try {
        if (HFClient::offlineMode()) throw DownloadError::networkDisabled(lexiconFileName);
        // A damaged file must not count as present: it is replaced, and only by a file that parsed.
        AssetDownloader::ensure({lexiconFileName, *url, file, !present, AssetDownloader::TransferMode::data(checkedWriter)},
                                *HFClient::session(), logger());
    } catch (const std::exception& error) {
        throw StyleTTS2Error::downloadFailed(std::string(lexiconFileName) + ": " + styleDownloadText(error));
    }
    return folder;
}

}  // namespace murmel
