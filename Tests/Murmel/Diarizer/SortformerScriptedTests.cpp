/*
 * Runs the Sortformer diarizer end to end on a scripted model whose predictions follow the pitch
 * of synthetic voices. The first run is the shared typed conformance suite, and the rest are tests
 * of streaming, whole recordings, enrolment, threading and the model wrapper. SortformerHarness
 * writes the scripted model into a temporary directory and initializes each diarizer from it.
 * Tests check chunk boundaries to the exact sample, log lines by their exact text, and how the
 * wrapper fills, pads and reads the model's arrays.
 */
#include "Murmel/Diarizer/DiarizerConformance.hpp"
#include "Murmel/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "Murmel/Diarizer/Sortformer/SortformerError.hpp"
#include "Murmel/Diarizer/TinySortformer.hpp"
#include "Murmel/Shared/Audio/AudioWAV.hpp"
#include "Platform/Environment.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>
#include <atomic>
#include <fstream>
#include <thread>

using namespace murmel;

namespace sortformer_scripted_tests {

using sortformertest::ScriptedSortformer;
using sortformertest::voices;

// The conformance harness: the scripted model, one speaker per pitch.
class SortformerHarness {
public:
    // make() is the factory the conformance suite calls; it returns an initialized diarizer
    // through the base interface.
    std::unique_ptr<Diarizer> make() {
        auto diarizer = makeSortformer();
        return diarizer;
    }
    std::unique_ptr<SortformerDiarizer> makeSortformer() {
        auto diarizer = std::make_unique<SortformerDiarizer>(config_);
        // The counter gives each model file its own name (Scripted1, Scripted2, ...), so two
        // diarizers from one harness never share a model path in the temporary directory.
        diarizer->initialize(model_.models(directory_.path(), "Scripted" + std::to_string(++made_) + ".mlmodelc"));
        return diarizer;
    }
    // Shares the configuration but loads no model, for checks of calls made before initialize().
    std::unique_ptr<Diarizer> makeUninitialized() { return std::make_unique<SortformerDiarizer>(config_); }
    // The shared recording alternates several pitches, so several speaker slots become active.
    std::vector<float> recording() { return voices({1, 2, 0, 3, 1, 4, 2, 3}); }
    // Voice 0 maps to pitch 2 and any other index to pitch 3, so the suite sees only two distinct
    // voices.
    std::vector<float> voice(int which, double seconds) { return voices({which == 0 ? 2 : 3}, seconds, 7); }
    void beforeModelCall(std::function<void()> hook) {
        // The number passed to the prediction hook is ignored; an empty hook is allowed and does
        // nothing.
        model_.beforePrediction([hook](long) {
            if (hook) hook();
        });
    }
    // Flattens the whole streaming memory into one vector so the suite can compare memories with a
    // single equality: cache, FIFO, FIFO predictions when present, silence mean and both lengths.
    // The reference dynamic_cast throws std::bad_cast for a diarizer of another type.
    std::vector<float> memory(const Diarizer& diarizer) {
        const auto state = dynamic_cast<const SortformerDiarizer&>(diarizer).state();
        std::vector<float> all = state.spkcache;
        all.insert(all.end(), state.fifo.begin(), state.fifo.end());
        if (state.fifoPreds) all.insert(all.end(), state.fifoPreds->begin(), state.fifoPreds->end());
        all.insert(all.end(), state.meanSilenceEmbedding.begin(), state.meanSilenceEmbedding.end());
        all.push_back(static_cast<float>(state.spkcacheLength));
        all.push_back(static_cast<float>(state.fifoLength));
        return all;
    }
    ScriptedSortformer& model() { return model_; }
    testsupport::TemporaryDirectory& directory() { return directory_; }

private:
    testsupport::TemporaryDirectory directory_;
    SortformerConfig config_ = SortformerConfig::defaultConfig();
    // The model is built from config_, so config_ must stay declared above it to be initialized
    // first.
    ScriptedSortformer model_{config_};
    int made_ = 0;
};

}  // namespace sortformer_scripted_tests

