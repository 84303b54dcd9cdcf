#pragma once
// The value types of the Silero voice activity detector: its configuration, the recurrent state carried
// from chunk to chunk, per-chunk results, its error, the segmentation settings and segments, and the
// state, events and results of the streaming form.
#include "Platform/ML/MLComputeUnits.hpp"
#include "Platform/PrintableError.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace murmel {

struct VadConfig {
    // A chunk is voice-active when its probability is at or above this (0 to 1); also the speech
    // threshold of segmentation and streaming when no negative threshold is configured.
    float defaultThreshold = 0.85f;
    // Carried in the configuration; no operation consults it.
    bool debugMode = false;
    // Compute units the model is loaded with.
    platform::MLComputeUnits computeUnits = platform::MLComputeUnits::cpuAndNeuralEngine;

    static VadConfig defaultConfig() { return {}; }
    bool operator==(const VadConfig&) const = default;
};

struct VadState {
    static constexpr int contextLength = 64;  // samples of the previous chunk fed in front of each chunk
    static constexpr int stateSize = 128;     // values of each recurrent state vector

    std::vector<float> hiddenState;  // 128 values
    std::vector<float> cellState;    // 128 values
    std::vector<float> context;      // the last 64 samples of the previous chunk

    // 128 zeros, 128 zeros and 64 zeros: the state of the first chunk of every signal.
    static VadState initial();
    bool operator==(const VadState&) const = default;
};

struct VadResult {
    float probability = 0;       // speech probability of the chunk as the model returned it
    bool isVoiceActive = false;  // probability >= the manager's defaultThreshold
    double processingTime = 0;   // seconds of wall-clock time of the chunk call
    VadState outputState;        // state to pass with the next chunk of the same signal
};

class VadError : public platform::RuntimeError {
public:
    enum class Code { notInitialized, modelLoadingFailed, modelProcessingFailed };

    // "VAD system not initialized"
    static VadError notInitialized();
    // "Failed to load VAD model"
    static VadError modelLoadingFailed();
    // "Model processing failed: " + text
    static VadError modelProcessingFailed(std::string text);

    Code code() const noexcept { return code_; }
    // The text of modelProcessingFailed; empty otherwise.
    const std::string& text() const noexcept { return text_; }

private:
    VadError(Code code, std::string text, const std::string& description);

    Code code_;
    std::string text_;
};

// Settings of speech segmentation, shared by the streaming events. Durations are in seconds and become
// samples at 16 kHz, truncated toward zero.
struct VadSegmentationConfig {
    double minSpeechDuration = 0.15;        // shortest speech kept; >= 0
    double minSilenceDuration = 0.75;       // pause that ends a speech; >= 0
    double maxSpeechDuration = 14.0;        // longest speech before it is split; > 0, infinity: never split
    double speechPadding = 0.1;             // added around each segment; >= 0
    float silenceThresholdForSplit = 0.3f;  // a pause whose lowest probability is at or below this is preferred for a split; 0 to 1
    std::optional<float> negativeThreshold;  // explicit threshold below which speech counts as stopped; 0 to 1
    float negativeThresholdOffset = 0.15f;   // speech threshold minus negative threshold when none is set; >= 0
    double minSilenceAtMaxSpeech = 0.098;    // a pause must be longer than this to be a split candidate; >= 0
    bool useMaxPossibleSilenceAtMaxSpeech = true;  // no pause qualifies: true takes the longest, false the latest

    VadSegmentationConfig() = default;
    // Every field in order; throws std::invalid_argument naming the field and value that break a limit.
    VadSegmentationConfig(double minSpeechDuration, double minSilenceDuration, double maxSpeechDuration,
                          double speechPadding, float silenceThresholdForSplit, std::optional<float> negativeThreshold,
                          float negativeThresholdOffset, double minSilenceAtMaxSpeech,
                          bool useMaxPossibleSilenceAtMaxSpeech);

    static VadSegmentationConfig defaultConfig() { return {}; }

    // Throws std::invalid_argument naming the first field that breaks its limit (NaN breaks every
    // limit); durations above 1e9 seconds (other than an infinite maximum) are refused too, so that
    // sample arithmetic cannot overflow. Every operation taking a configuration checks it first.
    void validate() const;

    // negativeThreshold when set, else baseThreshold - negativeThresholdOffset, raised to 0.01 when it
    // would be 0.01 or less.
    float effectiveNegativeThreshold(float baseThreshold) const;
    // The speech threshold of a run: negativeThreshold + offset (at most 1) when a negative threshold is
    // set, else `defaultThreshold`.
    float speechThreshold(float defaultThreshold) const;

    bool operator==(const VadSegmentationConfig&) const = default;
};

struct VadSegment {
    double startTime = 0;  // seconds
    double endTime = 0;    // seconds

    double duration() const { return endTime - startTime; }
    // startTime x rate, truncated.
    std::int64_t startSample(int sampleRate) const;
    // endTime x rate, truncated.
    std::int64_t endSample(int sampleRate) const;
    std::int64_t sampleCount(int sampleRate) const { return endSample(sampleRate) - startSample(sampleRate); }
    bool operator==(const VadSegment&) const = default;
};

struct VadStreamState {
    VadState modelState = VadState::initial();  // recurrent state and context for the next model window
    bool triggered = false;                     // inside speech
    std::optional<std::int64_t> tempEndSample;  // end of the first quiet window of the current pause
    std::optional<std::int64_t> pauseStartSample;  // start of that window: where the speech ends if the pause lasts
    std::int64_t processedSamples = 0;          // samples consumed so far, those still buffered included
    // Samples received but not yet run: the model always sees whole windows of 4096 samples, so pieces
    // of any length are gathered here until a window is full.
    std::vector<float> pendingSamples;
    float lastProbability = 0;  // probability of the latest window run, 0 before the first

    static VadStreamState initial() { return {}; }
    bool operator==(const VadStreamState&) const = default;
};

struct VadStreamEvent {
    enum class Kind { speechStart, speechEnd };

    Kind kind = Kind::speechStart;
    std::int64_t sampleIndex = 0;  // boundary in samples from the start of the stream
    std::optional<double> time;    // the same in seconds, present when seconds were asked for

    bool isStart() const { return kind == Kind::speechStart; }
    bool isEnd() const { return kind == Kind::speechEnd; }
    bool operator==(const VadStreamEvent&) const = default;
};

struct VadStreamResult {
    VadStreamState state;                // to pass with the next piece
    std::optional<VadStreamEvent> event;  // the last event of this piece, if any
    // Every event of this piece in order: a piece longer than one window may hold more than one.
    std::vector<VadStreamEvent> events;
    // Probability of the latest window run (the state's lastProbability when this piece completed no window).
    float probability = 0;
    // One probability per model window completed by this piece, in order.
    std::vector<float> probabilities;
};

}  // namespace murmel
