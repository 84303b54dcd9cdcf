/*
 * Reads a compiled bundle's manifest and reports whether any multi-array input has enumerated or
 * ranged shapes. It then uses that check to list the named bundles in a folder that exist but lack
 * such an input.
 */
#include "Murmel/TTS/KokoroAne/Assets/KokoroAneModelCompatibility.hpp"

#include "Platform/ML/MLModelManifest.hpp"

#include <system_error>

namespace murmel {
namespace {

bool kokoroDescriptionHasFlexibleInput(const platform::MLModelDescription& description) {
    for (const auto& [name, feature] : description.inputDescriptionsByName) {
        // Inputs without a multi-array constraint cannot carry shape flexibility, so they are
        // skipped.
        if (!feature.multiArrayConstraint) continue;
        const auto type = feature.multiArrayConstraint->shapeConstraint.type;
        if (type == platform::MLMultiArrayShapeConstraintType::enumerated ||
            type == platform::MLMultiArrayShapeConstraintType::range) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool KokoroAneModelCompatibility::hasFlexibleShapeInformation(const std::filesystem::path& bundle) {
    try {
        const auto manifest = platform::MLModelManifest::read(bundle);
        // A multi-function bundle counts as flexible when any one of its functions has a flexible
        // input.
        if (!manifest.isMultiFunction()) return kokoroDescriptionHasFlexibleInput(manifest.description);
        for (const auto& function : manifest.functions) {
            if (kokoroDescriptionHasFlexibleInput(function.description)) return true;
        }
        return false;
    } catch (...) {
        return false;
    }
}

std::vector<std::string> KokoroAneModelCompatibility::existingBundlesRequiringMigration(
    const std::filesystem::path& folder, const std::set<std::string>& modelNames) {
    std::vector<std::string> candidates;
    for (const auto& name : modelNames) {  // a std::set iterates in ascending order
        std::error_code ec;
        // symlink_status counts a dangling symlink as present; a status error reads as absent and
        // skips the name.
        if (!std::filesystem::exists(std::filesystem::symlink_status(folder / name, ec))) continue;
        if (!hasFlexibleShapeInformation(folder / name)) candidates.push_back(name);
    }
    return candidates;
}

}  // namespace murmel
