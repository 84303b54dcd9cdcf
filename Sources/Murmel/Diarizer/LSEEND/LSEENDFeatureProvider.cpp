/*
 * Turns queued audio into normalised mel chunks for the model and keeps all of a stream's position
 * behind one mutex. Audio goes into audioQueue_; processAudioQueueLocked() pops whole audio chunks
 * through the mel spectrogram, normalises each frame against the running mean and appends it to
 * melQueue_. emitNextChunk() pops one mel chunk, slides a window over decoderMask_ and loads both
 * into input_. lastEmitted_ holds the queue head and mask cursor from before the last pop, so
 * unemitLastChunk() can undo it, and every other mutating call clears it. takeSnapshot() and
 * rollback() copy and restore the queues, mean, count, cursor and model state together.
 */
#include "Murmel/Diarizer/LSEEND/LSEENDFeatureProvider.hpp"

#include "Murmel/Diarizer/LSEEND/LSEENDError.hpp"

#include <algorithm>
#include <string>

namespace murmel {

namespace {

// The three frame counts add up to melFrames(): chunkSize × subsampling + contextSize +
// (contextSize − subsampling + 1) = (chunkSize − 1) × subsampling + 2 × contextSize + 1. Each
// frame is nMels floats wide.
StreamingChunkQueue melQueueFor(const LSEENDMetadata& m) {
    return StreamingChunkQueue(m.chunkSize * m.subsampling, m.contextSize, m.contextSize - m.subsampling + 1, m.nMels);
}

// The counts add up to chunkSize × subsampling × hopLength − hopLength + nFFT. That is the span of
// chunkSize × subsampling frames spaced hopLength apart under an nFFT-sample window, with one
// float per sample.
StreamingChunkQueue audioQueueFor(const LSEENDMetadata& m) {
    return StreamingChunkQueue(m.chunkSize * m.subsampling * m.hopLength, m.nFFT() / 2, m.nFFT() / 2 - m.hopLength, 1);
}

// Compares the destination's element count with `expected`, then copies all of `values` into it.
// The error reports the source size against the destination count.
void copyInto(std::span<const float> values, const std::shared_ptr<platform::MLMultiArray>& array, int expected) {
    if (array->count() != expected) {
        throw LSEENDError::invalidInputSize("Input size mismatch: new=" + std::to_string(values.size()) +
                                            " expected=" + std::to_string(array->count()));
    }
    std::copy(values.begin(), values.end(), array->data<float>());
}

}  // namespace

LSEENDFeatureProvider::Snapshot LSEENDFeatureProvider::Snapshot::clone() const {
    return Snapshot{state.copy(), melQueue, audioQueue, cmnMean, cmnCount, decoderMaskEnd};
}

// Every initializer reads the `metadata` parameter, not metadata_. With a snapshot, each of its
// parts is moved out in turn. flushSampleCount_ example: hopLength 80, convDelay 2, subsampling
// 10, contextSize 7 and nFFT 256 give 80 × (2 × 10 + 7) + 128 = 2288 samples.
LSEENDFeatureProvider::LSEENDFeatureProvider(const LSEENDMetadata& metadata, std::optional<Snapshot> snapshot)
    : metadata_(metadata),
      melSpectrogram_(metadata.sampleRate, metadata.nMels, metadata.nFFT(), metadata.hopLength, metadata.winLength,
                      0.0f, 0, 1e-10f, AudioMelSpectrogram::LogFloorMode::clamped, true),
      converter_(static_cast<double>(metadata.sampleRate), false),
      input_(metadata, snapshot ? std::optional<LSEENDState>(std::move(snapshot->state)) : std::nullopt),
      melQueue_(snapshot ? std::move(snapshot->melQueue) : melQueueFor(metadata)),
      audioQueue_(snapshot ? std::move(snapshot->audioQueue) : audioQueueFor(metadata)),
      cmnMean_(snapshot ? std::move(snapshot->cmnMean) : std::vector<float>(static_cast<std::size_t>(metadata.nMels), 0.0f)),
      cmnCount_(snapshot ? snapshot->cmnCount : 0),
      decoderMaskEnd_(snapshot ? snapshot->decoderMaskEnd : 0),
      flushSampleCount_(metadata.hopLength * (metadata.convDelay * metadata.subsampling + metadata.contextSize) +
                        metadata.nFFT() / 2),
      chunkFrames_(metadata.chunkSize),
      nMels_(metadata.nMels) {
    // With convDelay 2 and chunkSize 10 the mask has twelve entries: two zeros, then ten ones.
    decoderMask_.assign(static_cast<std::size_t>(metadata.convDelay), 0.0f);
    decoderMask_.insert(decoderMask_.end(), static_cast<std::size_t>(metadata.chunkSize), 1.0f);
}

int LSEENDFeatureProvider::readyChunks() const {
    std::lock_guard guard(lock_);
    return melQueue_.readyChunks();
}

void LSEENDFeatureProvider::enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate,
                                         bool eagerPreprocessing) {
    std::vector<float> converted;
    std::span<const float> queued = samples;
    // Resampling happens only for a given rate that differs from the model's. `converted` is
    // declared outside the branch because `queued` then views its storage.
    if (sampleRate && !samples.empty() && *sampleRate != static_cast<double>(metadata_.sampleRate)) {
        // Resampling needs no provider state; it runs before the lock is taken.
        converted = converter_.resample(samples, *sampleRate);
        queued = converted;
    }
    std::lock_guard guard(lock_);
    // New audio clears the mark, so unemitLastChunk() can only undo an emit that was the
    // provider's latest change.
    lastEmitted_.reset();
    audioQueue_.append(queued);
    if (eagerPreprocessing) processAudioQueueLocked();
}

