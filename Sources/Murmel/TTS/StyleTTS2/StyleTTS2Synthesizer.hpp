#pragma once
// Runs the StyleTTS2 chain for one sequence of symbol ids and one reference mel: text encoder, BERT
// (token axis padded to 57 or a bucket), reference encoder, fused diffusion style sampler (seeded noise),
// style blend, duration predictor, durations and hard alignment, expansion and one-frame shift of the
// features, F0/energy/harmonic source, decoder front and back halves, and a 50-sample tail trim. Keeps
// nothing between calls, so calls may run on several threads at once; the models belong to the store.
#include "Murmel/Shared/AppLogger.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class MLFeatureProvider;
class MLModel;
}  // namespace platform

namespace murmel {

class StyleTTS2ModelStore;

class StyleTTS2Synthesizer {
public:
    explicit StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store);

    // Mono samples at 24000 Hz for `tokenIds` (symbol ids, as a rule with the pad id 0 first) in the
    // voice of `referenceMel` (80 × referenceMelFrames values, band-major). `alpha` and `beta` weigh the
    // sampled style against the reference's in the acoustic and prosodic halves; `noiseSeed` fixes the
    // sampler's noise (0 stands for 0xDEADBEEFCAFEBABE). Throws StyleTTS2Error: invalidArgument before any
    // model runs for an alpha or beta that is not finite, a negative id and a mel value that is not finite,
    // inferenceFailed("decoder_upsample", …) for a waveform sample that is not; invalidTensorShape for no
    // ids, for a mel that does not hold 80 × frames values or has no frame, and for model outputs of the
    // wrong shape; noBucketAvailable above 256 ids; textTooLong; notInitialized for a stage the store has
    // not loaded; inferenceFailed for a failed model call or missing outputs; the store's download and
    // load errors for a bucket; platform::CancellationError when `cancellation` is set before a stage.
    std::vector<float> synthesize(const std::vector<std::int32_t>& tokenIds, const std::vector<float>& referenceMel,
                                  std::int64_t referenceMelFrames, float alpha, float beta, std::uint64_t noiseSeed,
                                  const platform::CancellationToken& cancellation = {}) const;

    // invalidArgument naming "alpha" or "beta" when it is not finite (any finite weight blends or
    // extrapolates the two styles).
    static void validateSettings(float alpha, float beta);

    // One prediction; any error of the model call becomes StyleTTS2Error::inferenceFailed(stage, its text).
    static std::shared_ptr<platform::MLFeatureProvider> predict(const platform::MLModel& model,
                                                                const platform::MLFeatureProvider& provider,
                                                                const std::string& stage);

    const std::shared_ptr<StyleTTS2ModelStore>& store() const noexcept { return store_; }

private:
    AppLogger logger_{"StyleTTS2Synthesizer"};
    std::shared_ptr<StyleTTS2ModelStore> store_;
};

}  // namespace murmel
