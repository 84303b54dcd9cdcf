// Another application for the paste test: one focused line edit. On start it copies "previous contents"
// to the clipboard (the user's clipboard before a dictation), prints "ready" once its field has the
// keyboard focus, and prints "text:" and the field's text after every change.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLineEdit edit;
    edit.setWindowTitle(QStringLiteral("paste target"));
    edit.resize(400, 40);
    edit.show();
    edit.activateWindow();
    edit.setFocus();
    QObject::connect(&edit, &QLineEdit::textChanged, [](const QString& text) {
        std::printf("text:%s\n", text.toUtf8().constData());
        std::fflush(stdout);
    });
    QGuiApplication::clipboard()->setText(QStringLiteral("previous contents"));
    bool announced = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (announced) return;
        if (!edit.isActiveWindow()) edit.activateWindow();
        if (QApplication::focusWidget() == &edit && edit.isActiveWindow()) {
            announced = true;
            std::printf("ready\n");
            std::fflush(stdout);
        }
    });
    poll.start(20);
    return app.exec();
}
