/*
 * Puts the bucketed pipeline behind the backend interface. The standard backend hands asset and
 * voice fetching straight to KokoroAneV3Assets. openPipeline wraps a freshly opened
 * KokoroAneV3Pipeline in a runner that reshapes each pipeline result into the backend's Output.
 * standard() hands every caller the same instance, which is created on the first call.
 */
#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3Backend.hpp"

#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"
#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3Pipeline.hpp"

namespace murmel {
namespace {

// Holds one opened pipeline for its whole lifetime. Each synthesize call is passed straight
// through, so input checks, locking and cancellation all happen inside KokoroAneV3Pipeline.
class KokoroAneV3PipelineRunner : public KokoroAneV3Backend::Pipeline {
public:
    KokoroAneV3PipelineRunner(const std::filesystem::path& base, const std::filesystem::path& fast,
                              const std::filesystem::path& decoder)
        : pipeline_(base, fast, decoder) {}

    KokoroAneV3Backend::Output synthesize(std::span<const std::int32_t> inputIds, std::span<const float> style,
                                          float speed, const platform::CancellationToken& cancellation) override {
        // The sample, duration and timing containers are moved rather than copied into Output,
        // since the pipeline result is a temporary that is dropped when this call returns.
        auto result = pipeline_.synthesize(inputIds, style, speed, cancellation);
        KokoroAneV3Backend::Output output;
        output.samples = std::move(result.samples);
        output.acousticFrames = result.acousticFrames;
        output.predictedDurations = std::move(result.predictedDurations);
        output.timings = std::move(result.timings);
        output.usedFastVocoder = result.usedFastVocoder;
        return output;
    }

private:
    KokoroAneV3Pipeline pipeline_;
};

// The pinned asset set, its voices and the bucketed pipeline on them.
class KokoroAneV3StandardBackend : public KokoroAneV3Backend {
public:
    std::filesystem::path ensureAssets(KokoroAneVariant variant, const std::optional<std::filesystem::path>& directory,
                                       const platform::CancellationToken& cancellation) override {
        return KokoroAneV3Assets::ensure(variant, directory, cancellation);
    }
    std::filesystem::path ensureVoice(const std::string& voice, KokoroAneVariant variant, const std::filesystem::path& root,
                                      const platform::CancellationToken& cancellation) override {
        return KokoroAneV3Assets::ensureVoice(voice, variant, root, cancellation);
    }
    std::unique_ptr<Pipeline> openPipeline(const std::filesystem::path& baseDirectory,
                                           const std::filesystem::path& fastDirectory,
                                           const std::filesystem::path& decoderDirectory) override {
        return std::make_unique<KokoroAneV3PipelineRunner>(baseDirectory, fastDirectory, decoderDirectory);
    }
};

}  // namespace

std::shared_ptr<KokoroAneV3Backend> KokoroAneV3Backend::standard() {
    // A function-local static is initialised once, and that initialisation is thread-safe.
    // Concurrent first calls therefore still share a single backend, and later calls only copy the
    // shared pointer.
    static const std::shared_ptr<KokoroAneV3Backend> backend = std::make_shared<KokoroAneV3StandardBackend>();
    return backend;
}

}  // namespace murmel