// Runs every test of the typed DiarizerConformance suite once, with this harness as the type
// parameter.
INSTANTIATE_TYPED_TEST_SUITE_P(Sortformer, DiarizerConformance,
                               ::testing::Types<sortformer_scripted_tests::SortformerHarness>);

namespace sortformer_scripted_tests {

// A chunk is released only when its 6 core frames and 7 right-context frames are in. With 16679
// samples it is one sample short, and sample 16680 releases chunk 0 with 6 finalized and 7
// tentative frames.
TEST(SortformerStreaming, ChunksWaitForTheirCoreAndRightContext) {
    SortformerHarness harness;
    const auto diarizer = harness.makeSortformer();
    const auto audio = voices({2, 2});
    EXPECT_FALSE(diarizer->process(std::span<const float>(audio.data(), 16679), std::nullopt));
    const auto first = diarizer->process(std::span<const float>(audio.data() + 16679, 1), std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->chunkResult.startFrame, 0);
    EXPECT_EQ(first->chunkResult.finalizedFrameCount, 6);
    EXPECT_EQ(first->chunkResult.tentativeFrameCount, 7);
    // Only the 6 finalized frames enter the FIFO.
    EXPECT_EQ(diarizer->state().fifoLength, 6);
    // Without new audio there is no chunk to run.
    EXPECT_FALSE(diarizer->process());
    // Each later chunk needs 6 frames × 8 mel frames × 160 samples = 7680 more samples. 16680 +
    // 7680 = 24360, so stopping at 24359 is again one short.
    EXPECT_FALSE(diarizer->process(std::span<const float>(audio.data() + 16680, 24359 - 16680), std::nullopt));
    const auto second = diarizer->process(std::span<const float>(audio.data() + 24359, 1), std::nullopt);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->chunkResult.startFrame, 6);
    EXPECT_EQ(diarizer->numFramesProcessed(), 12);
    // Two released chunks mean exactly 12 frames and two model calls.
    EXPECT_EQ(harness.model().calls(), 2);

    // Three seconds finalized: every frame up to the end is final, none tentative.
    diarizer->reset();
    // reset() empties the streaming memory.
    EXPECT_EQ(diarizer->state().fifoLength, 0);
    const auto three = voices({2, 0, 3});
    diarizer->process(three, std::nullopt);
    // finalizeSession() runs the trailing partial chunk without waiting for right context.
    diarizer->finalizeSession();
    // 3 s at 16 kHz is 48000/160 = 300 hops, so 301 mel frames. Counting frames in groups of 8,
    // rounded up, gives 308/8 = 38.
    EXPECT_EQ(diarizer->numFramesProcessed(), (48000 / 160 + 1 + 7) / 8);
    EXPECT_EQ(diarizer->timeline()->numTentativeFrames(), 0);
}

TEST(SortformerStreaming, AudioAfterTheSessionIsDroppedWithOneWarning) {
    SortformerHarness harness;
    const auto diarizer = harness.makeSortformer();
    const auto audio = voices({2, 3});
    // The session is closed before the three further additions: plain addAudio, process, and
    // addAudio at another rate.
    diarizer->process(audio, std::nullopt);
    diarizer->finalizeSession();
    testsupport::ScopedLogCapture log;
    diarizer->addAudio(audio);
    diarizer->process(audio, std::nullopt);
    diarizer->addAudio(audio, 48000.0);
    const auto warnings = log->messages("SortformerDiarizerPipeline");
    // All three are dropped, but the warning is logged once per session, not once per call.
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                         "Audio added after finalizeSession is ignored; call reset() to start a new session"),
              1);
    // reset() opens a new session, so audio is processed again.
    diarizer->reset();
    diarizer->process(audio, std::nullopt);
    EXPECT_GT(diarizer->numFramesProcessed(), 0);
}

