#include "Quillo/DebugHooks.hpp"

#include "Platform/Environment.hpp"
#include "Platform/UserDefaults.hpp"
#include "Quillo/AppController.hpp"
#include "QuilloCore/Localization.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QPointer>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

namespace quillo {
namespace {

// The test window and its text view: made by the first "field", reused by every later one.
QPointer<QWidget> testWindow;
QPointer<QTextEdit> testTextView;

void openField() {
    if (!testWindow) {
        auto* window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        window->setWindowTitle(QString::fromStdString(L("Quillo — тестовое поле", "Quillo — test field")));
        auto* view = new QTextEdit(window);
        view->setAcceptRichText(false);
        QFont font = QApplication::font();
        font.setPointSizeF(15);
        view->setFont(font);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window->resize(480, 200);
        // Closing only hides it (no delete-on-close), so the same window comes back.
        testWindow = window;
        testTextView = view;
    }
    testTextView->setPlainText(QString());
    testWindow->show();
    testWindow->raise();
    testWindow->activateWindow();
    testTextView->setFocus(Qt::OtherFocusReason);
}

void dump() {
    const std::string text = testTextView ? testTextView->toPlainText().toStdString() : std::string();
    // The defaults file is written at once, so the posting process can read the value straight away.
    platform::UserDefaults::standard()->set(DebugHooks::fieldTextKey, text);
}

// Receives the signal on the main thread (the connection delivers to this object's thread).
class Receiver : public QObject {
    Q_OBJECT

public:
    explicit Receiver(AppController& controller) : controller_(&controller) {}

public Q_SLOTS:
    void handle(const QDBusMessage& message) {
        const QList<QVariant> arguments = message.arguments();
        QString command;
        if (!arguments.isEmpty() && arguments.front().typeId() == QMetaType::QString) command = arguments.front().toString();
        if (!controller_) return;
        if (command == QLatin1String("start")) {
            controller_->beginRecording();
        } else if (command == QLatin1String("stop")) {
            controller_->finishRecording();
        } else if (command == QLatin1String("field")) {
            openField();
        } else if (command == QLatin1String("dump")) {
            dump();
        }
    }

private:
    QPointer<AppController> controller_;
};

}  // namespace

bool DebugHooks::install(AppController& controller) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (auto address = platform::Environment::get("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) {
        const QString qaddress = QString::fromStdString(*address);
        bus = QDBusConnection::connectToBus(qaddress, QStringLiteral("quillo-debug-hooks ") + qaddress);
    }
    if (!bus.isConnected()) return false;
    // Never removed: the hooks stay for the rest of the run.
    auto* receiver = new Receiver(controller);
    receiver->setParent(QCoreApplication::instance());
    const bool connected = bus.connect(QString(), QString(), QLatin1String(interfaceName), QLatin1String(signalName),
                                       receiver, SLOT(handle(QDBusMessage)));
    if (!connected) delete receiver;
    return connected;
}

QWidget* DebugHooks::window() { return testWindow.data(); }

QWidget* DebugHooks::textView() { return testTextView.data(); }

}  // namespace quillo

#include "DebugHooks.moc"
