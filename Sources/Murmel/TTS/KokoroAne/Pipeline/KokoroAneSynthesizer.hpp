#pragma once
// The seven-model chain of the Kokoro engine: for one phoneme chunk's token ids, its two style halves
// and a speed, runs Albert, post-Albert (durations), alignment, prosody (F0 and energy), noise (harmonic
// sources), vocoder and tail one after another and returns 24 kHz audio with the frames given to each
// token and the milliseconds spent in each model. Every intermediate is re-packed into a fresh
// row-major array of the type the next model takes (KokoroAneArrays).
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneStageModelProvider.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneSynthesisResult.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace murmel {

class KokoroAneSynthesizer {
public:
    KokoroAneSynthesizer() = delete;

    // Runs the chain on `inputIds` (start and end tokens included) with `styleS` and `styleTimbre` (128
    // floats each) and `speed` (handed to the post-Albert model, 1 neutral). The result is at 24000 Hz
    // with normalizedText absent, phonemes empty and usedFastVocoder false. Throws KokoroAneError:
    // invalidVoicePack ("style_s must be length 128, got <n>", then the same for style_timbre) before
    // anything else; inputProcessingFailed for an empty id list and for validateSpeed's speeds (no model
    // runs); nonFiniteModelOutput("tail", "audio") for a sample that is not finite; the provider's
    // modelNotLoaded for a stage it lacks (after the earlier stages ran); predictionFailed naming the
    // stage whose prediction failed; unexpectedOutputShape for a missing output; nonFiniteModelOutput
    // for a non-finite duration; acousticFramesExceedCap when the frames add up to more than 2000 (before
    // the alignment model runs). Throws platform::CancellationError when `cancellation` is set before the
    // first model or after any of the first six.
    static KokoroAneSynthesisResult synthesize(std::span<const std::int32_t> inputIds, std::span<const float> styleS,
                                               std::span<const float> styleTimbre, float speed,
                                               KokoroAneStageModelProvider& store,
                                               const platform::CancellationToken& cancellation = {});

    // inputProcessingFailed "speed must be …, got <speed>" unless the speed is finite and within the
    // positive half-precision numbers it travels to the models as (2^-24 … 65504): the models would take
    // a negative or infinite one as the shortest duration for every token, and fail on NaN or 0.
    static void validateSpeed(float speed);

    // One frame count per value: rounded to nearest (halves away from zero) and clamped to 1 … 2000.
    // Throws KokoroAneError::nonFiniteModelOutput("postAlbert", "duration") when any value is infinite
    // or not a number, before converting any.
    static std::vector<std::int32_t> predictedDurations(std::span<const float> values);
};

}  // namespace murmel
