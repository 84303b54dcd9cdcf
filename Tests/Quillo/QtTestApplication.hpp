#pragma once
// The one Qt widgets application of the test process, on the offscreen platform (no display needed),
// made on first use and kept to the end; and a wait that keeps the event loop running.
#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <functional>

namespace quillotest {

inline QApplication& testApplication() {
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "QuilloAppTests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Runs the event loop until `done` holds or `milliseconds` passed; returns `done()`.
inline bool processEventsUntil(const std::function<bool()>& done, int milliseconds = 10000) {
    QTimer wake;  // so that waiting for events never blocks past the deadline
    wake.start(20);
    const QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return done();
}

}  // namespace quillotest
