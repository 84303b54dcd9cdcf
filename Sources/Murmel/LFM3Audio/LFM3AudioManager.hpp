#pragma once
// The entry point of the audio language model: built once from a loaded model pack, it owns the
// tokenizer, the staged backbone, the audio encoder, the log-mel front end and, with speech, the speech
// runtime, and offers batch recognition of whole recordings, live recognition of audio that arrives in
// pieces, and speech synthesis.
//
// One recognition, live step or synthesis runs at a time: they take the manager's lock, which is granted
// strictly in order of arrival. Starting a live transcription takes it too, so it cannot slip in under a
// running append, batch call or synthesis; cancelling does not wait for it. Every live step works for the
// session it was started in and leaves a session that ended meanwhile alone. All operations may be called
// from any thread.
#include "Murmel/LFM3Audio/LFM3AudioConfig.hpp"
#include "Murmel/LFM3Audio/LFM3AudioLogMel.hpp"
#include "Murmel/LFM3Audio/LFM3AudioEncoderPlanner.hpp"
#include "Murmel/LFM3Audio/LFM3AudioMelBuffer.hpp"
#include "Murmel/LFM3Audio/LFM3AudioModels.hpp"
#include "Murmel/Shared/AppLogger.hpp"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace murmel {

class LFM3AudioTokenizer;
class LFM3AudioLanguageModel;
class LFM3AudioCoreMLEncoder;
class LFM3AudioSpeechRuntime;
struct LFM3AudioSynthesis;
enum class LFM3AudioVoice;

// The result of batch recognition.
struct LFM3AudioTranscription {
    std::string text;             // the pieces' texts joined by single spaces
    double audioDuration = 0;     // seconds: samples / 16000
    double processingTime = 0;    // seconds from obtaining the lock to the end of the work
    int tokenCount = 0;           // generated tokens over all pieces, end tokens not counted

    // audioDuration / processingTime, 0 when processingTime is not above 0.
    double rtfx() const { return processingTime > 0 ? audioDuration / processingTime : 0; }
};

class LFM3AudioManager {
public:
    // The live transcription in progress.
    struct LiveState {
        LiveState(LFM3AudioMelStream melStream, std::uint64_t session) : melStream(std::move(melStream)), session(session) {}

        LFM3AudioMelStream melStream;
        LFM3AudioEncoderPlanner planner{12, 31, 32};
        LFM3AudioMelBuffer melBuffer;
        std::vector<std::int32_t> pendingIds;  // ids placed before the next chunk's audio rows
        bool fresh = true;                     // the backbone has not been started for this session
        int chunks = 0;                        // chunks handed to transcribeLiveChunk so far
        std::vector<std::int32_t> tokens;      // every text token generated so far
        std::uint64_t session = 0;             // which start made this state
    };

    // Builds every runtime object from `models`. Throws LFM3AudioError::unsupportedPlatform for a Core AI
    // language model or depth decoder, and the tokenizer's, backbone's, encoder's and speech runtime's
    // construction errors; nothing is kept on failure.
    explicit LFM3AudioManager(const LFM3AudioModels& models);
    ~LFM3AudioManager();
    LFM3AudioManager(const LFM3AudioManager&) = delete;
    LFM3AudioManager& operator=(const LFM3AudioManager&) = delete;

    // LFM3AudioModels::downloadAndLoad with the same arguments (the speech models' loader installed),
    // then the manager over the result; errors of either step propagate unchanged.
    static std::unique_ptr<LFM3AudioManager> downloadAndLoad(LFM3AudioBackend backend, bool includeSpeech,
                                                             const LFM3AudioComputeUnits& computeUnits = {},
                                                             ProgressHandler progressHandler = {});

    LFM3AudioBackend backend() const noexcept { return backend_; }
    bool includesSpeech() const noexcept { return includesSpeech_; }

    // Transcribes 16 kHz mono samples; `language` (inserted into the prompt unchanged) may be absent.
    // Audio longer than 40 s is cut at quiet places near every 30 s. Throws liveSessionActive while a
    // live transcription exists (at once, and again when it was started while this call waited for the
    // lock), and the encoder's and backbone's errors (contextFull among them); no partial result.
    LFM3AudioTranscription transcribe(std::span<const float> samples, const std::optional<std::string>& language);
    // Converts the file to 16 kHz mono first; the converter's errors propagate before anything else.
    LFM3AudioTranscription transcribe(const std::filesystem::path& url, const std::optional<std::string>& language);

