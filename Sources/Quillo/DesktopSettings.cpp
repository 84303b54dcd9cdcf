/*
 * Opens a desktop settings program by trying a list of command lines in order, running the first
 * whose program is found on the search path and starts detached.
 */
#include "Quillo/DesktopSettings.hpp"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace quillo {

std::vector<std::vector<std::string>> DesktopSettings::soundCommands() {
    return {{"gnome-control-center", "sound"},
            {"systemsettings", "kcm_pulseaudio"},
            {"systemsettings5", "kcm_pulseaudio"},
            {"pavucontrol", "--tab=4"},
            {"xfce4-pulseaudio-plugin"},
            {"mate-volume-control"}};
}

bool DesktopSettings::openFirst(const std::vector<std::vector<std::string>>& commands) {
    for (const auto& command : commands) {
        // An empty command line has no program and is skipped.
        if (command.empty()) continue;
        const QString program = QStandardPaths::findExecutable(QString::fromStdString(command.front()));
        // Not installed: the next command is tried.
        if (program.isEmpty()) continue;
        QStringList arguments;
        for (std::size_t i = 1; i < command.size(); ++i) arguments << QString::fromStdString(command[i]);
        // A program that is found but fails to start also falls through to the next one.
        if (QProcess::startDetached(program, arguments)) return true;
    }
    return false;
}

}  // namespace quillo
