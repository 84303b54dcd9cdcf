// The streaming front end of the Sortformer diarizer: audio arriving in pieces becomes log-mel frames,
// one per 160 samples as soon as the frame's window is complete, and the frames are cut into chunks. A
// flush pads the stream so that it yields the same frames as the whole-recording feature loader.
#include "Murmel/Diarizer/Sortformer/SortformerDiarizer.hpp"

#include <algorithm>
#include <cmath>

namespace murmel {

// Clears every counter and flag of the stream. The left-padding zeros are nFFT/2 samples (256 for
// FFT 512). They are not counted in realSamplesReceived_, so frame arithmetic sees only real
// audio.
void SortformerDiarizer::resetMelStreamLocked() {
    featureBuffer_.clear();
    audioBuffer_.clear();
    startFeat_ = 0;
    lastAudioSample_ = 0.0f;
    melFramesEmitted_ = 0;
    realSamplesReceived_ = 0;
    melInputExhausted_ = false;
    warnedDroppedAudio_ = false;
    // The first frame is centred on the first real sample.
    audioBuffer_.assign(static_cast<std::size_t>(melSpectrogram_.nFFT() / 2), 0.0f);
}

// After a flush, new audio is dropped, with one warning per session. The warning flag is cleared
// only by resetMelStreamLocked.
void SortformerDiarizer::appendSamplesLocked(std::span<const float> samples) {
    if (melInputExhausted_) {
        if (!warnedDroppedAudio_) {
            logger_.warning("Audio added after finalizeSession is ignored; call reset() to start a new session");
            warnedDroppedAudio_ = true;
        }
        return;
    }
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    realSamplesReceived_ += static_cast<std::int64_t>(samples.size());
    preprocessAudioToFeaturesLocked();
}

void SortformerDiarizer::preprocessAudioToFeaturesLocked() {
    const std::int64_t halfWindow = config_.melWindow / 2;
    if (melInputExhausted_ || realSamplesReceived_ < halfWindow) return;
    // Frame k is complete once sample k·stride + halfWindow has arrived. Example with window 400
    // and stride 160: 200 samples give 1 frame, 359 still give 1, and 360 give 2.
    const std::int64_t complete = (realSamplesReceived_ - halfWindow) / config_.melStride + 1;
    if (complete > melFramesEmitted_) emitMelFramesLocked(complete - melFramesEmitted_);
}

void SortformerDiarizer::emitMelFramesLocked(std::int64_t count) {
    if (count <= 0) return;
    // Passes the sample that preceded the buffer, so frames computed across separate calls
    // continue where the previous call stopped.
    auto frames = melSpectrogram_.computeFlatTransposed(audioBuffer_, lastAudioSample_,
                                                        AudioMelSpectrogram::PaddingMode::prePadded,
                                                        static_cast<int>(count));
    const std::size_t values = static_cast<std::size_t>(count) * static_cast<std::size_t>(config_.melFeatures);
    featureBuffer_.insert(featureBuffer_.end(), frames.mel.begin(),
                          frames.mel.begin() + static_cast<std::ptrdiff_t>(std::min(values, frames.mel.size())));
    // A short transform output is zero-filled. featureBuffer_ therefore always grows by exactly
    // count × melFeatures, and frame indices stay aligned.
    featureBuffer_.resize(featureBuffer_.size() + values - std::min(values, frames.mel.size()), 0.0f);
    // Only count × stride samples, one hop per emitted frame, are removed. The overlapping tail
    // that later windows still need stays in the buffer.
    const std::size_t consumed = std::min(audioBuffer_.size(), static_cast<std::size_t>(count * config_.melStride));
    if (consumed > 0) lastAudioSample_ = audioBuffer_[consumed - 1];
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(consumed));
    melFramesEmitted_ += count;
}

void SortformerDiarizer::padAndEmitRemainingMelLocked() {
    if (melInputExhausted_) return;
    // The flag is set before the early returns, so a second flush or an empty stream does nothing.
    melInputExhausted_ = true;
    if (realSamplesReceived_ == 0) return;
    const std::int64_t n = melSpectrogram_.nFFT();
    // Matches the centre-padded frame count of a whole recording. Example: 16000 samples give
    // (16000 + 512 − 400) / 160 + 1 = 101 frames.
    const std::int64_t total = (realSamplesReceived_ + n - config_.melWindow) / config_.melStride + 1;
    const std::int64_t remaining = total - melFramesEmitted_;
    if (remaining <= 0) return;
    // Padding whose pre-emphasised value is zero, as the centre padding of the whole-recording transform.
    const float c = melSpectrogram_.preemph();
    const float last = audioBuffer_.empty() ? 0.0f : audioBuffer_.back();
    const bool decaying = c != 0.0f && !audioBuffer_.empty();
    float factor = c;
    // Each pad sample is c times the previous one, starting at c·last, so x[i] − c·x[i−1] is zero
    // for every pad sample.
    for (std::int64_t i = 0; i < n / 2; ++i) {
        audioBuffer_.push_back(decaying ? factor * last : 0.0f);
        factor *= c;
    }
    emitMelFramesLocked(remaining);
}

// Does not consume anything. The core is coreFrames mel frames from startFeat_, with up to the
// configured left and right context. A non-final call waits until the full right context has
// arrived. A final call accepts a short core and whatever right context exists. It returns nothing
// once startFeat_ reaches the available frames.
std::optional<SortformerDiarizer::Chunk> SortformerDiarizer::peekNextChunkLocked(bool isFinal) const {
    const std::int64_t bands = config_.melFeatures;
    const std::int64_t core = config_.coreFrames();
    const std::int64_t left = static_cast<std::int64_t>(config_.chunkLeftContext) * config_.subsamplingFactor;
    const std::int64_t right = static_cast<std::int64_t>(config_.chunkRightContext) * config_.subsamplingFactor;
    const std::int64_t available = static_cast<std::int64_t>(featureBuffer_.size()) / bands;
    const std::int64_t coreEnd = std::min(available, startFeat_ + core);
    if (startFeat_ >= coreEnd) return std::nullopt;
    if (!isFinal && available < coreEnd + right) return std::nullopt;
    Chunk chunk;
    chunk.leftOffset = static_cast<int>(std::min(startFeat_, left));
    chunk.rightOffset = static_cast<int>(std::min(available - coreEnd, right));
    const std::int64_t from = startFeat_ - chunk.leftOffset;
    const std::int64_t to = coreEnd + chunk.rightOffset;
    chunk.mel.assign(featureBuffer_.begin() + from * bands, featureBuffer_.begin() + to * bands);
    chunk.melLength = static_cast<int>(to - from);
    chunk.coreEnd = coreEnd;
    return chunk;
}

// Moves the start to the end of the consumed core and erases the frames before the left context
// the next chunk needs. startFeat_ is then shifted back, so indices stay relative to the trimmed
// buffer. Example: left 56, coreEnd 120 drops 64 frames and leaves startFeat_ at 56.
void SortformerDiarizer::consumeChunkLocked(std::int64_t coreEnd) {
    startFeat_ = coreEnd;
    const std::int64_t left = static_cast<std::int64_t>(config_.chunkLeftContext) * config_.subsamplingFactor;
    const std::int64_t drop = coreEnd - left;
    if (drop > 0) {
        featureBuffer_.erase(featureBuffer_.begin(),
                             featureBuffer_.begin() + static_cast<std::ptrdiff_t>(drop * config_.melFeatures));
        startFeat_ -= drop;
    }
}

}  // namespace murmel
