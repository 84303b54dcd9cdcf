/*
 * Implements the logging facade. Process-wide settings live in statics, each guarded by its own
 * mutex. Each message is routed by comparing its level with the minimum level and the console
 * flag, turned into one printable line by messageText, and handed to the system logger and, for
 * warnings and above, written straight to standard error. LogConsole writes any level to standard
 * error, one caller at a time under its own mutex.
 */
#include "Murmel/Shared/AppLogger.hpp"

#include "Platform/Text/MessageText.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace murmel {
namespace {

// The minimum level and the console flag share one mutex, so route reads both as one consistent
// snapshot.
struct ConfigurationCell {
    std::mutex lock;
    AppLogger::Configuration value;
};

ConfigurationCell& configurationCell() {
    static ConfigurationCell* cell = new ConfigurationCell();  // never freed: loggers may run at exit
    return *cell;
}

std::mutex& subsystemMutex() {
    static std::mutex m;
    return m;
}

// Read and written only under subsystemMutex.
std::string& defaultSubsystemValue() {
    static std::string value = "com.tidewell";
    return value;
}

std::string formatTime(std::chrono::system_clock::time_point time) {
    const auto seconds = std::chrono::system_clock::to_time_t(time);
    // The millisecond part of the time; a time before the epoch gives a negative remainder, which
    // the snprintf call shifts back up by 1000.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis < 0 ? millis + 1000 : millis));
    return buffer;
}

// Hands the whole line to standard error in one write call; retries only on interruption and on
// partial writes, so lines of different threads do not interleave in practice.
bool writeToStandardError(const std::string& line, int& failure) {
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is kept for the caller to report; the line is abandoned, partly written if
            // earlier writes succeeded.
            failure = errno;
            return false;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

AppLogger::AppLogger(std::string category) : osLogger_(defaultSubsystem(), std::move(category)) {}

AppLogger::AppLogger(std::string subsystem, std::string category)
    : osLogger_(std::move(subsystem), std::move(category)) {}

std::string AppLogger::defaultSubsystem() {
    std::lock_guard lock(subsystemMutex());
    return defaultSubsystemValue();
}

void AppLogger::setDefaultSubsystem(std::string subsystem) {
    std::lock_guard lock(subsystemMutex());
    defaultSubsystemValue() = std::move(subsystem);
}

AppLogger::Level AppLogger::minimumLevel() {
    auto& cell = configurationCell();
    std::lock_guard lock(cell.lock);
    return cell.value.minimumLevel;
}

void AppLogger::setMinimumLevel(Level level) {
    auto& cell = configurationCell();
    std::lock_guard lock(cell.lock);
    cell.value.minimumLevel = level;
}

bool AppLogger::mirrorsToConsole() {
    auto& cell = configurationCell();
    std::lock_guard lock(cell.lock);
    return cell.value.mirrorsToConsole;
}

void AppLogger::setMirrorsToConsole(bool mirrors) {
    auto& cell = configurationCell();
    std::lock_guard lock(cell.lock);
    cell.value.mirrorsToConsole = mirrors;
}

std::optional<AppLogger::Level> AppLogger::levelFromRawValue(int rawValue) {
    // Rejects values outside the six enumerators, so the cast below only yields a named level.
    if (rawValue < 0 || rawValue > 5) return std::nullopt;
    return static_cast<Level>(rawValue);
}

std::string_view AppLogger::label(Level level) {
    switch (level) {
        case Level::debug: return "DEBUG";
        case Level::info: return "INFO";
        case Level::notice: return "NOTICE";
        case Level::warning: return "WARN";
        case Level::error: return "ERROR";
        case Level::fault: return "FAULT";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

platform::SystemLogType AppLogger::systemLogType(Level level) {
    switch (level) {
        case Level::debug: return platform::SystemLogType::debug;
        case Level::info: return platform::SystemLogType::info;
        // notice maps to the system log's default type; warning and error share the error type.
        case Level::notice: return platform::SystemLogType::defaultType;
        case Level::warning:
        case Level::error: return platform::SystemLogType::error;
        case Level::fault: return platform::SystemLogType::fault;
    }
    return platform::SystemLogType::defaultType;
}

std::string AppLogger::consoleLine(Level level, std::string_view category, std::string_view message,
                                   std::chrono::system_clock::time_point time) {
    std::string line;
    // The brackets, the time, the label and the fixed text take at most 35 characters, so 40 lets
    // a usual line be built with one allocation.
    line.reserve(40 + category.size() + message.size());
    line += '[';
    line += formatTime(time);
    line += "] [";
    line += label(level);
    line += "] [Murmel.";
    line += category;
    line += "] ";
    line += message;
    line += '\n';
    return line;
}

AppLogger::Route AppLogger::route(Level level) {
    // The settings are copied under the lock and used after it is released, so both flags come
    // from the same moment.
    Configuration config;
    {
        auto& cell = configurationCell();
        std::lock_guard lock(cell.lock);
        config = cell.value;
    }
    Route r;
    r.toSystemLog = level >= config.minimumLevel;
    // Console output also needs the level to pass the minimum: with the minimum at error, a
    // warning reaches neither destination, and notice and below never reach the console.
    r.toConsole = r.toSystemLog && config.mirrorsToConsole && level > Level::notice;
    return r;
}

void AppLogger::log(Level level, std::string_view message) const {
    const Route r = route(level);
    // Skips the text conversion when neither destination wants the message.
    if (!r.toSystemLog && !r.toConsole) return;
    // One printable line of bounded length, on the console as in the system log.
    const std::string text = platform::messageText(message);
    if (r.toSystemLog) {
        const auto type = systemLogType(level);
        // The system logger can still turn a type off; isEnabled is checked before the text is
        // handed over.
        if (osLogger_.isEnabled(type)) osLogger_.log(type, text);
    }
    if (r.toConsole) logToConsoleSynchronously(level, text);
}

void AppLogger::logToConsoleSynchronously(Level level, std::string_view message) const {
    const std::string line = consoleLine(level, category(), message, std::chrono::system_clock::now());
    int failure = 0;
    if (!writeToStandardError(line, failure)) {
        // When standard error fails, the failure is reported on standard output, flushed at once.
        std::printf("Failed to write to stderr: %s\n", std::strerror(failure));
        std::fflush(stdout);
    }
}

LogConsole& LogConsole::shared() {
    static LogConsole* console = new LogConsole();
    return *console;
}

void LogConsole::write(AppLogger::Level level, std::string_view category, std::string_view message) {
    // A function-local mutex lets one caller of write at a time through, so their lines do not
    // interleave; AppLogger's own console path does not take this mutex.
    static std::mutex serial;
    std::lock_guard lock(serial);
    const std::string line = AppLogger::consoleLine(level, category, platform::messageText(message), std::chrono::system_clock::now());
    if (line.empty()) return;
    int failure = 0;
    if (!writeToStandardError(line, failure)) {
        std::printf("Fatal: Failed to write to standard error. Underlying error: %s\n", std::strerror(failure));
        std::fflush(stdout);
    }
}

}  // namespace murmel
