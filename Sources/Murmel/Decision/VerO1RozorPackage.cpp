/*
 * Gets a package folder ready for compiling. When a walk below its resolved path finds a symbolic
 * link, prepare copies the whole tree into a fresh folder under the platform temporary directory,
 * named by a random version-4 UUID, with each link replaced by a copy of what it resolves to.
 * copyResolvingLinks recurses on canonical paths and carries the directories of the current branch
 * to refuse cycles. The result holds the folder to use and, for a copy, the root that cleanup
 * removes.
 */
#include "Murmel/Decision/VerO1RozorPackage.hpp"

#include "Murmel/Decision/VerO1RozorError.hpp"
#include "Platform/Paths.hpp"

#include <cstdio>
#include <random>

namespace murmel {

namespace fs = std::filesystem;

namespace {

// Sixteen bytes from random_device, printed as 36 upper-case hex characters with dashes; text
// holds those plus the terminating NUL.
std::string randomUUID() {
    std::random_device device;
    std::uniform_int_distribution<unsigned> byte(0, 255);
    unsigned char bytes[16];
    for (auto& b : bytes) b = static_cast<unsigned char>(byte(device));
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // variant
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0], bytes[1], bytes[2],
                  bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14],
                  bytes[15]);
    return text;
}

bool containsLink(const fs::path& root) {
    std::error_code error;
    // directory_options::none does not follow directory links, so a link is reported rather than
    // entered.
    fs::recursive_directory_iterator walk(root, fs::directory_options::none, error);
    if (error) return false;  // a walk that cannot start finds no link
    for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
        if (error) return false;
        if (walk->is_symlink()) return true;  // throws when the entry cannot be read
    }
    return false;
}

}  // namespace

VerO1RozorPackage VerO1RozorPackage::prepare(const fs::path& package) {
    const auto resolved = fs::canonical(package);
    // Without links the canonical path is used in place and there is no temporary root for cleanup
    // to remove.
    if (!containsLink(resolved)) return {resolved, std::nullopt};
    const auto root = platform::Paths::temporaryDirectory() / randomUUID();
    // The copy keeps the name of the caller's path, not of the resolved one.
    const auto destination = root / package.filename();
    fs::create_directories(root);
    try {
        copyResolvingLinks(resolved, destination, {});
    } catch (...) {
        std::error_code ignored;
        // A half-made copy is removed before the error is rethrown, so the caller never receives a
        // root to clean up.
        fs::remove_all(root, ignored);
        throw;
    }
    return {destination, root};
}

void VerO1RozorPackage::copyResolvingLinks(const fs::path& from, const fs::path& to, const std::set<std::string>& ancestors) {
    // Canonical resolution means a link to a file copies that file's content and a link to a
    // directory is copied as a directory.
    const auto source = fs::canonical(from);
    if (!fs::is_directory(source)) {
        fs::copy_file(source, to);
        return;
    }
    // Only directories on the current branch count: a directory reached through two sibling links
    // is copied twice, while a link back to its own ancestor, such as a/loop pointing at a, is
    // refused.
    if (ancestors.count(source.string())) throw VerO1RozorError::invalidModel("Package contains a symbolic-link cycle");
    // A copy per level, so siblings never see each other's entries.
    auto inner = ancestors;
    inner.insert(source.string());
    fs::create_directory(to);
    for (const auto& entry : fs::directory_iterator(source)) copyResolvingLinks(entry.path(), to / entry.path().filename(), inner);
}

void VerO1RozorPackage::cleanup() const {
    // A package used in place has nothing to remove.
    if (!temporaryDirectory) return;
    std::error_code ignored;
    fs::remove_all(*temporaryDirectory, ignored);
}

}  // namespace murmel
