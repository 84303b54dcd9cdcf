#pragma once
// One Quillo per user session. Two running copies would both react to one key press (two overlays, two
// recordings, two pastes) and each would save its own stale history over the other's. The first copy
// owns a name on the session bus; a later start finds the name taken, asks the owner to show its settings
// window (the way back to Quillo on a desktop without a status area) and ends. Main thread only.
#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QDBusConnection;

namespace quillo {

class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.ambertrail.quillo.Application")

public:
    static constexpr const char* serviceName = "com.ambertrail.quillo";
    static constexpr const char* objectPath = "/com/ambertrail/quillo";
    static constexpr const char* interfaceName = "com.ambertrail.quillo.Application";

    enum class Claim {
        first,    // this process owns the name: it is the one instance
        another,  // another process owns it
        noBus,    // no session bus: nothing can be ensured, and the program runs anyway
    };

    // `showSettings` is what a later start asks for.
    explicit SingleInstance(std::function<void()> showSettings, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Tries to own the name on `bus` (the session bus by default) and, when it does, answers ShowSettings
    // on it from then on.
    Claim claim();
    Claim claim(QDBusConnection bus);
    // From a later start: asks the owner of the name to show its settings window; false when it did not
    // answer within `timeoutMilliseconds`. A stopped owner is found by a ping first and is not asked, so
    // that no request waits in its queue to open a window when it resumes.
    static bool askToShowSettings(QDBusConnection bus, int timeoutMilliseconds = 5000);
    // The process that owns the name on `bus`; nothing when none does or the bus does not say.
    static std::optional<std::int64_t> ownerProcess(QDBusConnection bus);
    // Whether `process` is stopped (by a signal or a debugger), as the kernel reports it.
    static bool processStopped(std::int64_t process);
    // What a later start says when the running copy does not answer: which process it is and how to end
    // it (a stopped one ends only by SIGKILL, or resumes with SIGCONT), in the interface language.
    // `process` is nothing when the bus did not name it.
    static std::string notAnsweringMessage(std::optional<std::int64_t> process, bool stopped);

public Q_SLOTS:
    // The D-Bus method a later start calls.
    Q_SCRIPTABLE void ShowSettings();

private:
    std::function<void()> showSettings_;
};

}  // namespace quillo
