/*
 * Transcribes 16 kHz audio with SenseVoice in three steps: preprocessor to features, encoder to
 * CTC logits, and greedy decoding of those logits into vocabulary pieces. Long audio is first
 * planned into pieces cut at quiet moments. A piece whose features exceed the encoder's largest
 * frame count is halved again, recursively. The text and the tag scores from every piece are
 * merged into one SenseVoiceTranscription. The frame counts the encoder accepts are read once from
 * its input description at construction. transcribeDetailed holds lock_ throughout, so concurrent
 * calls on one manager run one after another.
 */
#include "Murmel/ASR/SenseVoice/SenseVoiceManager.hpp"

#include "Murmel/ASR/ASRConstants.hpp"
#include "Murmel/ASR/SenseVoice/SenseVoiceConfig.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/Shared/LogitsArgmax.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/Text/UTF8.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace murmel {

namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

const AppLogger& senseVoiceManagerLogger() {
    static const AppLogger shared("SenseVoiceManager");
    return shared;
}

// A piece shorter than this that still does not fit one call is refused rather than halved again.
constexpr std::int64_t senseVoiceShortestPiece = SenseVoiceConfig::sampleRate / 2;


std::shared_ptr<MLMultiArray> senseVoiceInt32Scalar(std::int64_t value) {
    auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    // The value is narrowed to 32 bits, which the frame counts and the language and
    // text-normalisation ids fit.
    array->data<std::int32_t>()[0] = static_cast<std::int32_t>(value);
    return array;
}

std::shared_ptr<MLMultiArray> senseVoiceOutput(const platform::MLFeatureProvider& provider, const char* name, const char* message) {
    const auto value = provider.featureValue(name);
    // A missing output and an output that is not a multi-array both give the same error message.
    if (!value || !value->multiArrayValue()) throw ASRError::processingFailed(message);
    return value->multiArrayValue();
}

}  // namespace

std::optional<SenseVoiceTagScore> SenseVoiceTranscription::emotion() const {
    if (scores.emotion.empty()) return std::nullopt;
    // Takes the first scored emotion, the one recordingTags treats as the most probable.
    return scores.emotion.front();
}

std::optional<SenseVoiceTagScore> SenseVoiceTranscription::event() const {
    if (scores.event.empty()) return std::nullopt;
    return scores.event.front();
}

// tagCandidates_ and encoderFrameCounts_ read models_ after it has been moved in, so models_ must
// stay declared before them.
SenseVoiceManager::SenseVoiceManager(SenseVoiceModels models, std::int32_t language, std::int32_t textNorm)
    : models_(std::move(models)),
      language_(language),
      textNorm_(textNorm),
      tagCandidates_(models_.vocabulary),
      encoderFrameCounts_(acceptedFrameCounts(*models_.encoder)) {}

std::unique_ptr<SenseVoiceManager> SenseVoiceManager::load(SenseVoiceEncoderPrecision precision, ProgressHandler progressHandler) {
    return std::make_unique<SenseVoiceManager>(SenseVoiceModels::downloadAndLoad(precision, std::move(progressHandler)),
                                               SenseVoiceConfig::defaultLanguage, SenseVoiceConfig::defaultTextNorm);
}

std::vector<int> SenseVoiceManager::acceptedFrameCounts(const platform::MLModel& encoder) {
    const std::vector<int> fallback(SenseVoiceConfig::buckets.begin(), SenseVoiceConfig::buckets.end());
    const auto& inputs = encoder.modelDescription().inputDescriptionsByName;
    const auto speech = inputs.find("speech");
    // Without a described `speech` input that is constrained to a multi-array, the fixed buckets
    // are used.
    if (speech == inputs.end() || !speech->second.multiArrayConstraint) return fallback;
    const auto& constraint = *speech->second.multiArrayConstraint;
    std::vector<std::vector<std::int64_t>> shapes;
    switch (constraint.shapeConstraint.type) {
        case platform::MLMultiArrayShapeConstraintType::unspecified: shapes.push_back(constraint.shape); break;
        case platform::MLMultiArrayShapeConstraintType::enumerated: shapes = constraint.shapeConstraint.enumeratedShapes; break;
        // A range of shapes names no discrete counts, so the fixed buckets are used.
        case platform::MLMultiArrayShapeConstraintType::range: return fallback;
    }
    std::vector<int> counts;
    for (const auto& shape : shapes) {
        // A count the copy into the input could not hold (none, or beyond what a call may sensibly take) is
        // no count at all.
        if (shape.size() == 3 && shape[1] >= 1 && shape[1] <= (1 << 20)) counts.push_back(static_cast<int>(shape[1]));
    }
    // Sorted and unique, so runEncoder's first count that is at least T is the smallest that fits,
    // and back() is the largest. The result is never empty, which both of those rely on. For
    // example, enumerated shapes [1,256,560], [1,128,560] and [1,256,560] give {128, 256}.
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    return counts.empty() ? fallback : counts;
}