std::size_t LSEENDFeatureProvider::enqueueAudioFile(const std::filesystem::path& url) {
    const auto samples = converter_.resampleAudioFile(url);
    std::lock_guard guard(lock_);
    lastEmitted_.reset();
    audioQueue_.append(samples);
    processAudioQueueLocked();
    return samples.size();
}

void LSEENDFeatureProvider::processAudioQueueLocked() {
    // Yields nothing unless at least one whole audio chunk is queued. In that case no frames are
    // made and the statistics stay as they were.
    const auto slice = audioQueue_.popAllChunks();
    if (!slice) return;
    auto frames = melSpectrogram_.computeFlatTransposed(*slice, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded);
    const std::size_t bands = static_cast<std::size_t>(nMels_);
    const std::size_t count = frames.melLength > 0 ? static_cast<std::size_t>(frames.melLength) : 0;
    auto& mel = frames.mel;
    // Per band, mean_n = mean_(n−1) + (x − mean_(n−1)) / n, the average of every frame since the
    // last reset. The first frame has weight 1 and so normalises to all zeros. For a second frame,
    // a band value 4 after 2 moves the mean to 3 and outputs 1.
    for (std::size_t t = 0; t < count; ++t) {
        float* frame = mel.data() + t * bands;
        cmnCount_ += 1;
        const float w = 1.0f / static_cast<float>(cmnCount_);
        for (std::size_t b = 0; b < bands; ++b) {
            const float value = frame[b] * log10Scale;
            cmnMean_[b] += w * (value - cmnMean_[b]);
            frame[b] = value - cmnMean_[b];
        }
    }
    melQueue_.append(std::span<const float>(mel.data(), count * bands));
}

void LSEENDFeatureProvider::drainRightContextWithSilence(bool flush) {
    std::lock_guard guard(lock_);
    lastEmitted_.reset();
    audioQueue_.append(static_cast<std::size_t>(flushSampleCount_), 0.0f);
    const int chunk = audioQueue_.chunkFloats();
    // Pads so that the unread floats beyond the queue's context form whole chunks. Example: with
    // 8000-float chunks, 128 context floats and 9000 unread, (9000 − 128) % 8000 = 872, so 7128
    // zeros follow.
    const int r = std::max(0, audioQueue_.unreadFloats() - audioQueue_.contextFloats()) % chunk;
    if (r > 0) audioQueue_.append(static_cast<std::size_t>(chunk - r), 0.0f);
    if (flush) processAudioQueueLocked();
}

LSEENDInput* LSEENDFeatureProvider::emitNextChunk() {
    std::lock_guard guard(lock_);
    processAudioQueueLocked();
    // The head is read before the pop, so rewinding to it hands out this same chunk again.
    const Mark mark{melQueue_.head(), decoderMaskEnd_};
    const auto chunk = melQueue_.popNextChunk();
    if (!chunk) return nullptr;
    lastEmitted_ = mark;
    const int maskCount = static_cast<int>(decoderMask_.size());
    // The cursor advances one chunk and stops at the mask's end. With convDelay 2 and chunkSize
    // 10, the first call gives end 10, start 0, window [0, 0, 1 × 8] and warmup 2. Every later
    // call gives end 12, start 2, all ones and warmup 0.
    const int end = std::min(maskCount, decoderMaskEnd_ + chunkFrames_);
    decoderMaskEnd_ = end;
    const int start = end - chunkFrames_;
    const int warmup = std::min(chunkFrames_, maskCount - end);
    copyInto(std::span<const float>(decoderMask_.data() + start, static_cast<std::size_t>(chunkFrames_)),
             input_.decoderMask(), chunkFrames_);
    // The check uses the chunk's own length, so it passes only if the mel array holds exactly that
    // many floats.
    copyInto(*chunk, input_.melFeatures(), static_cast<int>(chunk->size()));
    input_.setWarmupFrames(warmup);
    return &input_;
}

void LSEENDFeatureProvider::unemitLastChunk() {
    std::lock_guard guard(lock_);
    if (!lastEmitted_) return;
    melQueue_.rewind(lastEmitted_->melHead);
    decoderMaskEnd_ = lastEmitted_->decoderMaskEnd;
    lastEmitted_.reset();
}

LSEENDFeatureProvider::Snapshot LSEENDFeatureProvider::takeSnapshot() const {
    std::lock_guard guard(lock_);
    return Snapshot{input_.state().copy(), melQueue_, audioQueue_, cmnMean_, cmnCount_, decoderMaskEnd_};
}

void LSEENDFeatureProvider::rollback(Snapshot snapshot, bool keepingState) {
    std::lock_guard guard(lock_);
    lastEmitted_.reset();
    if (!keepingState) input_.setState(std::move(snapshot.state));
    melQueue_ = std::move(snapshot.melQueue);
    audioQueue_ = std::move(snapshot.audioQueue);
    cmnMean_ = std::move(snapshot.cmnMean);
    cmnCount_ = snapshot.cmnCount;
    decoderMaskEnd_ = snapshot.decoderMaskEnd;
}

void LSEENDFeatureProvider::reset() {
    std::lock_guard guard(lock_);
    lastEmitted_.reset();
    std::fill(cmnMean_.begin(), cmnMean_.end(), 0.0f);
    cmnCount_ = 0;
    decoderMaskEnd_ = 0;
    melQueue_.reset();
    audioQueue_.reset();
    input_.resetState();
}

std::vector<float> LSEENDFeatureProvider::stateValues() const {
    std::lock_guard guard(lock_);
    return input_.state().values();
}

}  // namespace murmel
