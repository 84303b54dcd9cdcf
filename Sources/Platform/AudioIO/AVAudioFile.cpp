#include "Platform/AudioIO/AVAudioFile.hpp"

#include "Platform/AudioIO/AVAudioPCMBuffer.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

namespace {

std::string ffmpegMessage(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

std::string quoted(const std::filesystem::path& url) { return "\u201C" + url.filename().string() + "\u201D"; }

}  // namespace

struct AVAudioFile::Decoder {
    std::filesystem::path url;
    AVAudioFormat processingFormat = *AVAudioFormat::standard(16000, 1);
    std::int64_t length = 0;
    bool lengthIsDeclared = false;  // the container states the frame count rather than estimating it
    std::int64_t shortfallTolerance = 0;

    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwrContext* swr = nullptr;
    int swrSampleFormat = -1;
    int swrSampleRate = 0;
    AVChannelLayout swrLayout{};
    int streamIndex = -1;

    // Decoded frames not yet handed out, one run per channel, valid from fifoStart.
    std::vector<std::vector<float>> fifo;
    std::size_t fifoStart = 0;
    std::vector<float*> planes;  // scratch: where the next decoded frames go
    std::int64_t decodedFrames = 0;  // frames the decoder has produced since opening
    std::int64_t position = 0;       // frames handed out since opening
    bool draining = false;            // the demuxer is exhausted; the decoder is being flushed
    bool finished = false;            // no more frames will come

    explicit Decoder(const std::filesystem::path& path) : url(path) { open(); }
    ~Decoder() { close(); }

    void close() {
        swr_free(&swr);
        av_channel_layout_uninit(&swrLayout);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        fifo.clear();
        fifoStart = 0;
        decodedFrames = 0;
        position = 0;
        draining = false;
        finished = false;
        swrSampleFormat = -1;
        swrSampleRate = 0;
    }

