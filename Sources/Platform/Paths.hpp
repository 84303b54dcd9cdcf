#pragma once
// Well-known folders of the user, resolved through Environment each time they are asked for.
#include <filesystem>

namespace platform {

class Paths {
public:
    // $HOME; falls back to the password database, then "/tmp" when neither is known.
    static std::filesystem::path homeDirectory();
    // The application-support folder: $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
    static std::filesystem::path applicationSupportDirectory();
    // The configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
    static std::filesystem::path configDirectory();
    // The folder for temporary files and folders (a model compiled for one load, a partial download):
    // $TMPDIR when it is an absolute path, else "/tmp". Tests give a process a folder of its own through
    // an Environment override of TMPDIR.
    static std::filesystem::path temporaryDirectory();
};

}  // namespace platform
