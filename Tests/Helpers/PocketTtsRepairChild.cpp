// The second process of the PocketTts repair tests: initialises a manager of the family argv[3] ("large":
// the english pack, fp16, gpu, two layers; "small": english_2m) over the cache folder argv[2], fetching
// from the hub at argv[1]. Exit status 0 once initialised, 1 with the error on standard error otherwise.
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsManager.hpp"
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallManager.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: PocketTtsRepairChild <hub URL> <cache folder> large|small\n");
        return 2;
    }
    try {
        murmel::ModelRegistry::setBaseURL(std::string(argv[1]));
        const std::filesystem::path cache(argv[2]);
        if (std::string(argv[3]) == "large") {
            murmel::PocketTtsManager manager("alba", murmel::PocketTtsLanguage::english, cache, murmel::PocketTtsPrecision::fp16,
                                             murmel::PocketTtsModelPlacement::gpu, {}, 2);
            manager.initialize();
        } else {
            murmel::PocketTtsSmallManager manager(murmel::PocketTtsSmallModel::english2m, std::nullopt,
                                                  platform::MLComputeUnits::cpuOnly);
            manager.initialize(cache);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
