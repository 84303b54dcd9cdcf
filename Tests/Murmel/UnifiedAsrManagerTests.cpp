// The unified recognisers, offline and streaming, on a tiny unified model (10 left, 4 chunk and 2 right
// frames; five words, each read from its tone's mel band after the per-bin normalisation), checked window
// by window against the NumPy reference; the configuration, front end, decoder and window planner.
#include "Murmel/ASR/Streaming/StreamingUnifiedAsrManager.hpp"
#include "Murmel/ASR/Streaming/UnifiedAsrManager.hpp"
#include "Murmel/ASR/Streaming/UnifiedEncoderLoader.hpp"
#include "Murmel/ASR/Streaming/UnifiedStreamingWindower.hpp"

#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/SlidingWindowFixtures.hpp"
#include "Murmel/StreamingConformance.hpp"
#include "Murmel/TinyStreamingModels.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <thread>

using namespace murmel;

namespace unified_tests {

namespace fs = std::filesystem;
using streamingtest::Recording;

tinystreaming::Shared& models() { return tinystreaming::Shared::instance(); }

// Asks the shared models for the folder named "unified" and passes the writer that fills it with
// the tiny unified graphs. Every test that loads models, decodes token ids or copies model files
// reads this path.
fs::path folder() {
    return models().folder("unified", [](const fs::path& graphs, const fs::path& path) { tinystreaming::writeUnifiedFolder(graphs, path); });
}

// Starts from the English configuration with the tiny chunk and right context and then sets the
// tiny left context. The managers check this geometry when they are built, and a later test
// expects no geometry problem for it. A mismatch with the tiny graphs would show up as wrong
// shapes rather than as a skip.
UnifiedConfig tinyConfig() {
    auto config = UnifiedConfig::english(tinystreaming::unifiedChunk, tinystreaming::unifiedRight);
    config.leftFrames = tinystreaming::unifiedLeft;
    config.decoderHidden = 5;  // the tiny prediction network's width: one per word
    return config;
}

// Skips the calling test, with the reason, when the tiny models cannot be provided. The
// do/while(false) wrapper makes the macro act as one statement after an if.
#define UNIFIED_REQUIRE_MODELS()                                          \
    do {                                                                  \
        if (!models().available()) GTEST_SKIP() << models().whyNot();     \
    } while (false)

// The reference on wordRecording(seconds, spacing), computed once.
const nlohmann::json& reference(const std::string& family, double seconds, int spacing) {
    // The cache key joins the family, the duration and the spacing. std::to_string prints a double
    // with six decimals, so 6.0 and 7 give "words/6.000000/7". The lambda hands over only the
    // samples, never the expected text, so the reference is computed from audio alone.
    return models().reference(family, "words/" + std::to_string(seconds) + "/" + std::to_string(spacing),
                              [=] { return tinystreaming::wordRecording(seconds, spacing).first; });
}

// Builds a tokenizer from the tiny folder's vocabulary on each call. That makes it usable on the
// reference's token ids without loading a manager.
std::string textOf(const std::vector<std::int64_t>& ids) { return Tokenizer(folder() / "vocab.json").decode(ids); }

// A joint step counts as an emission when its token id is not 1024. 1024 is the blank index of the
// English configuration and of the tiny joint. Used to make a failure strike only after a word has
// been emitted.
bool isEmission(const platform::MLFeatureProvider& jointOutput) {
    return jointOutput.featureValue("token_id")->multiArrayValue()->value(0) != 1024;
}

// A streaming recogniser that also keeps every output named "encoder" of its streaming encoder.
// Tests can then compare the encoded frames with the NumPy reference window by window.
class ObservedStreaming : public tinystreaming::Observed<StreamingUnifiedAsrManager> {
public:
    ObservedStreaming() : Observed(std::nullopt, tinyConfig(), UnifiedEncoderPrecision::int8) {
        record(encoderFile(), "encoder");
    }
    // Derives the streaming encoder's file name from the family, the int8 precision and the
    // context suffix. With left, chunk and right frames of 70, 13 and 13 this is
    // parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc.
    static std::string encoderFile() {
        return tinyConfig().family.streamingEncoderFile(UnifiedEncoderPrecision::int8, tinyConfig().contextSuffix());
    }
    // The captured "encoder" outputs, one entry per encoder prediction, in call order.
    const std::vector<std::vector<float>>& encoderOutputs() { return recorded(encoderFile(), "encoder"); }
};

// The offline counterpart. It captures the outputs of the offline int8 encoder, which is named
// directly because the offline file does not depend on the context suffix.
class ObservedOffline : public tinystreaming::Observed<UnifiedAsrManager> {
public:
    ObservedOffline() : Observed(std::nullopt, tinyConfig(), UnifiedEncoderPrecision::int8) {
        record("parakeet_unified_encoder_int8.mlmodelc", "encoder");
    }
    const std::vector<std::vector<float>>& encoderOutputs() { return recorded("parakeet_unified_encoder_int8.mlmodelc", "encoder"); }
};

// Feeds samples to any manager in mono buffers of `piece` samples; a piece of 0 means one buffer
// for everything. The last piece takes the remainder, so 10000 samples in pieces of 4096 arrive as
// 4096, 4096 and 1808.
template <class Manager>
void appendAll(Manager& manager, const std::vector<float>& samples, std::size_t piece = 0) {
    // The max with 1 keeps the step positive even for an empty vector, so the loop below can never
    // stall on a step of 0.
    if (piece == 0) piece = std::max<std::size_t>(samples.size(), 1);
    for (std::size_t at = 0; at < samples.size(); at += piece) {
        const std::size_t n = std::min(piece, samples.size() - at);
        manager.appendAudio(*slidingtest::monoBuffer(std::span<const float>(samples.data() + at, n)));
    }
}

// Both recognisers through the conformance suite.
template <class Manager>
class UnifiedHarness {
public:
    // Throws the reason rather than building a manager that cannot load models, so the conformance
    // suite learns why the harness is unusable.
    UnifiedHarness() {
        if (!models().available()) throw std::runtime_error(models().whyNot());
    }
    Recording recording(int which) const {
        // Recording 0 lasts 6 s and any other 2.5 s; both place words every 7 units of spacing.
        // The returned text is the transcript expected from the samples.
        auto [samples, text] = tinystreaming::wordRecording(which == 0 ? 6.0 : 2.5, 7);
        return {samples, text};
    }
    void start() { manager_.loadModels(folder()); }
    void append(std::span<const float> samples) { manager_.appendAudio(*slidingtest::monoBuffer(samples)); }
    // Whether the manager rejects the unconvertible buffer by throwing or by ignoring it, the
    // suite sees the call return. That lets it check what the manager does next.
    void appendUnconvertible() {
        try {
            manager_.appendAudio(*slidingtest::unconvertibleBuffer());
        } catch (const std::exception&) {
        }
    }
    // Arms a failure in the joint decision model and remembers it. The offline branch of process()
    // can then trigger the decode that meets the failure.
    void failNextDecode() {
        manager_.failPrediction("parakeet_unified_joint_decision_single_step.mlmodelc", 1);
        failArmed_ = true;
    }
    // Runtime errors from a failed decode are swallowed here, so the suite can go on and check
    // that later calls still give the whole text.
    void process() {
        try {
            manager_.processBufferedAudio();
            // The offline recogniser decodes only in finish() and transcribe(): a transcription of its
            // own meets the failing call, as processing does for the streaming one.
            if constexpr (std::is_same_v<Manager, ObservedOffline>) {
                // std::exchange clears the flag as it reads it, so each armed failure causes
                // exactly one extra one-second transcription.
                if (std::exchange(failArmed_, false)) manager_.transcribe(tinystreaming::wordRecording(1.0, 7).first);
            }
        } catch (const std::runtime_error&) {
        }
    }
    std::string finish() { return manager_.finish(); }
    void reset() { manager_.reset(); }
    std::string partial() {
        // The offline recogniser decodes only when finishing; its partial transcript is the last text.
        if constexpr (std::is_same_v<Manager, ObservedOffline>) {
            // Before finishing, the offline partial transcript is empty, so finish() is called to
            // decode the buffer. Once a transcript exists it is returned as it is.
            return manager_.getPartialTranscript().empty() ? manager_.finish() : manager_.getPartialTranscript();
        }
        return manager_.getPartialTranscript();
    }
    // consumeTokenTimings hands out each timing only once, so the first start seen is kept in
    // first_ and returned on later calls too. The offline recogniser reports no start here.
    std::optional<double> firstTokenStart() {
        if constexpr (std::is_same_v<Manager, ObservedStreaming>) {
            auto timings = manager_.consumeTokenTimings();
            if (!timings.empty()) first_ = timings.front().startTime;
            return first_;
        }
        return std::nullopt;
    }

private:
    Manager manager_;
    std::optional<double> first_;
    bool failArmed_ = false;
};

}  // namespace unified_tests