std::string SenseVoiceManager::transcribe(std::span<const float> audio) { return transcribeDetailed(audio).text; }

std::string SenseVoiceManager::transcribe(const std::filesystem::path& audioURL) {
    const AudioConverter converter;
    const auto samples = converter.resampleAudioFile(audioURL);
    return transcribeDetailed(samples).text;
}

SenseVoiceTranscription SenseVoiceManager::transcribeDetailed(std::span<const float> audio) {
    std::lock_guard guard(lock_);
    std::vector<Window> windows;
    // Pieces are planned against the largest accepted count; recogniseRange then halves any piece
    // that still does not fit.
    const auto planned = planWindows(audio, encoderFrameCounts_.back());
    if (planned.size() > 1) {
        senseVoiceManagerLogger().info("Audio of " + std::to_string(audio.size()) + " samples is transcribed in " +
                      std::to_string(planned.size()) + " pieces cut at quiet moments");
    }
    for (const auto& range : planned) recogniseRange(audio, range, windows);

    std::string raw;
    std::vector<std::string> windowTexts;
    for (const auto& window : windows) {
        std::string& piece = windowTexts.emplace_back();
        // Ids missing from the vocabulary are skipped without a placeholder.
        for (const int id : window.ids) {
            const auto found = models_.vocabulary.find(id);
            if (found != models_.vocabulary.end()) piece += found->second;
        }
        raw += piece;
    }
    constexpr std::string_view mark = ASRConstants::sentencePieceWordBoundary;
    // The search restarts one byte past the single-byte space that replaced the mark, so the loop
    // cannot revisit it.
    for (auto at = raw.find(mark); at != std::string::npos; at = raw.find(mark, at + 1)) raw.replace(at, mark.size(), " ");
    raw = platform::utf8::trimHorizontalSpace(raw);

    SenseVoiceTranscription result;
    // Tags of every piece are stripped from the text wherever they appear in the concatenation,
    // not only at its start.
    auto [tags, text] = splitTags(raw);
    result.text = std::move(text);
    if (windows.size() <= 1) {
        result.tags = std::move(tags);
        // Empty audio, planned into no pieces, gets empty scores and no tags.
        result.scores = windows.empty() ? SenseVoiceTagScores::empty
                                        : SenseVoiceTagScoring::scores(windows.front().leadingRows, tagCandidates_);
    } else {
        recordingTags(windows, windowTexts, result);
    }
    result.language = languageOf(result.tags);
    return result;
}

void SenseVoiceManager::recordingTags(const std::vector<Window>& windows, const std::vector<std::string>& windowTexts,
                                      SenseVoiceTranscription& result) const {
    // Every piece begins with its own tags; the recording has one set. The scores are averaged over the
    // pieces by their length, and the first piece that has tags gives their order, each language,
    // emotion or event tag replaced by the recording's most probable one of its kind.
    std::vector<SenseVoiceTagScores> scores;
    std::vector<double> weights;
    for (const auto& window : windows) {
        scores.push_back(SenseVoiceTagScoring::scores(window.leadingRows, tagCandidates_));
        // A weight is at least 1, so an empty piece cannot give a zero weight.
        weights.push_back(static_cast<double>(std::max<std::int64_t>(window.samples, 1)));
    }
    result.scores = SenseVoiceTagScoring::combined(scores, weights, tagCandidates_);
    for (const auto& text : windowTexts) {
        auto tags = splitTags(text).first;
        // A piece with no tags is skipped; when no piece has any, result.tags stays empty.
        if (tags.empty()) continue;
        const auto of = [](const std::vector<SenseVoiceTagScoring::Candidate>& candidates, const std::string& tag) {
            return std::any_of(candidates.begin(), candidates.end(), [&](const auto& c) { return c.tag == tag; });
        };
        for (auto& tag : tags) {
            // A tag that is neither a language, emotion nor event, or whose kind has no combined
            // score, keeps its text unchanged.
            if (of(tagCandidates_.language, tag) && !result.scores.language.empty()) tag = result.scores.language.front().tag;
            else if (of(tagCandidates_.emotion, tag) && !result.scores.emotion.empty()) tag = result.scores.emotion.front().tag;
            else if (of(tagCandidates_.event, tag) && !result.scores.event.empty()) tag = result.scores.event.front().tag;
        }
        result.tags = std::move(tags);
        return;
    }
}

