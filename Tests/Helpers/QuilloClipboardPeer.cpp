// Another application for the clipboard test. On start it copies a small image to the clipboard, as an
// image viewer or a browser does (the image in every format Qt can write), and prints "ready" once it owns
// the clipboard. Each line "dump" on its standard input prints the clipboard as this application sees it
// then: one line "format <type> <byte count>" per advertised type, then "end".
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QSocketNotifier>

#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 40));
    auto* data = new QMimeData;
    data->setImageData(image);
    QGuiApplication::clipboard()->setMimeData(data);
    std::printf("ready\n");
    std::fflush(stdout);

    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line != "dump") continue;
            const QMimeData* now = QGuiApplication::clipboard()->mimeData();
            for (const QString& format : now ? now->formats() : QStringList{}) {
                std::printf("format %s %lld\n", format.toUtf8().constData(), static_cast<long long>(now->data(format).size()));
            }
            std::printf("end\n");
            std::fflush(stdout);
        }
    });
    return app.exec();
}