// Runs the shared streaming conformance suite on the streaming recogniser through the harness.
INSTANTIATE_TYPED_TEST_SUITE_P(UnifiedStreaming, StreamingConformance,
                               ::testing::Types<unified_tests::UnifiedHarness<unified_tests::ObservedStreaming>>);
// Runs the same suite on the offline recogniser. The harness makes its buffering-until-finish
// behaviour look like streaming.
INSTANTIATE_TYPED_TEST_SUITE_P(UnifiedOffline, StreamingConformance,
                               ::testing::Types<unified_tests::UnifiedHarness<unified_tests::ObservedOffline>>);

namespace unified_tests {

// Feeds a 6 s recording in 2000-sample pieces and processes after each piece. The windows are then
// cut as the stream grows, not all at once in finish.
TEST(StreamingUnifiedAsrManager, EveryWindowsEncoderOutputAndTheTokensMatchTheReference) {
    UNIFIED_REQUIRE_MODELS();
    const auto [samples, text] = tinystreaming::wordRecording(6.0, 7);
    const auto& expected = reference("unified", 6.0, 7);
    ASSERT_FALSE(expected.is_null());
    ObservedStreaming manager;
    manager.loadModels(folder());
    std::vector<std::string> partials;
    manager.setPartialTranscriptCallback([&](const std::string& partial) { partials.push_back(partial); });
    for (std::size_t at = 0; at < samples.size(); at += 2000) {
        appendAll(manager, std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                              samples.begin() + static_cast<std::ptrdiff_t>(std::min(at + 2000, samples.size()))));
        manager.processBufferedAudio();
    }
    EXPECT_EQ(manager.finish(), text);
    // Every encoder output captured across all windows must lie within 1e-4 of the reference's
    // encoded frames, taken as a whole.
    EXPECT_LT(tinystreaming::worstDifference(manager.encoderOutputs(), expected.at("encoded")), 1e-4);
    EXPECT_EQ(textOf(tinystreaming::tokens(expected)), text);
    const auto timings = manager.consumeTokenTimings();
    // The reference gives each emitted token its encoder frame and probability. Each frame stands
    // for 0.08 s, so frame 25 is expected at 2.0 s.
    const auto frames = expected.at("frames").get<std::vector<std::int64_t>>();
    const auto probs = expected.at("probs").get<std::vector<double>>();
    ASSERT_EQ(timings.size(), frames.size());
    for (std::size_t i = 0; i < timings.size(); ++i) {
        EXPECT_NEAR(timings[i].startTime, 0.08 * static_cast<double>(frames[i]), 1e-9);
        EXPECT_NEAR(timings[i].confidence, probs[i], 1e-4);
        // Each word of the tiny model is one token, so every timing's token begins with the
        // word-start space.
        EXPECT_EQ(timings[i].token[0], ' ');
    }
    // The timings were drained by the call above, so a second call finds none.
    EXPECT_TRUE(manager.consumeTokenTimings().empty());
    ASSERT_FALSE(partials.empty());
    EXPECT_EQ(partials.back(), text);
    // A second finish decodes nothing more.
    EXPECT_EQ(manager.finish(), text);
}

// An 8 s clip fits in one offline window and a 21 s clip needs two, as the count of reference
// starts shows. The offline encoder must run once for each reference window.
TEST(UnifiedAsrManager, OfflineWindowsMatchTheReferenceAndBothModesGiveTheSameText) {
    UNIFIED_REQUIRE_MODELS();
    for (const double seconds : {8.0, 21.0}) {
        SCOPED_TRACE(seconds);
        const auto [samples, text] = tinystreaming::wordRecording(seconds, 7);
        const auto& expected = reference("unified-offline", seconds, 7);
        ObservedOffline offline;
        offline.loadModels(folder());
        const auto result = offline.transcribeDetailed(samples);
        EXPECT_EQ(result.text, text);
        const auto windows = expected.at("windows");
        ASSERT_EQ(offline.encoderOutputs().size(), windows.size());
        EXPECT_EQ(expected.at("starts").size(), seconds < 15 ? 1u : 2u);
        // Only the one-window case is compared emission by emission, because there the window's
        // tokens alone make the whole text.
        if (seconds < 15) {
            std::vector<std::int64_t> ids;
            for (const auto& emission : windows[0]) ids.push_back(emission.at("token").get<std::int64_t>());
            EXPECT_EQ(textOf(ids), text);
            ASSERT_TRUE(result.tokenTimings);
            ASSERT_EQ(result.tokenTimings->size(), windows[0].size());
            for (std::size_t i = 0; i < windows[0].size(); ++i) {
                // Offline timings use the same 0.08 s per frame as streaming, counted from the
                // clip's start.
                EXPECT_NEAR((*result.tokenTimings)[i].startTime, 0.08 * windows[0][i].at("frame").get<double>(), 1e-9);
                EXPECT_NEAR((*result.tokenTimings)[i].confidence, windows[0][i].at("prob").get<double>(), 1e-4);
            }
        }
        // The duration is the clip length in seconds, and the confidence is at least 0.1.
        EXPECT_DOUBLE_EQ(result.duration, seconds);
        EXPECT_GE(result.confidence, 0.1f);

        ObservedStreaming streaming;
        streaming.loadModels(folder());
        // The same samples streamed in 4096-sample pieces with no processing until finish must
        // give the offline text. The two modes must not differ.
        appendAll(streaming, samples, 4096);
        EXPECT_EQ(streaming.finish(), result.text);
    }
}

