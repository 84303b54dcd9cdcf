#pragma once
// The speech library's logging facade: one logger per component, six levels, a process-wide minimum
// level and console mirroring. Messages at or above the minimum go to the system log; warnings, errors
// and faults are also written to standard error as one line, synchronously on the calling thread.
#include "Platform/SystemLog.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace murmel {

class AppLogger {
public:
    enum class Level : int { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };

    struct Configuration {
        Level minimumLevel = Level::debug;
        bool mirrorsToConsole = true;
        bool operator==(const Configuration&) const = default;
    };

    // Takes the default subsystem of this moment; later changes of it do not affect this logger.
    explicit AppLogger(std::string category);
    AppLogger(std::string subsystem, std::string category);

    void debug(std::string_view message) const { log(Level::debug, message); }
    void info(std::string_view message) const { log(Level::info, message); }
    void notice(std::string_view message) const { log(Level::notice, message); }
    void warning(std::string_view message) const { log(Level::warning, message); }
    void error(std::string_view message) const { log(Level::error, message); }
    void fault(std::string_view message) const { log(Level::fault, message); }

    const std::string& subsystem() const { return osLogger_.subsystem(); }
    const std::string& category() const { return osLogger_.category(); }

    // Process-wide settings. The default subsystem starts as "com.tidewell".
    static std::string defaultSubsystem();
    static void setDefaultSubsystem(std::string subsystem);
    static Level minimumLevel();
    static void setMinimumLevel(Level level);
    static bool mirrorsToConsole();
    static void setMirrorsToConsole(bool mirrors);

    // A level from its raw value 0...5; anything else gives no level.
    static std::optional<Level> levelFromRawValue(int rawValue);
    // "DEBUG", "INFO", "NOTICE", "WARN", "ERROR", "FAULT".
    static std::string_view label(Level level);
    static platform::SystemLogType systemLogType(Level level);

    // "[HH:mm:ss.SSS] [LABEL] [Murmel.<category>] <message>\n", the time in local time.
    static std::string consoleLine(Level level, std::string_view category, std::string_view message,
                                   std::chrono::system_clock::time_point time);

private:
    struct Route {
        bool toSystemLog = false;
        bool toConsole = false;
    };
    static Route route(Level level);
    void log(Level level, std::string_view message) const;
    void logToConsoleSynchronously(Level level, std::string_view message) const;

    platform::SystemLogger osLogger_;
};

// Writes console lines one at a time; any level may be written through it.
class LogConsole {
public:
    static LogConsole& shared();
    void write(AppLogger::Level level, std::string_view category, std::string_view message);

private:
    LogConsole() = default;
};

inline bool operator<(AppLogger::Level a, AppLogger::Level b) { return static_cast<int>(a) < static_cast<int>(b); }
inline bool operator<=(AppLogger::Level a, AppLogger::Level b) { return !(b < a); }
inline bool operator>(AppLogger::Level a, AppLogger::Level b) { return b < a; }
inline bool operator>=(AppLogger::Level a, AppLogger::Level b) { return !(a < b); }

}  // namespace murmel
