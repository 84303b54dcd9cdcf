/*
 * Tests for AppLogger covering four things: routing of each level to the captured system log and
 * to a stderr console mirror under different minimum-level and mirror settings, the exact console
 * line format, level labels and raw values, and the subsystem being fixed when a logger is built.
 * The minimum level, mirror flag and default subsystem are process-wide statics. The fixture
 * therefore resets them around each test so one test's settings cannot leak into the next.
 * System-log entries are read from a ScopedLogCapture. Console output is read through gtest's
 * stderr capture.
 */
#include "Murmel/Shared/AppLogger.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/RegexMatch.hpp"

#include <gtest/gtest.h>

using murmel::AppLogger;
using platform::SystemLogType;
using Level = AppLogger::Level;

namespace {

class AppLoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppLogger::setMinimumLevel(Level::debug);
        AppLogger::setMirrorsToConsole(true);
    }
    // TearDown also restores the default subsystem, because SubsystemIsTakenWhenTheLoggerIsMade
    // changes it.
    void TearDown() override {
        AppLogger::setMinimumLevel(Level::debug);
        AppLogger::setMirrorsToConsole(true);
        AppLogger::setDefaultSubsystem("com.tidewell");
    }

    // Logs one message and returns what reached standard error.
    std::string logAndCaptureStderr(const AppLogger& logger, Level level, const std::string& message) {
        ::testing::internal::CaptureStderr();
        // Each level has its own logging method, so the level value has to be mapped to a call.
        switch (level) {
            case Level::debug: logger.debug(message); break;
            case Level::info: logger.info(message); break;
            case Level::notice: logger.notice(message); break;
            case Level::warning: logger.warning(message); break;
            case Level::error: logger.error(message); break;
            case Level::fault: logger.fault(message); break;
        }
        return ::testing::internal::GetCapturedStderr();
    }

    testsupport::ScopedLogCapture capture;
};

}  // namespace

TEST_F(AppLoggerTest, RoutesEachLevelUnderEachSetting) {
    struct Case {
        Level minimum;
        bool mirrors;
        Level level;
        bool toSystemLog;
        bool toConsole;
        SystemLogType type;
    };
    // The cases show three rules. Messages below the minimum go nowhere. Only warning and above
    // are mirrored to the console, and only while mirroring is on. Notice maps to defaultType,
    // while warning and error both map to the error type. For example, minimum error with a
    // warning message produces nothing, and fault with mirroring off reaches only the system log.
    const std::vector<Case> cases = {
        {Level::debug, true, Level::debug, true, false, SystemLogType::debug},
        {Level::debug, true, Level::info, true, false, SystemLogType::info},
        {Level::debug, true, Level::notice, true, false, SystemLogType::defaultType},
        {Level::debug, true, Level::warning, true, true, SystemLogType::error},
        {Level::debug, true, Level::error, true, true, SystemLogType::error},
        {Level::debug, true, Level::fault, true, true, SystemLogType::fault},
        {Level::error, true, Level::warning, false, false, SystemLogType::error},
        {Level::error, true, Level::error, true, true, SystemLogType::error},
        {Level::debug, false, Level::fault, true, false, SystemLogType::fault},
    };
    AppLogger logger("ASR");
    for (const auto& c : cases) {
        AppLogger::setMinimumLevel(c.minimum);
        AppLogger::setMirrorsToConsole(c.mirrors);
        // The capture is cleared before every case, so the size check counts only this case's
        // message.
        capture->clear();
        const std::string err = logAndCaptureStderr(logger, c.level, "hello");
        const auto entries = capture->entries();
        SCOPED_TRACE(std::string(AppLogger::label(c.level)) + " min " + std::string(AppLogger::label(c.minimum)));
        ASSERT_EQ(entries.size(), c.toSystemLog ? 1u : 0u);
        if (c.toSystemLog) {
            EXPECT_EQ(entries[0].type, c.type);
            EXPECT_EQ(entries[0].message, "hello");  // nothing added to the system-log entry
            EXPECT_EQ(entries[0].category, "ASR");
        }
        if (c.toConsole) {
            // The console line is a millisecond time, the bracketed level label, then "Murmel."
            // joined to the category, then the message and one newline.
            EXPECT_TRUE(testsupport::regexMatch(err, R"(\[[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}] \[[A-Z]+] \[Murmel\.ASR] hello)" "\n"))
                << err;
            EXPECT_NE(err.find("[" + std::string(AppLogger::label(c.level)) + "]"), std::string::npos);
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

TEST_F(AppLoggerTest, ConsoleLineFormat) {
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 5;
    local.tm_hour = 14;
    local.tm_min = 3;
    local.tm_sec = 7;
    local.tm_isdst = -1;
    // mktime reads the fields as local time, and tm_isdst -1 lets the library choose daylight
    // saving. The line therefore shows 14:03:07 in any time zone, with the 215 ms added as the
    // milliseconds field.
    const auto time = std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(215);
    // Newlines inside the message are kept as they are. An empty category still yields "Murmel.".
    // An empty message still leaves the space before the final newline.
    EXPECT_EQ(AppLogger::consoleLine(Level::warning, "ASR", "two\nlines", time),
              "[14:03:07.215] [WARN] [Murmel.ASR] two\nlines\n");
    EXPECT_EQ(AppLogger::consoleLine(Level::fault, "", "m", time), "[14:03:07.215] [FAULT] [Murmel.] m\n");
    EXPECT_EQ(AppLogger::consoleLine(Level::debug, "X", "", time), "[14:03:07.215] [DEBUG] [Murmel.X] \n");
}

TEST_F(AppLoggerTest, LevelsLabelsAndRawValues) {
    const std::vector<std::pair<Level, std::string>> labels = {{Level::debug, "DEBUG"},   {Level::info, "INFO"},
                                                               {Level::notice, "NOTICE"}, {Level::warning, "WARN"},
                                                               {Level::error, "ERROR"},   {Level::fault, "FAULT"}};
    // Raw values 0 to 5 map to debug through fault in that order. The labels table gives the
    // order, so index i is the raw value.
    for (std::size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(AppLogger::label(labels[i].first), labels[i].second);
        EXPECT_EQ(AppLogger::levelFromRawValue(static_cast<int>(i)), labels[i].first);
    }
    // Values outside 0 to 5 give an empty optional rather than a clamped level.
    EXPECT_FALSE(AppLogger::levelFromRawValue(-1).has_value());
    EXPECT_FALSE(AppLogger::levelFromRawValue(6).has_value());
    EXPECT_LT(Level::notice, Level::warning);
}

TEST_F(AppLoggerTest, SubsystemIsTakenWhenTheLoggerIsMade) {
    // The default subsystem is read when a logger is constructed, so loggers made earlier keep the
    // old one. The two-argument constructor sets the subsystem explicitly.
    AppLogger before("A");
    AppLogger::setDefaultSubsystem("com.other");
    AppLogger after("B");
    AppLogger tts("com.murmel.tts", "G2PModel");
    EXPECT_EQ(before.subsystem(), "com.tidewell");
    EXPECT_EQ(after.subsystem(), "com.other");
    EXPECT_EQ(tts.subsystem(), "com.murmel.tts");
    before.notice("x");
    after.notice("y");
    const auto entries = capture->entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].subsystem, "com.tidewell");
    EXPECT_EQ(entries[1].subsystem, "com.other");
    // The console line never shows the subsystem.
    const std::string err = logAndCaptureStderr(after, Level::error, "e");
    EXPECT_NE(err.find("] [Murmel.B] e\n"), std::string::npos);
    EXPECT_EQ(err.find("com.other"), std::string::npos);
}
