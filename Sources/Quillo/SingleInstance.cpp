#include "Quillo/SingleInstance.hpp"

#include "QuilloCore/Localization.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <fstream>

namespace quillo {

SingleInstance::SingleInstance(std::function<void()> showSettings, QObject* parent)
    : QObject(parent), showSettings_(std::move(showSettings)) {}

SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::claim() { return claim(QDBusConnection::sessionBus()); }

SingleInstance::Claim SingleInstance::claim(QDBusConnection bus) {
    if (!bus.isConnected() || !bus.interface()) return Claim::noBus;
    // The object first, so that a start racing this one finds it as soon as the name is ours.
    bus.registerObject(QString::fromLatin1(objectPath), this, QDBusConnection::ExportScriptableSlots);
    // Neither queued behind the owner nor taking the name from it: the bus decides who came first.
    const auto reply = bus.interface()->registerService(QString::fromLatin1(serviceName), QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) return Claim::first;
    bus.unregisterObject(QString::fromLatin1(objectPath));
    // A bus that refuses to answer is no proof of another copy: run.
    if (!reply.isValid()) return Claim::noBus;
    return Claim::another;
}

bool SingleInstance::askToShowSettings(QDBusConnection bus, int timeoutMilliseconds) {
    // The bus library of the owner answers a ping by itself, off its main thread: no answer means a
    // process that is stopped or gone, and a request sent to it would wait until it resumes.
    const QDBusMessage ping = QDBusMessage::createMethodCall(QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
                                                             QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    if (bus.call(ping, QDBus::Block, timeoutMilliseconds).type() != QDBusMessage::ReplyMessage) return false;
    const QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
                                                             QString::fromLatin1(interfaceName), QStringLiteral("ShowSettings"));
    return bus.call(call, QDBus::Block, timeoutMilliseconds).type() == QDBusMessage::ReplyMessage;
}

std::optional<std::int64_t> SingleInstance::ownerProcess(QDBusConnection bus) {
    if (!bus.isConnected() || !bus.interface()) return std::nullopt;
    const auto reply = bus.interface()->servicePid(QString::fromLatin1(serviceName));
    if (!reply.isValid() || reply.value() == 0) return std::nullopt;
    return static_cast<std::int64_t>(reply.value());
}

bool SingleInstance::processStopped(std::int64_t process) {
    // The state is the field after the command name, which is in parentheses and may hold any character.
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char state = line[close + 2];
    return state == 'T' || state == 't';
}

std::string SingleInstance::notAnsweringMessage(std::optional<std::int64_t> process, bool stopped) {
    if (!process) {
        return L("Quillo уже запущен, но не отвечает. Завершите его (например, командой «pkill -KILL -x Quillo») и "
                 "запустите Quillo снова.",
                 "Quillo is already running, but does not answer. End it (for example with “pkill -KILL -x Quillo”) "
                 "and start Quillo again.");
    }
    const std::string id = std::to_string(*process);
    if (stopped) {
        return L("Quillo уже запущен (процесс " + id + "), но остановлен и не отвечает. Продолжите его командой «kill -CONT " +
                     id + "» или завершите командой «kill -KILL " + id + "» и запустите Quillo снова.",
                 "Quillo is already running (process " + id + "), but it is stopped and does not answer. Resume it with "
                     "“kill -CONT " + id + "”, or end it with “kill -KILL " + id + "” and start Quillo again.");
    }
    return L("Quillo уже запущен (процесс " + id + "), но не отвечает. Завершите его командой «kill " + id +
                 "» (если он не завершится — «kill -KILL " + id + "») и запустите Quillo снова.",
             "Quillo is already running (process " + id + "), but does not answer. End it with “kill " + id +
                 "” (if it does not end, “kill -KILL " + id + "”) and start Quillo again.");
}

void SingleInstance::ShowSettings() {
    if (showSettings_) showSettings_();
}

}  // namespace quillo
