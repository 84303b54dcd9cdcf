/*
 * Builds the runtime objects from a model pack and runs the manager's three kinds of work under
 * one ticket lock that serves callers in arrival order. Batch recognition splits long audio into
 * pieces and, for each piece, runs the log-mel front end, the encoder and a fresh backbone
 * context. Live recognition keeps its state in `live_` under `stateMutex_`: an append copies that
 * state, feeds mel frames through the stream into 96-frame chunks, and stores the state back only
 * if the session number still matches. Finish takes the state out before flushing, and cancel only
 * clears it, so a session that ends mid-step is never revived. A live session goes start, appends,
 * then finish or cancel.
 */
#include "Murmel/LFM3Audio/LFM3AudioManager.hpp"

#include "Murmel/LFM3Audio/LFM3AudioCoreMLBackbone.hpp"
#include "Murmel/LFM3Audio/LFM3AudioCoreMLEncoder.hpp"
#include "Murmel/LFM3Audio/LFM3AudioError.hpp"
#include "Murmel/LFM3Audio/LFM3AudioTokenizer.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/LFM3Audio/LFM3AudioSpeechModels.hpp"
#include "Murmel/LFM3Audio/LFM3AudioSpeechRuntime.hpp"

#include <chrono>

namespace murmel {
namespace {

// Thrown from the constructor when either the language model or the depth decoder is a Core AI
// kind.
constexpr const char* managerCoreAIMessage = "The LFM3-Audio Core AI backend needs macOS 27 / iOS 27 (Core AI); use .coreML";
// Encoded once in the constructor; placed ahead of the audio rows whenever a live backbone context
// starts.
constexpr const char* livePromptText =
    "<|startoftext|><|im_start|>system\nPerform live ASR.<|im_end|>\n<|im_start|>assistant\n";

constexpr std::int32_t placeholder = LFM3AudioConfig::Token::audioPlaceholder;
// As a generated token it ends a live chunk's generation. After a non-final chunk it is also fed
// first, ahead of the next chunk's audio rows.
constexpr std::int32_t endOfChunk = 125014;
constexpr int maxBatchTokens = 1024;
// With the 160-sample hop at 16 kHz, 96 mel frames cover 0.96 s of audio.
constexpr int chunkFrames = 96;
// Passed to the encoder's run; the backbone is prepared for 1 + 12 = 13 rows.
constexpr int liveRows = 12;
// A context restarts when `chunks` is a positive multiple of 31, so the 32nd, 63rd and later such
// chunks begin with the live prompt again.
constexpr int restartEvery = 31;
constexpr int maxChunkTokens = 48;
constexpr int maxFinalTokens = 96;

double managerSecondsNow() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Strips ASCII whitespace from both ends; all-whitespace input gives "".
std::string trimmedReply(const std::string& text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Placeholder ids and these two ids can never be sampled during batch decoding.
std::set<std::int32_t> batchSuppress() {
    auto suppress = LFM3AudioConfig::Token::placeholders();
    suppress.insert({125015, 125012});
    return suppress;
}

}  // namespace

const AppLogger& LFM3AudioManager::logger() {
    static const AppLogger logger("LFM3AudioManager");
    return logger;
}

// Members already built are destroyed if a later step throws, so a failed construction keeps
// nothing.
LFM3AudioManager::LFM3AudioManager(const LFM3AudioModels& models)
    : backend_(models.backend), includesSpeech_(models.includesSpeech) {
    tokenizer_ = std::make_unique<LFM3AudioTokenizer>(models.tokenizerURL);
    // Checked after the tokenizer loads, so tokenizer errors surface before this one.
    if (models.languageModel.kind == LFM3AudioModels::LanguageModel::Kind::coreAI) {
        throw LFM3AudioError::unsupportedPlatform(managerCoreAIMessage);
    }
    languageModel_ = std::make_unique<LFM3AudioCoreMLBackbone>(models.config, models.embedding, models.languageModel.stages,
                                                               models.languageModel.head);
    encoder_ = std::make_unique<LFM3AudioCoreMLEncoder>(models.encoder);
    livePrompt_ = tokenizer_->encode(livePromptText);
    if (models.speech) {
        if (models.speech->depth.kind == LFM3AudioSpeechModels::Depth::Kind::coreAI) {
            throw LFM3AudioError::unsupportedPlatform(managerCoreAIMessage);
        }
        // A null Core AI depth leaves the runtime to build its Core ML depth decoder; without one
        // it throws invalidModel.
        speech_ = std::make_unique<LFM3AudioSpeechRuntime>(*models.speech, nullptr);
    }
}

LFM3AudioManager::~LFM3AudioManager() = default;

std::unique_ptr<LFM3AudioManager> LFM3AudioManager::downloadAndLoad(LFM3AudioBackend backend, bool includeSpeech,
                                                                    const LFM3AudioComputeUnits& computeUnits,
                                                                    ProgressHandler progressHandler) {
    // Installed before the download, which may load the speech models.
    LFM3AudioSpeechModels::installLoader();
    const auto models = LFM3AudioModels::downloadAndLoad(backend, includeSpeech, computeUnits, std::move(progressHandler));
    return std::make_unique<LFM3AudioManager>(models);
}

// ------------------------------------------------------------------------------------------------ lock

void LFM3AudioManager::acquire() {
    std::unique_lock lock(stateMutex_);
    // The lock is free, so it is taken without drawing a ticket.
    if (!busy_) {
        busy_ = true;
        return;
    }
    // Ownership passes from release() straight to the oldest waiter: busy_ stays set throughout.
    const std::uint64_t ticket = nextTicket_++;
    // Example: while the lock is held, A draws 0 and B draws 1 (nextTicket_ = 2). The first
    // release sets servingTicket_ to 1 and wakes A; the next sets it to 2 and wakes B. B's release
    // finds 2 == 2 and clears busy_.
    lockGranted_.wait(lock, [&] { return servingTicket_ > ticket; });
}

void LFM3AudioManager::release() {
    std::lock_guard lock(stateMutex_);
    // Unequal tickets mean someone is waiting, so ownership passes on without clearing busy_.
    if (nextTicket_ != servingTicket_) {
        ++servingTicket_;
        // All waiters wake, but only the one whose ticket is now below servingTicket_ passes its
        // predicate.
        lockGranted_.notify_all();
    } else {
        busy_ = false;
    }
}

// ------------------------------------------------------------------------------------------------ batch

LFM3AudioTranscription LFM3AudioManager::transcribe(std::span<const float> samples, const std::optional<std::string>& language) {
    {
        // Checked before queueing for the lock, so the caller fails without waiting.
        std::lock_guard lock(stateMutex_);
        if (live_) throw LFM3AudioError::liveSessionActive();
    }
    return locked([&] {
        {
            // A live transcription started while this call waited owns the encoder and the backbone.
            std::lock_guard lock(stateMutex_);
            if (live_) throw LFM3AudioError::liveSessionActive();
        }
        const double start = managerSecondsNow();
        LFM3AudioTranscription result;
        std::vector<std::string> texts;
        for (const auto piece : LFM3AudioConfig::splitLongAudio(samples, 30, 40, 5, 16000)) {
            const auto ids = transcribeSegment(piece, language);
            // transcribeSegment never appends an end token, so only text tokens are counted.
            result.tokenCount += static_cast<int>(ids.size());
            auto text = trimmedReply(tokenizer_->decode(ids, true));
            // Empty pieces are skipped, so the join never produces doubled spaces.
            if (!text.empty()) texts.push_back(std::move(text));
        }
        for (std::size_t i = 0; i < texts.size(); ++i) result.text += (i > 0 ? " " : "") + texts[i];
        // For example, 48000 samples give 3.0 s.
        result.audioDuration = static_cast<double>(samples.size()) / 16000.0;
        // Measured from `start`, which is taken after the lock is obtained, so time spent waiting
        // is excluded.
        result.processingTime = managerSecondsNow() - start;
        return result;
    });
}

LFM3AudioTranscription LFM3AudioManager::transcribe(const std::filesystem::path& url, const std::optional<std::string>& language) {
    // Converted before any lock or live-session check, so converter errors come first.
    const auto samples = AudioConverter().resampleAudioFile(url);
    return transcribe(std::span<const float>(samples), language);
}

std::vector<std::int32_t> LFM3AudioManager::transcribeSegment(std::span<const float> samples,
                                                              const std::optional<std::string>& language) {
    const auto melFrames = mel_(samples);
    auto audio = encoder_->encode(melFrames);
    // One placeholder id stands for each encoder row of `rowWidth` elements.
    const std::size_t rows = audio.size() / LFM3AudioCoreMLEncoder::rowWidth;
    const auto prompt = LFM3AudioConfig::asrPrompt(language);
    std::vector<std::int32_t> ids = tokenizer_->encode(prompt.prefix);
    ids.insert(ids.end(), rows, placeholder);
    const auto suffix = tokenizer_->encode(prompt.suffix);
    ids.insert(ids.end(), suffix.begin(), suffix.end());
    const auto want = LFM3AudioWant::token(batchSuppress());
    const auto& eos = LFM3AudioConfig::Token::eos();

    // Each piece gets its own context, so earlier pieces do not condition later ones.
    languageModel_->reset();
    std::int32_t token = languageModel_->feed(LFM3AudioRows::mixed(std::move(ids), std::move(audio), placeholder), want).token;
    std::vector<std::int32_t> output;
    // Stops on any eos id or after 1024 kept tokens; the token produced after the 1024th is
    // dropped.
    while (!eos.contains(token) && output.size() < static_cast<std::size_t>(maxBatchTokens)) {
        output.push_back(token);
        token = languageModel_->feed(LFM3AudioRows::tokens({token}), want).token;
    }
    return output;
}

// ------------------------------------------------------------------------------------------------- live

void LFM3AudioManager::startLiveTranscription() {
    {
        std::lock_guard lock(stateMutex_);
        if (live_) throw LFM3AudioError::liveSessionActive();
    }
    locked([&] {
        std::uint64_t session = 0;
        {
            std::lock_guard lock(stateMutex_);
            // Re-checked because another start may have finished while this call waited for the
            // lock.
            if (live_) throw LFM3AudioError::liveSessionActive();
            // Session numbers only grow, so a step working for an ended session can tell it is no
            // longer current.
            session = ++sessions_;
        }
        encoder_->resetState();
        LiveState state(LFM3AudioMelStream(mel_), session);
        {
            std::lock_guard lock(stateMutex_);
            // Stored before `prepare`, so a failing prepare must clear it again (below).
            live_ = std::move(state);
        }
        try {
            languageModel_->prepare(1 + liveRows);
        } catch (...) {
            std::lock_guard lock(stateMutex_);
            live_.reset();
            throw;
        }
    });
}

std::string LFM3AudioManager::appendLiveAudio(std::span<const float> samples) {
    return locked([&] {
        std::optional<LiveState> before;
        {
            std::lock_guard lock(stateMutex_);
            if (!live_) throw LFM3AudioError::noLiveSession();
            // Kept unchanged as the rollback point; all work happens on the copy `state`.
            before = *live_;
        }
        LiveState state = *before;
        try {
            state.melBuffer.append(state.melStream.push(samples, false));
            // Only whole 96-frame chunks are taken; the rest stays buffered. For example, 250
            // buffered frames give two chunks with 58 left. Chunking stops as soon as the session
            // is cancelled.
            while (state.melBuffer.frames >= chunkFrames && isLiveSession(state.session)) {
                const auto chunk = state.melBuffer.columns(0, chunkFrames);
                state.melBuffer = state.melBuffer.columns(chunkFrames, state.melBuffer.frames);
                transcribeLiveChunk(chunk, false, state);
            }
        } catch (...) {
            // This call's samples are lost, but earlier buffered audio and text survive.
            resetLiveSessionLocked(std::move(*before));
            throw;
        }
        // Decoded outside `stateMutex_`, which is never held across model or tokenizer work.
        const auto text = tokenizer_->decode(state.tokens, true);
        std::lock_guard lock(stateMutex_);
        // A session cancelled (or cancelled and started again) while this call ran is not brought back.
        if (live_ && live_->session == state.session) live_ = std::move(state);
        return text;
    });
}

bool LFM3AudioManager::isLiveSession(std::uint64_t session) const {
    std::lock_guard lock(stateMutex_);
    return live_ && live_->session == session;
}

void LFM3AudioManager::resetLiveSessionLocked(LiveState before) {
    // The session goes back to where it stood before the failed call, with the audio that earlier
    // appends buffered and their text. The encoder's stream and the backbone's context may have moved
    // past that state, so both start afresh: a new encoder stream and, at the next chunk, a new context
    // with the live prompt.
    LFM3AudioEncoderPlanner planner(before.planner.tokensPerCall, before.planner.fifo, before.planner.window);
    // Pending planner frames are carried into the new planner, which otherwise starts empty.
    planner.pending = std::move(before.planner.pending);  // frames not yet encoded are audio too
    before.planner = std::move(planner);
    before.pendingIds.clear();
    // Together with the cleared ids and the zeroed chunk count, this makes the next chunk reset
    // the backbone, re-feed the live prompt and restart the 31-chunk count.
    before.fresh = true;
    before.chunks = 0;
    encoder_->resetState();
    std::lock_guard lock(stateMutex_);
    if (live_ && live_->session == before.session) live_ = std::move(before);
}

std::string LFM3AudioManager::finishLiveTranscription() {
    return locked([&] {
        std::optional<LiveState> taken;
        {
            std::lock_guard lock(stateMutex_);
            if (!live_) throw LFM3AudioError::noLiveSession();
            // Taken out first, so the session is over even if the flush below throws.
            taken = std::move(live_);
            live_.reset();
        }
        // The session is over whatever happens next. A failing flush is the caller's to know: its error
        // propagates (the text up to the last append is what that append returned), rather than a
        // transcript that looks final while its tail is missing.
        LiveState& state = *taken;
        // The final push emits the zero-extended tail frames.
        state.melBuffer.append(state.melStream.push({}, true));
        // A strict `>` keeps 1 to 96 frames for the final call. For example, 200 frames give two
        // non-final chunks and a final one of 8; an empty buffer still yields one final call with
        // no frames.
        while (state.melBuffer.frames > chunkFrames) {
            const auto chunk = state.melBuffer.columns(0, chunkFrames);
            state.melBuffer = state.melBuffer.columns(chunkFrames, state.melBuffer.frames);
            transcribeLiveChunk(chunk, false, state);
        }
        transcribeLiveChunk(state.melBuffer, true, state);
        // Only the final transcript is trimmed; appends return untrimmed text.
        return trimmedReply(tokenizer_->decode(state.tokens, true));
    });
}

void LFM3AudioManager::cancelLiveTranscription() {
    // Not behind the manager's lock: a cancel returns at once, even while a batch call, a synthesis or
    // an append runs. An append that is running finds its session gone and neither goes on with further
    // chunks nor stores its state.
    std::lock_guard lock(stateMutex_);
    // The only live operation that does not take the manager's lock.
    live_.reset();
}

std::string LFM3AudioManager::liveTranscript() const {
    std::vector<std::int32_t> tokens;
    {
        std::lock_guard lock(stateMutex_);
        if (!live_) return "";
        tokens = live_->tokens;
    }
    return tokenizer_->decode(tokens, true);
}

void LFM3AudioManager::transcribeLiveChunk(const LFM3AudioMelBuffer& chunk, bool isFinal, LiveState& state) {
    // The planner turns the chunk into encoder calls; `isFinal` flushes its pending frames.
    const auto calls = state.planner.push(chunk, isFinal);
    std::vector<std::uint16_t> audio;
    encoder_->run(calls, liveRows, audio);
    const std::size_t rows = audio.size() / LFM3AudioCoreMLEncoder::rowWidth;
    // A restart replaces `pendingIds`, so a pending endOfChunk from the previous chunk is dropped
    // in favour of the live prompt.
    if (state.fresh || (state.chunks >= 1 && state.chunks % restartEvery == 0)) {
        languageModel_->reset();
        state.pendingIds = livePrompt_;
        state.fresh = false;
    }
    // Counted even when the chunk returns early below, so empty chunks still advance the restart
    // schedule.
    state.chunks += 1;
    // With no audio rows there is nothing to feed, except for the final chunk when ids are still
    // pending.
    if (rows == 0 && (!isFinal || state.pendingIds.empty())) return;

    std::vector<std::int32_t> ids = std::move(state.pendingIds);
    state.pendingIds.clear();
    ids.insert(ids.end(), rows, placeholder);
    auto suppress = LFM3AudioConfig::Token::placeholders();
    // Non-final chunks also suppress these ids; the final chunk may generate them and stops on
    // those in `stopSet`.
    if (!isFinal) suppress.insert({125012, 125015, 124900, 125016, 124895});
    static const std::set<std::int32_t> stopSet = {124900, 124895, 124899};
    const auto want = LFM3AudioWant::token(std::move(suppress));
    const int limit = isFinal ? maxFinalTokens : maxChunkTokens;

    std::int32_t token = languageModel_->feed(LFM3AudioRows::mixed(std::move(ids), std::move(audio), placeholder), want).token;
    int count = 0;
    bool stopped = false;
    // Example with limit 48: at most 48 tokens are kept, and the token produced after the 48th is
    // discarded.
    while (token != endOfChunk) {
        count += 1;
        if (isFinal && stopSet.contains(token)) {
            stopped = true;
            break;
        }
        state.tokens.push_back(token);
        token = languageModel_->feed(LFM3AudioRows::tokens({token}), want).token;
        if (count == limit) break;
    }
    // After a non-final chunk, endOfChunk is fed ahead of the next chunk's rows, whether
    // generation ended on it or hit the limit.
    if (!isFinal && !stopped) state.pendingIds = {endOfChunk};
}

}  // namespace murmel
