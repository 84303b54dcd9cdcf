// Blank-span rescue and partial publication of the multilingual recogniser. The loudness of the audio
// is watched in windows of one encoder frame alongside the live decode; a run of loud windows is a span.
// When a span ends and the live transcript has no word inside it, the span's audio (with a short
// lead-in) is decoded once more from a fresh state, and the words found are merged in at the span's
// time. While a span could still be rescued, partial transcripts hold back the tokens such an insertion
// would precede.
#include "Murmel/Shared/VocabularyText.hpp"
#include "Murmel/ASR/Streaming/EncoderCacheManager.hpp"
#include "Murmel/ASR/Streaming/Multilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace murmel {
namespace {

using Manager = StreamingNemotronMultilingualAsrManager;

// One loudness window of samples; at the 16000 samples per second used for the duration log, 1280
// samples last 0.08 s, which matches kRescueSecondsPerFrame, so one window counts as one frame.
constexpr std::int64_t kWindow = 1280;
constexpr double kRescueSecondsPerFrame = 0.08;
// A span closes after two quiet windows in a row. It is rescued only if it holds at least two loud
// windows.
constexpr std::int64_t kSilentWindowsToClose = 2;
constexpr std::int64_t kMinimumSpeechWindows = 2;
// Span audio, pre-roll included, may hold at most 240000 samples, which is 15 s at 16000 per
// second. Past that, the span is marked overflowed and is never rescued.
constexpr std::size_t kSpanAudioCap = 240000;
// The pre-roll keeps the last 3840 samples, three windows, heard while no span was open. It is
// copied to the front of each new span.
constexpr std::size_t kPreRollSamples = 3840;

// Root mean square of one window. Callers pass only full windows of kWindow samples, so the
// divisor is never zero.
double rescueRms(std::span<const float> samples) {
    double sum = 0;
    for (const float v : samples) sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

// The number of leading timings that start at or before `time`.
std::size_t leadingAtOrBefore(const std::vector<TokenTiming>& timings, double time) {
    // Counts only the unbroken prefix: once a timing starts after `time`, no later timing is
    // counted, even one that starts earlier.
    std::size_t i = 0;
    while (i < timings.size() && timings[i].startTime <= time) ++i;
    return i;
}

// The index of the first non-tag id after `count` non-tag ids (the ids' length when there are no more).
std::size_t indexAfterNonTags(const std::vector<std::int64_t>& ids, const std::set<std::int64_t>& tags, std::size_t count) {
    // Turns a count of timings into a cut index into ids that may be interleaved with language
    // tags. For example, ids [T, a, T, b] with tags {T} and count 1 return 3, so the prefix [T, a,
    // T] keeps the tag just before the next word.
    std::size_t seen = 0;
    for (std::size_t j = 0; j < ids.size(); ++j) {
        if (tags.contains(ids[j])) continue;
        if (seen == count) return j;
        ++seen;
    }
    return ids.size();
}

// Checks for a lexical token starting between one frame before the span and five frames after its
// last loud frame. For example, start 10 and last 14 give 0.72 s to 1.52 s.
bool wordInWindow(const std::vector<TokenTiming>& timings, std::int64_t startFrame, std::int64_t lastSpeechFrame) {
    const double from = static_cast<double>(startFrame - 1) * kRescueSecondsPerFrame;
    const double to = static_cast<double>(lastSpeechFrame + 5) * kRescueSecondsPerFrame;
    return std::any_of(timings.begin(), timings.end(), [&](const TokenTiming& timing) {
        return timing.startTime >= from && timing.startTime <= to && Manager::containsLexicalContent(timing.token);
    });
}

// Rebuilds an MLState from copyArray of every named buffer, so the snapshot does not hold the same
// state pointer that stream_ keeps using.
std::shared_ptr<platform::MLState> copyState(platform::MLState& state) {
    std::map<std::string, std::shared_ptr<platform::MLMultiArray>> buffers;
    for (const auto& name : state.stateNames()) {
        state.withMultiArray(name, [&](platform::MLMultiArray& buffer) { buffers[name] = copyArray(buffer); });
    }
    return std::make_shared<platform::MLState>(std::move(buffers));
}

}  // namespace

// True when any code point is a letter, mark or number. Tokens made only of spaces or punctuation
// do not count as words.
bool Manager::containsLexicalContent(const std::string& text) {
    const auto scalars = vocabtext::codePoints(text);
    return std::any_of(scalars.begin(), scalars.end(), vocabtext::isLetterMarkOrNumber);
}

// Chooses how many token ids a partial transcript may show, so words later merged in front of them
// do not reorder text already published.
std::vector<std::int64_t> Manager::partialPublicationTokenIds(const std::vector<std::int64_t>& liveIds,
                                                              const std::vector<TokenTiming>& liveTimings,
                                                              const std::set<std::int64_t>& langTagTokenIds,
                                                              const std::optional<OpenSpan>& openSpan,
                                                              std::int64_t nextSpanStartFrame) {
    // With no open span, the cut is where a span opening now would begin, pre-roll included.
    std::int64_t cut = nextSpanStartFrame;
    if (openSpan) {
        // An overflowed span, or one that already has a word, will not be rescued, so nothing
        // needs to be held back.
        if (openSpan->overflowed || wordInWindow(liveTimings, openSpan->startFrame, openSpan->lastSpeechFrame)) return liveIds;
        // For example, start 50 with 3 pre-roll frames cuts at frame 47, which is 3.76 s. Tokens
        // starting exactly at 3.76 s are still shown.
        cut = openSpan->startFrame - openSpan->preRollFrames;
    }
    const std::size_t shown = leadingAtOrBefore(liveTimings, static_cast<double>(std::max<std::int64_t>(cut, 0)) * kRescueSecondsPerFrame);
    const std::size_t end = indexAfterNonTags(liveIds, langTagTokenIds, shown);
    return {liveIds.begin(), liveIds.begin() + static_cast<std::ptrdiff_t>(end)};
}

// Splices the rescued tokens into the live transcript by time. Ids and timings are cut separately:
// the timing count i becomes an id index j, so language tags stay in place.
std::pair<std::vector<std::int64_t>, std::vector<TokenTiming>> Manager::mergeRescuedTokens(
    const std::vector<std::int64_t>& liveIds, const std::vector<TokenTiming>& liveTimings,
    const std::vector<std::int64_t>& rescuedIds, const std::vector<TokenTiming>& rescuedTimings,
    const std::set<std::int64_t>& langTagTokenIds, double spanStartSec) {
    // With no rescued timings, the span's start time is used as the anchor instead.
    const double anchor = rescuedTimings.empty() ? spanStartSec : rescuedTimings.front().startTime;
    const std::size_t i = leadingAtOrBefore(liveTimings, anchor);
    const std::size_t j = indexAfterNonTags(liveIds, langTagTokenIds, i);
    std::vector<std::int64_t> ids(liveIds.begin(), liveIds.begin() + static_cast<std::ptrdiff_t>(j));
    ids.insert(ids.end(), rescuedIds.begin(), rescuedIds.end());
    ids.insert(ids.end(), liveIds.begin() + static_cast<std::ptrdiff_t>(j), liveIds.end());
    // Timings are cut at i, not j, because language tags are skipped when counting ids and only
    // the ids vector is indexed by j.
    std::vector<TokenTiming> timings(liveTimings.begin(), liveTimings.begin() + static_cast<std::ptrdiff_t>(i));
    timings.insert(timings.end(), rescuedTimings.begin(), rescuedTimings.end());
    timings.insert(timings.end(), liveTimings.begin() + static_cast<std::ptrdiff_t>(i), liveTimings.end());
    return {std::move(ids), std::move(timings)};
}

// ---------------------------------------------------------------- snapshots of a chunk

Manager::Snapshot Manager::takeSnapshot() const {
    // Captures everything a chunk's decode can change, so the chunk can be replayed from the same
    // point.
    Snapshot snapshot;
    snapshot.stream = stream_;
    // Copying stream_ copies only the encoderState pointer. A separate state is built so later
    // decoding does not change the snapshot.
    if (stream_.encoderState) snapshot.stream.encoderState = copyState(*stream_.encoderState);
    snapshot.rescue = rescue_;
    snapshot.absoluteFrameBase = absoluteFrameBase_;
    snapshot.processedChunks = processedChunks_;
    snapshot.vadConsecutiveLowChunks = vadConsecutiveLowChunks_;
    snapshot.detectedBlankSpanCount = detectedBlankSpanCount_;
    snapshot.blankRescueCount = blankRescueCount_;
    if (vocabularyBias_) snapshot.biasState = vocabularyBias_->matchState();
    // Only the token ids, timings and first language are read under stateMutex_. The fields above
    // are copied without it.
    Lock shared(stateMutex_);
    snapshot.ids = accumulatedTokenIds_;
    snapshot.timings = accumulatedTokenTimings_;
    snapshot.firstDetectedLanguage = firstDetectedLanguage_;
    return snapshot;
}

// Reverses takeSnapshot. The bias match state is restored only when both the bias and the saved
// state exist; otherwise the bias keeps its current state.
void Manager::restoreSnapshot(Snapshot snapshot) {
    stream_ = std::move(snapshot.stream);
    rescue_ = std::move(snapshot.rescue);
    absoluteFrameBase_ = snapshot.absoluteFrameBase;
    processedChunks_ = snapshot.processedChunks;
    vadConsecutiveLowChunks_ = snapshot.vadConsecutiveLowChunks;
    detectedBlankSpanCount_ = snapshot.detectedBlankSpanCount;
    blankRescueCount_ = snapshot.blankRescueCount;
    if (vocabularyBias_ && snapshot.biasState) vocabularyBias_->restoreMatchState(std::move(*snapshot.biasState));
    Lock shared(stateMutex_);
    accumulatedTokenIds_ = std::move(snapshot.ids);
    accumulatedTokenTimings_ = std::move(snapshot.timings);
    firstDetectedLanguage_ = std::move(snapshot.firstDetectedLanguage);
}

// ---------------------------------------------------------------- span tracking

void Manager::updateRescueSpans(std::span<const float> chunk, std::int64_t chunkStartFrame) {
    // Leftover samples past the last full window of the chunk are never measured.
    const std::int64_t windows = static_cast<std::int64_t>(chunk.size()) / kWindow;
    const float threshold = settings_.rescueRmsThreshold;
    for (std::int64_t m = 0; m < windows; ++m) {
        const std::int64_t frame = chunkStartFrame + m;
        // Per window, the order matters: update span state, append to span audio, feed the
        // pre-roll only while closed, then test for closing.
        const auto window = chunk.subspan(static_cast<std::size_t>(m * kWindow), static_cast<std::size_t>(kWindow));
        const bool quiet = rescueRms(window) < threshold;
        if (rescue_.spanOpen) {
            if (quiet) {
                ++rescue_.silentWindowRun;
            } else {
                rescue_.silentWindowRun = 0;
                rescue_.spanLastSpeechFrame = frame;
                ++rescue_.spanSpeechWindows;
            }
        } else if (!quiet) {
            rescue_.spanOpen = true;
            rescue_.spanStartFrame = frame;
            rescue_.spanLastSpeechFrame = frame;
            rescue_.spanSpeechWindows = 1;
            rescue_.silentWindowRun = 0;
            // A loud window opens the span, and the buffered pre-roll becomes the start of its
            // audio before the window itself is appended below.
            rescue_.spanAudio = rescue_.preRollTail;
            // The pre-roll length is a whole number of windows, so up to three frames.
            rescue_.spanPreRollFrames = static_cast<std::int64_t>(rescue_.spanAudio.size()) / kWindow;
            rescue_.spanOverflowed = false;
        }
        // Quiet windows inside an open span are appended too, so span audio ends with the silent
        // windows that closed it.
        if (rescue_.spanOpen && !rescue_.spanOverflowed) {
            rescue_.spanAudio.insert(rescue_.spanAudio.end(), window.begin(), window.end());
            // After overflow the audio is dropped and appending stops, but the span is still
            // tracked until two quiet windows close it.
            if (rescue_.spanAudio.size() > kSpanAudioCap) {
                rescue_.spanOverflowed = true;
                rescue_.spanAudio.clear();
            }
        }
        // The tail holds only audio heard while no span is open, and only its newest 3840 samples.
        if (!rescue_.spanOpen) {
            rescue_.preRollTail.insert(rescue_.preRollTail.end(), window.begin(), window.end());
            if (rescue_.preRollTail.size() > kPreRollSamples) {
                rescue_.preRollTail.erase(rescue_.preRollTail.begin(),
                                          rescue_.preRollTail.end() - static_cast<std::ptrdiff_t>(kPreRollSamples));
            }
        }
        if (rescue_.spanOpen && rescue_.silentWindowRun >= kSilentWindowsToClose) closeSpanAndMaybeRescue();
    }
}

// Clears span tracking first, so every early return below still leaves the tracker ready for the
// next span.
void Manager::closeSpanAndMaybeRescue() {
    std::vector<float> audio = std::move(rescue_.spanAudio);
    const std::int64_t start = rescue_.spanStartFrame, last = rescue_.spanLastSpeechFrame;
    const std::int64_t speech = rescue_.spanSpeechWindows, preRoll = rescue_.spanPreRollFrames;
    const bool overflowed = rescue_.spanOverflowed;
    rescue_.spanOpen = false;
    rescue_.spanAudio.clear();
    rescue_.spanSpeechWindows = 0;
    rescue_.silentWindowRun = 0;
    rescue_.spanOverflowed = false;
    rescue_.preRollTail.clear();
    // Skips short bursts of under two loud windows and spans whose audio was dropped.
    if (overflowed || speech < kMinimumSpeechWindows) return;
    {
        Lock shared(stateMutex_);
        // The lock is released before rescueDecode, which takes stateMutex_ itself.
        if (wordInWindow(accumulatedTokenTimings_, start, last)) return;
    }
    ++detectedBlankSpanCount_;
    // Decodes frames start minus pre-roll through last inclusive. For example, start 40, pre-roll
    // 3 and last 45 give frames 37 up to end 46.
    rescueDecode(std::move(audio), start - preRoll, last + 1);
}

// Replaces stream_ with a start-of-utterance state: initial encoder caches, zero decoder h and c
// of shape {decoderLayers, 1, decoderHidden}, and blank as the last token.
void Manager::resetStatesForRescue() {
    const auto caches = EncoderCacheManager::createInitialCaches({config_.cacheChannelShape, config_.cacheTimeShape, {1}});
    StreamState fresh;
    fresh.cacheChannel = caches.channel;
    fresh.cacheTime = caches.time;
    fresh.cacheLen = caches.len;
    // A new encoder state is made only for a stateful encoder. Otherwise the current pointer is
    // reused.
    fresh.encoderState = encoderIsStateful_ && encoder_ ? encoder_->makeState() : stream_.encoderState;
    fresh.cacheLen->setValue(0, 1);
    const std::vector<std::int64_t> decoderShape{config_.decoderLayers, 1, config_.decoderHidden};
    fresh.hState = EncoderCacheManager::createZeroArray(decoderShape, platform::MLMultiArrayDataType::float32);
    fresh.cState = EncoderCacheManager::createZeroArray(decoderShape, platform::MLMultiArrayDataType::float32);
    fresh.lastToken = static_cast<std::int32_t>(config_.blankIdx);
    stream_ = std::move(fresh);
}

// Runs the span through processChunk from a fresh state, then takes back its tokens and merges any
// words at the span's time.
void Manager::rescueDecode(std::vector<float> span, std::int64_t spanStartFrame, std::int64_t spanEndFrame) {
    const std::int64_t chunkSamples = config_.chunkSamples();
    if (!encoder_ || !tokenizer_ || chunkSamples < 1) return;
    const std::size_t spanSamples = span.size();
    // Saves the live decode position. Restore puts it back in its destructor, so an early return
    // or a thrown exception still resumes the live stream unchanged.
    struct Saved {
        StreamState stream;
        std::int64_t absoluteFrameBase, chunkCount, processedChunks, vadConsecutiveLowChunks;
        std::optional<NemotronVocabularyBias::MatchState> bias;
    } saved{stream_, absoluteFrameBase_, chunkCount_, processedChunks_, vadConsecutiveLowChunks_,
            vocabularyBias_ ? std::optional(vocabularyBias_->matchState()) : std::nullopt};
    // While the rescue runs, publishPartialTranscript returns at once, so the rescue's own tokens
    // are never published on their own.
    ++partialPublicationSuppressionDepth_;
    inBlankRescue_ = true;
    struct Restore {
        Manager& manager;
        Saved& saved;
        ~Restore() {
            manager.stream_ = std::move(saved.stream);
            manager.absoluteFrameBase_ = saved.absoluteFrameBase;
            manager.chunkCount_ = saved.chunkCount;
            manager.processedChunks_ = saved.processedChunks;
            manager.vadConsecutiveLowChunks_ = saved.vadConsecutiveLowChunks;
            if (manager.vocabularyBias_ && saved.bias) manager.vocabularyBias_->restoreMatchState(std::move(*saved.bias));
            --manager.partialPublicationSuppressionDepth_;
            manager.inBlankRescue_ = false;
        }
    } restore{*this, saved};

    resetStatesForRescue();
    applyForcedPrefixIfNeeded();
    // The frame base becomes the span's first frame, clamped at 0. The timings read back are then
    // treated as absolute seconds.
    absoluteFrameBase_ = std::max<std::int64_t>(spanStartFrame, 0);
    const auto chunk = static_cast<std::size_t>(chunkSamples);
    // Rounds up to whole chunks, then adds one more chunk of zeros. For example, chunk 1000 and
    // 2500 samples give 4000 samples, four chunks.
    span.resize((span.size() + chunk - 1) / chunk * chunk + chunk, 0.0f);
    // processChunk appends to the accumulated transcript, so everything past these lengths is the
    // rescue's output.
    std::size_t idsBefore = 0, timingsBefore = 0;
    {
        Lock shared(stateMutex_);
        idsBefore = accumulatedTokenIds_.size();
        timingsBefore = accumulatedTokenTimings_.size();
    }
    // std::min keeps the truncation from growing the vectors if they are already shorter.
    const auto truncate = [&] {
        Lock shared(stateMutex_);
        accumulatedTokenIds_.resize(std::min(accumulatedTokenIds_.size(), idsBefore));
        accumulatedTokenTimings_.resize(std::min(accumulatedTokenTimings_.size(), timingsBefore));
    };
    try {
        // No partial callback is passed, and the chunks are decoded in order.
        for (std::size_t at = 0; at < span.size(); at += chunk) processChunk(std::span<const float>(span).subspan(at, chunk), std::nullopt);
    } catch (...) {
        // The second decode's tokens would sit after the live ones, out of time order: drop them.
        truncate();
        throw;
    }
    // The end is exclusive: last loud frame plus one.
    const double spanEnd = static_cast<double>(spanEndFrame) * kRescueSecondsPerFrame;
    std::vector<std::int64_t> rescuedIds;
    std::vector<TokenTiming> rescuedTimings;
    {
        Lock shared(stateMutex_);
        for (std::size_t i = idsBefore; i < accumulatedTokenIds_.size(); ++i) {
            if (!config_.langTagTokenIds.contains(accumulatedTokenIds_[i])) rescuedIds.push_back(accumulatedTokenIds_[i]);
        }
        for (std::size_t i = timingsBefore; i < accumulatedTokenTimings_.size(); ++i) {
            auto timing = accumulatedTokenTimings_[i];
            // Tokens from the padding can start past the span. They are moved to its end with a
            // one-frame duration.
            if (timing.startTime > spanEnd) {
                timing.startTime = spanEnd;
                timing.endTime = spanEnd + kRescueSecondsPerFrame;
            }
            rescuedTimings.push_back(std::move(timing));
        }
    }
    truncate();
    // Language tags were already left out of the ids. A token with no raw text counts as
    // non-lexical.
    const bool lexical = std::any_of(rescuedIds.begin(), rescuedIds.end(), [&](std::int64_t id) {
        return containsLexicalContent(tokenizer_->rawToken(id).value_or(""));
    });
    // The duration covers pre-roll and trailing silent windows, measured before padding.
    const std::string duration = fixedDecimal(static_cast<double>(spanSamples) / 16000.0, 2);
    // Without words, the rescue output has already been truncated, so the live transcript is
    // unchanged.
    if (!lexical) {
        logger_.info(std::string("Blank-span rescue found no lexical content in a ") + duration + "s span at frame " +
                     std::to_string(spanStartFrame));
        return;
    }
    {
        // The merge runs against the live transcript just restored by truncate.
        Lock shared(stateMutex_);
        auto merged = mergeRescuedTokens(accumulatedTokenIds_, accumulatedTokenTimings_, rescuedIds, rescuedTimings,
                                         config_.langTagTokenIds,
                                         static_cast<double>(std::max<std::int64_t>(spanStartFrame, 0)) * kRescueSecondsPerFrame);
        accumulatedTokenIds_ = std::move(merged.first);
        accumulatedTokenTimings_ = std::move(merged.second);
    }
    ++blankRescueCount_;
    logger_.info("Blank-span rescue recovered " + std::to_string(rescuedIds.size()) + " token(s) from a " + duration +
                 "s span at frame " + std::to_string(spanStartFrame));
}

// Clears span tracking and both counters. partialPublicationSuppressionDepth_ is left as it is.
void Manager::resetRescueState() {
    rescue_ = {};
    inBlankRescue_ = false;
    detectedBlankSpanCount_ = 0;
    blankRescueCount_ = 0;
}

// ---------------------------------------------------------------- publication

void Manager::publishPartialTranscript(bool isFinal) {
    // Suppressed during a rescue, so the live text is never published with the rescue's tokens
    // appended.
    if (partialPublicationSuppressionDepth_ > 0 || inBlankRescue_) return;
    PartialCallback callback;
    std::string text;
    {
        Lock shared(stateMutex_);
        if (!partialCallback_ || !tokenizer_) return;
        // The callback is copied under the lock and invoked after it is released, so it never runs
        // while stateMutex_ is held.
        callback = partialCallback_;
        // With rescue inactive, every call delivers the full text, repeats included.
        if (!settings_.rescueActive()) {
            text = tokenizer_->decode(accumulatedTokenIds_).text;
        } else {
            std::optional<OpenSpan> open;
            if (rescue_.spanOpen) {
                open = OpenSpan{rescue_.spanStartFrame, rescue_.spanLastSpeechFrame, rescue_.spanPreRollFrames, rescue_.spanOverflowed};
            }
            // The frame where a span opened at frameCursor would start once the pre-roll is added.
            // For example, cursor 100 with 3840 tail samples gives 97.
            const std::int64_t nextStart = rescue_.frameCursor - static_cast<std::int64_t>(rescue_.preRollTail.size()) / kWindow;
            const auto ids = isFinal ? accumulatedTokenIds_
                                     : partialPublicationTokenIds(accumulatedTokenIds_, accumulatedTokenTimings_,
                                                                  config_.langTagTokenIds, open, nextStart);
            text = tokenizer_->decode(ids).text;
            // With rescue active, unchanged text is not delivered again. A final call with the
            // same text is also skipped.
            if (lastDeliveredPartialText_ == text) return;
            lastDeliveredPartialText_ = text;
        }
    }
    // Called after the lock is released.
    callback(text);
}

}  // namespace murmel
