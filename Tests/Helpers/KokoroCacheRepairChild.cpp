// The second process of the Kokoro cache-repair tests: makes the english model set present in the models
// folder argv[2] from the hub at argv[1] (repairing bundles without flexible shapes first), then prints one
// line per regular file of the repository folder, "<relative path> <SHA-256>", sorted. Exit status 0 on
// success, 1 with the error on standard error otherwise.
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "Platform/Crypto/Digest.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <set>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: KokoroCacheRepairChild <hub URL> <models folder>\n");
        return 2;
    }
    try {
        murmel::ModelRegistry::setBaseURL(std::string(argv[1]));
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
