// Speech synthesis of the audio language model: the backbone, prompted with the speech prompt, yields
// a hidden row per audio step from which the depth decoder draws a frame of twelve codes; the frame's
// codebook embedding is the next input row. An end-of-audio frame switches to text mode, where the token
// head picks text tokens until one reopens audio (125012) or ends the turn. Frames go through a queue to
// a decoding thread that runs the codec concurrently and hands each decoded batch to the caller.
#include "Murmel/LFM3Audio/LFM3AudioError.hpp"
#include "Murmel/LFM3Audio/LFM3AudioLanguageModel.hpp"
#include "Murmel/LFM3Audio/LFM3AudioManager.hpp"
#include "Murmel/LFM3Audio/LFM3AudioTokenizer.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/LFM3Audio/LFM3AudioSpeechRuntime.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <random>

namespace murmel {
namespace {

// In text mode, generating this token switches the loop back to audio frames.
constexpr std::int32_t openAudio = 125012;
// In text mode this token, or any eos id, ends synthesis with `finished` set.
constexpr std::int32_t endOfTurn = 125014;
// `textTokens` is compared with `<=` after it is incremented, so the 257th text token stops the
// loop before it is fed.
constexpr int maxTextTokens = 256;
// Window of the presence history, set on construction and again at the start of every synthesis.
constexpr int historyWindow = 4096;

double speechSecondsNow() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The first draw becomes the high half and is XORed with the second.
std::uint64_t freshSeed() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ static_cast<std::uint64_t>(device());
}

// Returned by the decoding thread: every decoded sample and the time its first non-empty batch
// arrived.
struct Decoded {
    std::vector<float> samples;
    std::optional<double> firstAudio;
};

}  // namespace

// Any voice other than female maps to "male".
std::string rawValue(LFM3AudioVoice voice) { return voice == LFM3AudioVoice::female ? "female" : "male"; }

// Unknown strings give nullopt rather than a default voice.
std::optional<LFM3AudioVoice> lfm3AudioVoice(const std::string& rawValue) {
    if (rawValue == "female") return LFM3AudioVoice::female;
    if (rawValue == "male") return LFM3AudioVoice::male;
    return std::nullopt;
}

const std::vector<LFM3AudioVoice>& allLFM3AudioVoices() {
    static const std::vector<LFM3AudioVoice> voices = {LFM3AudioVoice::female, LFM3AudioVoice::male};
    return voices;
}

LFM3AudioSpeechRuntime::LFM3AudioSpeechRuntime(const LFM3AudioSpeechModels& models,
                                               std::shared_ptr<LFM3AudioDepthModel> coreAIDepth)
    : models(models), coreAIDepth(std::move(coreAIDepth)) {
    // The Core ML depth decoder is built only for that kind; with neither it nor a Core AI depth,
    // construction fails.
    if (models.depth.kind == LFM3AudioSpeechModels::Depth::Kind::coreML) {
        coreMLDepth = std::make_unique<LFM3AudioDepthDecoder>(models.depth.depthIn, models.depth.depthPass,
                                                              models.depth.tables, sampling);
    }
    if (!this->coreAIDepth && !coreMLDepth) throw LFM3AudioError::invalidModel("no depth decoder loaded");
    codebook.table = models.codebook;
    // Shared so the decoding thread can hold the worker while synthesis runs.
    codecWorker = std::make_shared<LFM3AudioCodecWorker>(models.codec, models.codecHead);
    history = LFM3AudioPresenceHistory{};
    history.window = historyWindow;
}

const AppLogger& LFM3AudioManager::speechLogger() {
    static const AppLogger logger("LFM3AudioSpeech");
    return logger;
}

