// The detector's control flow with a scripted model that returns chosen probabilities and records the
// windows it was given: window cutting and filling, contexts, output lookup and errors, and the
// streaming events (thresholds, padding, minimum silence, and pieces shorter than a window).
#include "Murmel/VAD/VadManager.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include "Platform/ML/MLMultiArray.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <limits>

namespace {

using murmel::VadError;
using murmel::VadManager;
using murmel::VadSegmentationConfig;
using murmel::VadStreamEvent;
using murmel::VadStreamState;
using platform::MLFeatureDescription;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// The tests use this as the window length in samples; the model's audio input of 4160 floats is 64
// samples of context followed by one 4096-sample window.
constexpr int vadWindow = VadManager::chunkSize;

// A stand-in detector: each call takes the next probability of the script (the last one repeats) and
// records its audio input; its new state is the input state plus one.
class ScriptedDetector {
public:
    // outputNames_ is declared before model_, so it is already filled when description reads it
    // here. The lambda captures this, so every model call runs body on this object, which must
    // outlive any manager that uses the loaded model.
    explicit ScriptedDetector(std::vector<std::string> outputNames = {"vad_output", "new_hidden_state", "new_cell_state"})
        : outputNames_(std::move(outputNames)),
          model_(description(outputNames_), [this](const platform::MLFeatureProvider& in, platform::MLState*) {
              return body(in);
          }) {}

    // The returned model calls back into body, so the scripted probabilities, the fails flag and
    // the recorded inputs can be changed between calls on the same manager.
    std::shared_ptr<platform::MLModel> load() { return model_.load(directory_.path(), "Detector.mlmodelc"); }

    // Consumed from the front, one per call; the last value stays and repeats, and an empty script
    // yields 0. For example, {0.85, 0.8499, NaN} gives 0.85, then 0.8499, then NaN on the third
    // and every later call.
    std::deque<float> probabilities;
    // One entry per successful call, holding all 4160 audio floats in order: the 64 context values
    // first, then the window.
    std::vector<std::vector<float>> audioInputs;
    // When set, body throws before recording anything, so a failed call leaves audioInputs and the
    // script unchanged.
    bool fails = false;

private:
    // Declares one probability output of shape {1, 1} under names[0] and one {1, 128} state output
    // for each further name. Passing fewer than three names leaves a state output undeclared,
    // which is how the missing-output errors are provoked. The names vector must not be empty.
    static platform::MLModelDescription description(const std::vector<std::string>& names) {
        platform::MLModelDescription made;
        made.addInput(MLFeatureDescription::multiArray("audio_input", {1, 4160}, MLMultiArrayDataType::float32));
        made.addInput(MLFeatureDescription::multiArray("hidden_state", {1, 128}, MLMultiArrayDataType::float32));
        made.addInput(MLFeatureDescription::multiArray("cell_state", {1, 128}, MLMultiArrayDataType::float32));
        made.addOutput(MLFeatureDescription::multiArray(names[0], {1, 1}, MLMultiArrayDataType::float32));
        for (std::size_t index = 1; index < names.size(); ++index) {
            made.addOutput(MLFeatureDescription::multiArray(names[index], {1, 128}, MLMultiArrayDataType::float32));
        }
        return made;
    }

    // Outputs carry the configured names, so the manager has to find them by name rather than by
    // position.
    platform::MLFeatureDictionary body(const platform::MLFeatureProvider& in) {
        if (fails) throw std::runtime_error("the scripted model failed");
        audioInputs.push_back(in.featureValue("audio_input")->multiArrayValue()->floatValues());
        float probability = probabilities.empty() ? 0.0f : probabilities.front();
        if (probabilities.size() > 1) probabilities.pop_front();
        // Reads the named input state, adds one to each of its 128 values and returns the result
        // as the new state. Starting from all zeros, the first call returns all 1.0 and the second
        // all 2.0, which is how the tests can check that the state is carried from call to call.
        auto plusOne = [&](const char* name) {
            const auto floats = in.featureValue(name)->multiArrayValue()->floatValues();
            std::vector<double> values(floats.begin(), floats.end());
            for (auto& value : values) value += 1;
            return MLMultiArray::make({1, 128}, MLMultiArrayDataType::float32, values);
        };
        platform::MLFeatureDictionary out{
            {outputNames_[0], platform::MLFeatureValue(MLMultiArray::make({1, 1}, MLMultiArrayDataType::float32, std::vector<double>{probability}))}};
        // State outputs are emitted only when their names were configured, matching the declared
        // description.
        if (outputNames_.size() > 1) out.emplace(outputNames_[1], platform::MLFeatureValue(plusOne("hidden_state")));
        if (outputNames_.size() > 2) out.emplace(outputNames_[2], platform::MLFeatureValue(plusOne("cell_state")));
        return out;
    }