    void open() {
        // The decoder libraries would print their warnings to standard error; failures reach the
        // caller as AudioFileError instead, so only their errors are kept.
        static std::once_flag quiet;
        std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
        int status = avformat_open_input(&format, url.c_str(), nullptr, nullptr);
        if (status < 0) {
            throw AudioFileError(AudioFileError::Code::openFailed,
                                 "The audio file " + quoted(url) + " could not be opened: " + ffmpegMessage(status));
        }
        status = avformat_find_stream_info(format, nullptr);
        if (status < 0) {
            close();
            throw AudioFileError(AudioFileError::Code::openFailed,
                                 "The audio file " + quoted(url) + " could not be opened: " + ffmpegMessage(status));
        }
        streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (streamIndex < 0) {
            close();
            throw AudioFileError(AudioFileError::Code::noAudioStream,
                                 "The file " + quoted(url) + " holds no audio");
        }
        AVStream* stream = format->streams[streamIndex];
        const AVCodec* decoderCodec = avcodec_find_decoder(stream->codecpar->codec_id);
        const int channels = stream->codecpar->ch_layout.nb_channels;
        const int rate = stream->codecpar->sample_rate;
        auto processing = AVAudioFormat::standard(rate, static_cast<std::uint32_t>(std::max(channels, 0)));
        if (!decoderCodec || !processing) {
            close();
            throw AudioFileError(AudioFileError::Code::unsupportedFormat,
                                 "The audio in " + quoted(url) + " is in a format that cannot be decoded");
        }
        processingFormat = *processing;
        codec = avcodec_alloc_context3(decoderCodec);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (codec) codec->thread_count = 0;  // decoders that can decode frames in parallel use every core
        if (!codec || !packet || !frame || avcodec_parameters_to_context(codec, stream->codecpar) < 0 ||
            (status = avcodec_open2(codec, decoderCodec, nullptr)) < 0) {
            close();
            throw AudioFileError(AudioFileError::Code::unsupportedFormat,
                                 "The audio in " + quoted(url) + " is in a format that cannot be decoded");
        }
        fifo.assign(static_cast<std::size_t>(channels), {});

        // Only the audio stream's own duration counts as declared: a container's duration may be that of
        // a longer video track.
        // For codecs of a fixed size per sample (PCM) a length from the bit rate is exact.
        const bool fixedSizeSamples = av_get_exact_bits_per_sample(stream->codecpar->codec_id) > 0;
        lengthIsDeclared = stream->duration != AV_NOPTS_VALUE && stream->duration > 0 &&
                           (format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE || fixedSizeSamples);
        if (lengthIsDeclared) {
            length = av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate});
        } else {
            // A length guessed from the bit rate can be short; count the packets instead, which needs
            // only the demuxer, not the decoder. Without packet durations the length is unknown (0).
            length = countedLength(rate).value_or(0);
        }
        // Encoder delay and padding make compressed streams differ from their declared length by up to
        // a couple of codec frames; anything beyond that is missing data.
        shortfallTolerance = std::max<std::int64_t>(4096, 2 * std::int64_t{stream->codecpar->frame_size});
    }

    // Frames in the audio stream by the durations of its packets, read through a second demuxer.
    std::optional<std::int64_t> countedLength(int rate) const {
        AVFormatContext* scan = nullptr;
        if (avformat_open_input(&scan, url.c_str(), nullptr, nullptr) < 0) return std::nullopt;
        std::optional<std::int64_t> frames;
        AVPacket* scanPacket = av_packet_alloc();
        if (scanPacket && avformat_find_stream_info(scan, nullptr) >= 0 && streamIndex < static_cast<int>(scan->nb_streams)) {
            const AVRational timeBase = scan->streams[streamIndex]->time_base;
            std::int64_t total = 0;
            bool complete = true;
            while (av_read_frame(scan, scanPacket) >= 0) {
                if (scanPacket->stream_index == streamIndex) {
                    if (scanPacket->duration <= 0) complete = false;
                    total += scanPacket->duration;
                }
                av_packet_unref(scanPacket);
            }
            if (complete && total > 0) frames = av_rescale_q(total, timeBase, AVRational{1, rate});
        }
        av_packet_free(&scanPacket);
        avformat_close_input(&scan);
        return frames;
    }

    [[noreturn]] void failRead(const std::string& why) {
        finished = true;
        throw AudioFileError(AudioFileError::Code::readFailed,
                             "The audio file " + quoted(url) + " could not be read: " + why);
    }

    std::size_t fifoFrames() const { return fifo.empty() ? 0 : fifo[0].size() - fifoStart; }

    float* const* growFifo(std::size_t frames) {
        planes.resize(fifo.size());
        const bool compact = fifoStart > 0 && fifoStart >= fifo[0].size() / 2;
        for (std::size_t c = 0; c < fifo.size(); ++c) {
            auto& run = fifo[c];
            if (compact) run.erase(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(fifoStart));
            run.resize(run.size() + frames);
            planes[c] = run.data() + run.size() - frames;
        }
        if (compact) fifoStart = 0;
        return planes.data();
    }

    void shrinkFifo(std::size_t unused) {
        for (auto& run : fifo) run.resize(run.size() - unused);
    }

    bool needsResampler(const AVFrame* f) const {
        return f->format != AV_SAMPLE_FMT_FLTP ||
               f->ch_layout.nb_channels != static_cast<int>(processingFormat.channelCount()) ||
               f->sample_rate != static_cast<int>(processingFormat.sampleRate());
    }

    void ensureResampler(const AVFrame* f) {
        if (swr && swrSampleFormat == f->format && swrSampleRate == f->sample_rate &&
            av_channel_layout_compare(&swrLayout, &f->ch_layout) == 0) {
            return;
        }
        swr_free(&swr);
        AVChannelLayout outLayout{};
        const int channels = static_cast<int>(processingFormat.channelCount());
        if (f->ch_layout.nb_channels == channels) {
            av_channel_layout_copy(&outLayout, &f->ch_layout);
        } else {
            av_channel_layout_default(&outLayout, channels);
        }
        int status = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLTP,
                                         static_cast<int>(processingFormat.sampleRate()), const_cast<AVChannelLayout*>(&f->ch_layout),
                                         static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&outLayout);
        if (status < 0 || (status = swr_init(swr)) < 0) failRead(ffmpegMessage(status));
        swrSampleFormat = f->format;
        swrSampleRate = f->sample_rate;
        av_channel_layout_uninit(&swrLayout);
        av_channel_layout_copy(&swrLayout, &f->ch_layout);
    }

    void appendFrame(const AVFrame* f) {
        if (f->nb_samples <= 0) return;
        if (!needsResampler(f)) {
            float* const* target = growFifo(static_cast<std::size_t>(f->nb_samples));
            for (std::size_t c = 0; c < fifo.size(); ++c) {
                const auto* source = reinterpret_cast<const float*>(f->extended_data[c]);
                std::copy_n(source, f->nb_samples, target[c]);
            }
            decodedFrames += f->nb_samples;
            return;
        }
        ensureResampler(f);
        const int room = swr_get_out_samples(swr, f->nb_samples);
        float* const* target = growFifo(static_cast<std::size_t>(std::max(room, 0)));
        const int produced = swr_convert(swr, reinterpret_cast<std::uint8_t**>(const_cast<float**>(target)), room,
                                         const_cast<const std::uint8_t**>(f->extended_data), f->nb_samples);
        if (produced < 0) failRead(ffmpegMessage(produced));
        shrinkFifo(static_cast<std::size_t>(room - produced));
        decodedFrames += produced;
    }

    void flushResampler() {
        if (!swr) return;
        for (;;) {
            const int room = swr_get_out_samples(swr, 0);
            if (room <= 0) return;
            float* const* target = growFifo(static_cast<std::size_t>(room));
            const int produced =
                swr_convert(swr, reinterpret_cast<std::uint8_t**>(const_cast<float**>(target)), room, nullptr, 0);
            shrinkFifo(static_cast<std::size_t>(room - std::max(produced, 0)));
            if (produced <= 0) return;
            decodedFrames += produced;
        }
    }

    // Receives every frame the decoder has ready. Returns false once the decoder is fully drained.
    bool receiveFrames() {
        for (;;) {
            const int status = avcodec_receive_frame(codec, frame);
            if (status == AVERROR(EAGAIN)) return true;
            if (status == AVERROR_EOF) return false;
            if (status < 0) failRead(ffmpegMessage(status));
            appendFrame(frame);
            av_frame_unref(frame);
        }
    }

    // Decodes at least one more packet's worth, or finishes the stream.
    void decodeMore() {
        if (finished) return;
        if (draining) {
            if (!receiveFrames()) finish();
            return;
        }
        for (;;) {
            const int status = av_read_frame(format, packet);
            if (status == AVERROR_EOF) {
                draining = true;
                avcodec_send_packet(codec, nullptr);
                if (!receiveFrames()) finish();
                return;
            }
            if (status < 0) failRead(ffmpegMessage(status));
            if (packet->stream_index != streamIndex) {
                av_packet_unref(packet);
                continue;
            }
            if (packet->flags & AV_PKT_FLAG_CORRUPT) {
                av_packet_unref(packet);
                failRead("the data is damaged or cut short");
            }
            const int sent = avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
            if (sent < 0 && sent != AVERROR(EAGAIN)) failRead(ffmpegMessage(sent));
            receiveFrames();
            return;
        }
    }

    void finish() {
        flushResampler();
        finished = true;
        if (lengthIsDeclared && decodedFrames + shortfallTolerance < length) {
            throw AudioFileError(AudioFileError::Code::endedEarly,
                                 "The audio file " + quoted(url) + " ended early: it declares " +
                                     std::to_string(length) + " frames but holds " + std::to_string(decodedFrames));
        }
    }

    std::uint32_t readInto(AVAudioPCMBuffer& buffer, std::uint32_t frameCount) {
        if (buffer.format() != processingFormat) {
            throw AudioFileError(AudioFileError::Code::invalidBuffer,
                                 "A read buffer of " + buffer.format().description() +
                                     " does not match the file's processing format " + processingFormat.description());
        }
        const std::size_t wanted = std::min(frameCount, buffer.frameCapacity());
        while (fifoFrames() < wanted && !finished) decodeMore();
        const std::size_t frames = std::min(wanted, fifoFrames());
        float* const* out = buffer.floatChannelData();
        for (std::size_t c = 0; c < fifo.size(); ++c) std::copy_n(fifo[c].data() + fifoStart, frames, out[c]);
        fifoStart += frames;
        position += static_cast<std::int64_t>(frames);
        buffer.setFrameLength(static_cast<std::uint32_t>(frames));
        return static_cast<std::uint32_t>(frames);
    }

    void skip(std::int64_t frames) {
        while (frames > 0) {
            while (fifoFrames() == 0 && !finished) decodeMore();
            const auto step = std::min<std::int64_t>(frames, static_cast<std::int64_t>(fifoFrames()));
            if (step == 0) return;
            fifoStart += static_cast<std::size_t>(step);
            position += step;
            frames -= step;
        }
    }
};

AVAudioFile::AVAudioFile(const std::filesystem::path& url) : decoder_(std::make_unique<Decoder>(url)) {}
AVAudioFile::~AVAudioFile() = default;

const std::filesystem::path& AVAudioFile::url() const { return decoder_->url; }
const AVAudioFormat& AVAudioFile::processingFormat() const { return decoder_->processingFormat; }
std::int64_t AVAudioFile::length() const { return decoder_->length; }
std::int64_t AVAudioFile::framePosition() const { return decoder_->position; }

void AVAudioFile::setFramePosition(std::int64_t frame) {
    frame = std::max<std::int64_t>(frame, 0);
    if (frame < decoder_->position) {
        decoder_->close();
        decoder_->open();
    }
    decoder_->skip(frame - decoder_->position);
}

void AVAudioFile::read(AVAudioPCMBuffer& buffer) { decoder_->readInto(buffer, buffer.frameCapacity()); }
void AVAudioFile::read(AVAudioPCMBuffer& buffer, std::uint32_t frameCount) { decoder_->readInto(buffer, frameCount); }

}  // namespace platform
