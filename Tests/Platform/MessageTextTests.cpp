// The one rule for text that leaves the library (an error's description, a log line): printable and of
// bounded length, with clean text kept byte for byte. Held here on hostile inputs: terminal escape
// sequences, line breaks that would forge a log line, bytes that are no UTF-8, and text of any length.
#include "Platform/FileSystemError.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "Platform/PrintableError.hpp"
#include "Platform/RegularFile.hpp"
#include "Platform/SystemLog.hpp"
#include "Platform/Text/MessageText.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/PrintableText.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace message_text_tests {

namespace fs = std::filesystem;
using platform::messageText;
using platform::messageTextLimit;

TEST(MessageText, CleanTextIsKeptAndEveryOtherByteWrittenOut) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"Failed to load model at /models/Parakeet.mlmodelc: coremldata.bin is missing",
         "Failed to load model at /models/Parakeet.mlmodelc: coremldata.bin is missing"},
        {"Модель «Парафраз» — “готова” 模型 \u2026 \U0001F600", "Модель «Парафраз» — “готова” 模型 \u2026 \U0001F600"},
        {"", ""},
        {"red \x1b[31mALERT\x1b[0m", "red \\x1b[31mALERT\\x1b[0m"},
        {"title \x1b]0;owned\x07 done", "title \\x1b]0;owned\\x07 done"},
        {"one line\nForged: second line\r\tend", "one line\\x0aForged: second line\\x0d\\x09end"},
        {"C1 introducer \xc2\x9b" "2J and a raw \x9b" "2J", "C1 introducer \\xc2\\x9b2J and a raw \\x9b2J"},
        {"no UTF-8 \xff\xfe, cut \xe6\x97, overlong \xc0\xaf, surrogate \xed\xa0\x80",
         "no UTF-8 \\xff\\xfe, cut \\xe6\\x97, overlong \\xc0\\xaf, surrogate \\xed\\xa0\\x80"},
        {std::string("nul \0 inside", 12), "nul \\x00 inside"},
        {"DEL \x7f", "DEL \\x7f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::utf8::printable(c.text));
        const std::string shown = messageText(c.text);
        EXPECT_EQ(shown, c.shown);
        EXPECT_TRUE(testsupport::isPrintableText(shown));
        EXPECT_EQ(messageText(shown), shown) << "the rule applied twice changes its result";
    }
}

// A message of any length is bounded: its start (what failed) and its end (why) stay, the middle goes,
// and the note says how much; a message of the limit's length stays whole.
TEST(MessageText, LongTextKeepsItsStartAndItsEndWithinTheLimit) {
    EXPECT_EQ(messageText(std::string(messageTextLimit, 'a')), std::string(messageTextLimit, 'a'));
    const std::string start = "Cannot read the voice pack ";
    const std::string end = " is malformed: the end";
    const struct {
        const char* what;
        std::string middle;
    } cases[] = {
        {"a megabyte of letters", std::string(1 << 20, 'x')},
        {"a megabyte of escapes", std::string(1 << 20, '\x1b')},
        {"multi-byte characters", [] {
             std::string text;
             for (int i = 0; i < 50000; ++i) text += "ж模\U0001F600";
             return text;
         }()},
        {"stray continuation bytes", std::string(100000, '\x80')},
        {"just past the limit once escaped", std::string(messageTextLimit / 4 + 1, '\x01')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = start + c.middle + end;
        const std::string shown = messageText(text);
        EXPECT_LE(shown.size(), messageTextLimit);
        EXPECT_GT(shown.size(), messageTextLimit / 2);
        EXPECT_TRUE(testsupport::isPrintableText(shown));
        EXPECT_EQ(shown.rfind(start, 0), 0u);
        EXPECT_EQ(shown.substr(shown.size() - end.size()), end);
        EXPECT_NE(shown.find(" bytes left out) \u2026 "), std::string::npos);
        EXPECT_EQ(messageText(shown), shown);
    }
}

// Every error of the library and every log line go through the rule: the errors' base, the file-system
// error (whose standard what() quotes its path raw, in brackets) and the system log's one entry point.
TEST(MessageText, ErrorsAndLogLinesGoThroughTheRule) {
    testsupport::TemporaryDirectory directory;
    const std::string hostile = "m\x1b]0;owned\x07\xff\nline";
    const std::string shown = "m\\x1b]0;owned\\x07\\xff\\x0aline";
    const fs::path folder = directory / hostile;
    fs::create_directories(folder);
    const std::vector<std::pair<const char*, std::function<void()>>> throwers{
        {"runtime error", [&] { throw platform::RuntimeError("quoted " + hostile); }},
        {"invalid argument", [&] { throw platform::InvalidArgument("quoted " + hostile); }},
        {"model error", [&] { throw platform::MLModelError(platform::MLModelError::Code::io, "quoted " + hostile); }},
        {"file-system error", [&] { throw platform::FileSystemError("quoted", folder / "x", std::make_error_code(std::errc::io_error)); }},
        {"a file read that fails", [&] { platform::RegularFile::read(folder / "missing.json", 100, "Cannot read"); }},
        {"a file that is no regular file", [&] { platform::RegularFile::read(folder, 100, "Cannot read"); }},
    };
    for (const auto& [what, raise] : throwers) {
        SCOPED_TRACE(what);
        try {
            raise();
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::exception& error) {
            EXPECT_TRUE(testsupport::isPrintableText(error.what())) << platform::utf8::printable(error.what());
            EXPECT_NE(std::string(error.what()).find(shown), std::string::npos) << error.what();
        }
    }
    // A file-system error is still one, with its code and its raw path for the caller's use.
    try {
        platform::RegularFile::read(folder / "missing.json", 100, "Cannot read");
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(error.path1(), folder / "missing.json");
    }

    testsupport::ScopedLogCapture log;
    platform::SystemLogger("com.tidewell", "Messages").log(platform::SystemLogType::error, "quoted " + hostile);
    platform::SystemLogger("com.tidewell", "Messages").log(platform::SystemLogType::error, std::string(1 << 20, 'x'));
    const auto lines = log->messages("Messages");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "quoted " + shown);
    EXPECT_LE(lines[1].size(), messageTextLimit);
}

}  // namespace message_text_tests
