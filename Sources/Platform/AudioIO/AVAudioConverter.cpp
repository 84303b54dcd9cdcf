/*
 * convert() pulls input buffers through the callback and maps their channels to the output count
 * as float runs. Planar float input is read in place; other input goes through State's scratch.
 * The runs are either copied or passed through a soxr resampler created on first use. Frames go
 * straight into a planar float output while the FIFO is empty; everything else, and any overflow,
 * goes to a per-channel FIFO that is drained first on the next pass or call. State carries the
 * resampler, the end-of-input and flushed flags, and the FIFO across calls, and reset() discards
 * them.
 */
#include "Platform/AudioIO/AVAudioConverter.hpp"

#include "Platform/AudioIO/AVAudioPCMBuffer.hpp"
#include "Platform/DSP/VectorOps.hpp"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace platform {

namespace {

// The codes stored in the DomainError under errorDomain.
enum ErrorCode : long { formatMismatch = 1, resamplerFailed = 2, noOutputRoom = 3 };

// Quality maps by threshold: 127 gives VHQ, 96–126 HQ, 64–95 MQ, 32–63 LQ, and below 32 QQ. The
// default of 96 therefore gives SOXR_HQ. Only minimumPhase changes the phase flag.
unsigned long soxrRecipe(AVSampleRateConverterAlgorithm algorithm, int quality) {
    unsigned long recipe = SOXR_QQ;
    if (quality >= AVAudioQuality::max) recipe = SOXR_VHQ;
    else if (quality >= AVAudioQuality::high) recipe = SOXR_HQ;
    else if (quality >= AVAudioQuality::medium) recipe = SOXR_MQ;
    else if (quality >= AVAudioQuality::low) recipe = SOXR_LQ;
    if (algorithm == AVSampleRateConverterAlgorithm::minimumPhase) recipe |= SOXR_MINIMUM_PHASE;
    return recipe;
}

}  // namespace

struct AVAudioConverter::State {
    soxr_t resampler = nullptr;
    // Set once the callback reports endOfStream; only reset() clears it.
    bool inputEnded = false;
    // Makes sure the resampler's tail is drained once per stream.
    bool flushed = false;
    std::vector<float> channelScratch;               // one input channel as float
    std::vector<std::vector<float>> mixed;           // input frames mapped to the output channels, when not read in place
    std::vector<std::vector<float>> fifo;            // converted frames not yet handed out
    // The index of the first unread frame, the same for every channel's run.
    std::size_t fifoStart = 0;
    std::vector<const float*> inPointers;      // this input's frames, one run per output channel
    std::vector<const float*> offsetPointers;  // the same, advanced past what the rate converter took
    // Reused for the pointers passed to soxr and returned by growFifo().
    std::vector<float*> outPointers;

    ~State() {
        if (resampler) soxr_delete(resampler);
    }

    // Requires at least one output channel, because only fifo[0] is consulted.
    std::size_t fifoFrames() const { return fifo[0].size() - fifoStart; }

    // Appends `frames` zero-filled slots to every run and returns pointers to the new tail. It
    // compacts first when at least half of the run has been read: with a run of 1000 and fifoStart
    // 600, it erases 600 and then appends. The returned pointers are invalidated by the next
    // growth.
    float* const* growFifo(std::size_t frames) {
        const bool compact = fifoStart > 0 && fifoStart >= fifo[0].size() / 2;
        for (std::size_t c = 0; c < fifo.size(); ++c) {
            auto& run = fifo[c];
            if (compact) run.erase(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(fifoStart));
            run.resize(run.size() + frames);
            outPointers[c] = run.data() + run.size() - frames;
        }
        if (compact) fifoStart = 0;
        return outPointers.data();
    }

    // Trims the reserved tail that soxr did not fill; `unused` must not exceed what the last
    // growFifo() added.
    void shrinkFifo(std::size_t unused) {
        for (auto& run : fifo) run.resize(run.size() - unused);
    }
};

