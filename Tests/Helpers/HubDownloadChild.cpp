// The second process of the cross-process model hub test: downloads the voice-activity repository from
// the hub at argv[1] into the models folder argv[2], then prints one line per regular file of the
// repository folder, "<relative path> <SHA-256>", sorted. Exit status 0 on success; otherwise 1, with
// the error on standard error and, on standard output, "error: " and the error, then one line per
// entry left in the models folder, "<relative path>" (for a test whose folder goes away with the child).
// With a third argument, "--file-size-limit=<bytes>", the process may write no file larger than that
// (setrlimit(RLIMIT_FSIZE), as "ulimit -f" or a service's LimitFSIZE= sets it).
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Platform/Crypto/Digest.hpp"

#include <sys/resource.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <set>
#include <string>

int main(int argc, char** argv) {
    const std::string limitOption = "--file-size-limit=";
    if (argc == 4 && std::string(argv[3]).starts_with(limitOption)) {
        const rlim_t bytes = std::stoull(std::string(argv[3]).substr(limitOption.size()));
        const struct rlimit limit {bytes, bytes};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            std::perror("setrlimit");
            return 2;
        }
    } else if (argc != 3) {
        std::fprintf(stderr, "usage: HubDownloadChild <hub URL> <models folder> [--file-size-limit=<bytes>]\n");
        return 2;
    }
    try {
        murmel::ModelRegistry::setBaseURL(std::string(argv[1]));
        const std::filesystem::path models = argv[2];
        const murmel::DownloadConfig config{.timeout = 30, .minStallBytes = 0, .stallWindow = 0};
        murmel::ModelHub::download(murmel::Repo::vad, models, std::nullopt, {}, config);
        const auto folder = models / murmel::Repo(murmel::Repo::vad).folderName();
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
        std::printf("error: %s\n", e.what());
        std::set<std::string> left;
        std::error_code ignored;
        for (auto it = std::filesystem::recursive_directory_iterator(argv[2], ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            left.insert(std::filesystem::relative(it->path(), argv[2], ignored).string());
        }
        for (const auto& line : left) std::printf("%s\n", line.c_str());
        return 1;
    }
}
