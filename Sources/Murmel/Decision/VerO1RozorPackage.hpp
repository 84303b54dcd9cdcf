#pragma once
// An uncompiled option-scorer package made ready for compiling: used in place when nothing inside it is
// a symbolic link, otherwise copied to a private temporary folder with every link replaced by what it
// points to (a link cycle is refused).
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace murmel {

struct VerO1RozorPackage {
    std::filesystem::path url;                               // the package folder to compile
    std::optional<std::filesystem::path> temporaryDirectory;  // the private copy's root, when there is one

    // `package` with the links in its path resolved; a private copy when an entry below it is a link.
    // Throws VerO1RozorError::invalidModel ("Package contains a symbolic-link cycle") and the file
    // system's errors; a half-made copy is removed first.
    static VerO1RozorPackage prepare(const std::filesystem::path& package);
    // Removes the private copy, if any; never touches the caller's package. Errors are ignored.
    void cleanup() const;

private:
    static void copyResolvingLinks(const std::filesystem::path& from, const std::filesystem::path& to, const std::set<std::string>& ancestors);
};

}  // namespace murmel
