#pragma once
// One private X server and one Qt application on it for the whole test process (a Qt application cannot
// be made again on another display once it has run). The application goes before the server: Qt ends
// the process when its display connection breaks. The application is left to the end of the process
// rather than destroyed among the static objects: plugins loaded on the way (the media backend) are gone
// by then, and Qt's clean-up routines would call into them. The screen is 640 × 480 unless
// QUILLO_TEST_SCREEN names another size ("1280x960x24"): a process started with Qt's own scale factor
// (QT_SCALE_FACTOR) takes a screen that many times larger, the same size in Qt's own units.
#include "Platform/Environment.hpp"
#include "Support/XvfbServer.hpp"

#include <QApplication>

#include <string>

namespace quillotest {

struct X11Session {
    testsupport::XvfbServer server{platform::Environment::get("QUILLO_TEST_SCREEN").value_or("640x480x24")};
    std::string display;
    QApplication* app = nullptr;

    X11Session() {
        if (!server.display()) return;
        display = *server.display();
        // This process is a client of the private server only.
        qputenv("QT_QPA_PLATFORM", "xcb");
        // Recordings are AAC; the FFmpeg media backend plays them, as the application does.
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
        static int argc = 3;
        static char name[] = "QuilloAppDisplayTests", option[] = "-display";
        static char* argv[] = {name, option, display.data(), nullptr};
        app = new QApplication(argc, argv);
    }
    static X11Session& shared() {
        static X11Session session;
        return session;
    }
};

}  // namespace quillotest
