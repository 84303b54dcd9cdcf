#include "Murmel/Shared/Download/RemoteFile.hpp"

namespace murmel {

bool RemoteFile::isSafePath(std::string_view path) {
    if (path.empty() || path.size() > 4096) return false;
    if (path.find('\\') != std::string_view::npos) return false;
    // Control characters (C0 with NUL, tab and line breaks; DEL; C1 as UTF-8) never name a model file:
    // they would end up in file names and log lines.
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        if (c < 0x20 || c == 0x7f) return false;
        if (c == 0xc2 && i + 1 < path.size()) {
            const auto next = static_cast<unsigned char>(path[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return false;
        }
    }
    while (true) {
        const auto slash = path.find('/');
        const auto component = path.substr(0, slash);
        if (component.empty() || component == "." || component == "..") return false;
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

}  // namespace murmel
