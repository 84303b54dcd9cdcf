#pragma once
// One LuxTTS model pass: prompt and text token ids and the 24 kHz prompt become the text's speech at
// 48 kHz in the prompt's voice, through the text encoder, four flow-matching decoder steps from seeded
// noise, and the vocoder of the smallest frame bucket that holds the generated frames. Stateless apart
// from the store it fetches models from; passes may run at the same time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Murmel/Shared/AppLogger.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/Net/CancellationToken.hpp"

namespace murmel {

class LuxTtsModelStore;

struct LuxTtsSynthesisResult {
    std::vector<float> samples;    // mono, clipped to −1 ... 1
    int sampleRate = 48000;
    std::int64_t promptFrames = 0;     // prompt mel frames that conditioned the model
    std::int64_t generatedFrames = 0;  // feature frames generated for the text
    std::int64_t featuresLength = 0;   // prompt frames + generated frames
    std::int64_t redraws = 0;          // set by the manager
    std::int64_t residualPauses = 0;   // set by the manager
};

class LuxTtsSynthesizer {
public:
    LuxTtsSynthesizer(AppLogger logger, std::shared_ptr<LuxTtsModelStore> store);

    // Per-pass timing of the model calls, for the benchmark (seconds, summed over the pass's calls).
    struct Timing {
        double modelSeconds = 0;
        double totalSeconds = 0;
    };

    // One pass; `speed` > 0 scales the pace (greater is faster), `seed` fixes the noise. Throws
    // LuxTtsError (tokenizerFailed, invalidPromptAudio, inputTooLong, degenerateDuration, inferenceFailed,
    // notInitialized) as each check or stage fails, and platform::CancellationError when `cancellation`
    // is cancelled before a model call; nothing partial is returned.
    LuxTtsSynthesisResult synthesize(const std::vector<std::int64_t>& promptTokenIds, const std::vector<std::int64_t>& textTokenIds,
                                     const std::vector<float>& promptAudio24k, float speed, std::uint64_t seed,
                                     const platform::CancellationToken& cancellation = {}, Timing* timing = nullptr) const;

    // A zero-filled array, or inferenceFailed at "allocation".
    static std::shared_ptr<platform::MLMultiArray> makeArray(const platform::MLMultiArray::Shape& shape,
                                                             platform::MLMultiArrayDataType dataType);
    // The model's prediction, or inferenceFailed at `stage` with the error's text.
    static std::shared_ptr<platform::MLFeatureProvider> predict(const std::string& stage, const platform::MLModel& model,
                                                                const platform::MLFeatureProvider& inputs);
    // rowCount rows of rowLength floats from a float32 output of rank ≥ 2 whose innermost stride is 1 and
    // whose last two dimensions hold them, row i from offset i × the second-to-last stride; any other
    // layout throws inferenceFailed at `stage` ("unexpected output layout: ...").
    static void copyRows(const platform::MLMultiArray& from, float* into, std::int64_t rowCount, std::int64_t rowLength,
                         const std::string& stage);

    // The input arrays and scratch buffers of passes, kept for the next pass (one set per pass running
    // at once). Made afresh, their few megabytes came from the system again every pass, and mapping them
    // in cost more than the rest of the pass's own work.
    struct Workspace;
    struct WorkspacePool;

private:
    AppLogger logger_;
    std::shared_ptr<LuxTtsModelStore> store_;
    std::shared_ptr<WorkspacePool> workspaces_;
};

}  // namespace murmel