    // Begins a live transcription. Throws liveSessionActive when one exists, and the backbone's
    // preparation errors (the session is then not started).
    void startLiveTranscription();
    // Adds 16 kHz mono samples and returns the transcript so far (untrimmed). Throws noLiveSession
    // without a live transcription. When a chunk fails, the error propagates and the session goes back
    // to where it stood before this call: its text and the audio earlier appends buffered stay, this
    // call's audio is dropped, and the next chunk starts a fresh encoder stream and backbone context.
    std::string appendLiveAudio(std::span<const float> samples);
    // Flushes the remaining audio, ends the live transcription and returns the final transcript,
    // trimmed. Throws noLiveSession without one. The live transcription ends even when the flush fails;
    // the failure then propagates (the encoder's and backbone's errors), so a transcript returned is
    // always complete, and the text up to the last append is what that append returned.
    std::string finishLiveTranscription();
    // Drops the live transcription at once, without waiting for a live step, batch call or synthesis
    // running now (an append running for it stops after its current chunk and stores nothing); never
    // fails.
    void cancelLiveTranscription();
    // The transcript so far ("" without a live transcription); during an append, the one before it.
    std::string liveTranscript() const;

    // Speech synthesis (defined with the speech output): `text` spoken in `voice`; `language` inserted
    // into the prompt unchanged; `seed` fixes every random draw (absent: a fresh seed); `maxFrames`
    // bounds the 80 ms audio frames; `onAudio` receives every decoded batch in order, on another thread.
    // Throws liveSessionActive and speechNotLoaded before waiting for the lock, and the backbone's,
    // depth decoder's and codec's errors.
    LFM3AudioSynthesis synthesize(const std::string& text, LFM3AudioVoice voice, const std::string& language,
                                  std::optional<std::uint64_t> seed, int maxFrames,
                                  std::function<void(const std::vector<float>&)> onAudio = {});

    // The manager's lock: granted in order of arrival, not re-entrant, waiting cannot be cancelled.
    void acquire();
    void release();

    // "LFM3AudioManager".
    static const AppLogger& logger();
    // "LFM3AudioSpeech", the speech output's logger.
    static const AppLogger& speechLogger();

private:
    // Runs `body` holding the lock; the lock is released on every exit.
    template <typename Body>
    auto locked(Body&& body) -> decltype(body()) {
        acquire();
        struct Releaser {
            LFM3AudioManager* manager;
            ~Releaser() { manager->release(); }
        } releaser{this};
        return body();
    }

    std::vector<std::int32_t> transcribeSegment(std::span<const float> samples, const std::optional<std::string>& language);
    void transcribeLiveChunk(const LFM3AudioMelBuffer& chunk, bool isFinal, LiveState& state);
    // The error path of a failed append: the session returns to `before` (its state when the call began)
    // with a fresh encoder stream and backbone context.
    void resetLiveSessionLocked(LiveState before);
    // Whether `session` is still the live transcription.
    bool isLiveSession(std::uint64_t session) const;

    LFM3AudioBackend backend_ = LFM3AudioBackend::coreML;
    bool includesSpeech_ = false;
    std::unique_ptr<LFM3AudioTokenizer> tokenizer_;
    std::unique_ptr<LFM3AudioLanguageModel> languageModel_;
    std::unique_ptr<LFM3AudioCoreMLEncoder> encoder_;
    LFM3AudioLogMel mel_;
    std::vector<std::int32_t> livePrompt_;
    std::unique_ptr<LFM3AudioSpeechRuntime> speech_;

    // Guards live_, the session counter and the lock's tickets; never held across a model call.
    mutable std::mutex stateMutex_;
    std::condition_variable lockGranted_;
    std::optional<LiveState> live_;
    std::uint64_t sessions_ = 0;
    bool busy_ = false;
    std::uint64_t nextTicket_ = 0;     // the ticket the next waiter draws
    std::uint64_t servingTicket_ = 0;  // the waiter the lock passes to next

};

}  // namespace murmel
