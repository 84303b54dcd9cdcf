#include "Quillo/LoginItem.hpp"

#include "Platform/Paths.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace quillo {

std::filesystem::path LoginItem::entryPath() { return platform::Paths::configDirectory() / "autostart" / "Quillo.desktop"; }

bool LoginItem::isEnabled() {
    std::ifstream in(entryPath());
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line == "Hidden=true") return false;
    }
    return true;
}

namespace {

// A path in an Exec key: quoted, with the characters the desktop-entry format reserves escaped.
std::string quotedExec(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

void LoginItem::enable(const std::filesystem::path& executable) {
    const auto path = entryPath();
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    std::ostringstream entry;
    entry << "[Desktop Entry]\nType=Application\nName=Quillo\nExec=" << quotedExec(executable.string())
          << "\nIcon=quillo\nX-GNOME-Autostart-enabled=true\nNoDisplay=true\n";
    const auto temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << entry.str();
        out.close();
        if (!out) {
            std::filesystem::remove(temporary, error);
            throw Error("cannot write " + temporary);
        }
    }
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        throw Error("cannot write " + path.string() + ": " + error.message());
    }
}

void LoginItem::disable() {
    std::error_code error;
    std::filesystem::remove(entryPath(), error);
    if (error) throw Error("cannot remove " + entryPath().string() + ": " + error.message());
}

}  // namespace quillo
