#pragma once
// Transcribes 16 kHz mono speech with the Paraformer models: preprocessor (samples to 560-wide feature
// frames), encoder (frames to 512-wide rows), CIF alphas (one weight per row), integrate-and-fire (one
// acoustic embedding per token) and the decoder (one row of logits per token, decoded greedily).
//
// One model call takes at most 512 feature frames (about 30.7 s) and 128 tokens. Longer audio is cut at
// its quietest moments into pieces of at most 30.7 s, and a piece that still gives more frames or tokens
// than one call takes is halved at its quietest moment, until every piece fits: all of the audio is
// transcribed, and the pieces' tokens are joined as those of one call.
//
// Calls on one manager run one at a time (its lock); the models are shared, never changed.
#include "Murmel/ASR/Paraformer/ParaformerModels.hpp"
#include "Murmel/ASR/Paraformer/ParaformerTimestamps.hpp"
#include "Murmel/Shared/Audio/QuietCuts.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace platform {
class MLMultiArray;
}  // namespace platform

namespace murmel {

class ParaformerManager {
public:
    explicit ParaformerManager(ParaformerModels models);
    // ParaformerModels::downloadAndLoad, then a manager around the result.
    static std::unique_ptr<ParaformerManager> load(ParaformerPrecision precision = ParaformerPrecision::fp16,
                                                   ProgressHandler progressHandler = {});

    const ParaformerModels& models() const { return models_; }

    // The file converted to 16 kHz mono (the converter's errors unchanged), then transcribe(samples).
    std::string transcribe(const std::filesystem::path& audioURL);
    // The text of 16 kHz mono samples (nominal range −1 to 1; the rate is not checked): the pieces of the
    // tokens above 2 that the vocabulary has, joined ("@@" at a piece's end joins it to the next piece
    // without that piece's leading "▁"), "▁" as a space, spaces and tabs trimmed. Throws
    // ASRError::processingFailed for a missing or malformed model output, and the runtime's errors.
    std::string transcribe(std::span<const float> audio);

    // The file converted as above, then transcribeWithTimestamps(samples).
    std::vector<TimestampedSegment> transcribeWithTimestamps(const std::filesystem::path& audioURL);
    // One segment per token (sub-word pieces joined), in order, times in seconds from the audio's start.
    // Throws as transcribe.
    std::vector<TimestampedSegment> transcribeWithTimestamps(std::span<const float> audio);

    // The pieces one call may take at most: windows of 512 frames of 960 samples, cut at the quietest
    // moment of their last 5 s.
    static std::vector<QuietCuts::Range> planWindows(std::span<const float> audio);

private:
    // What one model call recognised over one piece of the audio.
    struct Window {
        QuietCuts::Range range;
        std::vector<int> ids;       // decoder arg-max, one per token
        std::vector<float> alphas;  // one per feature frame (non-finite ones as 0)
    };

    std::vector<Window> recognise(std::span<const float> audio) const;
    void recogniseRange(std::span<const float> audio, QuietCuts::Range range, std::vector<Window>& windows) const;
    // The window's tokens, or nothing when its frames or tokens exceed one call.
    bool recogniseWindow(std::span<const float> samples, Window& window) const;
    std::vector<std::string> pieces(const std::vector<int>& ids) const;

    std::shared_ptr<platform::MLMultiArray> runPreprocessor(std::span<const float> audio) const;
    std::shared_ptr<platform::MLMultiArray> runEncoder(const platform::MLMultiArray& features, std::int64_t validLen,
                                                       int bucket) const;
    std::vector<float> runCifAlphas(const std::shared_ptr<platform::MLMultiArray>& encOut, std::int64_t validLen) const;
    static std::vector<std::vector<float>> rows(const platform::MLMultiArray& array, std::int64_t count, std::int64_t dim);
    std::shared_ptr<platform::MLMultiArray> runDecoder(const std::vector<std::vector<float>>& encRows, std::int64_t validLen,
                                                       const std::vector<std::vector<float>>& embeds,
                                                       std::int64_t tokenCount) const;

    ParaformerModels models_;
    mutable std::mutex lock_;
};

}  // namespace murmel
