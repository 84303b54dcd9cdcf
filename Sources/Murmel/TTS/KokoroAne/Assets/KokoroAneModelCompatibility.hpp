#pragma once
// Whether a cached stage bundle of the seven-model chain carries the flexible-shape information that
// current runtimes need. A bundle's model program is its manifest ("coremldata.bin"): it carries the
// information when it reads as a manifest and declares at least one multi-array input whose shape is
// flexible (enumerated shapes or size ranges). Bundles built for fixed shapes only, and bundles whose
// manifest cannot be read, lack it.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace murmel {

class KokoroAneModelCompatibility {
public:
    KokoroAneModelCompatibility() = delete;

    // True when `bundle`'s manifest reads and declares a flexible-shape multi-array input (in its one
    // description, or in any function of a multi-function bundle). Never fails.
    static bool hasFlexibleShapeInformation(const std::filesystem::path& bundle);

    // The names of `modelNames` that exist in `folder` and lack the information, sorted ascending. A
    // name with nothing at its path is not a candidate. Never fails.
    static std::vector<std::string> existingBundlesRequiringMigration(const std::filesystem::path& folder,
                                                                      const std::set<std::string>& modelNames);
};

}  // namespace murmel