    std::vector<std::string> outputNames_;
    testsupport::TemporaryDirectory directory_;
    testsupport::ScriptedModel model_;
};

// Sample i holds from + i, so the values in a window reveal which source positions it came from.
// With the default from = 1, sample 4095 holds 4096.0, and risingSamples(64, 4033.0f) equals
// source samples 4032 to 4095.
std::vector<float> risingSamples(std::size_t count, float from = 1.0f) {
    std::vector<float> values(count);
    for (std::size_t index = 0; index < count; ++index) values[index] = from + static_cast<float>(index);
    return values;
}

TEST(VadManagerChunks, CutsFillsAndCarriesContextAsTheWindowRuleSays) {
    ScriptedDetector detector;
    const VadManager manager(murmel::VadConfig{}, detector.load());
    // 4097 samples make one full window plus a single sample, which forces the filling rule for a
    // short last window.
    const auto samples = risingSamples(4097);
    const auto results = manager.processAudioSamples(samples);
    ASSERT_EQ(results.size(), 2u);
    ASSERT_EQ(detector.audioInputs.size(), 2u);
    // First window: 64 zeros of context, then samples 0 to 4095.
    EXPECT_EQ(std::vector<float>(detector.audioInputs[0].begin(), detector.audioInputs[0].begin() + 64), std::vector<float>(64, 0.0f));
    EXPECT_TRUE(std::equal(samples.begin(), samples.begin() + vadWindow, detector.audioInputs[0].begin() + 64));
    // Second: the first window's last 64 samples, then the one remaining sample repeated 4096 times.
    EXPECT_TRUE(std::equal(samples.begin() + vadWindow - 64, samples.begin() + vadWindow, detector.audioInputs[1].begin()));
    // The lone 4097th sample (value 4097.0) fills the entire second window.
    EXPECT_EQ(std::vector<float>(detector.audioInputs[1].begin() + 64, detector.audioInputs[1].end()), std::vector<float>(vadWindow, 4097.0f));
    // The recurrent state is carried: the scripted model adds one per call.
    EXPECT_EQ(results[1].outputState.hiddenState, std::vector<float>(128, 2.0f));
    // The new context is the last 64 values of the filled window, so all of them are 4097.0.
    EXPECT_EQ(results[1].outputState.context, std::vector<float>(64, 4097.0f));

    // Only the first 4096 of the 5000 samples form the window, so the context stops at source
    // sample 4095.
    const auto longer = manager.processChunk(risingSamples(5000));
    EXPECT_EQ(longer.outputState.context, risingSamples(64, 4033.0f));  // samples 4032 to 4095
    // Ten samples are filled to a whole window with the last value (10.0), so the context is 64
    // copies of 10.0. An empty chunk gives a zero context, and no samples give no results.
    EXPECT_EQ(manager.processChunk(risingSamples(10)).outputState.context, std::vector<float>(64, 10.0f));
    EXPECT_EQ(manager.processChunk({}).outputState.context, std::vector<float>(64, 0.0f));
    EXPECT_TRUE(manager.processAudioSamples({}).empty());
}

// At the default threshold of 0.85 the comparison is inclusive: 0.85 is active and 0.8499 is not.
// NaN fails every comparison, so it never counts as active.
TEST(VadManagerChunks, AProbabilityAtTheThresholdIsActiveAndNotANumberIsNot) {
    ScriptedDetector detector;
    detector.probabilities = {0.85f, 0.8499f, std::numeric_limits<float>::quiet_NaN()};
    const VadManager manager(murmel::VadConfig{}, detector.load());
    const auto results = manager.processAudioSamples(std::vector<float>(3 * vadWindow, 0.1f));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0].isVoiceActive);
    EXPECT_FALSE(results[1].isVoiceActive);
    EXPECT_FALSE(results[2].isVoiceActive);
}

