#pragma once
// What the model store needs of the bucketed pipeline generation ("v3"): its asset set per variant, its
// voice files, and a pipeline opened from the asset folders that turns token ids and one style row into
// audio. The store holds one backend and reaches the generation only through it, so a test can stand in
// for the whole generation; standard() is the library's own.
#include "Murmel/TTS/KokoroAne/KokoroAneVariant.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace murmel {

class KokoroAneV3Backend {
public:
    // One run of the pipeline.
    struct Output {
        std::vector<float> samples;                // mono audio at 24000 Hz
        std::int64_t acousticFrames = 0;           // frames the durations add up to
        std::vector<std::int32_t> predictedDurations;  // frames per token id
        // Milliseconds by stage name: "Albert" or "Albert_…", "PostAlbert", "Alignment", "Prosody",
        // "Noise", "Vocoder", "Tail", "NativeSource", "Decoder_…", "SourceGenerator".
        std::map<std::string, double> timings;
        bool usedFastVocoder = false;
    };

    class Pipeline {
    public:
        virtual ~Pipeline() = default;
        // `inputIds`: token ids, start and end token included; `style`: 256 floats, the timbre half
        // first (a voice-pack row as it is stored); `speed`: 1 is neutral. Throws what its models throw,
        // platform::CancellationError when `cancellation` is set between its stages. Called by one
        // thread at a time.
        virtual Output synthesize(std::span<const std::int32_t> inputIds, std::span<const float> style, float speed,
                                  const platform::CancellationToken& cancellation) = 0;
    };

    virtual ~KokoroAneV3Backend() = default;

    // The asset root of the variant's pinned set under `directory` (none: the synthesis cache), complete
    // after the call: it holds "vocab.json" and the folders "base", "fast" and "decoder". Throws
    // KokoroAneError::inputProcessingFailed for a variant the generation does not serve, and the
    // download's and validation's errors.
    virtual std::filesystem::path ensureAssets(KokoroAneVariant variant, const std::optional<std::filesystem::path>& directory,
                                               const platform::CancellationToken& cancellation) = 0;
    // The voice's file under `root`, fetched (and its size checked) when missing; a fetch `cancellation`
    // stops ends with platform::CancellationError.
    virtual std::filesystem::path ensureVoice(const std::string& voice, KokoroAneVariant variant,
                                              const std::filesystem::path& root,
                                              const platform::CancellationToken& cancellation) = 0;
    // Opens the pipeline's models from the three folders.
    virtual std::unique_ptr<Pipeline> openPipeline(const std::filesystem::path& baseDirectory,
                                                   const std::filesystem::path& fastDirectory,
                                                   const std::filesystem::path& decoderDirectory) = 0;

    // The library's own backend, shared.
    static std::shared_ptr<KokoroAneV3Backend> standard();
};

}  // namespace murmel
