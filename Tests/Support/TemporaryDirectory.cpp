/*
 * Creates a uniquely named folder with mkdtemp, which fills in the XXXXXX in place, throws if that
 * fails, and removes the whole tree on destruction, ignoring errors.
 */
#include "Support/TemporaryDirectory.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace testsupport {

TemporaryDirectory::TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillo-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace testsupport
