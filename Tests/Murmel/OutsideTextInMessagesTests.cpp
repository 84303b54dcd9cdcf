// Text from outside (a folder's name, a vocabulary's key, a token table's line, a file's bytes) quoted in the
// library's errors and log lines reaches them printably, whatever it holds: terminal escape sequences, a
// line break that would forge a log line, bytes that are no UTF-8. A table of the readers that quote it.
#include "Murmel/ASR/AsrModels.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "Murmel/ASR/Streaming/Tokenizer.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/FbankCmvn.hpp"
#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoTokenizer.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsTokenizer.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/PrintableText.hpp"
#include "Support/FileContents.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace outside_text_tests {

using namespace murmel;
namespace fs = std::filesystem;

TEST(OutsideTextInMessages, ReadersQuoteItPrintablyInErrorsAndLogLines) {
    testsupport::TemporaryDirectory directory;
    // A folder name with an operating-system command sequence (sets a terminal's title), a bell, a byte
    // that is no UTF-8 and a line break.
    const std::string name = "m\x1b]0;owned\x07\xff\nline";
    const std::string nameShown = "m\\x1b]0;owned\\x07\\xff\\x0aline";
    const fs::path folder = directory / name;
    fs::create_directories(folder);
    struct Row {
        const char* reader;
        std::function<void()> read;
        std::string shown;  // how the outside text appears in the error
    };
    const std::vector<Row> rows{
        {"batch recogniser's vocabulary, missing", [&] { AsrModels::parseVocabulary(folder / "parakeet_vocab.json"); }, nameShown},
        {"batch recogniser's vocabulary, bytes of no JSON",
         [&] {
             testsupport::writeFile(folder / "v.json", "\x1b[2J\xc2\x9b");
             AsrModels::parseVocabulary(folder / "v.json");
         },
         "Vocabulary parsing failed: the text is not JSON ("},
        {"streaming vocabulary, a piece that is no text",
         [&] {
             testsupport::writeFile(folder / "tokenizer.json", R"({"\u001b[31mred": 5})");
             Tokenizer tokenizer(folder / "tokenizer.json");
         },
         "\"\\x1b[31mred\""},
        {"CMVN statistics", [&] {
             testsupport::writeFile(folder / "am.mvn", "<AddShift> \x1b[2J");
             FbankCmvn::read(folder / "am.mvn");
         },
         nameShown},
        {"CTC vocabulary", [&] {
             testsupport::writeFile(folder / "vocab.json", R"({"0": 5})");
             CtcModels::loadVocabulary(folder);
         },
         nameShown},
        {"LuxTTS token table line", [&] { LuxTtsTokenizer::parse("\x1b[2Jbad line\n"); }, "line: \\x1b[2Jbad line"},
        {"Nano vocabulary key", [&] {
             testsupport::writeFile(folder / "vocab.json", R"({"\u001b[31mkey": "x"})");
             testsupport::writeFile(folder / "merges.txt", "");
             testsupport::writeFile(folder / "added_tokens.json", "{}");
             ChatterboxNanoTokenizer(folder / "vocab.json", folder / "merges.txt", folder / "added_tokens.json");
         },
         "'\\x1b[31mkey'"},
        {"Kokoro voice pack", [&] {
             testsupport::writeFile(folder / "af_heart.bin", "12345");
             KokoroAneVoicePack::load(folder / "af_heart.bin");
         },
         nameShown},
        {"Kokoro vocabulary", [&] { throw KokoroAneError::vocabParseFailed(folder / "vocab.json", "key \x1b[2J"); }, "key \\x1b[2J"},
    };
    testsupport::ScopedLogCapture log;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reader);
        std::string error = "(read)";
        try {
            row.read();
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        EXPECT_TRUE(testsupport::isPrintableText(error)) << platform::utf8::printable(error);
        EXPECT_NE(error.find(row.shown), std::string::npos) << platform::utf8::printable(error);
    }
    // What the readers logged on the way, and a log line of the library's logger, on the console too.
    AppLogger logger("OutsideText");
    ::testing::internal::CaptureStderr();
    logger.error("Failed to load " + name);
    const std::string console = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("[Murmel.OutsideText] Failed to load " + nameShown + "\n"), std::string::npos) << console;
    EXPECT_EQ(console.find('\n'), console.size() - 1) << "one line";
    std::size_t quoting = 0;
    for (const auto& entry : log->entries()) {
        EXPECT_TRUE(testsupport::isPrintableText(entry.message)) << platform::utf8::printable(entry.message);
        quoting += entry.message.find(nameShown) != std::string::npos ? 1 : 0;
    }
    EXPECT_GE(quoting, 2u) << "the vocabulary's and the logger's lines quote the folder";
}

}  // namespace outside_text_tests