// Each case makes one window fail during processing: the joint after an emission, the encoder, or
// an encoder output without its length. finish() must still return the whole text, with no word
// lost or repeated. So the failed window is decoded again rather than dropped or half applied.
TEST(StreamingUnifiedAsrManager, AFailedWindowIsDecodedAgainByTheNextCall) {
    UNIFIED_REQUIRE_MODELS();
    const auto [samples, text] = tinystreaming::wordRecording(6.0, 7);
    struct Case {
        const char* name;
        std::function<void(ObservedStreaming&)> arm;
    };
    const std::vector<Case> cases{
        {"the joint fails after a word", [](auto& m) { m.failAfterEmission("parakeet_unified_joint_decision_single_step.mlmodelc", isEmission); }},
        {"the encoder fails", [](auto& m) { m.failPrediction(ObservedStreaming::encoderFile(), 4); }},
        {"the encoder output lacks its length", [](auto& m) { m.dropOutputOnce(ObservedStreaming::encoderFile(), "encoder_length"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ObservedStreaming manager;
        manager.loadModels(folder());
        appendAll(manager, samples);
        c.arm(manager);
        EXPECT_THROW(manager.processBufferedAudio(), std::exception);
        EXPECT_EQ(manager.finish(), text);
    }
}

// The display name and the compute units are available before loading. Processing and finishing
// both refuse with ASRError until models are loaded.
TEST(StreamingUnifiedAsrManager, ItsLifecycleBeforeLoadingAfterFinishAndAfterCleanup) {
    UNIFIED_REQUIRE_MODELS();
    ObservedStreaming manager;
    EXPECT_EQ(manager.displayName(), "Parakeet Unified 0.6B (480ms)");
    EXPECT_EQ(manager.mlConfiguration().computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_THROW(manager.processBufferedAudio(), ASRError);
    EXPECT_THROW(manager.finish(), ASRError);
    manager.loadModels(folder());
    // Finishing with nothing appended plans no window, so the encoder is never run.
    EXPECT_EQ(manager.finish(), "");  // nothing appended: no window, no encoder run
    EXPECT_EQ(manager.calls(ObservedStreaming::encoderFile()), 0);
    // Less than chunk + right frames: nothing before finish, one final window then.
    appendAll(manager, tinystreaming::wordRecording(0.4, 7, 1).first);
    manager.processBufferedAudio();
    EXPECT_EQ(manager.calls(ObservedStreaming::encoderFile()), 0);
    EXPECT_EQ(manager.finish(), "alpha");
    EXPECT_EQ(manager.calls(ObservedStreaming::encoderFile()), 1);
    // reset clears the transcript. After cleanup the models are gone and processing refuses again.
    manager.reset();
    EXPECT_EQ(manager.getPartialTranscript(), "");
    manager.cleanup();
    EXPECT_THROW(manager.processBufferedAudio(), ASRError);
}

// A session that marks what it rescored.
class UppercaseSession : public VocabularyBoostingSession {
public:
    std::optional<RescoreOutput> rescore(const std::string& text, const std::vector<TokenTiming>& timings,
                                         const std::vector<float>& audio) override {
        calls.push_back({text, timings.empty() ? -1.0 : timings.front().startTime, audio.size()});
        RescoreOutput output;
        output.text = "[" + text.substr(text.starts_with(' ') ? 1 : 0) + "]";
        output.wasModified = true;
        output.replacements.push_back({"x", 0.1f, std::string("X"), 0.9f, true, "test"});
        output.replacements.push_back({"y", 0.1f, std::nullopt, std::nullopt, false, "kept"});
        return output;
    }
    std::size_t termCount() const override { return 3; }
    struct Call {
        std::string text;
        double firstStart;
        std::size_t samples;
    };
    std::vector<Call> calls;
};

// A 40 s recording is streamed past a session configured after the first second. The transcript
// must remain the plain word sequence once the brackets of each rescored segment are removed.
TEST(StreamingUnifiedAsrManager, WithBoostingTextIsRescoredInSegmentsOfAtLeastFifteenSeconds) {
    UNIFIED_REQUIRE_MODELS();
    const auto [samples, text] = tinystreaming::wordRecording(40.0, 7);
    ObservedStreaming manager;
    manager.loadModels(folder());
    const auto session = std::make_shared<UppercaseSession>();
    // Text decoded before the session is final and never rescored.
    appendAll(manager, std::vector<float>(samples.begin(), samples.begin() + 16000));
    manager.processBufferedAudio();
    const std::string before = manager.getPartialTranscript();
    EXPECT_EQ(before, "alpha");
    testsupport::ScopedLogCapture log;
    manager.configureVocabularyBoosting(session);
    // The log line carries the session's term count of 3.
    EXPECT_EQ(log->messages("UnifiedStreaming").back(), "Vocabulary boosting configured with 3 terms");
    std::size_t segmentsBeforeFinish = 0;
    // Half-second pieces (8000 samples). The count of rescoring calls after the last piece is what
    // finish must add exactly one to.
    for (std::size_t at = 16000; at < samples.size(); at += 8000) {
        appendAll(manager, std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                              samples.begin() + static_cast<std::ptrdiff_t>(std::min(at + 8000, samples.size()))));
        manager.processBufferedAudio();
        // Pending text shows in the partial transcript at once.
        EXPECT_TRUE(manager.getPartialTranscript().starts_with(before));
        segmentsBeforeFinish = session->calls.size();
    }
    // Segments are cut once 15 s are held; the decoder lags the audio, so the first segment's first word
    // started before the audio kept for rescoring and that segment joins the transcript as decoded.
    EXPECT_GE(segmentsBeforeFinish, 1u);
    for (const auto& call : session->calls) {
        // Each segment handed to the session covers at least 15 s, that is 240000 samples at 16
        // kHz.
        EXPECT_GE(call.samples, 15u * 16000u);
        EXPECT_GE(call.firstStart, 0.0);  // local times, from the kept audio's start
        EXPECT_FALSE(call.text.empty());
    }
    // The three first words stay outside any bracket: "alpha" came before the session, and the
    // text that follows shows they were not rewritten.
    const std::string final = manager.finish();
    EXPECT_EQ(session->calls.size(), segmentsBeforeFinish + 1);  // finish rescores the rest
    EXPECT_TRUE(final.starts_with("alpha bravo charlie")) << final;
    EXPECT_TRUE(final.ends_with("]")) << final;
    // The words are all there, in order, with the brackets of each rescored segment.
    std::string words;
    for (const char c : final) {
        if (c != '[' && c != ']') words += c;
    }
    EXPECT_EQ(words, text);
    // Each call returned two replacements but only one was marked to replace. One per call
    // remains, so the count equals the number of calls, and all of them replace.
    const auto replacements = manager.consumeVocabularyReplacements();
    EXPECT_EQ(replacements.size(), session->calls.size());
    EXPECT_TRUE(std::all_of(replacements.begin(), replacements.end(), [](const RescoringResult& r) { return r.shouldReplace; }));
    EXPECT_TRUE(manager.consumeVocabularyReplacements().empty());
    // reset empties the transcript but keeps the configured session.
    manager.reset();
    EXPECT_EQ(manager.getPartialTranscript(), "");
    EXPECT_EQ(manager.vocabularyBoosting(), session);
}

// Pure helpers for the segment cut. With the final flag the cut takes every timing. Without it the
// cut goes before the last word, so " bra" at index 2 gives a cut of 2. It gives nothing when the
// only word might still grow, as with " one" and "word".
TEST(StreamingUnifiedAsrManager, SegmentCutsAndLocalTimings) {
    const auto timing = [](const char* token, double start) { return TokenTiming{token, 1, start, start + 0.08, 0.9f}; };
    const std::vector<TokenTiming> timings{timing(" al", 1.0), timing("pha", 1.08), timing(" bra", 2.0), timing("vo", 2.1)};
    EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut({}, true), std::nullopt);
    EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut(timings, true), 4u);
    EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut(timings, false), 2u);
    EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut({timing(" one", 0), timing("word", 1)}, false), std::nullopt);
    // Timings from 1.05 s on are made local to 1.05 s. " al" at 1.0 s is dropped, and "pha" moves
    // from 1.08–1.16 to 0.03–0.11.
    const auto local = StreamingUnifiedAsrManager::segmentLocalTimings(timings, 1.05);
    ASSERT_EQ(local.size(), 3u);
    EXPECT_NEAR(local[0].startTime, 0.03, 1e-12);
    EXPECT_NEAR(local[0].endTime, 0.11, 1e-12);
    EXPECT_EQ(local[0].token, "pha");
}

