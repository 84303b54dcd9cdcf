/*
 * Runs the small session. A generation thread reads queued texts from one channel and cleans and
 * chunks each. For every chunk it resets the engine to the voice snapshot, prefills the chunk's
 * token embeddings, and steps frame by frame until EOS plus a tail, or a frame limit. Each frame
 * is yielded on a second channel. Generation owns all that the thread touches; the session reaches
 * it only through the text channel and the cancellation token, and the termination slot lets a
 * reader that stops reading cancel a session without keeping it alive.
 */
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallSession.hpp"

#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/TTS/Shared/FiniteValues.hpp"
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsConstants.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsSynthesizer.hpp"
#include "Platform/PrintableError.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Platform/Text/UnicodeScalar.hpp"

#include <algorithm>
#include <cmath>

namespace murmel {

namespace {

// Removes whitespace and newlines at both ends and re-encodes as UTF-8. An all-space text becomes
// empty, and generateLoop skips it.
std::string smallSessionTrimmed(const std::u32string& scalars) {
    std::size_t first = 0, last = scalars.size();
    while (first < last && platform::unicode::isWhitespaceOrNewline(scalars[first])) ++first;
    while (last > first && platform::unicode::isWhitespaceOrNewline(scalars[last - 1])) --last;
    std::string trimmed;
    for (std::size_t i = first; i < last; ++i) platform::utf8::append(trimmed, scalars[i]);
    return trimmed;
}

}  // namespace

PocketTtsSmallSession::Channel<PocketTtsSmallSession::AudioFrame> PocketTtsSmallSession::makeFrameChannel(
    const std::shared_ptr<TerminationSlot>& slot) {
    // Runs when the frame stream's reader stops. The session comes through a weak reference, so
    // one already being destroyed (its slot cleared) is not touched.
    auto [stream, continuation] = UpdateStream<AudioFrame>::make([slot] {
        std::shared_ptr<PocketTtsSmallSession> session;
        {
            std::lock_guard lock(slot->mutex);
            session = slot->session.lock();
        }
        // The slot lock is released first, because cancel() may wait for the generation thread.
        if (session) session->cancel();
    });
    return {std::move(stream), continuation};
}

PocketTtsSmallSession::Generation::Generation(Channel<AudioFrame> frames, std::unique_ptr<PocketTtsSmallEngine> engine,
                                              std::shared_ptr<const PocketTtsSmallConstants> constants,
                                              PocketTtsSmallEngine::Fp16Snapshot voiceSnapshot, std::uint64_t seed,
                                              TextNormalizer textNormalizer)
    : frames_(std::move(frames)),
      text_([] {
          auto [stream, continuation] = UpdateStream<std::string>::make();
          return Channel<std::string>{std::move(stream), continuation};
      }()),
      engine_(std::move(engine)),
      constants_(std::move(constants)),
      voiceSnapshot_(std::move(voiceSnapshot)),
      rng_(seed),
      textNormalizer_(std::move(textNormalizer)) {}

PocketTtsSmallSession::PocketTtsSmallSession(std::unique_ptr<PocketTtsSmallEngine> engine,
                                             std::shared_ptr<const PocketTtsSmallConstants> constants,
                                             PocketTtsSmallEngine::Fp16Snapshot voiceSnapshot, std::optional<float> temperature,
                                             std::uint64_t seed, TextNormalizer textNormalizer)
    : generation_(std::make_shared<Generation>(makeFrameChannel(termination_), std::move(engine), std::move(constants),
                                               std::move(voiceSnapshot), seed, std::move(textNormalizer))) {
    auto& g = *generation_;
    // These checks run after Generation is built; a throw here discards it along with the engine.
    if (!g.engine_ || !g.constants_) throw platform::InvalidArgument("PocketTtsSmallSession needs an engine and the pack's constants");
    if (!g.constants_->tokenizer) throw PocketTTSError::processingFailed("PocketTTS small constants hold no tokenizer");
    const float position = g.voiceSnapshot_.position;
    // The position places every chunk's text; one that is no cache position cannot be budgeted.
    if (!std::isfinite(position) || position < 0 || position > 1e15f) {
        throw PocketTTSError::processingFailed("PocketTTS small voice position " + shortestFloatDecimal(position) + " is not a cache position");
    }
    g.voicePosition_ = static_cast<std::int64_t>(position);
    g.temperature_ = temperature.value_or(g.constants_->arch.temperature);
}

PocketTtsSmallSession::~PocketTtsSmallSession() {
    {
        // Clearing the slot first means a late stop callback from the reader finds no session to
        // cancel.
        std::lock_guard lock(termination_->mutex);
        termination_->session.reset();
    }
    cancel();
}

void PocketTtsSmallSession::start() {
    if (generationTask_.started()) return;
    {
        std::lock_guard slotLock(termination_->mutex);
        // Set here rather than in the constructor, because weak_from_this() is empty during
        // construction.
        termination_->session = weak_from_this();
    }
    // The thread holds only the Generation, so it can outlive the session object.
    generationTask_.start([generation = generation_] { generation->generateLoop(); });
}

void PocketTtsSmallSession::enqueue(std::string text) { generation_->text_.continuation.yield(std::move(text)); }

void PocketTtsSmallSession::finish() { generation_->text_.continuation.finish(); }

void PocketTtsSmallSession::cancel() {
    // The token is set before the input is closed, so the loop, woken by the close, sees the
    // cancellation.
    generation_->cancellation_.cancel();
    generation_->text_.continuation.finish();
    // On the generation thread itself (a reader there stopped reading) this returns at once.
    generationTask_.join();
}

// A given normalizer replaces the built-in mapping entirely; either way the result is trimmed.
// Built-in example: "Hi — it’s" becomes "Hi , it's".
std::string PocketTtsSmallSession::Generation::cleanUp(const std::string& text) const {
    std::u32string scalars;
    if (textNormalizer_) {
        platform::utf8::decode(textNormalizer_(text), false, scalars);
    } else {
        platform::utf8::decode(text, false, scalars);
        std::u32string replaced;
        replaced.reserve(scalars.size());
        for (const char32_t c : scalars) {
            if (c == U'\u2013' || c == U'\u2014') {
                replaced += U',';
            } else if (c == U'\u2019' || c == U'\u2018') {
                replaced += U'\'';
            } else {
                replaced += c;
            }
        }
        scalars = std::move(replaced);
    }
    return smallSessionTrimmed(scalars);
}

void PocketTtsSmallSession::Generation::generateLoop() {
    // Counts pieces that reached chunking; empty texts skipped below do not advance it.
    std::int64_t utterance = 0;
    const auto cacheLen = constants_->state.kvCacheLen;
    try {
        while (!cancellation_.isCancelled()) {
            const auto text = text_.stream.next();
            // Checked again because next() may have waited while cancel() ran.
            if (!text || cancellation_.isCancelled()) break;
            const std::string cleaned = cleanUp(*text);
            if (cleaned.empty()) continue;
            // The chunk budget comes from the family cap, the voice's position and the cache
            // length. The preferred size is capped at that budget, so it never exceeds it.
            const auto maxTokens = PocketTtsSynthesizer::effectiveMaxTokensPerChunk(PocketTtsConstants::maxTokensPerChunk, voicePosition_, cacheLen);
            const auto chunks = PocketTtsSynthesizer::chunkTextWithMetadata(cleaned, *constants_->tokenizer, maxTokens,
                                                                            std::min<std::int64_t>(maxTokens, PocketTtsConstants::preferredTokensPerChunk),
                                                                            voicePosition_, PocketTtsLanguage::english, cacheLen);
            const auto count = static_cast<std::int64_t>(chunks.size());
            logger_.info("Small session enqueued '" + cleaned + "', " + std::to_string(count) + " chunk(s)");
            // Called once per piece, before its chunks, so the decoder's state restarts with each
            // piece and not with each chunk.
            engine_->beginUtterance();
            for (std::int64_t i = 0; i < count && !cancellation_.isCancelled(); ++i) {
                const auto& chunk = chunks[static_cast<std::size_t>(i)];
                generateChunk(chunk.text, chunk.isMidSentence, i, count, utterance);
            }
            ++utterance;
        }
    } catch (...) {
        // Any error fails the frame stream and closes the input, so later enqueued text is never
        // spoken.
        frames_.continuation.fail(std::current_exception());
        text_.continuation.finish();
        return;
    }
    // A finished input or a cancellation ends the frames without an error.
    frames_.continuation.finish();
    text_.continuation.finish();
}

void PocketTtsSmallSession::Generation::generateChunk(const std::string& text, bool isMidSentence, std::int64_t chunkIndex,
                                                      std::int64_t chunkCount, std::int64_t utteranceIndex) {
    const auto& arch = constants_->arch;
    const auto cacheLen = constants_->state.kvCacheLen;
    const auto normalized = PocketTtsSynthesizer::normalizeText(text, isMidSentence, PocketTtsLanguage::english);
    // Empty normalized text gives no ids and never reaches the tokenizer.
    const std::vector<int> ids = normalized.text.empty() ? std::vector<int>{} : constants_->tokenizer->encode(normalized.text);
    // The cache bounds the text: a chunk that cannot fit is refused before its conditioning is built.
    PocketTtsSmallEngine::requirePrefillRoom(voicePosition_, static_cast<std::int64_t>(ids.size()), cacheLen);
    constants_->embedInto(ids, conditioning_);
    // Every chunk restarts from the voice snapshot, so earlier chunks' text never sits in the
    // cache.
    engine_->reset(voiceSnapshot_);
    engine_->prefill(conditioning_, static_cast<std::int64_t>(ids.size()));
    const auto position = static_cast<std::int64_t>(engine_->position());
    logger_.info("Small chunk " + std::to_string(chunkIndex) + ": '" + normalized.text + "' (" + std::to_string(ids.size()) +
                 " tokens, KV at " + std::to_string(position) + ")");
    // Example: cacheLen 1000, position after prefill 900, estimate 150 gives a limit of 100. A
    // position at or past cacheLen gives 0, and the loop is skipped.
    const std::int64_t limit =
        std::min(std::max<std::int64_t>(cacheLen - position, 0), PocketTtsSynthesizer::estimateMaxFrames(normalized.text));
    const std::int64_t framesAfterEos = normalized.framesAfterEos + arch.framesAfterEosExtra();
    const auto ramp = arch.fadeInRamp();
    const auto ldim = static_cast<std::size_t>(arch.ldim);
    // Step 0 is fed the BOS embedding; every later step is fed the previous step's latent (the
    // swap below).
    sequence_ = constants_->bosEmbedding;
    noise_.assign(ldim, 0.0f);

    std::optional<std::int64_t> eosStep;
    if (limit > 0 && !cancellation_.isCancelled()) {
        for (std::int64_t step = 0;; ++step) {
            // The temperature scales the noise. The generator is never reseeded, so its draws run
            // on across chunks and pieces.
            rng_.fillGaussian(noise_.data(), ldim, temperature_);
            engine_->generateDecodeFrame(sequence_.data(), sequence_.size(), noise_.data(), noise_.size(), frame_);
            // A NaN logit compares false and never ends speech.
            if (!eosStep && step >= arch.minFramesBeforeEos && frame_.eosScore > arch.eosThreshold) {
                eosStep = step;
                logger_.info("Small chunk " + std::to_string(chunkIndex) + " EOS at step " + std::to_string(step));
            }
            // Example: eosStep 20 and framesAfterEos 3 yield steps 20, 21 and 22; step 23 is
            // generated, but it breaks before it is yielded.
            if (eosStep && step >= *eosStep + framesAfterEos) break;
            // Copied, so frame_'s audio buffer stays with the engine for the next step.
            std::vector<float> samples = frame_.audio;
            FiniteValues::requireAudio(samples, "mimi_decoder", [](const std::string& stage, const std::string& fault) {
                return PocketTTSError::processingFailed(stage + " " + fault);
            });
            // The fade-in touches only a chunk's first frame, over the shorter of its samples and
            // the ramp.
            if (step == 0) {
                const auto n = std::min(samples.size(), ramp.size());
                for (std::size_t k = 0; k < n; ++k) samples[k] *= ramp[k];
            }
            frames_.continuation.yield(AudioFrame{std::move(samples), step, chunkIndex, chunkCount, utteranceIndex});
            // Tested after yielding, so limit 100 yields steps 0 to 99.
            if (step + 1 == limit) break;
            // A cancellation leaves without the completion check below.
            if (cancellation_.isCancelled()) return;
            // Swapping reuses both buffers: the new latent becomes the next input, and the old
            // input buffer is handed back to be overwritten.
            sequence_.swap(frame_.latent);
        }
    }
    if (cancellation_.isCancelled()) return;
    // The check may throw; the throw passes out through generateLoop's catch and fails the frame
    // stream.
    PocketTtsSynthesizer::validateGenerationCompleted(limit, position, eosStep, framesAfterEos, cacheLen);
    // Reaching the limit without EOS is only logged here.
    if (!eosStep) {
        logger_.warning("Small chunk " + std::to_string(chunkIndex) + " reached the frame limit (" + std::to_string(limit) +
                        ") without EOS");
    }
}

}  // namespace murmel
