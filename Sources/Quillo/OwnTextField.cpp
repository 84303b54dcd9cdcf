#include "Quillo/OwnTextField.hpp"

#include "Platform/SystemLog.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include <vector>

namespace quillo {
namespace {

// Inserts into `widget` when it is an editable text field.
bool insertInto(QWidget* widget, const QString& text) {
    if (auto* line = qobject_cast<QLineEdit*>(widget); line && !line->isReadOnly()) {
        line->insert(text);
        return true;
    }
    if (auto* edit = qobject_cast<QTextEdit*>(widget); edit && !edit->isReadOnly()) {
        edit->insertPlainText(text);
        return true;
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget); plain && !plain->isReadOnly()) {
        plain->insertPlainText(text);
        return true;
    }
    return false;
}

bool isPanel(const QWidget* window) {
    const Qt::WindowType type = window->windowType();
    return type == Qt::Tool || type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen;
}

// The application's main window: the key window unless that is a panel, else the first visible window
// that is not one; none when every window is a panel or hidden.
QWidget* mainWindow(QWidget* key) {
    if (key && !isPanel(key)) return key;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && !isPanel(window)) return window;
    }
    return nullptr;
}

std::string describeWindow(const QWidget* window) {
    if (!window) return "(null)";
    return std::string(window->metaObject()->className()) + " \"" + window->windowTitle().toStdString() + "\"";
}

}  // namespace

bool OwnTextField::insert(const std::string& text) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    QWidget* key = QApplication::activeWindow();
    if (!key) return false;  // another application is in front
    QWidget* main = mainWindow(key);

    std::vector<QWidget*> candidates{key};
    if (main && main != key) candidates.push_back(main);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window != key && window != main && window->isVisible() && !isPanel(window)) candidates.push_back(window);
    }
    const QString qtext = QString::fromStdString(text);
    for (QWidget* window : candidates) {
        if (insertInto(window->focusWidget(), qtext)) return true;
    }
    static const platform::SystemLogger log("com.ambertrail.quillo", "TextInserter");
    log.log(platform::SystemLogType::defaultType,
            "Quillo insert: app front but no editable text view (key=" + describeWindow(key) + " main=" + describeWindow(main) + ")");
    return false;
}

}  // namespace quillo
