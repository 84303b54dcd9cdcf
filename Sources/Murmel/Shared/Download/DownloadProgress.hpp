#pragma once
#include <string>
#include <variant>

namespace murmel {

// What a running download is doing.
struct DownloadPhase {
    enum class Kind { downloading = 0, compiling = 1, listing = 2 };

    Kind kind = Kind::listing;
    int completedFiles = 0;  // downloading only
    int totalFiles = 0;      // downloading only
    std::string modelName;   // compiling only

    static DownloadPhase downloading(int completedFiles, int totalFiles) {
        return {Kind::downloading, completedFiles, totalFiles, {}};
    }
    static DownloadPhase compiling(std::string modelName) { return {Kind::compiling, 0, 0, std::move(modelName)}; }
    static DownloadPhase listing() { return {}; }

    bool operator==(const DownloadPhase&) const = default;
};

// The completed share (0...1) of a whole operation (listing, download and compilation) and its phase.
struct DownloadProgress {
    double fractionCompleted = 0;
    DownloadPhase phase;

    bool operator==(const DownloadProgress&) const = default;
};

}  // namespace murmel