// The offline recogniser has a display name and an empty partial transcript before loading.
// transcribe refuses with ASRError until models are loaded.
TEST(UnifiedAsrManager, TheOfflineInterfaceBuffersUntilFinishAndReportsTheText) {
    UNIFIED_REQUIRE_MODELS();
    const auto [samples, text] = tinystreaming::wordRecording(6.0, 7);
    ObservedOffline manager;
    EXPECT_EQ(manager.displayName(), "Parakeet Unified 0.6B (offline 15s batch)");
    EXPECT_EQ(manager.getPartialTranscript(), "");
    EXPECT_THROW(manager.transcribe(samples), ASRError);
    manager.loadModels(folder());
    std::vector<std::string> reported;
    manager.setPartialTranscriptCallback([&](const std::string& t) { reported.push_back(t); });
    // 40000 samples are 2.5 s; processing that buffer runs no encoder, as the offline recogniser
    // decodes only when finishing.
    appendAll(manager, std::vector<float>(samples.begin(), samples.begin() + 40000));
    manager.processBufferedAudio();
    EXPECT_EQ(manager.calls("parakeet_unified_encoder_int8.mlmodelc"), 0);
    appendAll(manager, std::vector<float>(samples.begin() + 40000, samples.end()));
    EXPECT_EQ(manager.finish(), text);
    EXPECT_EQ(manager.getPartialTranscript(), text);
    // A second finish has no audio left and returns "". The callback reports that empty text as
    // well, after the first text.
    EXPECT_EQ(manager.finish(), "");
    EXPECT_EQ(reported, (std::vector<std::string>{text, ""}));
    EXPECT_EQ(manager.transcribe(*slidingtest::monoBuffer(samples)), text);
    EXPECT_EQ(manager.transcribeWithTimings(samples).text, text);
    // An empty clip runs no model.
    const int runs = manager.calls("parakeet_unified_encoder_int8.mlmodelc");
    const auto empty = manager.transcribeDetailed({});
    EXPECT_EQ(empty.text, "");
    EXPECT_FLOAT_EQ(empty.confidence, 0.1f);
    EXPECT_EQ(empty.duration, 0.0);
    EXPECT_EQ(manager.calls("parakeet_unified_encoder_int8.mlmodelc"), runs);
    manager.cleanup();
    EXPECT_THROW(manager.transcribe(samples), ASRError);
}

// Runs `during` once, on the thread of the first encoder prediction, before that prediction.
class PausedOffline : public ObservedOffline {
public:
    std::function<void()> during;

protected:
    std::shared_ptr<platform::MLFeatureProvider> predict(const platform::MLModel& model,
                                                         const platform::MLFeatureProvider& input) override {
        // std::exchange empties `during` before calling it. A prediction started from inside the
        // hook, or any later one, finds it empty and does not run it again.
        if (during && model.url().filename() == "parakeet_unified_encoder_int8.mlmodelc") std::exchange(during, {})();
        return ObservedOffline::predict(model, input);
    }
};

// The first finish takes the 6 s recording. From inside its encoder run a second finish starts on
// another thread, and 2.5 s more audio arrives. The later recording is shorter, so the first
// finish cannot return it by chance.
TEST(UnifiedAsrManager, AFinishCalledDuringAnotherWaitsForItAndTakesOnlyTheAudioLeft) {
    // The second finish starts while the first transcribes, and audio arrives meanwhile: the first
    // gives the audio it found, the second only what came after it; nothing is decoded twice or lost.
    UNIFIED_REQUIRE_MODELS();
    const auto [first, firstText] = tinystreaming::wordRecording(6.0, 7);
    const auto [later, laterText] = tinystreaming::wordRecording(2.5, 7);
    ASSERT_LT(later.size(), first.size());
    PausedOffline manager;
    manager.loadModels(folder());
    appendAll(manager, first);
    std::string secondText;
    std::thread second;
    // The hook runs while the first finish is inside the encoder. Both the second thread and the
    // appended audio start in the middle of that transcription.
    manager.during = [&] {
        second = std::thread([&] { secondText = manager.finish(); });
        // Time for the second call to reach its transcription (as it did when it copied the buffer
        // without waiting); when it waits as it should, the outcome is the same however long this is.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        appendAll(manager, later);
    };
    EXPECT_EQ(manager.finish(), firstText);
    second.join();
    // The second finish returns only the audio appended after the first had taken its buffer. A
    // third finish finds nothing.
    EXPECT_EQ(secondText, laterText);
    EXPECT_EQ(manager.finish(), "");
}

