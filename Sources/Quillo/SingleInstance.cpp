#include "Quillo/SingleInstance.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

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
    const QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
                                                             QString::fromLatin1(interfaceName), QStringLiteral("ShowSettings"));
    return bus.call(call, QDBus::Block, timeoutMilliseconds).type() == QDBusMessage::ReplyMessage;
}

void SingleInstance::ShowSettings() {
    if (showSettings_) showSettings_();
}

}  // namespace quillo
