#pragma once
// Transcribes an utterance with the SenseVoice models: a preprocessor (16 kHz samples to 560-wide
// feature frames) and an encoder conditioned on a language id and a text-normalisation id that returns
// CTC logits, four query frames first. Greedy CTC decoding gives text with rich tags ("<|zh|>",
// "<|HAPPY|>", "<|Speech|>", "<|withitn|>") ahead of the words; the tags are reported apart, the
// language chosen among them, and the language, emotion and event alternatives scored from the first
// three output frames.
//
// One encoder call takes at most the largest frame count the encoder accepts (1800 frames of 60 ms, about
// 108 s, unless the model says otherwise). Longer audio is cut at its quietest moments into pieces that
// fit, each piece is decoded, and their texts are joined in order: all of the audio is transcribed. The
// recording still has one set of tags: the scores are averaged over the pieces by their length, and the
// tags are those of the first piece that has any, each language, emotion or event tag being the
// recording's most probable one of its kind.
//
// Calls on one manager run one at a time (its lock); the models are shared, never changed.
#include "Murmel/ASR/SenseVoice/SenseVoiceModels.hpp"
#include "Murmel/ASR/SenseVoice/SenseVoiceTagScoring.hpp"
#include "Murmel/Shared/Audio/QuietCuts.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace platform {
class MLModel;
class MLMultiArray;
}  // namespace platform

namespace murmel {

struct SenseVoiceTranscription {
    std::string text;                     // the transcript without tags, trimmed
    std::optional<std::string> language;  // the first language tag ("zh", "en", "yue", "ja", "ko", "nospeech")
    std::vector<std::string> tags;        // every tag name in the order of the output
    SenseVoiceTagScores scores;

    // The most probable emotion and event; nothing when their lists are empty.
    std::optional<SenseVoiceTagScore> emotion() const;
    std::optional<SenseVoiceTagScore> event() const;
};

class SenseVoiceManager {
public:
    SenseVoiceManager(SenseVoiceModels models, std::int32_t language, std::int32_t textNorm);
    // SenseVoiceModels::downloadAndLoad, then a manager with language 0 and text normalisation 15.
    static std::unique_ptr<SenseVoiceManager> load(SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16,
                                                   ProgressHandler progressHandler = {});

    const SenseVoiceModels& models() const { return models_; }
    std::int32_t language() const { return language_; }
    std::int32_t textNorm() const { return textNorm_; }
    const SenseVoiceTagScoring::Candidates& tagCandidates() const { return tagCandidates_; }
    // The frame counts the encoder's "speech" input accepts, ascending, never empty.
    const std::vector<int>& encoderFrameCounts() const { return encoderFrameCounts_; }

    // The text of transcribeDetailed.
    std::string transcribe(std::span<const float> audio);
    // The file converted to 16 kHz mono (the converter's errors unchanged), then transcribe(samples).
    std::string transcribe(const std::filesystem::path& audioURL);
    // 16 kHz mono samples (nominal range −1 to 1; the rate is not checked). Throws
    // ASRError::processingFailed for a missing or malformed model output, and the runtime's errors.
    SenseVoiceTranscription transcribeDetailed(std::span<const float> audio);

    // The frame counts of the "speech" input: its declared shape, or its enumerated shapes, frame axis
    // (dimension 1 of three) only, ascending without repeats; the fallback buckets for a range, no
    // constraint, no such input or no three-dimensional shape.
    static std::vector<int> acceptedFrameCounts(const platform::MLModel& encoder);
    // The pieces the encoder is given one at a time for `maxFrames` frames a call: windows of that many
    // 60 ms frames, cut at the quietest moment of their last 5 s.
    static std::vector<QuietCuts::Range> planWindows(std::span<const float> audio, int maxFrames);
    // Every "<|name|>" of `raw`, in order, and the text without them (trimmed).
    static std::pair<std::vector<std::string>, std::string> splitTags(const std::string& raw);
    // The first of the six language tags among `tags`; nothing when none is one.
    static std::optional<std::string> languageOf(const std::vector<std::string>& tags);
    // Greedy CTC collapse of per-frame arg-max ids: a non-blank id differing from the previous frame's.
    static std::vector<int> collapse(const std::vector<int>& frameIds);

private:
    struct Window {
        std::vector<int> ids;                         // emitted token ids
        std::vector<std::vector<float>> leadingRows;  // up to four leading logit rows
        std::int64_t samples = 0;                     // the piece's length
    };

    void recogniseRange(std::span<const float> audio, QuietCuts::Range range, std::vector<Window>& windows) const;
    bool recogniseWindow(std::span<const float> samples, Window& window) const;
    // The tags and scores of a recording decoded in several pieces (`windowTexts`: each piece's raw text).
    void recordingTags(const std::vector<Window>& windows, const std::vector<std::string>& windowTexts,
                       SenseVoiceTranscription& result) const;
    std::shared_ptr<platform::MLMultiArray> runPreprocessor(std::span<const float> audio) const;
    std::pair<std::shared_ptr<platform::MLMultiArray>, std::int64_t> runEncoder(const platform::MLMultiArray& features) const;

    SenseVoiceModels models_;
    std::int32_t language_;
    std::int32_t textNorm_;
    SenseVoiceTagScoring::Candidates tagCandidates_;
    std::vector<int> encoderFrameCounts_;
    mutable std::mutex lock_;
};

}  // namespace murmel