// Token id 9 is not in the vocabulary and is dropped, so four entries give three timings. The
// word-start mark of "a" becomes a space.
TEST(UnifiedAsrManager, TimingsLayoutAndRescoringResults) {
    const std::unordered_map<std::int64_t, std::string> vocabulary{{1, "\u2581a"}, {2, "b"}};
    const auto timings = UnifiedAsrManager::tokenTimings({{1, 10, 0.5f, 0}, {2, 10, 0.7f, 0}, {9, 11, 0.1f, 0}, {2, 30, 0.9f, 3}},
                                                         0.08, vocabulary, 2.41);
    ASSERT_EQ(timings.size(), 3u);
    EXPECT_EQ(timings[0].token, " a");
    EXPECT_NEAR(timings[0].endTime, 0.8, 1e-12);  // cut back to its own start by the next token
    EXPECT_NEAR(timings[1].startTime, 0.8, 1e-12);
    EXPECT_NEAR(timings[1].endTime, 0.88, 1e-12);
    EXPECT_NEAR(timings[2].endTime, 2.41, 1e-12);  // never past the clip

    // For the English 13/13 configuration a window is 239360 samples, 187 frames of 1280.
    // Consecutive windows overlap by 32000 samples (2 s). The stride is 239360 − 32000 = 207360.
    const UnifiedBatchLayout layout{UnifiedConfig::english(13, 13)};
    EXPECT_EQ(layout.windowSamples(), 239360);
    EXPECT_EQ(layout.overlapSamples(), 32000);
    EXPECT_EQ(layout.strideSamples(), 207360);
    EXPECT_EQ(layout.chunkStarts(0), (std::vector<std::int64_t>{}));
    EXPECT_EQ(layout.chunkStarts(160000), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(layout.chunkStarts(239360), (std::vector<std::int64_t>{0}));
    // A new window starts while the previous one ends before the clip's end. At 320000 samples the
    // second window reaches 446720 and is the last one; at 480000 a third one starts at 414720.
    EXPECT_EQ(layout.chunkStarts(240000), (std::vector<std::int64_t>{0, 207360}));
    EXPECT_EQ(layout.chunkStarts(320000), (std::vector<std::int64_t>{0, 207360}));
    EXPECT_EQ(layout.chunkStarts(480000), (std::vector<std::int64_t>{0, 207360, 414720}));

    ASRResult result;
    result.text = "plain";
    result.confidence = 0.7f;
    VocabularyBoostingSession::RescoreOutput output;
    output.text = "rescored";
    output.detectedTerms = {"Term"};
    output.replacements = {{"x", 0.1f, std::string("X"), 0.9f, true, ""}, {"y", 0.1f, std::nullopt, 0.2f, false, ""},
                           {"z", 0.1f, std::nullopt, 0.8f, true, ""}};
    // The rescored text replaces the plain one and the confidence is kept. Only replacements
    // marked to replace remain (2 of 3). The applied terms are the texts of those replacements
    // that have one, so "z" adds nothing.
    const auto applied = UnifiedAsrManager::applying(output, result);
    EXPECT_EQ(applied.text, "rescored");
    EXPECT_FLOAT_EQ(applied.confidence, 0.7f);
    EXPECT_EQ(applied.ctcDetectedTerms, (std::vector<std::string>{"Term"}));
    ASSERT_TRUE(applied.ctcReplacements);
    EXPECT_EQ(applied.ctcReplacements->size(), 2u);
    EXPECT_EQ(applied.ctcAppliedTerms, (std::vector<std::string>{"X"}));
}

// With 13 chunk and 13 right frames of 1280 samples, the first window needs 26 frames, 33280
// samples. Each later window needs 13 more frames, 16640 samples, so the second one ends at 49920.
TEST(UnifiedStreamingWindower, PlansWindowsAsTheStreamGrows) {
    UnifiedStreamingWindower windower{UnifiedConfig::english(13, 13)};
    EXPECT_FALSE(windower.nextWindow(33279, false));
    const auto first = windower.nextWindow(33280, false);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (UnifiedStreamingWindower::WindowPlan{0, 33280, 0, 13}));
    EXPECT_FALSE(windower.nextWindow(49919, false));
    EXPECT_EQ(windower.nextWindow(49920, false)->endSample, 49920);
    // Far on, windows span at most 122880 samples and start on frame boundaries.
    for (int i = 0; i < 10; ++i) windower.nextWindow(1'000'000, false);
    const auto later = windower.nextWindow(1'000'000, false);
    EXPECT_LE(later->endSample - later->startSample, 122880);
    EXPECT_EQ(later->startSample % 1280, 0);
    // The stream ends exactly where the last window ended: one final window over the same audio.
    const auto final = windower.nextWindow(later->endSample, true);
    ASSERT_TRUE(final);
    EXPECT_EQ(final->endSample, later->endSample);
    EXPECT_EQ(final->rightContextFrames, 0);
    EXPECT_FALSE(windower.nextWindow(later->endSample + 99999, true));

    UnifiedStreamingWindower empty{UnifiedConfig::english(13, 13)};
    // A stream that ends empty gets no window. A short one gets a single final window over all of
    // its 5000 samples with no context.
    EXPECT_FALSE(empty.nextWindow(0, true));
    UnifiedStreamingWindower shortStream{UnifiedConfig::english(13, 13)};
    EXPECT_EQ(*shortStream.nextWindow(5000, true), (UnifiedStreamingWindower::WindowPlan{0, 5000, 0, 0}));
}

TEST(UnifiedMelExtractor, FeaturesAreNormalisedPerBinOverTheValidFrames) {
    // A 15360-sample window with a hop of 160 gives 15360 / 160 + 1 = 97 mel frames.
    const auto extractor = UnifiedMelExtractor::make(128, 15360);
    EXPECT_EQ(extractor.totalFrames, 97);
    std::vector<float> window(15360, 0.0f);
    for (std::size_t i = 0; i < window.size(); ++i) window[i] = 0.3f * std::sin(0.05f * static_cast<float>(i * i % 977));
    // Fewer than 160 valid samples give no valid frame, and the features are all zero.
    for (const std::int64_t valid : {0, 150}) {
        const auto [mel, length] = extractor.features(window, valid);
        EXPECT_EQ(length->value(0), 0);
        const auto values = mel->floatValues();
        EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](float v) { return v == 0.0f; }));
    }
    // One valid frame normalises to zero, as its mean is its value.
    const auto [one, oneLength] = extractor.features(window, 160);
    EXPECT_EQ(oneLength->value(0), 1);
    const auto oneValues = one->floatValues();
    EXPECT_TRUE(std::all_of(oneValues.begin(), oneValues.end(), [](float v) { return v == 0.0f; }));
    // 8000 valid samples give 50 valid frames. Every 31st bin is checked for mean 0 and sample
    // standard deviation 1 over those frames (dividing by 49). Frames 50 to 96 stay zero.
    const auto [mel, length] = extractor.features(window, 8000);
    EXPECT_EQ(length->value(0), 50);
    EXPECT_EQ(mel->shape(), (platform::MLMultiArray::Shape{1, 128, 97}));
    for (std::int64_t m = 0; m < 128; m += 31) {
        double sum = 0, squares = 0;
        for (std::int64_t t = 0; t < 50; ++t) sum += mel->valueAt({0, m, t});
        for (std::int64_t t = 0; t < 50; ++t) squares += std::pow(mel->valueAt({0, m, t}) - sum / 50, 2);
        EXPECT_NEAR(sum / 50, 0.0, 1e-4) << m;
        EXPECT_NEAR(std::sqrt(squares / 49), 1.0, 1e-3) << m;
        for (std::int64_t t = 50; t < 97; ++t) EXPECT_EQ(mel->valueAt({0, m, t}), 0.0);
    }
    // A bin with a constant value has no spread; it normalises to zeros rather than to a division
    // by zero.
    std::vector<float> constant(3 * 2, 4.0f);
    UnifiedMelExtractor::normalizePerFeature(constant, 2, 3, 3);
    EXPECT_EQ(constant, std::vector<float>(6, 0.0f));
}