TEST(VadManagerChunks, FindsOutputsWhoseNamesContainTheExpectedOnesInAnyCase) {
    // Each name contains the expected one only as a substring, with different letter case and
    // extra prefixes or suffixes.
    ScriptedDetector detector({"Model/VAD_Output:0", "NEW_hidden_STATE_1", "new_cell_state.out"});
    detector.probabilities = {0.9f};
    const VadManager manager(murmel::VadConfig{}, detector.load());
    const auto result = manager.processChunk(std::vector<float>(vadWindow, 0.0f));
    EXPECT_FLOAT_EQ(result.probability, 0.9f);
    // One call starting from zero state gives a cell state of all 1.0.
    EXPECT_EQ(result.outputState.cellState, std::vector<float>(128, 1.0f));
}

TEST(VadManagerChunks, ReportsAMissingOutputAModelFailureAndAMissingModel) {
    {
        // No name contains "vad_output", so the probability output cannot be found.
        ScriptedDetector detector({"probability", "new_hidden_state", "new_cell_state"});
        const VadManager manager(murmel::VadConfig{}, detector.load());
        try {
            manager.processChunk(std::vector<float>(vadWindow, 0.0f));
            ADD_FAILURE() << "no error";
        } catch (const VadError& error) {
            EXPECT_EQ(error.code(), VadError::Code::modelProcessingFailed);
            EXPECT_EQ(error.text(), "Model processing failed: No VAD output");
        }
    }
    {
        // Only two names are given, so the model declares no cell state output.
        ScriptedDetector detector({"vad_output", "new_hidden_state"});
        const VadManager manager(murmel::VadConfig{}, detector.load());
        try {
            manager.processChunk(std::vector<float>(vadWindow, 0.0f));
            ADD_FAILURE() << "no error";
        } catch (const VadError& error) {
            EXPECT_EQ(error.text(), "Model processing failed: No new cell state output");
        }
    }
    // A model that throws is reported as modelProcessingFailed, and the message keeps the model's
    // own error text.
    ScriptedDetector detector;
    detector.fails = true;
    const VadManager failing(murmel::VadConfig{}, detector.load());
    try {
        failing.processAudioSamples(std::vector<float>(2 * vadWindow, 0.0f));
        ADD_FAILURE() << "no error";
    } catch (const VadError& error) {
        EXPECT_EQ(error.code(), VadError::Code::modelProcessingFailed);
        EXPECT_NE(std::string(error.what()).find("the scripted model failed"), std::string::npos) << error.what();
    }
    // Built without a model: isAvailable reports false, and any processing throws notInitialized.
    const VadManager empty(VadManager::SkipModelLoading{});
    EXPECT_FALSE(empty.isAvailable());
    try {
        empty.processChunk(std::vector<float>(10, 0.0f));
        ADD_FAILURE() << "no error";
    } catch (const VadError& error) {
        EXPECT_EQ(error.code(), VadError::Code::notInitialized);
        EXPECT_STREQ(error.what(), "VAD system not initialized");
    }
}

// Runs the stream over `probabilities` (one per window) in pieces of `piece` samples; returns the
// events with the piece index at which each came.
struct StreamRun {
    // One entry per event, in the order the pieces produced them.
    std::vector<VadStreamEvent> events;
    // Parallel to events: the zero-based index of the piece whose call returned each event.
    std::vector<std::size_t> pieceOfEvent;
    // The state after the last piece, used to check triggered at the end of the stream.
    VadStreamState state;
};

StreamRun stream(const std::vector<float>& probabilities, std::size_t piece, bool returnSeconds = false,
                 int resolution = 1, const VadSegmentationConfig& config = {}) {
    ScriptedDetector detector;
    detector.probabilities.assign(probabilities.begin(), probabilities.end());
    const VadManager manager(murmel::VadConfig{}, detector.load());
    StreamRun run{{}, {}, VadManager::makeStreamState()};
    // The length is a whole number of windows, so every window is complete and no filling happens
    // in the streaming runs.
    const auto samples = risingSamples(probabilities.size() * vadWindow);
    std::size_t index = 0;
    for (std::size_t start = 0; start < samples.size(); start += piece, ++index) {
        // The last piece holds whatever remains, for example 40960 - 4×10000 = 960 samples for
        // 10000-sample pieces.
        const auto count = std::min(piece, samples.size() - start);
        auto result = manager.processStreamingChunk(std::span(samples).subspan(start, count), run.state, config,
                                                    returnSeconds, resolution);
        // processedSamples counts every sample handed in, including any not yet gathered into a
        // window.
        EXPECT_EQ(result.state.processedSamples, static_cast<std::int64_t>(start + count));
        for (const auto& event : result.events) {
            run.events.push_back(event);
            run.pieceOfEvent.push_back(index);
        }
        if (!result.events.empty()) {
            // When events occur, the single event field repeats the last one.
            EXPECT_EQ(result.event, result.events.back());
        }
        // Each piece must be given the state returned for the previous piece.
        run.state = std::move(result.state);
    }
    // Whatever the piece length, the model saw every whole window exactly, and nothing else.
    EXPECT_EQ(detector.audioInputs.size(), samples.size() / vadWindow);
    for (std::size_t call = 0; call < detector.audioInputs.size(); ++call) {
        // Skips the 64 context floats and compares the window itself with the source samples.
        EXPECT_TRUE(std::equal(samples.begin() + static_cast<std::ptrdiff_t>(call * vadWindow),
                               samples.begin() + static_cast<std::ptrdiff_t>((call + 1) * vadWindow),
                               detector.audioInputs[call].begin() + 64))
            << "window " << call;
    }
    return run;
}

