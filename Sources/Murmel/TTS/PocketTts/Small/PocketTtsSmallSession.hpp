#pragma once
// The small family's incremental session: the caller enqueues pieces of English text at any time and
// reads frames; one generation thread speaks the pieces in order on the session's own engine and voice.
// Each piece is cleaned, chunked to fit the KV cache behind the voice, and every chunk starts from the
// voice snapshot; the Mimi decoder's state restarts with every piece, the noise generator runs on for
// the whole session.
//
// Make it with std::make_shared (start() needs a shared owner), call start(), then enqueue() while reading
// frames(), and end with finish() (speak what is queued, then end) or cancel() (stop now). Stopping to read
// the frames cancels the session too; destroying the session cancels it and waits for its thread
// (destroyed on that thread, by a reader there, it leaves the thread to end after the step in progress).
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/UpdateStream.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsAudioFrame.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsGenerationThread.hpp"
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallEngine.hpp"
#include "Murmel/TTS/Shared/SeededRNG.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace murmel {

class PocketTtsSmallSession : public std::enable_shared_from_this<PocketTtsSmallSession> {
public:
    using AudioFrame = PocketTtsAudioFrame;
    // Replaces the built-in clean-up of a text; called on the generation thread.
    using TextNormalizer = std::function<std::string(const std::string&)>;

    // `temperature` absent: the pack's. Throws PocketTTSError.processingFailed when the snapshot's position
    // is not a finite cache position or the constants hold no tokenizer. Starts nothing.
    PocketTtsSmallSession(std::unique_ptr<PocketTtsSmallEngine> engine, std::shared_ptr<const PocketTtsSmallConstants> constants,
                          PocketTtsSmallEngine::Fp16Snapshot voiceSnapshot, std::optional<float> temperature, std::uint64_t seed,
                          TextNormalizer textNormalizer = {});
    ~PocketTtsSmallSession();
    PocketTtsSmallSession(const PocketTtsSmallSession&) = delete;
    PocketTtsSmallSession& operator=(const PocketTtsSmallSession&) = delete;

    // Starts the generation thread, which waits for text; a second call leaves the running one as it is.
    void start();
    // The frames (utteranceIndex set): they end normally after finish() once all is spoken, or after
    // cancel(), and with the first error otherwise. One reader at a time.
    UpdateStream<AudioFrame>& frames() noexcept { return generation_->frames_.stream; }
    // Queues a text; never waits. Text queued after the loop ended is never spoken.
    void enqueue(std::string text);
    // Ends the input; queued texts are still spoken.
    void finish();
    // Stops after the engine step in progress, ends the input and returns once the generation thread has
    // ended (at once when called from that thread). The frames end without an error.
    void cancel();

    std::int64_t voicePosition() const noexcept { return generation_->voicePosition_; }
    float temperature() const noexcept { return generation_->temperature_; }
    bool hasGenerationTask() const noexcept { return generationTask_.started(); }
    // True once cancel() has been called (also by a reader that stopped reading).
    bool isCancelled() const noexcept { return generation_->cancellation_.isCancelled(); }

private:
    struct TerminationSlot {
        std::mutex mutex;
        std::weak_ptr<PocketTtsSmallSession> session;
    };
    template <class T>
    struct Channel {
        UpdateStream<T> stream;
        typename UpdateStream<T>::Continuation continuation;
    };
    static Channel<AudioFrame> makeFrameChannel(const std::shared_ptr<TerminationSlot>& slot);

    // Everything the generation thread touches, which it holds by shared ownership: the last reference to
    // the session may be let go on that thread, and the thread then runs on to its next cancellation check
    // on this, not on the destroyed session.
    struct Generation {
        Generation(Channel<AudioFrame> frames, std::unique_ptr<PocketTtsSmallEngine> engine,
                   std::shared_ptr<const PocketTtsSmallConstants> constants, PocketTtsSmallEngine::Fp16Snapshot voiceSnapshot,
                   std::uint64_t seed, TextNormalizer textNormalizer);

        void generateLoop();
        void generateChunk(const std::string& text, bool isMidSentence, std::int64_t chunkIndex, std::int64_t chunkCount,
                           std::int64_t utteranceIndex);
        std::string cleanUp(const std::string& text) const;

        AppLogger logger_{"PocketTtsSmallSession"};
        Channel<AudioFrame> frames_;
        Channel<std::string> text_;
        platform::CancellationToken cancellation_;

        std::unique_ptr<PocketTtsSmallEngine> engine_;
        std::shared_ptr<const PocketTtsSmallConstants> constants_;
        PocketTtsSmallEngine::Fp16Snapshot voiceSnapshot_;
        std::int64_t voicePosition_ = 0;
        float temperature_ = 0;
        SeededRNG rng_;
        TextNormalizer textNormalizer_;

        // Per-chunk buffers of the generation thread, kept so a frame allocates nothing of its own.
        std::vector<float> conditioning_, sequence_, noise_;
        PocketTtsSmallEngine::Frame frame_;
    };

    std::shared_ptr<TerminationSlot> termination_ = std::make_shared<TerminationSlot>();
    std::shared_ptr<Generation> generation_;
    // Last, so it is destroyed first: it waits for the thread, or detaches it when destroyed on it.
    PocketTtsGenerationThread generationTask_;
};

}  // namespace murmel
