#include "Murmel/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"

#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Shared/Download/AssetDownloader.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.hpp"

#include <array>

namespace murmel {
namespace {

namespace fs = std::filesystem;

constexpr const char* g2pRemoteRepo = "Tidewell/kokoro-82m-coreml";
constexpr const char* japaneseG2PRemoteSubdir = "ANE-ja/assets";
constexpr const char* g2pSubdir = "g2p";
constexpr std::array<const char*, 5> japaneseG2PFiles{"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"};

}  // namespace

const AppLogger& KokoroAneResourceDownloader::logger() {
    static const AppLogger instance("KokoroAneResourceDownloader");
    return instance;
}

fs::path KokoroAneResourceDownloader::ensureJapaneseG2P(const fs::path& repoDirectory) {
    const fs::path folder = repoDirectory / g2pSubdir;
    if (!fs::exists(folder)) fs::create_directories(folder);

    for (const std::string name : japaneseG2PFiles) {
        const fs::path destination = folder / name;
        std::error_code ec;
        if (fs::exists(fs::symlink_status(destination, ec))) {
            try {
                JapaneseMecabDictionary::validateAsset(name, destination);
                continue;
            } catch (const std::exception& rejection) {
                logger().warning("Cached Japanese G2P asset '" + name + "' rejected (" + rejection.what() +
                                 "); re-downloading");
            }
            // A rejected file that stays would be taken as present by the download below and handed to
            // the dictionary again: its removal must succeed.
            fs::remove(destination, ec);
            if (ec) {
                logger().error("Cannot remove rejected Japanese G2P asset '" + name + "': " + ec.message());
                throw fs::filesystem_error("Cannot remove rejected Japanese G2P asset '" + name + "'", destination, ec);
            }
        }

        logger().info("Downloading Japanese G2P asset '" + name + "' from " + g2pRemoteRepo + "/" +
                      japaneseG2PRemoteSubdir + "/...");
        const auto url = ModelRegistry::resolveModel(g2pRemoteRepo, std::string(japaneseG2PRemoteSubdir) + "/" + name, "main");
        // The fresh file is checked before it takes the destination's place; a bad one is dropped with
        // the downloader's temporary file and never kept.
        const AssetDownloader::FileMover validatingMover = [name](const fs::path& temporary, const fs::path& target) {
            JapaneseMecabDictionary::validateAsset(name, temporary);
            AssetDownloader::defaultFileMover()(temporary, target);
        };
        AssetDownloader::ensure({"Japanese G2P asset " + name, url, destination, true,
                                 AssetDownloader::TransferMode::file(validatingMover)},
                                *HFClient::session(), logger());
    }
    return folder;
}

}  // namespace murmel