TEST(VadStreaming, ReportsStartAndEndWithPaddingAndMinimumSilence) {
    // With a padding of 1600 samples, speech from window 1 starts at 4096 - 1600 = 2496 (0.156 s).
    // The pause begins at window 3, so the end lies at 12288 + 1600 = 13888 (0.868 s). The start
    // is reported with piece 1, but the end only with piece 6, once the pause has lasted the
    // minimum silence.
    const std::vector<float> probabilities = {0.1f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f};
    const auto run = stream(probabilities, vadWindow, true, 3);
    ASSERT_EQ(run.events.size(), 2u);
    EXPECT_EQ(run.events[0], (VadStreamEvent{VadStreamEvent::Kind::speechStart, 2496, 0.156}));
    EXPECT_EQ(run.events[1], (VadStreamEvent{VadStreamEvent::Kind::speechEnd, 13888, 0.868}));
    EXPECT_EQ(run.pieceOfEvent, (std::vector<std::size_t>{1, 6}));
    EXPECT_FALSE(run.state.triggered);

    // Resolution 1 rounds the times to one decimal: 0.156 becomes 0.2 and 0.868 becomes 0.9.
    const auto coarse = stream(probabilities, vadWindow, true, 1);
    EXPECT_EQ(*coarse.events[0].time, 0.2);
    EXPECT_EQ(*coarse.events[1].time, 0.9);
    // Without returnSeconds the time is absent, while the sample index is still given.
    const auto noSeconds = stream(probabilities, vadWindow);
    EXPECT_FALSE(noSeconds.events[0].time.has_value());
    EXPECT_EQ(noSeconds.events[1].sampleIndex, 13888);
}