// A scripted prediction network (state = tokens fed) and joint (answers from a list; blank when empty).
struct ScriptedUnified {
    // The decoder's h_out[0] is h_in[0] + 1, so its state counts how many tokens were fed. The
    // joint answers the script's front token, or 1024 (blank) once the script is empty. With
    // `never` set it always answers 7, and with a probability output it always gives 0.75.
    explicit ScriptedUnified(bool withProb) {
        using platform::MLFeatureDescription;
        using T = platform::MLMultiArrayDataType;
        decoder = std::make_unique<testsupport::ScriptedModel>(
            platform::MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("targets", {1, 1}, T::int32))
                .addInput(MLFeatureDescription::multiArray("target_length", {1}, T::int32))
                .addInput(MLFeatureDescription::multiArray("h_in", {2, 1, 3}, T::float32))
                .addInput(MLFeatureDescription::multiArray("c_in", {2, 1, 3}, T::float32))
                .addOutput(MLFeatureDescription::multiArray("decoder", {1, 3, 1}, T::float32))
                .addOutput(MLFeatureDescription::multiArray("h_out", {2, 1, 3}, T::float32))
                .addOutput(MLFeatureDescription::multiArray("c_out", {2, 1, 3}, T::float32)),
            [](const platform::MLFeatureProvider& in, platform::MLState*) {
                auto h = platform::MLMultiArray::make({2, 1, 3}, T::float32);
                h->setValue(0, in.featureValue("h_in")->multiArrayValue()->value(0) + 1);
                return platform::MLFeatureDictionary{
                    {"decoder", platform::MLFeatureValue::withMultiArray(platform::MLMultiArray::make({1, 3, 1}, T::float32))},
                    {"h_out", platform::MLFeatureValue::withMultiArray(h)},
                    {"c_out", platform::MLFeatureValue::withMultiArray(h)}};
            });
        auto jointDescription = platform::MLModelDescription{}
                                    .addInput(MLFeatureDescription::multiArray("encoder_step", {1, 2, 1}, T::float32))
                                    .addInput(MLFeatureDescription::multiArray("decoder_step", {1, 3, 1}, T::float32))
                                    .addOutput(MLFeatureDescription::multiArray("token_id", {1}, T::int32));
        // The probability output is optional. The withProb flag lets a test show what the decoder
        // reports when the joint gives none.
        if (withProb) jointDescription.addOutput(MLFeatureDescription::multiArray("token_prob", {1}, T::float32));
        joint = std::make_unique<testsupport::ScriptedModel>(
            jointDescription, [this, withProb](const platform::MLFeatureProvider&, platform::MLState*) {
                const int token = never ? 7 : (script.empty() ? 1024 : script.front());
                if (!script.empty()) script.erase(script.begin());
                platform::MLFeatureDictionary out{
                    {"token_id", platform::MLFeatureValue::withMultiArray(platform::MLMultiArray::make({1}, T::int32, {double(token)}))}};
                if (withProb) {
                    out.emplace("token_prob", platform::MLFeatureValue::withMultiArray(platform::MLMultiArray::make({1}, T::float32, {0.75})));
                }
                return out;
            });
    }
    // decoderHidden 3 matches the scripted state shape {2, 1, 3}. Both scripted models are written
    // to a temporary folder and loaded from there.
    UnifiedRnntDecoder make() {
        auto config = UnifiedConfig::english(13, 13);
        config.decoderHidden = 3;
        return UnifiedRnntDecoder(decoder->load(directory.path(), "d.mlmodelc"), joint->load(directory.path(), "j.mlmodelc"), config);
    }
    testsupport::TemporaryDirectory directory;
    std::unique_ptr<testsupport::ScriptedModel> decoder, joint;
    std::vector<int> script;
    bool never = false;
};

// Each decode call takes the encoded frames, a frame range and an offset added to each emission's
// frame. An empty range emits nothing and leaves the last token at blank.
TEST(UnifiedRnntDecoder, EmitsFromTheStateBeforeItsLastTokenAndLeavesItOnBlankOrEmptyRanges) {
    const auto encoded = platform::MLMultiArray::make({1, 2, 6}, platform::MLMultiArrayDataType::float32);
    ScriptedUnified scripted(true);
    auto decoder = scripted.make();
    EXPECT_TRUE(decoder.decode(*encoded, 2, 2, 100).empty());
    EXPECT_EQ(decoder.lastToken(), 1024);
    // Blank answers never feed a token, so the state counter stays 0.
    EXPECT_TRUE(decoder.decode(*encoded, 0, 6, 100).empty());  // blanks only
    EXPECT_EQ(decoder.hState()->value(0), 0.0);
    scripted.script = {5, 1024, 1024, 6, 8};
    // Frame 1 emits 5 at 101, then a blank ends the frame. Frame 2 gives a blank. Frame 3 emits 6
    // and 8 at 103 until the empty script answers blank.
    const auto emissions = decoder.decode(*encoded, 1, 4, 100);
    EXPECT_EQ(emissions, (std::vector<UnifiedRnntDecoder::Emission>{{5, 101, 0.75f}, {6, 103, 0.75f}, {8, 103, 0.75f}}));
    EXPECT_EQ(decoder.lastToken(), 8);
    EXPECT_EQ(decoder.hState()->value(0), 3.0);  // the state before 8 was fed: after the start symbol, 5 and 6
    scripted.never = true;
    // A joint that never answers blank is cut off at 10 emissions on a single frame.
    EXPECT_EQ(decoder.decode(*encoded, 0, 1, 0).size(), 10u);  // the per-frame cap

    ScriptedUnified noProb(false);
    auto plain = noProb.make();
    noProb.script = {5};
    // Without a probability output each emission has a confidence of 0. Frame 0 plus an offset of
    // 7 gives frame 7.
    EXPECT_EQ(plain.decode(*encoded, 0, 1, 7), (std::vector<UnifiedRnntDecoder::Emission>{{5, 7, 0.0f}}));
}

TEST(UnifiedConfig, FamiliesLanguagesPrecisionsAndDerivedValues) {
    // The suffix joins the left, chunk and right frames. Latency is (7 + 1) frames × 1280 / 16000
    // s = 640 ms, and the window is 70 + 7 + 1 = 78 frames, 99840 samples.
    const auto english = UnifiedConfig::make(70, 7, 1, 16000, 1280, 128, 2, 640, std::nullopt, 10, true,
                                             UnifiedModelFamily::parakeetEnglish());
    EXPECT_EQ(english.blankIdx, 1024);
    EXPECT_EQ(english.contextSuffix(), "70_7_1");
    EXPECT_EQ(english.latencyMs(), 640);
    EXPECT_EQ(english.windowSamples(), 99840);
    const auto german = UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::de);
    // Without an override the blank index comes from the family: 1024 for English and 4095 for the
    // multilingual family. An explicit 77 replaces it.
    EXPECT_EQ(UnifiedConfig::make(70, 13, 13, 16000, 1280, 128, 2, 640, std::nullopt, 10, true, german).blankIdx, 4095);
    EXPECT_EQ(UnifiedConfig::make(70, 13, 13, 16000, 1280, 128, 2, 640, 77, 10, true, german).blankIdx, 77);
    // One 1000-sample frame at 16 kHz is 62.5 ms, and the latency is truncated to 62.
    EXPECT_EQ(UnifiedConfig::make(0, 1, 0, 16000, 1000, 128, 2, 640, std::nullopt, 10, true, german).latencyMs(), 62);
    EXPECT_EQ(UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::autoDetect).displayName(),
              "Nemotron Unified ASR 0.6B (auto)");
    EXPECT_EQ(german.offlineEncoderFile(UnifiedEncoderPrecision::int8), "nemotron_unified_encoder_int8.mlmodelc");
    EXPECT_EQ(german.promptId(), 9);
    EXPECT_EQ(german.repo(), Repo::nemotronUnified);
    EXPECT_EQ(UnifiedModelFamily::parakeetEnglish().streamingEncoderFile(UnifiedEncoderPrecision::int8, "70_13_13"),
              "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc");
    EXPECT_EQ(UnifiedModelFamily::parakeetEnglish().offlineEncoderFile(UnifiedEncoderPrecision::fp16), "parakeet_unified_encoder.mlmodelc");
    EXPECT_EQ(UnifiedModelFamily::parakeetEnglish().jointDecisionFile(), "parakeet_unified_joint_decision_single_step.mlmodelc");
    EXPECT_FALSE(UnifiedModelFamily::parakeetEnglish().promptId());
    // The multilingual family lists 26 languages, and raw values are matched case-sensitively. The
    // auto-detect prompt is 127 and German's is 9, the value the multilingual encoder test
    // expects.
    EXPECT_EQ(NemotronUnifiedLanguages::allCases().size(), 26u);
    EXPECT_EQ(NemotronUnifiedLanguages::fromRawValue("en"), NemotronUnifiedLanguage::en);
    EXPECT_FALSE(NemotronUnifiedLanguages::fromRawValue("EN"));
    EXPECT_EQ(NemotronUnifiedLanguages::promptId(NemotronUnifiedLanguage::autoDetect), 127);
    EXPECT_EQ(NemotronUnifiedLanguages::promptId(NemotronUnifiedLanguage::mt), 102);
    EXPECT_EQ(NemotronUnifiedLanguages::rawValue(NemotronUnifiedLanguages::allCases().back()), "uk");
    EXPECT_FALSE(UnifiedEncoderPrecisions::fromRawValue("int4"));
    EXPECT_EQ(UnifiedEncoderPrecisions::fromRawValue("fp16"), UnifiedEncoderPrecision::fp16);
    EXPECT_EQ(UnifiedEncoderPrecisions::allCases().front(), UnifiedEncoderPrecision::int8);
}

