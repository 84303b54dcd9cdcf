/*
 * Implements the behavior behind the detector's value types: the zeroed starting model state,
 * errors built with fixed messages, checking of segmentation settings, the speech and negative
 * thresholds derived from those settings, and the conversion of segment times back to sample
 * positions. The segmentation constructor validates once, but a default-constructed or later
 * edited configuration is checked only when an operation calls validate. The two threshold
 * functions work as a pair: speechThreshold picks the speech threshold of a run, and
 * effectiveNegativeThreshold derives the quiet threshold from it.
 */
#include "Murmel/VAD/VadTypes.hpp"

#include "Platform/PrintableError.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

namespace murmel {

VadState VadState::initial() {
    return VadState{std::vector<float>(stateSize, 0.0f), std::vector<float>(stateSize, 0.0f),
                    std::vector<float>(contextLength, 0.0f)};
}

// The description becomes the runtime error's message; text keeps the model's text alone, without
// the prefix.
VadError::VadError(Code code, std::string text, const std::string& description)
    : platform::RuntimeError(description), code_(code), text_(std::move(text)) {}

VadError VadError::notInitialized() { return VadError(Code::notInitialized, "", "VAD system not initialized"); }

VadError VadError::modelLoadingFailed() { return VadError(Code::modelLoadingFailed, "", "Failed to load VAD model"); }

VadError VadError::modelProcessingFailed(std::string text) {
    // Built before text is moved into the error below.
    const std::string description = "Model processing failed: " + text;
    return VadError(Code::modelProcessingFailed, std::move(text), description);
}

VadSegmentationConfig::VadSegmentationConfig(double minSpeechDuration, double minSilenceDuration,
                                             double maxSpeechDuration, double speechPadding,
                                             float silenceThresholdForSplit, std::optional<float> negativeThreshold,
                                             float negativeThresholdOffset, double minSilenceAtMaxSpeech,
                                             bool useMaxPossibleSilenceAtMaxSpeech)
    : minSpeechDuration(minSpeechDuration),
      minSilenceDuration(minSilenceDuration),
      maxSpeechDuration(maxSpeechDuration),
      speechPadding(speechPadding),
      silenceThresholdForSplit(silenceThresholdForSplit),
      negativeThreshold(negativeThreshold),
      negativeThresholdOffset(negativeThresholdOffset),
      minSilenceAtMaxSpeech(minSilenceAtMaxSpeech),
      useMaxPossibleSilenceAtMaxSpeech(useMaxPossibleSilenceAtMaxSpeech) {
    // Rejects a bad value at construction; later assignment to the public fields is not checked
    // here.
    validate();
}

namespace {

[[noreturn]] void reject(const char* field, double value, const char* limit) {
    std::ostringstream message;
    message.imbue(std::locale::classic());  // "0.5", not "0,5", under any process locale
    // For example: VadSegmentationConfig.speechPadding must be at least 0, got -1.
    message << "VadSegmentationConfig." << field << " must be " << limit << ", got " << value;
    throw platform::InvalidArgument(message.str());
}

// Durations become sample counts at 16 kHz that are added and doubled; a billion seconds (about 32
// years) keeps every such sum far inside a signed 64-bit count.
constexpr double largestDuration = 1.0e9;

void requireDuration(const char* field, double seconds) {
    // Written as negated comparisons so that NaN, which fails every comparison, is rejected; the
    // second test also rejects positive infinity.
    if (!(seconds >= 0)) reject(field, seconds, "at least 0");
    if (!(seconds <= largestDuration)) reject(field, seconds, "at most 1e9 seconds");
}

}  // namespace

void VadSegmentationConfig::validate() const {
    requireDuration("minSpeechDuration", minSpeechDuration);
    requireDuration("minSilenceDuration", minSilenceDuration);
    // Positive infinity passes and means never split; NaN, zero, negatives and negative infinity
    // fail this test.
    if (!(maxSpeechDuration > 0)) reject("maxSpeechDuration", maxSpeechDuration, "greater than 0");
    if (!std::isinf(maxSpeechDuration) && !(maxSpeechDuration <= largestDuration)) {
        reject("maxSpeechDuration", maxSpeechDuration, "at most 1e9 seconds or infinite");
    }
    requireDuration("speechPadding", speechPadding);
    if (!(silenceThresholdForSplit >= 0 && silenceThresholdForSplit <= 1)) {
        reject("silenceThresholdForSplit", silenceThresholdForSplit, "between 0 and 1");
    }
    if (negativeThreshold && !(*negativeThreshold >= 0 && *negativeThreshold <= 1)) {
        reject("negativeThreshold", *negativeThreshold, "absent or between 0 and 1");
    }
    if (!(negativeThresholdOffset >= 0 && std::isfinite(negativeThresholdOffset))) {
        reject("negativeThresholdOffset", negativeThresholdOffset, "at least 0 and finite");
    }
    requireDuration("minSilenceAtMaxSpeech", minSilenceAtMaxSpeech);
}

float VadSegmentationConfig::effectiveNegativeThreshold(float baseThreshold) const {
    if (negativeThreshold) return *negativeThreshold;
    const float derived = baseThreshold - negativeThresholdOffset;
    // With the defaults, 0.85 - 0.15 gives about 0.70; a base of 0.1 gives -0.05, raised to 0.01.
    // The floor keeps the threshold above 0, so a probability of 0 still counts as quiet.
    return derived <= 0.01f ? 0.01f : derived;
}

float VadSegmentationConfig::speechThreshold(float defaultThreshold) const {
    if (!negativeThreshold) return defaultThreshold;
    // A negative threshold of 0.5 with offset 0.15 gives 0.65; 0.95 would give 1.1 and is capped
    // at 1.
    return std::min(1.0f, *negativeThreshold + negativeThresholdOffset);
}

namespace {

// seconds x rate truncated toward zero; a product within rounding error of a whole number is that
// number, so a position divided by the rate and multiplied back is the position again.
std::int64_t samplePosition(double seconds, int sampleRate) {
    const double exact = seconds * sampleRate;
    const double nearest = std::round(exact);
    // The tolerance is relative, 1e-9 of the product: 40959.9999999 counts as 40960, while
    // 16000.48 truncates to 16000.
    if (std::abs(exact - nearest) <= 1e-9 * std::max(1.0, std::abs(exact))) return static_cast<std::int64_t>(nearest);
    return static_cast<std::int64_t>(exact);
}

}  // namespace

std::int64_t VadSegment::startSample(int sampleRate) const { return samplePosition(startTime, sampleRate); }

std::int64_t VadSegment::endSample(int sampleRate) const { return samplePosition(endTime, sampleRate); }

}  // namespace murmel