LFM3AudioSynthesis LFM3AudioManager::synthesize(const std::string& text, LFM3AudioVoice voice, const std::string& language,
                                                std::optional<std::uint64_t> seed, int maxFrames,
                                                std::function<void(const std::vector<float>&)> onAudio) {
    {
        std::lock_guard lock(stateMutex_);
        if (live_) throw LFM3AudioError::liveSessionActive();
    }
    // Like the live check, this fails before waiting for the lock.
    if (!speech_) throw LFM3AudioError::speechNotLoaded();
    return locked([&] {
        {
            // A live transcription started while this call waited owns the backbone.
            std::lock_guard lock(stateMutex_);
            if (live_) throw LFM3AudioError::liveSessionActive();
        }
        LFM3AudioSpeechRuntime& runtime = *speech_;
        const double start = speechSecondsNow();
        auto prompt = tokenizer_->encode(LFM3AudioConfig::ttsPrompt(text, language, rawValue(voice)));
        // Reset before the decoding thread starts, so no earlier codec state reaches this
        // synthesis.
        runtime.codecWorker->reset();

        auto queue = std::make_shared<LFM3AudioFrameQueue>();
        auto worker = runtime.codecWorker;
        // Captures by value so the thread owns its queue, worker and callback. It drains frames
        // until the queue is finished, then flushes the codec with a final push. `onAudio` runs on
        // this thread.
        auto decoding = std::async(std::launch::async, [queue, worker, onAudio]() {
            Decoded decoded;
            while (auto batch = queue->next()) {
                auto samples = worker->push(*batch, false);
                // The codec may return nothing for a batch; `firstAudio` marks the first batch
                // that yields samples.
                if (samples.empty()) continue;
                if (!decoded.firstAudio) decoded.firstAudio = speechSecondsNow();
                if (onAudio) onAudio(samples);
                decoded.samples.insert(decoded.samples.end(), samples.begin(), samples.end());
            }
            auto tail = worker->push({}, true);
            if (!tail.empty()) {
                if (onAudio) onAudio(tail);
                decoded.samples.insert(decoded.samples.end(), tail.begin(), tail.end());
            }
            return decoded;
        });

        LFM3AudioSynthesis result;
        double languageModelTime = 0;
        double depthTime = 0;
        try {
            LFM3AudioRandom random{seed ? *seed : freshSeed()};
            // The backbone context and presence history are reset for every synthesis.
            languageModel_->reset();
            runtime.history = LFM3AudioPresenceHistory{};
            runtime.history.window = historyWindow;
            // The prompt is fed asking for the hidden row, since generation starts in audio mode.
            auto current = languageModel_->feed(LFM3AudioRows::tokens(std::move(prompt)), LFM3AudioWant::hidden());
            const auto& eos = LFM3AudioConfig::Token::eos();
            const auto textWant = LFM3AudioWant::token(LFM3AudioConfig::Token::placeholders());
            bool audioMode = true;
            int textTokens = 0;
            while (true) {
                LFM3AudioRows next;
                bool nextAudio = audioMode;
                if (audioMode) {
                    const double t0 = speechSecondsNow();
                    // Uniforms are drawn from `random` before each depth call, so a fixed seed
                    // fixes every frame's draws.
                    const auto frame = LFM3AudioDepthFrame::draw(random, runtime.uniforms);
                    auto codes = runtime.coreAIDepth ? runtime.coreAIDepth->frame(current.hidden, frame, runtime.history.mask())
                                                     : runtime.coreMLDepth->frame(current.hidden, frame, runtime.history);
                    depthTime += speechSecondsNow() - t0;
                    if (codes.size() != static_cast<std::size_t>(LFM3AudioCodes::codebooks)) {
                        throw LFM3AudioError::processingFailed("depth model returned " + std::to_string(codes.size()) + " codes");
                    }
                    // A frame containing any end-of-audio code is replaced by an all-end-of-audio
                    // frame that is fed back to switch to text. It is not counted, queued or added
                    // to the history.
                    if (std::find(codes.begin(), codes.end(), LFM3AudioCodes::endOfAudio) != codes.end()) {
                        next = LFM3AudioRows::embeddings(runtime.codebook.embed(
                            std::vector<std::int32_t>(LFM3AudioCodes::codebooks, LFM3AudioCodes::endOfAudio)));
                        nextAudio = false;
                    } else {
                        runtime.history.push(codes);
                        result.frames += 1;
                        next = LFM3AudioRows::embeddings(runtime.codebook.embed(codes));
                        queue->push(std::move(codes));
                    }
                } else {
                    // In text mode, `current.token` is the token head's pick from the previous
                    // feed.
                    const std::int32_t token = current.token;
                    if (token == endOfTurn || eos.contains(token)) {
                        result.finished = true;
                        break;
                    }
                    textTokens += 1;
                    next = LFM3AudioRows::tokens({token});
                    nextAudio = token == openAudio;
                }
                // Checked before feeding, so the frame that reaches `maxFrames` is not fed back
                // and `finished` stays false. With `maxFrames` at or below 0, the loop ends after
                // its first step.
                if (!(result.frames < maxFrames && textTokens <= maxTextTokens)) break;
                const double t0 = speechSecondsNow();
                // Audio steps want a hidden row; text steps want a token with placeholders
                // suppressed.
                current = languageModel_->feed(next, nextAudio ? LFM3AudioWant::hidden() : textWant);
                languageModelTime += speechSecondsNow() - t0;
                audioMode = nextAudio;
            }
        } catch (...) {
            // The queue is finished and the thread joined before rethrowing, so the thread never
            // outlives the call. Its own error is swallowed in favour of the original.
            queue->finish();
            try {
                decoding.get();
            } catch (...) {
            }
            throw;
        }
        queue->finish();
        // `get` waits for the decoding thread and rethrows any error it raised.
        auto decoded = decoding.get();

        // Seconds × 1000 / frames gives milliseconds per frame; `max` avoids dividing by zero when
        // no frames were made.
        const double perFrame = 1000.0 / std::max(result.frames, 1);
        speechLogger().debug("TTS " + std::to_string(result.frames) + " frames: LM " + fixedDecimal(languageModelTime * perFrame, 2) +
                             " ms/frame, depth " + fixedDecimal(depthTime * perFrame, 2) + " ms/frame");
        result.samples = std::move(decoded.samples);
        result.sampleRate = 24000;
        result.processingTime = speechSecondsNow() - start;
        // Left unset when the codec produced no samples.
        if (decoded.firstAudio) result.firstAudioLatency = *decoded.firstAudio - start;
        return result;
    });
}

}  // namespace murmel