TEST(VadStreaming, PiecesShorterThanAWindowGiveTheSameEventsAtTheSamePositions) {
    // 512-sample and 20 ms pieces: the model runs once per gathered window, and the end lies where the
    // pause began (plus padding), not one short piece's length before the pause mark.
    const std::vector<float> probabilities = {0.1f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
    // The piece lengths are 512, 320 (20 ms at 16 kHz), one sample more than a window, and longer
    // than two windows, so windows are gathered both across pieces and within a piece.
    for (const std::size_t piece : {std::size_t{512}, std::size_t{320}, std::size_t{4097}, std::size_t{10000}}) {
        SCOPED_TRACE(piece);
        const auto run = stream(probabilities, piece);
        ASSERT_EQ(run.events.size(), 2u);
        EXPECT_EQ(run.events[0].sampleIndex, 2496);
        EXPECT_EQ(run.events[1].sampleIndex, 13888);
    }
}

TEST(VadStreaming, FollowsTheSituationTable) {
    struct Case {
        const char* name;
        std::vector<float> probabilities;
        std::vector<std::pair<bool, std::int64_t>> events;  // (is start, sample)
        bool triggeredAtEnd;
    };
    // Padding before a start at sample 0 would reach below zero; the start stays at 0. With a 0.8
    // inside a pause, the end still comes from the pause that began at window 1: 4096 + 1600 =
    // 5696. A 0.9 starts the pause again at window 3: 12288 + 1600 = 13888.
    const std::vector<Case> cases = {
        {"speech on the first window starts at sample 0", {0.9f, 0.9f}, {{true, 0}}, true},
        {"a window at 0.8 inside a pause neither ends nor resets it", {0.9f, 0.1f, 0.8f, 0.8f, 0.1f}, {{true, 0}, {false, 5696}}, false},
        {"a window at 0.9 resets the pause", {0.9f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f},
         {{true, 0}, {false, 13888}}, false},
        {"a pause shorter than the minimum silence keeps the speech", {0.9f, 0.1f, 0.1f, 0.1f}, {{true, 0}}, true},
        {"between the thresholds nothing starts", {0.8f, 0.8f, 0.84f}, {}, false},
        {"not a number changes nothing", {0.9f, std::numeric_limits<float>::quiet_NaN(), 0.1f}, {{true, 0}}, true},
        {"a stream that ends in speech reports no end", {0.1f, 0.9f}, {{true, 2496}}, true},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        const auto run = stream(example.probabilities, vadWindow);
        ASSERT_EQ(run.events.size(), example.events.size());
        for (std::size_t index = 0; index < run.events.size(); ++index) {
            EXPECT_EQ(run.events[index].isStart(), example.events[index].first);
            EXPECT_EQ(run.events[index].sampleIndex, example.events[index].second);
        }
        EXPECT_EQ(run.state.triggered, example.triggeredAtEnd);
    }
}

TEST(VadStreaming, TheEndLiesAtTheStartOfTheFirstQuietWindowWhateverTheLaterLengths) {
    // The state machine on windows of different lengths: the pause starts at 8192 (a quiet window of
    // 4096); the minimum silence is reached on a window of 4000 samples.
    const VadManager manager(VadManager::SkipModelLoading{});
    // The model state is passed through unchanged; these calls exercise only the speech and pause
    // bookkeeping on window lengths chosen by the test.
    const auto model = murmel::VadState::initial();
    VadStreamState state;
    state.triggered = true;
    state.processedSamples = 8192;
    auto [paused, none] = manager.streamingStateMachine(0.1f, 4096, model, state, {}, false, 1);
    EXPECT_FALSE(none.has_value());
    // tempEndSample is the processedSamples count after the first quiet window: 8192 + 4096.
    EXPECT_EQ(paused.tempEndSample, 12288);
    auto [still, none2] = manager.streamingStateMachine(0.1f, 8000, model, paused, {}, false, 1);
    EXPECT_FALSE(none2.has_value());
    auto [ended, event] = manager.streamingStateMachine(0.1f, 4000, model, still, {}, false, 1);
    ASSERT_TRUE(event.has_value());
    EXPECT_TRUE(event->isEnd());
    // The end points back to the start of the pause plus 1600 samples of padding, not to where the
    // minimum silence was reached.
    EXPECT_EQ(event->sampleIndex, 8192 + 1600);
    EXPECT_FALSE(ended.triggered);
    // 8192 + 4096 + 8000 + 4000 = 24288 samples processed in total.
    EXPECT_EQ(ended.processedSamples, 24288);
}

TEST(VadStreaming, AFailedModelCallLeavesTheCallersStateAsItWas) {
    ScriptedDetector detector;
    detector.probabilities = {0.9f};
    const VadManager manager(murmel::VadConfig{}, detector.load());
    // 3000 samples are fewer than a window, so no model call happens and they stay pending in the
    // returned state.
    auto state = manager.processStreamingChunk(std::vector<float>(3000, 0.5f), VadManager::makeStreamState()).state;
    const VadStreamState before = state;
    detector.fails = true;
    // The 2000 new samples complete a window, so the failing model is called, and the caller's
    // state must still compare equal afterwards.
    EXPECT_THROW(manager.processStreamingChunk(std::vector<float>(2000, 0.5f), state), VadError);
    EXPECT_EQ(state, before);
    detector.fails = false;
    const auto retried = manager.processStreamingChunk(std::vector<float>(2000, 0.5f), state);
    ASSERT_EQ(retried.events.size(), 1u);
    // The retry uses the same pending 3000 samples: 0.9 on the first window starts speech at 0
    // (padding clamped), and 5000 - 4096 = 904 samples stay pending.
    EXPECT_EQ(retried.events[0].sampleIndex, 0);
    EXPECT_EQ(retried.state.pendingSamples.size(), 5000u - vadWindow);

    const VadManager empty(VadManager::SkipModelLoading{});
    // Streaming without a model throws VadError as well.
    EXPECT_THROW(empty.processStreamingChunk(std::vector<float>(10, 0.0f), VadManager::makeStreamState()), VadError);
}

}  // namespace