std::vector<QuietCuts::Range> SenseVoiceManager::planWindows(std::span<const float> audio, int maxFrames) {
    // With 1800 frames of 960 samples, a piece holds at most 1,728,000 samples (108 s). The last
    // argument is 5 s, or 80,000 samples.
    return QuietCuts::plan(audio, std::max<std::int64_t>(maxFrames, 1) * SenseVoiceConfig::samplesPerFrame,
                           5 * SenseVoiceConfig::sampleRate);
}

std::pair<std::vector<std::string>, std::string> SenseVoiceManager::splitTags(const std::string& raw) {
    std::vector<std::string> tags;
    std::string text;
    std::size_t position = 0;
    while (position < raw.size()) {
        // For example, "<|zh|><|NEUTRAL|>hello" gives the tags {"zh", "NEUTRAL"} and the text
        // "hello". An unterminated "<|" stays in the text, one byte at a time.
        if (raw.compare(position, 2, "<|") == 0) {
            const auto bar = raw.find('|', position + 2);
            // Only a bar followed directly by '>' closes the tag; otherwise the '<' is kept as
            // text and the scan goes on at the next byte.
            if (bar != std::string::npos && bar + 1 < raw.size() && raw[bar + 1] == '>') {
                tags.push_back(raw.substr(position + 2, bar - position - 2));
                position = bar + 2;
                continue;
            }
        }
        text += raw[position];
        ++position;
    }
    return {std::move(tags), platform::utf8::trimHorizontalSpace(text)};
}

std::optional<std::string> SenseVoiceManager::languageOf(const std::vector<std::string>& tags) {
    static const std::array<const char*, 6> languages = {"zh", "en", "yue", "ja", "ko", "nospeech"};
    for (const auto& tag : tags) {
        // The first language tag in order wins, and "nospeech" counts as one.
        if (std::find(languages.begin(), languages.end(), tag) != languages.end()) return tag;
    }
    // A transcript whose tags name no language has none: an emotion or event is not one.
    return std::nullopt;
}

std::vector<int> SenseVoiceManager::collapse(const std::vector<int>& frameIds) {
    std::vector<int> emitted;
    int previous = -1;
    for (const int id : frameIds) {
        // previous starts at -1, so the first non-blank id is always kept. A blank between two
        // equal ids lets the second through: [0,5,5,0,5,7,7] becomes [5,5,7].
        if (id != SenseVoiceConfig::blankId && id != previous) emitted.push_back(id);
        // previous is updated on blanks too; that is what separates repeated tokens.
        previous = id;
    }
    return emitted;
}

void SenseVoiceManager::recogniseRange(std::span<const float> audio, QuietCuts::Range range, std::vector<Window>& windows) const {
    Window window;
    const auto samples = audio.subspan(static_cast<std::size_t>(range.start), static_cast<std::size_t>(range.length()));
    window.samples = range.length();
    // The window is kept only when it fit one encoder call. Otherwise it is left unused and the
    // range is split.
    if (recogniseWindow(samples, window)) {
        windows.push_back(std::move(window));
        return;
    }
    if (range.length() < 2 * senseVoiceShortestPiece) {
        throw ASRError::processingFailed("SenseVoice cannot fit " + std::to_string(range.length()) +
                                         " samples into one encoder call");
    }
    // The first half is recognised before the second, so windows stay in time order.
    const auto [first, second] = QuietCuts::halve(audio, range);
    senseVoiceManagerLogger().info("Samples " + std::to_string(range.start) + " to " + std::to_string(range.end) +
                  " exceed one encoder call; transcribing them in two halves");
    recogniseRange(audio, first, windows);
    recogniseRange(audio, second, windows);
}

