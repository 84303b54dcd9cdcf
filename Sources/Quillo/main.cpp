// The Quillo program: with "--snapshot DIR" it renders its windows to PNG files and exits; otherwise it
// runs as a status-area application without a main window.
#include "Quillo/AppDelegate.hpp"
#include "Quillo/ApplicationIdentity.hpp"
#include "Quillo/Snapshot.hpp"

#include <QApplication>
#include <QTimer>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    std::optional<std::string> snapshotFolder;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--snapshot") {
            // Only when a path follows the first "--snapshot"; otherwise the application starts normally.
            if (i + 1 < arguments.size()) snapshotFolder = arguments[i + 1];
            break;
        }
    }
    if (snapshotFolder) {
        // Rendering needs no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        quillo::ApplicationIdentity::apply();
        quillo::Snapshot::run(*snapshotFolder);
        return 0;
    }

    // Recordings are AAC: Qt's FFmpeg media backend plays them without further codec packages.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    quillo::ApplicationIdentity::apply();
    // The application lives in the status area: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    quillo::AppDelegate delegate;
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
    return app.exec();
}
