#pragma once
// Renders the application's windows and overlay states to PNG files and returns: the five onboarding
// steps and the model step while the model is prepared, the three settings tabs (also at twice the font's
// size, and the General tab while a download prepares) and the history window, in English and Russian and
// in the light and the dark appearance, then four overlay states in English and light. Runs on the offscreen platform, so no
// display is needed.
//
// Everything is rendered from an isolated store in a scratch folder, with fixed sample data: the user's
// settings, history, recordings and "uiLanguage" are never read, written or swept, even when the run is
// killed midway.
#include <string>
#include <vector>

class QPalette;

namespace quillo {

class Snapshot {
public:
    // Writes the 60 PNG files into `path` (created with its parents; relative to the current folder),
    // prints "snapshots written to <path>" and returns. A capture that yields no image prints
    // "capture failed: <name>"; a folder that cannot be made or a file that cannot be written fails silently.
    static void run(const std::string& path);
    // The 60 file names (without ".png"), in the order they are written.
    static std::vector<std::string> fileNames();
    // The palette of the light or the dark appearance the images are rendered in (Fusion's own for light;
    // the dark one with dimmed colours for disabled controls).
    static QPalette appearance(bool dark);
};

}  // namespace quillo