bool SenseVoiceManager::recogniseWindow(std::span<const float> samples, Window& window) const {
    // The preprocessor runs first because the frame count T is known only from its output.
    const auto features = runPreprocessor(samples);
    const auto& shape = features->shape();
    if (shape.size() != 3 || shape[0] != 1 || shape[2] != SenseVoiceConfig::featureDim) {
        throw ASRError::processingFailed("SenseVoice preprocessor `features` has shape " + platform::shapeDescription(shape) +
                                         ", expected [1, T, 560]");
    }
    // A window that is too long is refused before the encoder runs, and runEncoder relies on this
    // to find a bucket.
    if (shape[1] > encoderFrameCounts_.back()) return false;
    const auto [logits, validFrames] = runEncoder(*features);
    const auto& logitShape = logits->shape();
    if (logitShape.size() != 3) {
        throw ASRError::processingFailed("SenseVoice encoder `ctc_logits` has shape " + platform::shapeDescription(logitShape) +
                                         ", expected [1, F, V]");
    }
    // validFrames counts the query frames plus the real speech frames, so the zero-padded frames
    // of the bucket are not decoded.
    const std::int64_t frames = std::min(logitShape[1], validFrames);
    window.ids = collapse(LogitsArgmax::argmaxPerFrame(*logits, frames));
    // The first numQueryTokens rows are kept raw for tag scoring, apart from the greedy ids.
    window.leadingRows = LogitsArgmax::leadingRows(*logits, SenseVoiceConfig::numQueryTokens);
    return true;
}

std::shared_ptr<MLMultiArray> SenseVoiceManager::runPreprocessor(std::span<const float> audio) const {
    auto waveform = MLMultiArray::make({1, static_cast<std::int64_t>(audio.size())}, MLMultiArrayDataType::float32);
    float* target = waveform->data<float>();
    // Scales samples in -1...1 to the 16-bit integer range: 0.5 becomes 16384.
    for (std::size_t i = 0; i < audio.size(); ++i) target[i] = audio[i] * SenseVoiceConfig::waveformScale;
    const auto result = models_.preprocessor->prediction(platform::MLDictionaryFeatureProvider({{"waveform", waveform}}));
    return senseVoiceOutput(*result, "features", "SenseVoice preprocessor produced no `features`");
}

std::pair<std::shared_ptr<MLMultiArray>, std::int64_t> SenseVoiceManager::runEncoder(const MLMultiArray& features) const {
    const std::int64_t frames = features.shape()[1];
    // This dereference is valid only because recogniseWindow has already checked that frames is at
    // most the largest count. For example, T = 300 with counts {128, 256, 512, ...} picks 512.
    const auto bucket = *std::find_if(encoderFrameCounts_.begin(), encoderFrameCounts_.end(),
                                      [&](int count) { return count >= frames; });
    const std::int64_t width = SenseVoiceConfig::featureDim;
    auto speech = MLMultiArray::make({1, bucket, width}, MLMultiArrayDataType::float32);  // zero-filled
    float* target = speech->data<float>();
    const std::int64_t count = frames * width;
    if (features.dataType() == MLMultiArrayDataType::float32 && features.isContiguous()) {
        // The fast path copies the T × 560 floats as one block and leaves the padded rows at zero.
        std::memcpy(target, features.data<float>(), static_cast<std::size_t>(count) * sizeof(float));
    } else {
        // Other data types or layouts are read element by element through the flat index.
        for (std::int64_t i = 0; i < count; ++i) target[i] = static_cast<float>(features.value(i));
    }
    const auto result = models_.encoder->prediction(platform::MLDictionaryFeatureProvider({{"speech", speech},
                                                                                          {"speech_lengths", senseVoiceInt32Scalar(frames)},
                                                                                          {"language", senseVoiceInt32Scalar(language_)},
                                                                                          {"textnorm", senseVoiceInt32Scalar(textNorm_)}}));
    auto logits = senseVoiceOutput(*result, "ctc_logits", "SenseVoice encoder produced no `ctc_logits`");
    // The encoder puts numQueryTokens frames ahead of the speech, so a window of 300 frames has
    // 304 valid logit rows.
    return {logits, frames + SenseVoiceConfig::numQueryTokens};
}

}  // namespace murmel