TEST(SortformerStreaming, WithoutAModelNothingRuns) {
    // A default-constructed diarizer has a configuration but no model.
    SortformerDiarizer diarizer;
    diarizer.addAudio(voices({2}));  // buffered and turned into frames all the same
    try {
        // The code is checked as well as the type, so the error is caught by hand.
        diarizer.process();
        ADD_FAILURE();
    } catch (const SortformerError& error) {
        EXPECT_EQ(error.code(), SortformerError::Code::notInitialized);
    }
    EXPECT_THROW(diarizer.finalizeSession(), SortformerError);
    // Empty enrolment audio returns false before the missing model is noticed; nonempty audio
    // reaches the model check and throws.
    EXPECT_FALSE(diarizer.enrollSpeaker({}, std::nullopt, "A", false));
    EXPECT_THROW(diarizer.enrollSpeaker(voices({2}), std::nullopt, "A", false), SortformerError);
    // These answers come from the configuration alone; 12.5 Hz is one frame per 0.08 s.
    EXPECT_FLOAT_EQ(static_cast<float>(*diarizer.modelFrameHz()), 12.5f);
    EXPECT_EQ(diarizer.targetSampleRate(), 16000);
    EXPECT_EQ(diarizer.numSpeakers(), 4);
    // The constructor validates the configuration, so a zero chunk length throws at construction.
    EXPECT_THROW(SortformerDiarizer([] {
                     auto config = SortformerConfig::defaultConfig();
                     config.chunkLen = 0;
                     return config;
                 }()),
                 SortformerError);
}

TEST(SortformerStreaming, AModelOfAnotherGeometryRunsAfterOneErrorLine) {
    SortformerHarness harness;
    testsupport::ScopedLogCapture log;
    SortformerDiarizer diarizer;
    // The model's metadata declares chunk_len "+8" against the configuration's 6.
    diarizer.initialize(harness.model().models(harness.directory().path(), "Other.mlmodelc",
                                               {{"chunk_len", "+8"}, {"chunk_left_context", "1"},
                                                {"chunk_right_context", "7"}, {"fifo_len", "40"},
                                                {"spkcache_len", "188"}}));
    // Only error-level lines of the pipeline category are collected, so warnings and other
    // categories cannot change the count of one.
    std::vector<std::string> errors;
    for (const auto& entry : log->entries()) {
        if (entry.category == "SortformerDiarizerPipeline" && entry.type == platform::SystemLogType::error) {
            errors.push_back(entry.message);
        }
    }
    ASSERT_EQ(errors.size(), 1u);
    // The line spells out the configuration's full geometry.
    EXPECT_NE(errors[0].find("chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=40, spkcacheLen=188"), std::string::npos);
    // It also names the model's differing value, parsed from "+8".
    EXPECT_NE(errors[0].find("chunkLen=8"), std::string::npos);
    // The mismatch is logged, not fatal: frames are still produced.
    diarizer.process(voices({2, 2}), std::nullopt);
    EXPECT_GT(diarizer.numFramesProcessed(), 0);
}

TEST(SortformerWholeRecording, WhatSurvivesTheStartOfARun) {
    SortformerHarness harness;
    const auto diarizer = harness.makeSortformer();
    // Enrolment puts Ana's speech into the streaming memory and her name onto a slot.
    const auto ana = diarizer->enrollSpeaker(harness.voice(0, 3.0), std::nullopt, "Ana", false);
    ASSERT_TRUE(ana);
    const auto enrolled = diarizer->state();
    // Right after an enrolment the run keeps the enrolled memory and names.
    diarizer->processComplete(harness.voice(0, 2.0), std::nullopt);
    EXPECT_EQ(diarizer->timeline()->speakers().at(ana->index())->name(), "Ana");
    // A diarizer that was never enrolled, on the same scripted model, gives the fresh-memory
    // reference.
    SortformerDiarizer plain;
    plain.initialize(harness.model().models(harness.directory().path(), "Plain.mlmodelc"));
    plain.processComplete(harness.voice(0, 2.0), std::nullopt);
    EXPECT_NE(diarizer->state().fifo, plain.state().fifo);  // the enrolment speech is still in the memory
    // After streaming a run starts from a fresh memory, and an explicit choice overrides both.
    diarizer->process(harness.voice(1, 2.0), std::nullopt);
    // After a streamed call, processComplete starts from fresh memory, so its FIFO equals the
    // plain run's exactly.
    diarizer->processComplete(harness.voice(0, 2.0), std::nullopt);
    EXPECT_EQ(diarizer->state().fifo, plain.state().fifo);
    // Ana's name is gone: her slot is either absent from the new timeline or unnamed.
    EXPECT_TRUE(diarizer->timeline()->speakers().find(ana->index()) == diarizer->timeline()->speakers().end() ||
                !diarizer->timeline()->speakers().at(ana->index())->name());
    (void)enrolled;
}