// Each broken field must be named both by geometryProblem() and by the ASRError, with the
// processingFailed code, thrown from either constructor. The 1 << 62 left context is there to
// overflow the sample arithmetic.
TEST(UnifiedAsrManager, BothRecognisersRefuseAGeometryTheirWindowsCannotAdvanceOn) {
    // A chunk of no frames plans the same window again and again, a frame of no samples divides by
    // zero, and an offline window shorter than one frame has a stride of 0: the cut never ends.
    struct Case {
        const char* field;
        void (*change)(UnifiedConfig&);
    };
    const Case cases[] = {
        {"chunkFrames", [](UnifiedConfig& c) { c.chunkFrames = 0; }},
        {"chunkFrames", [](UnifiedConfig& c) { c.chunkFrames = -13; }},
        {"leftFrames", [](UnifiedConfig& c) { c.leftFrames = -1; }},
        {"rightFrames", [](UnifiedConfig& c) { c.rightFrames = -20; }},
        {"frameSamples", [](UnifiedConfig& c) { c.frameSamples = 0; }},
        {"frameSamples", [](UnifiedConfig& c) { c.frameSamples = 16 * 16000; }},
        {"sampleRate", [](UnifiedConfig& c) { c.sampleRate = 0; }},
        {"leftFrames", [](UnifiedConfig& c) { c.leftFrames = std::int64_t{1} << 62; }},
        {"melFeatures", [](UnifiedConfig& c) { c.melFeatures = 0; }},
        {"decoderHidden", [](UnifiedConfig& c) { c.decoderHidden = 0; }},
    };
    for (const auto& [field, change] : cases) {
        SCOPED_TRACE(field);
        auto config = UnifiedConfig::english(13, 13);
        change(config);
        EXPECT_NE(config.geometryProblem().find(field), std::string::npos) << config.geometryProblem();
        for (int streaming = 0; streaming < 2; ++streaming) {
            try {
                if (streaming) StreamingUnifiedAsrManager(std::nullopt, config);
                else UnifiedAsrManager(std::nullopt, config);
                ADD_FAILURE() << "accepted";
            } catch (const ASRError& error) {
                EXPECT_EQ(error.code(), ASRError::Code::processingFailed);
                EXPECT_NE(std::string(error.what()).find(field), std::string::npos) << error.what();
            }
        }
    }
    // The smallest geometry that can be cut: no context, one frame per chunk, a frame as long as the
    // offline window.
    auto smallest = UnifiedConfig::make(0, 1, 0, 16000, 15 * 16000, 1, 1, 1, std::nullopt, 1, true,
                                        UnifiedModelFamily::parakeetEnglish());
    EXPECT_EQ(smallest.geometryProblem(), "");
    EXPECT_EQ(UnifiedBatchLayout{smallest}.chunkStarts(3 * 15 * 16000), (std::vector<std::int64_t>{0, 240000, 480000}));
    EXPECT_EQ(UnifiedConfig::english(13, 13).geometryProblem(), "");
    EXPECT_EQ(tinyConfig().geometryProblem(), "");
}

// Whatever the caller asks for, the int8 encoder is held to CPU and Neural Engine, without
// low-precision GPU accumulation. The fp16 encoder keeps the caller's settings.
TEST(UnifiedAsrManager, TheEightBitEncoderStaysOffTheGpuAndItsLoadFailureIsExplained) {
    platform::MLModelConfiguration all;
    all.computeUnits = platform::MLComputeUnits::all;
    all.allowLowPrecisionAccumulationOnGPU = true;
    EXPECT_EQ(unifiedEncoderConfiguration(UnifiedEncoderPrecision::int8, all).computeUnits,
              platform::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_FALSE(unifiedEncoderConfiguration(UnifiedEncoderPrecision::int8, all).allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(unifiedEncoderConfiguration(UnifiedEncoderPrecision::fp16, all).computeUnits, platform::MLComputeUnits::all);
    EXPECT_TRUE(unifiedEncoderConfiguration(UnifiedEncoderPrecision::fp16, all).allowLowPrecisionAccumulationOnGPU);
    testsupport::TemporaryDirectory empty;
    // Loading from an empty folder fails for both precisions. Only the int8 encoder's failure logs
    // the explanation that carries the underlying error.
    for (const auto precision : {UnifiedEncoderPrecision::int8, UnifiedEncoderPrecision::fp16}) {
        testsupport::ScopedLogCapture log;
        UnifiedAsrManager manager(std::nullopt, UnifiedConfig::english(13, 13), precision);
        EXPECT_ANY_THROW(manager.loadModels(empty.path()));
        const auto lines = log->messages("UnifiedOffline");
        const bool explained = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("int8 unified encoder failed to load.") && line.find(". Underlying error: ") != std::string::npos;
        });
        EXPECT_EQ(explained, precision == UnifiedEncoderPrecision::int8);
    }
}

TEST(StreamingUnifiedAsrManager, TheModelsComeFromTheHub) {
    UNIFIED_REQUIRE_MODELS();
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment(&hub);
    testsupport::TemporaryDirectory scratch;
    // The published copy of the tiny folder needs a metadata file next to the models. The managers
    // then get their models from the test hub into scratch/Models instead of from the local
    // folder.
    fs::copy(folder(), scratch / "published", fs::copy_options::recursive);
    std::ofstream(scratch / "published" / "metadata.json") << "{}";
    tinystreaming::publish(hub, Repo(Repo::parakeetUnified).remotePath(), scratch / "published");
    ObservedStreaming manager;
    manager.loadModels(std::optional<fs::path>(scratch / "Models"));
    const auto [samples, text] = tinystreaming::wordRecording(3.0, 7);
    appendAll(manager, samples);
    EXPECT_EQ(manager.finish(), text);
    // The offline recogniser loads from the same hub copy and must give the same text.
    UnifiedAsrManager offline(std::nullopt, tinyConfig());
    offline.loadModels(std::optional<fs::path>(scratch / "Models"));
    EXPECT_EQ(offline.transcribe(samples), text);
}

