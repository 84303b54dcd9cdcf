#include "Quillo/LoginItem.hpp"

#include "Platform/Paths.hpp"
#include "Platform/RegularFile.hpp"
#include "Platform/TemporaryNames.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace quillo {

namespace {

// An entry is a few hundred bytes; a file much larger is none of ours.
constexpr std::uintmax_t largestEntry = 1 << 20;

}  // namespace

std::filesystem::path LoginItem::entryPath() { return platform::Paths::configDirectory() / "autostart" / "Quillo.desktop"; }

bool LoginItem::isEnabled() {
    // Read once from one open descriptor: a FIFO at the path would otherwise hold the settings window
    // for ever. What is no regular file (a folder, a FIFO, a device) or cannot be read is no entry.
    std::string text;
    try {
        text = platform::RegularFile::read(entryPath(), largestEntry);
    } catch (const std::filesystem::filesystem_error&) {
        return false;
    }
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line == "Hidden=true") return false;
    }
    return true;
}

namespace {

// A path as the value of an Exec key. Two layers: as an Exec argument it is quoted, with a backslash
// before " ` $ and \ and every % doubled (a % starts a field code); the key's value is then a string,
// whose own escapes double every backslash again and write line breaks as \n and \r. Desktops refuse
// an entry whose value holds an escape the string rules do not know, such as \$.
std::string quotedExec(const std::string& path) {
    std::string argument = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
        if (c == '%') argument += '%';
        argument += c;
    }
    argument += '"';
    std::string out;
    for (char c : argument) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

void LoginItem::enable(const std::filesystem::path& executable) {
    const auto path = entryPath();
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    std::ostringstream entry;
    entry << "[Desktop Entry]\nType=Application\nName=Quillo\nExec=" << quotedExec(executable.string())
          << "\nIcon=quillo\nX-GNOME-Autostart-enabled=true\nNoDisplay=true\n";
    // A name no other writer uses: a fixed one may have been left as anything, a FIFO that would hold
    // the write for ever among them.
    const auto temporary = path.string() + "." + platform::uniqueFileSuffix() + ".tmp";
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
