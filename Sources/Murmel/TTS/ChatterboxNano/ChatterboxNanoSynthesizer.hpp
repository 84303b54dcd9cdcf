#pragma once
// One text to 24 kHz mono samples with the Chatterbox Nano models and their default voice: the T3 prefill
// reads the voice conditioning, the text and the start-of-speech row at once, the stateful T3 decode makes
// one speech token per call (temperature, top-k, top-p and repetition penalty, one draw each), three
// silence tokens follow the stop token, the flow model turns the voice's prompt tokens and the new tokens
// into an 80-band mel spectrogram and the vocoder turns the new frames into samples, faded in. Every random
// value comes from one SplitMix64 generator made from the seed: the token draws, then the flow noise,
// then the 8 vocoder phases and its noise. Keeps nothing between calls.
#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoModels.hpp"
#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoSampler.hpp"
#include "Murmel/TTS/Shared/SplitMix64.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace murmel {

class ChatterboxNanoSynthesizer {
public:
    struct Result {
        std::vector<float> samples;      // 24000 Hz mono, after trimming and the fade-in
        int speechTokenCount = 0;        // speech tokens given to the flow model, the 3 silence tokens included
        double prefillSeconds = 0;       // wall-clock seconds of each stage
        double decodeSeconds = 0;
        int decodeSteps = 0;             // tokens drawn, the stop token included when it ended the loop
        double flowSeconds = 0;
        double vocoderSeconds = 0;
    };

    // The model set is only read; it must outlive the synthesizer.
    explicit ChatterboxNanoSynthesizer(const ChatterboxNanoModels& models) : models_(models) {}

    // Speaks `text` (empty text speaks the tokenizer's substitute sentence). temperature (> 0 and != 1
    // scales), topK (< 1 or >= 6563: no filter), topP (>= 1: no filter), repetitionPenalty (1: none);
    // seed: the generator's state. Throws ChatterboxError: invalidArgument (validateSettings) first,
    // textTooLong (conditioning + text + 1 rows over 512), generationTooLong (speech tokens over the
    // capacity's budget), processingFailed (a missing output, too few values in one, no speech tokens, a
    // vocoder sample that is not finite); the errors of floatBuffer and seedState;
    // platform::CancellationError between model calls once `cancellation` is cancelled; and what the
    // models and array creation throw.
    // ChatterboxError::invalidArgument naming the first setting that cannot work: temperature or topP not
    // finite, repetitionPenalty not a finite number > 0 (0 divides by zero, a negative one flips scores).
    static void validateSettings(float temperature, float topP, float repetitionPenalty);

    Result synthesize(const std::string& text, float temperature, std::int64_t topK, float topP, float repetitionPenalty,
                      std::uint64_t seed, const platform::CancellationToken& cancellation = {}) const;

private:
    std::shared_ptr<platform::MLMultiArray> buildPrefillEmbeds(const std::vector<std::int64_t>& textIds) const;
    void fillStepEmbeds(platform::MLMultiArray& embeds, std::int64_t token) const;
    std::shared_ptr<platform::MLMultiArray> runFlow(const std::vector<std::int64_t>& speechTokens, SplitMix64& rng) const;
    std::vector<float> runVocoder(const platform::MLMultiArray& mel, std::int64_t melFrames, SplitMix64& rng) const;

    const ChatterboxNanoModels& models_;
};

}  // namespace murmel
