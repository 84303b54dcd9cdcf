// The LuxTTS engine's small types: constants, error texts and the "tokens.txt" tokenizer.
#include "Murmel/TTS/LuxTts/LuxTtsConstants.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsError.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsTokenizer.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/FileContents.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace luxtts_types_tests {

using namespace murmel;

// Pins the constants that other code sizes its buffers and loops by, and ties the derived ones to
// their sources: hop48k must equal hopLength rescaled from the mel rate to the output rate, so
// changing one of those three without the others fails here.
TEST(LuxTtsTypes, ConstantsAgreeWithEachOther) {
    EXPECT_EQ(LuxTtsConstants::maxPromptSamples, 120000);
    EXPECT_EQ(LuxTtsConstants::continuationSpanFrameBudget, 468);
    EXPECT_EQ(LuxTtsConstants::vocoderBuckets.front(), 282);
    EXPECT_EQ(LuxTtsConstants::vocoderBuckets.back(), 555);
    EXPECT_EQ(LuxTtsConstants::hop48k, LuxTtsConstants::hopLength * LuxTtsConstants::outputSampleRate / LuxTtsConstants::melSampleRate);
    // The floor is checked through its natural log within 1e-5, not by exact equality, so only a
    // change of magnitude fails.
    EXPECT_NEAR(std::log(LuxTtsConstants::logMelFloor), -16.118095f, 1e-5f);
    // Flooring turns the crossfade's duration into a whole count of output samples, and the test
    // pins that count at 1440.
    EXPECT_EQ(static_cast<int>(std::floor(LuxTtsConstants::continuationCrossfadeSeconds * LuxTtsConstants::outputSampleRate)), 1440);
}

TEST(LuxTtsTypes, ErrorDescriptions) {
    // Each row pairs a factory call with the code it must carry and the exact text
    // errorDescription must give; degenerateDuration is the one whose text embeds both of its
    // numbers, 90 and 120.
    const struct { LuxTtsError error; LuxTtsError::Code code; const char* text; } cases[] = {
        {LuxTtsError::downloadFailed("x"), LuxTtsError::Code::downloadFailed, "LuxTTS model download failed: x"},
        {LuxTtsError::modelFileNotFound("gpu/TextEncoder.mlmodelc"), LuxTtsError::Code::modelFileNotFound,
         "LuxTTS model file not found: gpu/TextEncoder.mlmodelc"},
        {LuxTtsError::corruptedModel("a", "b"), LuxTtsError::Code::corruptedModel, "LuxTTS model a failed to load: b"},
        {LuxTtsError::tokenizerFailed("m"), LuxTtsError::Code::tokenizerFailed, "LuxTTS tokenizer failure: m"},
        {LuxTtsError::invalidPromptAudio("no samples"), LuxTtsError::Code::invalidPromptAudio, "LuxTTS prompt audio invalid: no samples"},
        {LuxTtsError::inputTooLong("m"), LuxTtsError::Code::inputTooLong, "LuxTTS input exceeds the fixed CoreML shape bucket: m"},
        {LuxTtsError::degenerateDuration(90, 120), LuxTtsError::Code::degenerateDuration,
         "LuxTTS duration estimate is degenerate: features length 90 < token count 120 yields < 1 frame per token, "
         "which would collapse every frame onto the pad slot (prompt too short or too many tokens)"},
        {LuxTtsError::inferenceFailed("TextEncoder", "no token_embeds"), LuxTtsError::Code::inferenceFailed,
         "LuxTTS inference failed at TextEncoder: no token_embeds"},
        {LuxTtsError::notInitialized(), LuxTtsError::Code::notInitialized, "LuxTTS is not initialized. Call initialize() first."},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(entry.error.code(), entry.code);
        EXPECT_EQ(entry.error.errorDescription(), entry.text);
    }
    // The accessors hand back what the factories were given: featuresLength is
    // degenerateDuration's first argument, and underlying is inferenceFailed's second.
    EXPECT_EQ(LuxTtsError::degenerateDuration(90, 120).featuresLength(), 90);
    EXPECT_EQ(LuxTtsError::inferenceFailed("s", "u").underlying(), "u");
}