// Appending, processing and reading on three threads must give the text of a sequential run.
TEST(StreamingUnifiedAsrManager, AppendingProcessingAndReadingOnThreeThreadsGiveTheSameText) {
    UNIFIED_REQUIRE_MODELS();
    ObservedStreaming manager;
    manager.loadModels(folder());
    const auto [samples, text] = tinystreaming::wordRecording(6.0, 7);
    EXPECT_EQ(tinystreaming::streamConcurrently(manager, samples, slidingtest::monoBuffer), text);
}

// Appends the rest of the recording in one piece while the log-mel step reads its first whole window:
// the buffer grows then, and the window it reads where the buffer held it must stay as it was.
class GrowingDuringWindow : public ObservedStreaming {
public:
    std::vector<float> rest;
    bool appended = false;
    bool windowUnchanged = true;
    std::vector<std::vector<float>> overwritten;

protected:
    // Acts only on the first call that reads a whole window (validCount equal to the window's
    // sample count). The rest of the recording is appended inside the log-mel step.
    std::pair<std::shared_ptr<platform::MLMultiArray>, std::shared_ptr<platform::MLMultiArray>> melFeatures(
        std::span<const float> window, std::int64_t validCount) override {
        if (!appended && validCount == tinyConfig().windowSamples()) {
            appended = true;
            const std::vector<float> before(window.begin(), window.end());
            appendAll(*this, rest);
            // Memory the buffer may have let go of is taken again and overwritten, so that a window
            // read from freed memory shows it without a memory checker.
            for (std::size_t size = rest.size() / 2; size <= 4 * rest.size(); size += rest.size() / 2) {
                overwritten.emplace_back(size, -7.0f);
            }
            // The window is compared with the copy taken before the append. windowUnchanged stays
            // false once the view into the buffer has changed.
            windowUnchanged = std::equal(before.begin(), before.end(), window.begin(), window.end());
        }
        return ObservedStreaming::melFeatures(window, validCount);
    }
};

TEST(StreamingUnifiedAsrManager, AudioAppendedWhileAWindowIsReadLeavesThatWindowAndTheTextAsTheyWere) {
    UNIFIED_REQUIRE_MODELS();
    GrowingDuringWindow manager;
    manager.loadModels(folder());
    const auto [samples, text] = tinystreaming::wordRecording(6.0, 7);
    // Half the recording is processed first, so the first whole window is read while the other
    // half is still to come.
    const std::size_t half = samples.size() / 2;
    manager.rest.assign(samples.begin() + static_cast<std::ptrdiff_t>(half), samples.end());
    appendAll(manager, std::vector<float>(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(half)));
    manager.processBufferedAudio();
    ASSERT_TRUE(manager.appended);
    EXPECT_TRUE(manager.windowUnchanged);
    EXPECT_EQ(manager.finish(), text);
}

TEST(StreamingUnifiedAsrManager, TheMultilingualFamilyGivesTheEncoderItsLanguagesPrompt) {
    UNIFIED_REQUIRE_MODELS();
    using platform::MLFeatureDescription;
    using T = platform::MLMultiArrayDataType;
    auto config = tinyConfig();
    config.family = UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::de);
    // Mel frames for a window with a hop of 160 samples, the same count as the extractor's total
    // frames.
    const std::int64_t frames = config.windowSamples() / 160 + 1;
    std::vector<double> prompts;
    // An encoder that records its prompt and answers blank frames.
    testsupport::ScriptedModel encoder(
        platform::MLModelDescription{}
            .addInput(MLFeatureDescription::multiArray("mel", {1, 128, frames}, T::float32))
            .addInput(MLFeatureDescription::multiArray("mel_length", {1}, T::int32))
            .addInput(MLFeatureDescription::multiArray("prompt_id", {1}, T::int32))
            .addOutput(MLFeatureDescription::multiArray("encoder", {1, 5, 12}, T::float32))
            .addOutput(MLFeatureDescription::multiArray("encoder_length", {1}, T::int32)),
        [&](const platform::MLFeatureProvider& in, platform::MLState*) {
            prompts.push_back(in.featureValue("prompt_id")->multiArrayValue()->value(0));
            return platform::MLFeatureDictionary{
                {"encoder", platform::MLFeatureValue::withMultiArray(platform::MLMultiArray::make({1, 5, 12}, T::float32))},
                {"encoder_length", platform::MLFeatureValue::withMultiArray(platform::MLMultiArray::make({1}, T::int32, {12}))}};
        });
    testsupport::TemporaryDirectory scratch;
    const auto family = config.family;
    encoder.writeCompiled(scratch.path(), family.streamingEncoderFile(UnifiedEncoderPrecision::int8, config.contextSuffix()));
    fs::copy(folder() / "parakeet_unified_decoder.mlmodelc", scratch / family.decoderFile(), fs::copy_options::recursive);
    fs::copy(folder() / "parakeet_unified_joint_decision_single_step.mlmodelc", scratch / family.jointDecisionFile(),
             fs::copy_options::recursive);
    fs::copy_file(folder() / "vocab.json", scratch / "vocab.json");
    // The multilingual family's own blank is 4095, but the copied tiny joint answers 1024. The
    // configuration takes the tiny joint's value.
    config.blankIdx = 1024;  // the tiny joint's blank
    StreamingUnifiedAsrManager manager(std::nullopt, config);
    EXPECT_EQ(manager.displayName(), "Nemotron Unified ASR 0.6B (de) (480ms)");
    manager.loadModels(scratch.path());
    // The scripted encoder answers zeros that decode to nothing, so the text is empty. Every
    // encoder call must have been given German's prompt id, 9.
    appendAll(manager, tinystreaming::wordRecording(1.0, 7).first);
    EXPECT_EQ(manager.finish(), "");
    ASSERT_FALSE(prompts.empty());
    EXPECT_TRUE(std::all_of(prompts.begin(), prompts.end(), [](double p) { return p == 9; }));
}

// A reload from a folder that lacks one file (the vocabulary, read after every model) fails and leaves the
// earlier models whole, in both recognisers: every model that decodes afterwards is one of the first
// folder's, and the text is theirs.
TEST(UnifiedAsrManager, AReloadThatFailsPartWayKeepsTheEarlierModelsWhole) {
    UNIFIED_REQUIRE_MODELS();
    testsupport::TemporaryDirectory scratch;
    const fs::path first = folder();
    // A copy of the first folder without vocab.json. The vocabulary is read after every model, so
    // the reload fails only after the models have loaded.
    const fs::path broken = tinystreaming::copyWithout(first, scratch.path(), "vocab.json");
    const auto [samples, text] = tinystreaming::wordRecording(6.0, 7);
    {
        SCOPED_TRACE("streaming");
        ObservedStreaming streaming;
        streaming.loadModels(first);
        EXPECT_ANY_THROW(streaming.loadModels(broken));
        appendAll(streaming, samples, 4096);
        EXPECT_EQ(streaming.finish(), text);
        // Every model used afterwards must come from the first folder. The text is that of the
        // first folder's models.
        EXPECT_TRUE(tinystreaming::allWithin(streaming.modelFolders(), first));
    }
    {
        SCOPED_TRACE("offline");
        ObservedOffline offline;
        offline.loadModels(first);
        EXPECT_ANY_THROW(offline.loadModels(broken));
        // The offline recogniser must keep its first models in the same way after the failed
        // reload.
        EXPECT_EQ(offline.transcribe(samples), text);
        EXPECT_TRUE(tinystreaming::allWithin(offline.modelFolders(), first));
    }
}

}  // namespace unified_tests

#undef UNIFIED_REQUIRE_MODELS

