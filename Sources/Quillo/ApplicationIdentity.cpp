/*
 * Reports the version that the build defines through QUILLO_VERSION, or "dev" when it defines
 * none, and gives Qt the program's name, desktop file name and version.
 */
#include "Quillo/ApplicationIdentity.hpp"

#include <QGuiApplication>

namespace quillo {

std::string ApplicationIdentity::version() {
#ifdef QUILLO_VERSION
    return QUILLO_VERSION;
#else
    return "dev";
#endif
}

void ApplicationIdentity::apply() {
    QGuiApplication::setApplicationName(QStringLiteral("Quillo"));
    QGuiApplication::setDesktopFileName(QStringLiteral("quillo"));
    QGuiApplication::setApplicationVersion(QString::fromStdString(version()));
}

}  // namespace quillo
