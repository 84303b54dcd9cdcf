#pragma once
// Turns one text into one waveform with the Supertonic-3 models: the text is cut into chunks, and for
// each chunk the characters are encoded, the duration predicted, the text encoded, a noisy latent of the
// matching length drawn, the vector estimator run a fixed number of times over it (the flow-matching
// update is inside the model), the final latent decoded by the vocoder and the waveform cut to the
// predicted duration. Chunk waveforms are joined with short silences. A value without mutable state:
// copies share the store, and concurrent syntheses share its loaded models.
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3LatentSampler.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3ModelStore.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3UnicodeProcessor.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace murmel {

class Supertonic3Synthesizer {
public:
    struct Result {
        std::vector<float> samples;  // mono, at the configuration's sample rate
        float duration = 0.0f;       // seconds: the chunks' predicted durations and the pauses between them
    };

    // A fresh uniform source for each synthesis call. The engine draws from the system's generator
    // without a seed; a caller that needs reproducible audio (a test) gives a factory of seeded sources.
    using RandomSourceFactory = std::function<Supertonic3RandomSource()>;

    Supertonic3Synthesizer(AppLogger logger, std::shared_ptr<Supertonic3ModelStore> store,
                           Supertonic3UnicodeProcessor processor, RandomSourceFactory randomSource = {});

    // Speaks `text` in `language` (one of the 32 codes) with `style`, running the vector estimator
    // `totalSteps` times per chunk (0: the vocoder decodes the noise itself), predicted durations
    // divided by `speed` (at least 0.05; no chunk shorter than 0.05 s), `silenceDuration` seconds of
    // silence between chunks (none when 0 or less). `duration` is the audio's length in seconds: each
    // chunk's predicted duration (its sample count over the rate when the vocoder gave less) plus the
    // pauses actually inserted. A chunk none of whose characters the character table knows is left out.
    // Checks `cancellation` before every model call.
    // Throws Supertonic3Error: invalidArgument (totalSteps below 0, speed not a number, silenceDuration
    // not finite or longer than 2^31 samples, a text none of whose chunks has a character the table
    // knows: "text: none of its characters is in the model's character table"), emptyText,
    // unsupportedLanguage, notInitialized,
    // inferenceFailed, invalidTensorShape; the store's errors; platform::CancellationError. No partial
    // audio is returned.
    Result synthesize(const std::string& text, const std::string& language, const Supertonic3VoiceStyle& style,
                      std::int64_t totalSteps, float speed, float silenceDuration,
                      const platform::CancellationToken& cancellation = {}) const;

    // The chunks `text` is spoken in: the chunker's, at the language's limit, each cut again until its
    // processed, tagged form fits the model's 128 positions.
    static std::vector<std::string> chunks(const std::string& text, const std::string& language);

    // A channel-major flat array of `channels` rows from `fromLen` to `toLen` values per row: zeros
    // appended (pad) or values dropped at each row's end (trim); unchanged when nothing is to be done.
    static std::vector<float> padRows(const std::vector<float>& rows, std::int64_t channels, std::int64_t fromLen,
                                      std::int64_t toLen);
    static std::vector<float> trimRows(const std::vector<float>& rows, std::int64_t channels, std::int64_t fromLen,
                                       std::int64_t toLen);

    const Supertonic3UnicodeProcessor& processor() const { return processor_; }

private:
    // One chunk's waveform as the vocoder gave it, cut to `count` samples: kept in the model's array when
    // that is dense Float32 (copied once, into the joined audio), converted otherwise.
    struct ChunkAudio {
        std::shared_ptr<platform::MLMultiArray> array;
        std::vector<float> converted;
        std::size_t count = 0;
        float duration = 0.0f;
        const float* data() const { return array ? array->data<float>() : converted.data(); }
    };

    ChunkAudio infer(const std::string& chunk, const std::string& language, const Supertonic3VoiceStyle& style,
                 std::int64_t totalSteps, float speed, const Supertonic3RandomSource& rng,
                 const platform::CancellationToken& cancellation) const;

    AppLogger logger_;
    std::shared_ptr<Supertonic3ModelStore> store_;
    Supertonic3UnicodeProcessor processor_;
    RandomSourceFactory randomSource_;
};

}  // namespace murmel
