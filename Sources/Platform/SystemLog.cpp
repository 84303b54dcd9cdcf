/*
 * Keeps one process-wide sink behind a mutex and sends every SystemLogger's entries to it,
 * starting with the shared syslog sink. Readers copy the shared_ptr under the lock and call the
 * sink outside it, so a sink replaced during a call lives until that call returns. Messages pass
 * through messageText before emit.
 */
#include "Platform/SystemLog.hpp"

#include "Platform/Text/MessageText.hpp"

#include <mutex>
#include <string>
#include <syslog.h>

namespace platform {
namespace {

class SyslogSink final : public SystemLogSink {
public:
    // Reports every entry as enabled, so all types reach syslog.
    bool isEnabled(std::string_view, std::string_view, SystemLogType) override { return true; }

    void emit(std::string_view subsystem, std::string_view category, SystemLogType type,
              std::string_view message) override {
        int priority = LOG_DEBUG;
        switch (type) {
            case SystemLogType::debug: priority = LOG_DEBUG; break;
            case SystemLogType::info: priority = LOG_INFO; break;
            // defaultType sits between info and error, so it maps to LOG_NOTICE.
            case SystemLogType::defaultType: priority = LOG_NOTICE; break;
            case SystemLogType::error: priority = LOG_ERR; break;
            case SystemLogType::fault: priority = LOG_CRIT; break;
        }
        // The message is passed as an argument, never as the format.
        syslog(LOG_USER | priority, "[%.*s:%.*s] %.*s", static_cast<int>(subsystem.size()), subsystem.data(),
               static_cast<int>(category.size()), category.data(), static_cast<int>(message.size()),
               message.data());
    }
};

std::mutex& sinkMutex() {
    // A function-local static, so the mutex exists before any static logger in another file first
    // logs.
    static std::mutex m;
    return m;
}

std::shared_ptr<SystemLogSink>& currentSink() {
    static std::shared_ptr<SystemLogSink> sink = SystemLog::syslogSink();
    return sink;
}

}  // namespace

std::shared_ptr<SystemLogSink> SystemLog::syslogSink() {
    static std::shared_ptr<SystemLogSink> sink = std::make_shared<SyslogSink>();
    return sink;
}

std::shared_ptr<SystemLogSink> SystemLog::sink() {
    std::lock_guard lock(sinkMutex());
    return currentSink();
}

std::shared_ptr<SystemLogSink> SystemLog::setSink(std::shared_ptr<SystemLogSink> sink) {
    std::lock_guard lock(sinkMutex());
    auto previous = currentSink();
    // Null restores the default sink instead of being stored, which keeps sink() non-null.
    currentSink() = sink ? std::move(sink) : syslogSink();
    return previous;
}

SystemLogger::SystemLogger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

bool SystemLogger::isEnabled(SystemLogType type) const {
    return SystemLog::sink()->isEnabled(subsystem_, category_, type);
}

void SystemLogger::log(SystemLogType type, std::string_view message) const {
    // One copy serves both calls, so isEnabled and emit see the same sink even if setSink runs
    // between them.
    auto sink = SystemLog::sink();
    // Every sink gets the message as one printable line of bounded length, whatever it quotes.
    if (sink->isEnabled(subsystem_, category_, type)) sink->emit(subsystem_, category_, type, messageText(message));
}

}  // namespace platform
