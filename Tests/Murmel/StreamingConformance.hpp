#pragma once
// The contract every streaming recogniser honours, as one typed test suite. A recogniser's test file
// writes a harness for it and instantiates the suite:
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(MyRecogniser, StreamingConformance, ::testing::Types<MyHarness>);
//
// A harness is default-constructible (one per test; it may load models in its constructor) and offers:
//   Recording recording(int which)  two recordings with their expected final texts: 0 spans several
//                                   chunks or windows, 1 is shorter than the first one
//   void start()                    loads the models and opens a stream
//   void append(std::span<const float>)  appends one 16 kHz mono float buffer of the samples
//   void appendUnconvertible()      appends a buffer the recogniser's converter cannot take; the
//                                   harness swallows the error the recogniser reports for it
//   void failNextDecode()           makes the next model call fail
//   void process()                  lets the recogniser decode what it has buffered (waits for it)
//   std::string finish()            finishes the stream, returning the final text
//   void reset()
//   std::string partial()           the transcript so far
//   std::optional<double> firstTokenStart()  stream time (s) of the first token decoded since the
//                                   last start or reset, when the recogniser reports token times
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace streamingtest {

struct Recording {
    std::vector<float> samples;
    std::string text;
};

// Appends `samples` in pieces of `piece` samples (0: one piece), processing after each.
template <class Harness>
void appendInPieces(Harness& harness, const std::vector<float>& samples, std::size_t piece, bool processEach = false) {
    if (piece == 0) piece = samples.size();
    for (std::size_t at = 0; at < samples.size(); at += piece) {
        const std::size_t n = std::min(piece, samples.size() - at);
        harness.append(std::span<const float>(samples.data() + at, n));
        if (processEach) harness.process();
    }
}

}  // namespace streamingtest

template <class Harness>
class StreamingConformance : public ::testing::Test {
protected:
    using Recording = streamingtest::Recording;
};

TYPED_TEST_SUITE_P(StreamingConformance);

TYPED_TEST_P(StreamingConformance, PiecesOfAnySizeGiveTheSameFinalText) {
    std::optional<std::string> first;
    for (const std::size_t piece : {std::size_t{1}, std::size_t{160}, std::size_t{4096}, std::size_t{0}}) {
        SCOPED_TRACE(piece == 0 ? std::string("whole") : std::to_string(piece));
        TypeParam harness;
        const auto recording = harness.recording(0);
        harness.start();
        streamingtest::appendInPieces(harness, recording.samples, piece);
        const std::string text = harness.finish();
        EXPECT_EQ(text, recording.text);
        if (!first) first = text;
        EXPECT_EQ(text, *first);
    }
}

TYPED_TEST_P(StreamingConformance, FinishDecodesWhatIsStillPending) {
    for (const int which : {0, 1}) {
        SCOPED_TRACE(which);
        TypeParam harness;
        const auto recording = harness.recording(which);
        ASSERT_FALSE(recording.text.empty());
        harness.start();
        streamingtest::appendInPieces(harness, recording.samples, 0);
        // Nothing processed yet: finish alone must decode all of it, the zero-padded tail included.
        EXPECT_EQ(harness.finish(), recording.text);
    }
}

TYPED_TEST_P(StreamingConformance, ResetStartsFromStreamPositionZero) {
    TypeParam fresh;
    const auto second = fresh.recording(1);
    fresh.start();
    streamingtest::appendInPieces(fresh, second.samples, 4096);
    const std::string freshText = fresh.finish();
    const auto freshStart = fresh.firstTokenStart();

    TypeParam harness;
    const auto first = harness.recording(0);
    harness.start();
    streamingtest::appendInPieces(harness, first.samples, 4096);
    harness.process();
    EXPECT_FALSE(harness.partial().empty()) << "the first stream decoded nothing before the reset";
    harness.reset();
    EXPECT_EQ(harness.partial(), "");
    streamingtest::appendInPieces(harness, second.samples, 4096);
    EXPECT_EQ(harness.finish(), second.text);
    EXPECT_EQ(freshText, second.text);
    // The second stream's clock starts again at 0.
    const auto start = harness.firstTokenStart();
    ASSERT_EQ(start.has_value(), freshStart.has_value());
    if (start) {
        EXPECT_NEAR(*start, *freshStart, 1e-9);
    }
}

TYPED_TEST_P(StreamingConformance, ErrorsLeaveTheStreamUsable) {
    {
        SCOPED_TRACE("a buffer that cannot be converted");
        TypeParam harness;
        const auto recording = harness.recording(0);
        harness.start();
        const std::size_t half = recording.samples.size() / 2;
        harness.append(std::span<const float>(recording.samples.data(), half));
        harness.appendUnconvertible();
        harness.append(std::span<const float>(recording.samples.data() + half, recording.samples.size() - half));
        EXPECT_EQ(harness.finish(), recording.text);
    }
    {
        SCOPED_TRACE("a failing model call");
        TypeParam harness;
        const auto first = harness.recording(0);
        const auto second = harness.recording(1);
        harness.start();
        harness.failNextDecode();
        streamingtest::appendInPieces(harness, first.samples, 4096);
        harness.process();
        harness.reset();
        streamingtest::appendInPieces(harness, second.samples, 4096);
        EXPECT_EQ(harness.finish(), second.text);
    }
}

REGISTER_TYPED_TEST_SUITE_P(StreamingConformance, PiecesOfAnySizeGiveTheSameFinalText, FinishDecodesWhatIsStillPending,
                            ResetStartsFromStreamPositionZero, ErrorsLeaveTheStreamUsable);
