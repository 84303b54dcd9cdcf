#pragma once
// One text in one supported language to 24 kHz mono samples with the Chatterbox multilingual models: the
// T3 prefill reads the voice conditioning and the text at once, the stateful T3 decode makes one speech
// token per call from classifier-free-guided logits (edited by the alignment analyzer, drawn by the
// sampler), the flow model turns the voice's prompt tokens and the new tokens into an 80-band mel
// spectrogram, and the vocoder turns its new frames into samples. Every random value comes from one
// SplitMix64 generator made from the seed: one draw per sampled token, then the flow noise, then the
// vocoder's phases and noise; the same inputs, settings and seed give the same samples.
#include "Murmel/TTS/Chatterbox/ChatterboxModels.hpp"
#include "Murmel/TTS/Shared/SplitMix64.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace murmel {

class ChatterboxSynthesizer {
public:
    struct Result {
        std::vector<float> samples;  // 24000 Hz mono
        int speechTokenCount = 0;    // speech tokens handed to the flow model
        double prefillSeconds = 0;   // wall-clock seconds of each stage
        double decodeSeconds = 0;
        int tokenCount = 0;          // tokens sampled, the stop token included
        double flowSeconds = 0;
        double vocoderSeconds = 0;
    };

    // The model set is only read; it must outlive the synthesizer.
    explicit ChatterboxSynthesizer(const ChatterboxModels& models) : models_(models) {}

    // Speaks `text` in `language` (case-insensitive, one of ChatterboxConstants::supportedLanguages()).
    // cfgWeight: guidance weight (0 leaves the conditional logits); temperature (at or below 1e-6 counts
    // as 1e-6), repetitionPenalty (1: none), minP (0: none), topP (1: none); seed: the generator's state.
    // Throws ChatterboxError: invalidArgument (validateSettings) first, unsupportedLanguage, textTooLong
    // (the framed text beyond the prefill window left by the voice), generationTooLong (prompt and speech
    // tokens beyond the flow bucket), processingFailed (a missing output, an output of another type,
    // stride or too few values, no speech tokens, a vocoder sample that is not finite);
    // platform::CancellationError between model calls once `cancellation` is cancelled; and what the
    // models and array creation throw.
    Result synthesize(const std::string& text, const std::string& language, float cfgWeight, float temperature,
                      float repetitionPenalty, float minP, float topP, std::uint64_t seed,
                      const platform::CancellationToken& cancellation = {}) const;

    // ChatterboxError::invalidArgument naming the first setting that cannot work: cfgWeight, temperature or
    // topP not finite, repetitionPenalty not a finite number > 0 (0 divides by zero), minP not finite and
    // below 1 (at 1 or more only the likeliest token survives, and the loop never draws the stop token).
    static void validateSettings(float cfgWeight, float temperature, float repetitionPenalty, float minP, float topP);

    // guided[i] = c[i] + cfgWeight (c[i] - u[i]) for the 8194 ids, c the conditional row (logits 0 ...
    // 8193) and u the unconditional one (8194 ... 16387). `guided` is resized to 8194.
    static void guidance(const std::vector<float>& logits, float cfgWeight, std::vector<float>& guided);

    // Working memory of the sampler, kept by a loop so that a draw allocates nothing.
    struct SampleScratch {
        std::vector<int> order;             // ids by probability, for top-p
        std::vector<unsigned char> penalized;  // per id: already penalised in this draw
    };

    // Draws one id from `logits` (edited in place): repetition penalty over the distinct ids of
    // `generated`, temperature, softmax, min-p, top-p, then one nextUnit() of `rng` walked down the
    // probabilities in id order. Single precision throughout, each exponential the nearest float and every
    // sum in index order (top-p's in its order): the same draws on every processor.
    static int sample(std::vector<float>& logits, const std::vector<int>& generated, float temperature, float repetitionPenalty,
                      float minP, float topP, SplitMix64& rng, SampleScratch* scratch = nullptr);

    // The raised-cosine start of the vocoder output: the first 480 samples zero, then a rise over 480.
    static void fadeIn(std::vector<float>& samples);

private:
    void buildPrefillEmbeds(const std::vector<int>& textIds, platform::MLMultiArray& embeds) const;
    void fillStepEmbeds(platform::MLMultiArray& embeds, int token, int step) const;
    std::shared_ptr<platform::MLMultiArray> runFlow(const std::vector<int>& speechTokens, SplitMix64& rng,
                                                    const platform::CancellationToken& cancellation) const;
    std::vector<float> runVocoder(const platform::MLMultiArray& mel, int melFrames, SplitMix64& rng,
                                  const platform::CancellationToken& cancellation) const;

    const ChatterboxModels& models_;
};

}  // namespace murmel
