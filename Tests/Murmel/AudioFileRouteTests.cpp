// Which route an audio file takes into the recogniser: files longer than the streaming threshold, by
// their declared or estimated length, are served from disk; shorter ones are converted in memory.
#include "Murmel/ASR/AsrManager.hpp"
#include "Murmel/ScriptedAsrSet.hpp"
#include "Platform/Environment.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/GeneratedAudio.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

using namespace murmel;

// Matroska declares no audio length, and durations that leave out the first packet give none either:
// the packets' timestamps still tell an hour from a minute.
TEST(AudioFileRouteTest, MatroskaFilesWithoutADeclaredLengthTakeTheRouteTheirEstimateSays) {
    QUILLO_SKIP_WITHOUT_AUDIO_TOOLS();
    testsupport::TemporaryDirectory directory;
    asrtest::ScriptedAsrSet set{asrtest::ScriptedAsrSet::Options{}};
    set.writeTo(directory / "parakeet-ultra");
    const platform::Environment::Scoped tmpdir("TMPDIR", directory.path().string());
    AsrManager recogniser(ASRConfig::defaultConfig(), AsrModels::loadLocal(directory / "parakeet-ultra", AsrModelVersion::ultra));
    testsupport::ScopedLogCapture capture;
    struct Case {
        int seconds;
        bool servedFromDisk;  // longer than the 30 s threshold
    };
    for (const auto& c : {Case{60, true}, Case{5, false}}) {
        SCOPED_TRACE(c.seconds);
        capture->clear();
        auto state = TdtDecoderState::make(2);
        EXPECT_NO_THROW(recogniser.transcribe(testsupport::SharedAudio::aacInMatroskaWithUntimedStart(c.seconds), state));
        const auto lines = capture->messages("AudioSourceFactory");
        if (c.servedFromDisk) {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.front(), "Streaming conversion 48000.0Hz\u00D71ch \u2192 16000.0Hz\u00D71ch");
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}