// Only rejects otherFormat; any other pair of formats is accepted.
std::unique_ptr<AVAudioConverter> AVAudioConverter::make(const AVAudioFormat& from, const AVAudioFormat& to) {
    if (from.commonFormat() == AVAudioCommonFormat::otherFormat || to.commonFormat() == AVAudioCommonFormat::otherFormat) {
        return nullptr;
    }
    return std::unique_ptr<AVAudioConverter>(new AVAudioConverter(from, to));
}

// Every per-channel container is sized to the output channel count, because channels are mapped
// before resampling.
AVAudioConverter::AVAudioConverter(const AVAudioFormat& from, const AVAudioFormat& to)
    : inputFormat_(from), outputFormat_(to), state_(std::make_unique<State>()) {
    const std::size_t channels = to.channelCount();
    state_->mixed.assign(channels, {});
    state_->fifo.assign(channels, {});
    state_->inPointers.resize(channels);
    state_->outPointers.resize(channels);
}

AVAudioConverter::~AVAudioConverter() = default;

// For example, 200 becomes 127 and -5 becomes 0.
void AVAudioConverter::setSampleRateConverterQuality(int quality) {
    quality_ = std::clamp(quality, AVAudioQuality::min, AVAudioQuality::max);
}

// Deleting the resampler drops its filter history, and the next convert() builds a new one with
// the current algorithm and quality. The scratch vectors keep their capacity.
void AVAudioConverter::reset() {
    if (state_->resampler) {
        soxr_delete(state_->resampler);
        state_->resampler = nullptr;
    }
    state_->inputEnded = false;
    state_->flushed = false;
    for (auto& run : state_->fifo) run.clear();
    state_->fifoStart = 0;
}

