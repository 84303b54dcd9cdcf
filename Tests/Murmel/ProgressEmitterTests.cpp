#include "Murmel/ASR/ProgressEmitter.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

using murmel::ProgressEmitter;

namespace {

// Everything the stream holds until its end; the failure text when it ended with one.
std::pair<std::vector<double>, std::string> drain(ProgressEmitter::Stream stream) {
    std::vector<double> values;
    try {
        while (auto value = stream.next()) values.push_back(*value);
    } catch (const std::exception& error) {
        return {values, error.what()};
    }
    return {values, ""};
}

}  // namespace

TEST(ProgressEmitterTest, ASessionStreamsZeroTheClampedReportsAndOne) {
    ProgressEmitter emitter;
    emitter.report(0.3);  // before any session: dropped
    auto stream = emitter.ensureSession();
    auto listener = std::async(std::launch::async, [stream] { return drain(stream); });
    EXPECT_EQ(emitter.startSession(), stream);  // the open session's stream, no second 0.0
    emitter.report(0.25);
    emitter.report(-0.5);
    emitter.report(1.7);
    emitter.finishSession();
    emitter.finishSession();  // nothing more
    emitter.report(0.9);      // after the end: dropped
    EXPECT_EQ(listener.get(), (std::pair<std::vector<double>, std::string>{{0.0, 0.25, 0.0, 1.0, 1.0}, ""}));
    EXPECT_FALSE(emitter.isActive());

    // The next session is a new stream.
    auto next = emitter.startSession();
    EXPECT_FALSE(next == stream);
    EXPECT_EQ(next.tryNext(), 0.0);
    EXPECT_EQ(next.tryNext(), std::nullopt);
}

TEST(ProgressEmitterTest, AFailedSessionEndsWithTheErrorAfterTheQueuedValues) {
    ProgressEmitter emitter;
    auto stream = emitter.startSession();
    emitter.report(0.5);
    emitter.failSession(std::make_exception_ptr(std::runtime_error("decode failed")));
    EXPECT_EQ(drain(stream), (std::pair<std::vector<double>, std::string>{{0.0, 0.5}, "decode failed"}));
    EXPECT_FALSE(emitter.isActive());
    emitter.failSession(std::make_exception_ptr(std::runtime_error("again")));  // no session: harmless
    emitter.finishSession();
    auto third = emitter.startSession();
    EXPECT_EQ(third.tryNext(), 0.0);
    emitter.finishSession();
    EXPECT_EQ(drain(third).first, std::vector<double>{1.0});
}
