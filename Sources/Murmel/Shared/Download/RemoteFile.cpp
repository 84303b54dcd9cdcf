#include "Murmel/Shared/Download/RemoteFile.hpp"

namespace murmel {

bool RemoteFile::isSafePath(std::string_view path) {
    if (path.empty() || path.size() > 4096) return false;
    if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
    while (true) {
        const auto slash = path.find('/');
        const auto component = path.substr(0, slash);
        if (component.empty() || component == "." || component == "..") return false;
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

}  // namespace murmel