AVAudioConverterOutputStatus AVAudioConverter::convert(AVAudioPCMBuffer& output, std::optional<DomainError>& error,
                                                       const AVAudioConverterInputBlock& inputBlock) {
    // Cleared first, so a call that succeeds leaves no stale error.
    error.reset();
    State& s = *state_;
    const auto fail = [&](long code, const std::string& text) {
        error.emplace(errorDomain, code, text);
        return AVAudioConverterOutputStatus::error;
    };
    // The output format is checked before any input is pulled, so nothing is consumed on this
    // error.
    if (output.format() != outputFormat_) {
        return fail(formatMismatch, "The output buffer's format (" + output.format().description() +
                                        ") is not the converter's output format (" + outputFormat_.description() + ")");
    }
    // Zero capacity is an error rather than an empty success.
    if (output.frameCapacity() == 0) return fail(noOutputRoom, "The output buffer has no room for frames");

    // Exact comparison of rates. For 44100 → 48000 the ratio is about 1.088.
    const bool resamples = inputFormat_.sampleRate() != outputFormat_.sampleRate();
    const double ratio = outputFormat_.sampleRate() / inputFormat_.sampleRate();
    const std::size_t outChannels = outputFormat_.channelCount();
    const std::size_t inChannels = inputFormat_.channelCount();

    if (resamples && !s.resampler) {
        soxr_error_t created = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
        const soxr_quality_spec_t quality = soxr_quality_spec(soxrRecipe(algorithm_, quality_), 0);
        s.resampler = soxr_create(inputFormat_.sampleRate(), outputFormat_.sampleRate(),
                                  static_cast<unsigned>(outChannels), &created, &io, &quality, nullptr);
        if (created || !s.resampler) {
            // Leaving it null makes the next call try to create it again.
            s.resampler = nullptr;
            return fail(resamplerFailed, std::string("The rate converter could not be created: ") +
                                             (created ? created : "unknown reason"));
        }
    }

    std::uint32_t written = 0;
    const std::uint32_t capacity = output.frameCapacity();
    // An output of float channels is written directly while nothing waits in the FIFO (which keeps the
    // order of the frames); what does not fit goes to the FIFO.
    float* const* direct = output.format().isInterleaved() ? nullptr : output.floatChannelData();

    // Moves `frames` frames from s.inPointers (one pointer per output channel) through the rate converter
    // into the output, and into the FIFO what does not fit there.
    const auto feed = [&](std::size_t frames) -> bool {
        // Direct writing keeps frame order only if nothing older is waiting in the FIFO, hence the
        // empty-FIFO condition.
        const bool toOutput = direct != nullptr && s.fifoFrames() == 0 && written < capacity;
        if (!resamples) {
            // For example, 1024 frames with a capacity of 512 and nothing written yet puts 512 in
            // the output and 512 in the FIFO.
            const std::size_t first = toOutput ? std::min<std::size_t>(frames, capacity - written) : 0;
            for (std::size_t c = 0; c < outChannels && first > 0; ++c) std::copy_n(s.inPointers[c], first, direct[c] + written);
            written += static_cast<std::uint32_t>(first);
            if (first == frames) return true;
            float* const* target = s.growFifo(frames - first);
            for (std::size_t c = 0; c < outChannels; ++c) std::copy_n(s.inPointers[c] + first, frames - first, target[c]);
            return true;
        }
        // The number of frames soxr took during the direct pass; the remainder is fed into the
        // FIFO below.
        std::size_t offset = 0;
        std::vector<const float*>& from = s.offsetPointers;
        from.resize(outChannels);
        if (toOutput) {
            for (std::size_t c = 0; c < outChannels; ++c) s.outPointers[c] = direct[c] + written;
            std::size_t produced = 0;
            // soxr can take fewer frames than offered when the output room runs out.
            const soxr_error_t failed = soxr_process(s.resampler, s.inPointers.data(), frames, &offset,
                                                     s.outPointers.data(), capacity - written, &produced);
            if (failed) return false;
            written += static_cast<std::uint32_t>(produced);
        }
        while (offset < frames) {
            // Estimates the output of the remaining frames plus 256 frames of slack for what soxr
            // releases from its buffer. For example, 480 frames at ratio 2 reserve 1216 slots.
            const std::size_t room = static_cast<std::size_t>(std::ceil(static_cast<double>(frames - offset) * ratio)) + 256;
            float* const* target = s.growFifo(room);
            for (std::size_t c = 0; c < outChannels; ++c) from[c] = s.inPointers[c] + offset;
            std::size_t consumed = 0;
            std::size_t produced = 0;
            const soxr_error_t failed = soxr_process(s.resampler, from.data(), frames - offset, &consumed,
                                                     const_cast<float**>(target), room, &produced);
            // Trimmed before the failure check, so the FIFO holds only frames soxr actually
            // produced.
            s.shrinkFifo(room - produced);
            if (failed) return false;
            offset += consumed;
        }
        return true;
    };

    // Null input asks soxr to drain its buffered tail, 4096 frames at a time, until a pass
    // produces nothing.
    const auto flush = [&]() -> bool {
        if (!resamples) return true;
        for (;;) {
            const std::size_t room = 4096;
            float* const* target = s.growFifo(room);
            std::size_t produced = 0;
            const soxr_error_t failed = soxr_process(s.resampler, nullptr, 0, nullptr, const_cast<float**>(target), room,
                                                     &produced);
            s.shrinkFifo(room - produced);
            if (failed) return false;
            if (produced == 0) return true;
        }
    };

    // Each pass drains the FIFO first, then handles the end of input, and only then pulls new
    // input.
    for (;;) {
        if (written == capacity) break;
        const std::size_t available = s.fifoFrames();
        if (available > 0) {
            const auto take = static_cast<std::uint32_t>(std::min<std::size_t>(available, capacity - written));
            for (std::size_t c = 0; c < outChannels; ++c) {
                // writeChannelFromFloat converts to whatever sample type and layout the output
                // has.
                output.writeChannelFromFloat(static_cast<std::uint32_t>(c), written, take, s.fifo[c].data() + s.fifoStart);
            }
            s.fifoStart += take;
            written += take;
            if (written == capacity) break;
            continue;
        }
        // The flush's output lands in the FIFO, and the continue drains it. Once the FIFO is empty
        // after the flush, the call returns endOfStream, and later calls return it at once with
        // zero frames.
        if (s.inputEnded) {
            if (!s.flushed) {
                s.flushed = true;
                if (!flush()) {
                    output.setFrameLength(written);
                    return fail(resamplerFailed, "The rate converter failed while flushing");
                }
                continue;
            }
            output.setFrameLength(written);
            return AVAudioConverterOutputStatus::endOfStream;
        }

        // The input needed to fill the remaining room, at least 1. For example, 1024 frames left
        // at 48000/44100 gives ceil(940.8) = 941.
        const auto wanted = static_cast<std::uint32_t>(
            std::max(1.0, std::ceil(static_cast<double>(capacity - written) / ratio)));
        // A callback that leaves `status` untouched counts as having no data now.
        AVAudioConverterInputStatus status = AVAudioConverterInputStatus::noDataNow;
        const AVAudioPCMBuffer* input = inputBlock(wanted, status);
        // Any buffer returned along with endOfStream is ignored.
        if (status == AVAudioConverterInputStatus::endOfStream) {
            s.inputEnded = true;
            continue;
        }
        // A haveData status with a null or empty buffer is treated like noDataNow. Frames already
        // written are returned as haveData.
        if (status == AVAudioConverterInputStatus::noDataNow || !input || input->frameLength() == 0) {
            output.setFrameLength(written);
            return written > 0 ? AVAudioConverterOutputStatus::haveData : AVAudioConverterOutputStatus::inputRanDry;
        }
        // Frames already written stay in the output along with the error.
        if (input->format() != inputFormat_) {
            output.setFrameLength(written);
            return fail(formatMismatch, "The input buffer's format (" + input->format().description() +
                                            ") is not the converter's input format (" + inputFormat_.description() +
                                            ")");
        }

        const std::uint32_t frames = input->frameLength();
        // Planar float input is read in place; anything else is first converted into `mixed`.
        const float* const* planar =
            input->format().isInterleaved() ? nullptr : input->floatChannelData();
        // Downmixing averages the channels: stereo samples of 0.2 and 0.6 become 0.4.
        if (outChannels == 1 && inChannels > 1) {
            s.mixed[0].resize(frames);
            float* sum = s.mixed[0].data();
            if (planar) {
                dsp::averageChannels(planar, inChannels, sum, frames);
            } else {
                // The same sum and scale as averageChannels, one channel converted to float at a time.
                std::fill_n(sum, frames, 0.0f);
                s.channelScratch.resize(frames);
                for (std::size_t c = 0; c < inChannels; ++c) {
                    input->copyChannelAsFloat(static_cast<std::uint32_t>(c), 0, frames, s.channelScratch.data());
                    for (std::uint32_t i = 0; i < frames; ++i) sum[i] += s.channelScratch[i];
                }
                const float scale = 1.0f / static_cast<float>(inChannels);
                for (std::uint32_t i = 0; i < frames; ++i) sum[i] *= scale;
            }
            s.inPointers[0] = sum;
        } else {
            for (std::size_t c = 0; c < outChannels; ++c) {
                // Mono input feeds every output channel; otherwise channel c maps to input c, and
                // output channels beyond the input count are silent.
                const std::size_t source = inChannels == 1 ? 0 : c;
                // Planar float channels are used in place; feed() finishes with them before the
                // callback is asked again.
                if (source < inChannels && planar) {
                    s.inPointers[c] = planar[source];
                    continue;
                }
                s.mixed[c].resize(frames);
                if (source < inChannels) {
                    input->copyChannelAsFloat(static_cast<std::uint32_t>(source), 0, frames, s.mixed[c].data());
                } else {
                    std::fill_n(s.mixed[c].data(), frames, 0.0f);
                }
                s.inPointers[c] = s.mixed[c].data();
            }
        }
        if (!feed(frames)) {
            output.setFrameLength(written);
            return fail(resamplerFailed, "The rate converter failed");
        }
    }
    // Reached only when the output is full, so haveData is returned even if the input has ended in
    // the meantime.
    output.setFrameLength(written);
    return AVAudioConverterOutputStatus::haveData;
}

}  // namespace platform
