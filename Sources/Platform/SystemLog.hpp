#pragma once
// The system log: entries with a subsystem, a category and a type, sent to syslog(3) by default.
// Tests install a capturing sink to assert exact log texts.
#include <memory>
#include <string>
#include <string_view>

namespace platform {

enum class SystemLogType { debug, info, defaultType, error, fault };

class SystemLogSink {
public:
    virtual ~SystemLogSink() = default;
    virtual bool isEnabled(std::string_view subsystem, std::string_view category, SystemLogType type) = 0;
    virtual void emit(std::string_view subsystem, std::string_view category, SystemLogType type,
                      std::string_view message) = 0;
};

class SystemLog {
public:
    // The sink every logger writes to; replacing it returns the previous one. Never null.
    static std::shared_ptr<SystemLogSink> sink();
    static std::shared_ptr<SystemLogSink> setSink(std::shared_ptr<SystemLogSink> sink);
    // The default sink, over syslog(3).
    static std::shared_ptr<SystemLogSink> syslogSink();
};

// One logger of the system log, bound to a subsystem and a category.
class SystemLogger {
public:
    SystemLogger(std::string subsystem, std::string category);
    bool isEnabled(SystemLogType type) const;
    // Sends `message` to the sink made printable and bounded (messageText): control characters, line
    // breaks and bytes that are no UTF-8 are escaped, and a message past the limit loses its middle.
    void log(SystemLogType type, std::string_view message) const;
    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

private:
    std::string subsystem_;
    std::string category_;
};

}  // namespace platform