TEST(SortformerWholeRecording, AFileGivesTheSameSegmentsAsItsSamples) {
    SortformerHarness harness;
    const auto audio = harness.recording();
    // The WAV is written at the target rate of 16 kHz, and the frame counts and every slot's
    // finalized segments must match the sample run exactly.
    const auto bytes = AudioWAV::data(audio, 16000, false);
    const auto file = harness.directory().path() / "recording.wav";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    const auto fromSamples = harness.makeSortformer();
    const auto fromFile = harness.makeSortformer();
    const auto expected = fromSamples->processComplete(audio, std::nullopt);
    const auto actual = fromFile->processComplete(file);
    EXPECT_EQ(fromFile->numFramesProcessed(), fromSamples->numFramesProcessed());
    const auto a = expected->speakers();
    const auto b = actual->speakers();
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [slot, speaker] : a) EXPECT_EQ(speaker->finalizedSegments(), b.at(slot)->finalizedSegments());
    // A missing file must throw, though any std::exception type passes.
    EXPECT_THROW(fromFile->processComplete(harness.directory().path() / "missing.wav"), std::exception);
}

TEST(SortformerStreaming, OtherRatesAreResampledFirst) {
    SortformerHarness harness;
    const auto at16 = voices({2, 3, 2});
    std::vector<float> at48;
    // Builds a 48 kHz copy by linear interpolation: three samples per 16 kHz step, with the last
    // sample dropped, so the copy holds 3 × (n − 1) samples.
    for (std::size_t i = 0; i + 1 < at16.size(); ++i) {
        for (int k = 0; k < 3; ++k) at48.push_back(at16[i] + (at16[i + 1] - at16[i]) * static_cast<float>(k) / 3.0f);
    }
    const auto plain = harness.makeSortformer();
    const auto resampled = harness.makeSortformer();
    plain->process(at16, 16000.0);
    plain->finalizeSession();
    resampled->process(at48, 48000.0);
    resampled->finalizeSession();
    // Frame counts may differ by one at most, and the busiest speaker slot must be the same.
    EXPECT_NEAR(static_cast<double>(resampled->numFramesProcessed()), static_cast<double>(plain->numFramesProcessed()), 1.0);
    EXPECT_EQ(diarizertest::busiestSlot(*resampled->timeline()), diarizertest::busiestSlot(*plain->timeline()));
}

TEST(SortformerEnrolment, WarningsTellWhyNoSlotWasNamed) {
    SortformerHarness harness;
    const auto diarizer = harness.makeSortformer();
    testsupport::ScopedLogCapture log;
    // Empty audio is reported as no speech.
    EXPECT_FALSE(diarizer->enrollSpeaker({}, std::nullopt, "Ana", false));
    // 0.5 s is under the 1.04 s minimum, which is 13 frames of 0.08 s. Without a name, the message
    // says "(no name)".
    EXPECT_FALSE(diarizer->enrollSpeaker(harness.voice(0, 0.5), std::nullopt, std::nullopt, false));
    // Two pitch-0 segments are refused as no speech, like the empty input.
    EXPECT_FALSE(diarizer->enrollSpeaker(voices({0, 0}), std::nullopt, "Quiet", false));
    ASSERT_TRUE(diarizer->enrollSpeaker(harness.voice(0, 3.0), std::nullopt, "Ana", false));
    // The same voice again matches Ana's slot, index 1, so without overwriting the enrolment is
    // refused.
    EXPECT_FALSE(diarizer->enrollSpeaker(harness.voice(0, 3.0), std::nullopt, "Bo", false));
    // Streaming puts segments on the timeline, so the next enrolment warns and resets it.
    diarizer->process(harness.voice(1, 3.0), std::nullopt);
    // With overwriting allowed, Bo replaces Ana at index 1.
    ASSERT_TRUE(diarizer->enrollSpeaker(harness.voice(0, 3.0), std::nullopt, "Bo", true));
    const auto messages = log->messages("SortformerDiarizerPipeline");
    const auto has = [&messages](const std::string& text) {
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    };
    EXPECT_TRUE(has("Failed to enroll speaker named 'Ana' because no speech detected"));
    EXPECT_TRUE(has("Failed to enroll speaker (no name): not enough audio was provided. Please provide at least 1.04 "
                    "seconds of speech."));
    EXPECT_TRUE(has("Failed to enroll speaker named 'Quiet' because no speech detected"));
    EXPECT_TRUE(has("Failed to enroll speaker named 'Bo': diarizer matched existing speaker 'Ana' at index 1 and "
                    "overwritingAssignedSpeakerName=false"));
    EXPECT_TRUE(has("Trying to enroll a speaker while timeline has segments; timeline will be reset"));
    EXPECT_TRUE(has("Newly-enrolled speaker named 'Bo' will overwrite the old one named Ana at index 1"));
    // The summary line ends with state sizes, so only its prefix is compared; the cache is still
    // empty after 3 s.
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
        return m.starts_with("Enrolled speaker named 'Ana' with 48000 samples (3.0s), spkcache=0, fifo=");
    }));
}