// A tokens.txt line is a token, one tab and a decimal id. Blank lines add nothing, an empty token
// and a negative id are both accepted, and the string_view overload splits text by Unicode scalar,
// not by byte.
TEST(LuxTtsTokenizer, ParsesAndTokenisesScalarByScalar) {
    const auto tokenizer = LuxTtsTokenizer::parse("_\t0\na\t1\n\n\nb\t2\n\t7\nq\t-3\nˈ\t9\n");
    EXPECT_EQ(tokenizer.padId(), 0);
    // Six entries: _, a, b, the empty token, q and ˈ; the two blank lines are not counted.
    EXPECT_EQ(tokenizer.vocabSize(), 6);
    EXPECT_EQ(tokenizer.tokenToId().at(""), 7);
    EXPECT_EQ(tokenizer.tokenToId().at("q"), -3);
    EXPECT_EQ(tokenizer.tokenIds(std::string_view("abba")), (std::vector<std::int64_t>{1, 2, 2, 1}));
    // ˈ takes two UTF-8 bytes yet yields the single id 9, which shows the split is per scalar.
    EXPECT_EQ(tokenizer.tokenIds(std::string_view("ˈab")), (std::vector<std::int64_t>{9, 1, 2}));
    // The vector overload looks up each string whole: "zz" is unknown and dropped, while "" finds
    // the empty token's id 7.
    EXPECT_EQ(tokenizer.tokenIds(std::vector<std::string>{"a", "zz", "", "b"}), (std::vector<std::int64_t>{1, 7, 2}));

    testsupport::ScopedLogCapture capture;
    // Empty text gives no ids and, as the next check shows, no log line.
    EXPECT_TRUE(tokenizer.tokenIds(std::string_view("")).empty());
    EXPECT_TRUE(capture->messages("LuxTtsTokenizer").empty());
    // An unknown scalar is dropped from the ids and named in one log line per call.
    EXPECT_EQ(tokenizer.tokenIds(std::string_view("axb")), (std::vector<std::int64_t>{1, 2}));
    // Every scalar here is unknown, so the result is empty. The line names each unknown once, and
    // not in order of first appearance: "yxy" logs "x y".
    EXPECT_EQ(tokenizer.tokenIds(std::string_view("yxy")), (std::vector<std::int64_t>{}));
    EXPECT_EQ(capture->messages("LuxTtsTokenizer"),
              (std::vector<std::string>{"Skipped OOV phoneme tokens: x", "Skipped OOV phoneme tokens: x y"}));
}

TEST(LuxTtsTokenizer, RejectsMalformedFiles) {
    // Parsing is strict. A space instead of the tab, a trailing space, a carriage return left by
    // CRLF endings, an empty or lone-minus id, an id larger than 64 bits hold, a repeated token
    // and a file without '_' are all refused. Each gives a tokenizerFailed error quoting the
    // offending line without its newline.
    const struct { const char* text; const char* message; } cases[] = {
        {"_\t0\na 1\n", "malformed tokens.txt line: a 1"},
        {"_\t0\na\t1 \n", "malformed tokens.txt line: a\t1 "},
        {"_\t0\r\na\t1\r\n", "malformed tokens.txt line: _\t0\r"},
        {"_\t0\na\t\n", "malformed tokens.txt line: a\t"},
        {"_\t0\na\t-\n", "malformed tokens.txt line: a\t-"},
        {"_\t0\na\t99999999999999999999\n", "malformed tokens.txt line: a\t99999999999999999999"},
        {"_\t0\na\t1\na\t2\n", "duplicate token: a"},
        {"a\t1\nb\t2\n", "tokens.txt has no pad token '_'"},
    };
    for (const auto& entry : cases) {
        try {
            (void)LuxTtsTokenizer::parse(entry.text);
            // Reached only when parse returned, which means a malformed file was accepted.
            ADD_FAILURE() << "accepted: " << entry.text;
        } catch (const LuxTtsError& error) {
            EXPECT_EQ(error.code(), LuxTtsError::Code::tokenizerFailed);
            EXPECT_EQ(error.text(), entry.message);
        }
    }
}

TEST(LuxTtsTokenizer, ReadsFilesAndNamesUnreadableOnes) {
    testsupport::TemporaryDirectory folder;
    testsupport::writeFile(folder / "tokens.txt", "_\t3\nə\t4\n");
    // The constructor reads the file itself; the pad id is whatever '_' maps to, 3 here, not a
    // fixed 0.
    const LuxTtsTokenizer tokenizer(folder / "tokens.txt");
    EXPECT_EQ(tokenizer.padId(), 3);
    EXPECT_EQ(tokenizer.tokenIds(std::string_view("əə")), (std::vector<std::int64_t>{4, 4}));
    // Both paths must fail the same way: one never exists, and the other holds a byte that is not
    // valid UTF-8 on its own.
    for (const auto& bad : {folder / "missing.txt", folder / "latin1.txt"}) {
        // Written inside the loop so that missing.txt, checked first, is never created.
        if (bad.filename() == "latin1.txt") testsupport::writeFile(bad, "_\t0\n\xe9\t1\n");
        try {
            LuxTtsTokenizer failing(bad);
            ADD_FAILURE() << bad;
        } catch (const LuxTtsError& error) {
            // rfind at 0 is a prefix test: the message must start with "cannot read <path>: ", and
            // whatever reason follows is not checked.
            EXPECT_EQ(error.text().rfind("cannot read " + bad.string() + ": ", 0), 0u) << error.what();
        }
    }
}

}  // namespace luxtts_types_tests
