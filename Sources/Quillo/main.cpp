// The Quillo program: with "--snapshot DIR" it renders its windows to PNG files and exits; otherwise it
// runs as a status-area application without a main window.
#include "Quillo/AppDelegate.hpp"
#include "Quillo/ApplicationIdentity.hpp"
#include "Quillo/SingleInstance.hpp"
#include "Quillo/Snapshot.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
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

    // One copy per session, decided before anything is read or written (the settings store prunes and
    // saves the history as it starts). A request that arrives before the launch is finished waits for it.
    bool launched = false, showWhenLaunched = false;
    std::unique_ptr<quillo::AppDelegate> delegate;
    quillo::SingleInstance instance([&] {
        if (launched) {
            delegate->showSettings();
        } else {
            showWhenLaunched = true;
        }
    });
    auto claim = instance.claim();
    if (claim == quillo::SingleInstance::Claim::another) {
        if (quillo::SingleInstance::askToShowSettings(QDBusConnection::sessionBus())) {
            std::printf("Quillo is already running: its settings window is shown.\n");
            return 0;
        }
        // No answer: the owner may have just ended (its name goes with it). Once more, then give up.
        claim = instance.claim();
        if (claim == quillo::SingleInstance::Claim::another) {
            // A copy that is stopped or hangs holds the session: say which one and how to end it, on the
            // terminal and in a window, since a start from the desktop's menu has no terminal.
            const auto owner = quillo::SingleInstance::ownerProcess(QDBusConnection::sessionBus());
            const std::string message =
                quillo::SingleInstance::notAnsweringMessage(owner, owner && quillo::SingleInstance::processStopped(*owner));
            std::fprintf(stderr, "%s\n", message.c_str());
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Quillo"), QString::fromStdString(message), QMessageBox::Ok);
            box.setObjectName("notAnswering");
            box.setTextInteractionFlags(Qt::TextSelectableByMouse);
            box.exec();
            return 1;
        }
    }
    if (claim == quillo::SingleInstance::Claim::noBus) {
        std::fprintf(stderr, "Quillo: no session bus; a second start would not be noticed.\n");
    }

    // The application lives in the status area: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    delegate = std::make_unique<quillo::AppDelegate>();
    QTimer::singleShot(0, delegate.get(), [&] {
        delegate->applicationDidFinishLaunching();
        launched = true;
        if (showWhenLaunched) delegate->showSettings();
    });
    const int status = app.exec();
    delegate.reset();
    return status;
}