TEST(SortformerStreaming, OtherThreadsReadWhileAudioIsProcessed) {
    SortformerHarness harness;
    const auto diarizer = harness.makeSortformer();
    const auto timeline = diarizer->timeline();
    std::atomic<bool> done{false};
    // The reader polls timeline and diarizer queries while the main thread streams; finalized
    // frame counts must never go down between polls.
    std::thread reader([&] {
        std::int64_t last = 0;
        while (!done) {
            const auto frames = timeline->numFinalizedFrames();
            EXPECT_GE(frames, last);
            last = frames;
            for (const auto& [slot, speaker] : timeline->speakers()) (void)speaker->finalizedSpeechDuration();
            (void)diarizer->isAvailable();
            (void)diarizer->numFramesProcessed();
        }
    });
    const auto audio = harness.recording();
    // Feeding 1000 samples at a time gives the reader many separate updates to observe.
    diarizertest::stream(*diarizer, audio, 1000);
    diarizer->finalizeSession();
    done = true;
    reader.join();
    // After finalizeSession, every processed frame is finalized.
    EXPECT_EQ(timeline->numFinalizedFrames(), diarizer->numFramesProcessed());
}

// ---- the model wrapper ----

TEST(SortformerModelCalls, InputsAreFilledAndPaddedAndOutputsFoundByEitherName) {
    testsupport::TemporaryDirectory directory;
    using platform::MLFeatureDescription;
    using platform::MLMultiArray;
    using platform::MLMultiArrayDataType;
    const auto f32 = MLMultiArrayDataType::float32;
    const auto i32 = MLMultiArrayDataType::int32;
    // Seen records what the wrapper wrote into each input on the latest call. It is held by a
    // shared pointer because the model body keeps a copy of it.
    struct Seen {
        std::vector<float> chunk, fifo, spkcache;
        int chunkLength = -1, fifoLength = -1, spkcacheLength = -1;
    };
    auto seen = std::make_shared<Seen>();
    const auto config = SortformerConfig::defaultConfig();
    // outNames selects the "_out" output names, and emptyOutLength adds a zero-length
    // chunk_pre_encoder_lengths_out. withEmbeddings adds the embeddings output, in half precision
    // when outNames is set.
    const auto description = [&](bool outNames, bool emptyOutLength, bool withEmbeddings) {
        platform::MLModelDescription d;
        d.addInput(MLFeatureDescription::multiArray("chunk", {1, 112, 128}, f32))
            .addInput(MLFeatureDescription::multiArray("chunk_lengths", {1}, i32))
            .addInput(MLFeatureDescription::multiArray("spkcache", {1, 188, 512}, f32))
            .addInput(MLFeatureDescription::multiArray("spkcache_lengths", {1}, i32))
            .addInput(MLFeatureDescription::multiArray("fifo", {1, 40, 512}, f32))
            .addInput(MLFeatureDescription::multiArray("fifo_lengths", {1}, i32));
        d.addOutput(MLFeatureDescription::multiArray(outNames ? "speaker_preds_out" : "speaker_preds", {1, 1, 4}, f32));
        d.addOutput(MLFeatureDescription::multiArray("chunk_pre_encoder_lengths", {1}, i32));
        if (emptyOutLength) d.addOutput(MLFeatureDescription::multiArray("chunk_pre_encoder_lengths_out", {0}, i32));
        if (withEmbeddings) {
            d.addOutput(MLFeatureDescription::multiArray(outNames ? "chunk_pre_encoder_embs_out" : "chunk_pre_encoder_embs",
                                                         {1, 1, 512}, outNames ? MLMultiArrayDataType::float16 : f32));
        }
        return d;
    };
    // The body copies every input into Seen and answers predictions 0, 0.25, 0.5, 0.75, a chunk
    // length of 1 under the plain name, and 512 embedding values of 0.5.
    const auto body = [seen](bool outNames, bool emptyOutLength, bool withEmbeddings) {
        return [=](const platform::MLFeatureProvider& in, platform::MLState*) {
            const auto get = [&in](const char* name) { return in.featureValue(name)->multiArrayValue(); };
            seen->chunk = get("chunk")->floatValues();
            seen->fifo = get("fifo")->floatValues();
            seen->spkcache = get("spkcache")->floatValues();
            seen->chunkLength = static_cast<int>(get("chunk_lengths")->value(0));
            seen->fifoLength = static_cast<int>(get("fifo_lengths")->value(0));
            seen->spkcacheLength = static_cast<int>(get("spkcache_lengths")->value(0));
            platform::MLFeatureDictionary out;
            auto preds = MLMultiArray::make({1, 1, 4}, f32);
            for (int i = 0; i < 4; ++i) preds->data<float>()[i] = 0.25f * static_cast<float>(i);
            out.emplace(outNames ? "speaker_preds_out" : "speaker_preds", preds);
            auto length = MLMultiArray::make({1}, i32);
            length->data<std::int32_t>()[0] = 1;
            out.emplace("chunk_pre_encoder_lengths", length);
            if (emptyOutLength) out.emplace("chunk_pre_encoder_lengths_out", MLMultiArray::make({0}, i32));
            if (withEmbeddings) {
                auto embs = MLMultiArray::make({1, 1, 512}, outNames ? MLMultiArrayDataType::float16 : f32);
                for (int i = 0; i < 512; ++i) embs->setValue(i, 0.5);
                out.emplace(outNames ? "chunk_pre_encoder_embs_out" : "chunk_pre_encoder_embs", embs);
            }
            return out;
        };
    };
    {
        testsupport::ScriptedModel model(description(true, true, true), body(true, true, true));
        const SortformerModels models(config, model.load(directory.path(), "A.mlmodelc"), 0);
        // The chunk has 50 values too many, the cache holds 3 of its 188 frames, and the FIFO is
        // full at 40 frames.
        const auto output = models.runMainModel(std::vector<float>(112 * 128 + 50, 1.0f), 112,
                                                std::vector<float>(3 * 512, 2.0f), 3, std::vector<float>(40 * 512, 3.0f), 40,
                                                config);
        EXPECT_EQ(seen->chunk, std::vector<float>(112 * 128, 1.0f));  // cut to the array
        // The cache array holds the given values for 3 frames and zeros after them.
        EXPECT_EQ(seen->spkcache[3 * 512 - 1], 2.0f);
        EXPECT_EQ(seen->spkcache[3 * 512], 0.0f);
        EXPECT_EQ(seen->spkcacheLength, 3);
        EXPECT_EQ(output.predictions, (std::vector<float>{0, 0.25f, 0.5f, 0.75f}));
        EXPECT_EQ(output.chunkLength, 1);  // the empty "_out" length falls back to the plain name
        EXPECT_EQ(output.chunkEmbeddings, std::vector<float>(512, 0.5f));  // half precision widened
        // A second, shorter call leaves nothing of the first.
        models.runMainModel(std::vector<float>(10 * 128, 4.0f), 10, {}, 0, {}, 0, config);
        EXPECT_EQ(seen->chunk[10 * 128 - 1], 4.0f);
        // Of the 112 × 128 chunk slots, 10 × 128 hold the new values and the other 102 × 128 are
        // zero again.
        EXPECT_EQ(std::count(seen->chunk.begin(), seen->chunk.end(), 0.0f), 102 * 128);
        // An empty FIFO is sent as 40 zero frames with length 0.
        EXPECT_EQ(seen->fifo, std::vector<float>(40 * 512, 0.0f));
        EXPECT_EQ(seen->fifoLength, 0);
        EXPECT_EQ(seen->chunkLength, 10);
    }
    {
        testsupport::ScriptedModel model(description(false, false, false), body(false, false, false));
        const SortformerModels models(config, model.load(directory.path(), "B.mlmodelc"), 0);
        try {
            // Neither embeddings name is present, and the error names the "_out" form.
            models.runMainModel({}, 0, {}, 0, {}, 0, config);
            ADD_FAILURE();
        } catch (const SortformerError& error) {
            EXPECT_EQ(std::string(error.what()), "Inference failed: Missing chunk_pre_encoder_embs_out");
        }
    }
}

