// The second process of the Kokoro cache-repair tests.
//   KokoroCacheRepairChild <hub URL> <models folder>
//     makes the english model set present in the models folder from the hub (repairing bundles without
//     flexible shapes first), then prints one line per regular file of the repository folder,
//     "<relative path> <SHA-256>", sorted.
//   KokoroCacheRepairChild <hub URL> v3-voice <asset root> <voice> <base revision> <pinned repo> <served repo>
//     makes the english voice of the bucketed generation present in the asset root (the pinned repository
//     served as the other one, its voices at the base revision), then prints "<path> <SHA-256>" of the
//     voice file it returned, which must hold a whole voice.
// Exit status 0 on success, 1 with the error on standard error otherwise.
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"
#include "Platform/Crypto/Digest.hpp"
#include "Platform/RegularFile.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <set>
#include <span>
#include <stdexcept>
#include <string>

namespace {

int kokoroChildVoice(char** argv) {
    const std::filesystem::path root(argv[3]);
    auto pins = murmel::KokoroAneV3Assets::builtInPins();
    pins.baseRevision = argv[5];
    pins.repositoryId = argv[6];
    murmel::KokoroAneV3Assets::setPins(pins);
    murmel::ModelRegistry::setRepoOverrides({{argv[6], argv[7]}});
    const auto file = murmel::KokoroAneV3Assets::ensureVoice(argv[4], murmel::KokoroAneVariant::english, root);
    const std::string bytes = platform::RegularFile::read(file, platform::RegularFile::unbounded);
    if (!murmel::KokoroAneV3Assets::validVoiceData(std::as_bytes(std::span(bytes.data(), bytes.size())))) {
        throw std::runtime_error("the voice at " + file.string() + " is not whole");
    }
    std::printf("%s %s\n", file.string().c_str(), platform::Digest::hex(platform::Digest::Algorithm::sha256, bytes).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool voice = argc == 8 && std::string(argv[2]) == "v3-voice";
    if (argc != 3 && !voice) {
        std::fprintf(stderr,
                     "usage: KokoroCacheRepairChild <hub URL> <models folder>\n"
                     "       KokoroCacheRepairChild <hub URL> v3-voice <asset root> <voice> <base revision> <pinned repo> <served repo>\n");
        return 2;
    }
    try {
        murmel::ModelRegistry::setBaseURL(std::string(argv[1]));
        if (voice) return kokoroChildVoice(argv);
        const std::filesystem::path folder =
            murmel::KokoroAneResourceDownloader::ensureModels(murmel::KokoroAneVariant::english, std::filesystem::path(argv[2]));
        std::set<std::string> lines;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            lines.insert(std::filesystem::relative(entry.path(), folder).string() + " " +
                         platform::Digest::hexOfFile(platform::Digest::Algorithm::sha256, entry.path()));
        }
        for (const auto& line : lines) std::printf("%s\n", line.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