TEST(SortformerModelCalls, EmbeddedGeometryComputeUnitsAndConfiguration) {
    // parseDecimalInteger takes an optional sign and decimal digits across the full int64 range,
    // including its minimum.
    EXPECT_EQ(parseDecimalInteger("+6"), 6);
    EXPECT_EQ(parseDecimalInteger("-12"), -12);
    EXPECT_EQ(parseDecimalInteger("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    // It refuses whitespace, empty input, a lone sign, trailing letters, one above int64 max, and
    // hex prefixes.
    for (const char* bad : {"6 ", " 6", "", "+", "6a", "9223372036854775808", "0x6"}) {
        EXPECT_FALSE(parseDecimalInteger(bad)) << bad;
    }
    SortformerHarness harness;
    const auto missing = harness.model().models(harness.directory().path(), "Missing.mlmodelc",
                                                {{"chunk_len", "6"}, {"chunk_left_context", "1"},
                                                 {"chunk_right_context", "7"}, {"spkcache_len", "188"}});
    // Metadata without fifo_len gives no embedded configuration, and neither does a model with no
    // metadata.
    EXPECT_FALSE(missing.embeddedConfig());
    EXPECT_FALSE(harness.model().models(harness.directory().path(), "None.mlmodelc").embeddedConfig());

    using Units = platform::MLComputeUnits;
    const std::uint64_t gib = 1ull << 30;
    auto high = SortformerConfig::highContextV2_1();
    testsupport::ScopedLogCapture log;
    // 79/10 GiB is just under 8 GiB, so the fp16 high-context preset falls back to CPU only and
    // logs once, naming the preset. At 8 GiB it gets all units.
    EXPECT_EQ(SortformerModels::recommendedComputeUnits(high, gib * 79 / 10), Units::cpuOnly);
    EXPECT_EQ(log->messages("SortformerModels").size(), 1u);
    EXPECT_NE(log->messages("SortformerModels")[0].find("highContextV2_1"), std::string::npos);
    EXPECT_EQ(SortformerModels::recommendedComputeUnits(high, 8 * gib), Units::all);
    high.precision = ModelNames::Sortformer::ModelPrecision::palettized;
    // Palettized weights, or the balanced preset, get all units on less memory and log nothing
    // more.
    EXPECT_EQ(SortformerModels::recommendedComputeUnits(high, gib), Units::all);
    EXPECT_EQ(SortformerModels::recommendedComputeUnits(SortformerConfig::balancedV2_1(), 4 * gib), Units::all);
    EXPECT_EQ(log->messages("SortformerModels").size(), 1u);
    {
        // With CI set, even to an empty string, the default uses CPU and Neural Engine and allows
        // low-precision GPU accumulation. With CI unset, it uses all units.
        platform::Environment::Scoped ci("CI", std::string());
        EXPECT_EQ(SortformerModels::defaultConfiguration().computeUnits, Units::cpuAndNeuralEngine);
        EXPECT_TRUE(SortformerModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);
    }
    platform::Environment::Scoped noCI("CI", std::nullopt);
    EXPECT_EQ(SortformerModels::defaultConfiguration().computeUnits, Units::all);
}

}  // namespace sortformer_scripted_tests
