#include "Platform/AudioIO/AVAudioFile.hpp"

#include "Platform/AudioIO/AVAudioPCMBuffer.hpp"

#include "Platform/AudioIO/FFmpegLibrary.hpp"
#include "Platform/RegularFile.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace platform {

namespace {

// The decoder libraries; a Decoder loads them first (opening fails with the reason when they are
// missing), so every call below finds them loaded.
const ffmpeg::Library& readingLibrary() { return ffmpeg::library(AudioFileError::Code::openFailed); }

// The codes the libraries' AAC and AC-3 header parser returns through their decoders (and their raw
// stream readers), which have no text of their own: each in the words its decoder logs for it.
std::optional<std::string> headerParserError(int code) {
    switch (code) {
        case -0x1030c0a: return "frame sync error";
        case -0x2030c0a: return "invalid bitstream id";
        case -0x3030c0a: return "invalid sample rate";
        case -0x4030c0a: return "invalid frame size";
        case -0x5030c0a: return "invalid frame type";
        case -0x6030c0a: return "frame CRC mismatch";
        case -0x7030c0a: return "invalid channel configuration";
        default: return std::nullopt;
    }
}

// The libraries' text for an error code; one they have no text for is named by its number.
std::string ffmpegReadError(int code) {
    if (auto parser = headerParserError(code)) return *parser;
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (readingLibrary().av_strerror(code, text, sizeof text) < 0) {
        return "error " + std::to_string(code) + " of the audio libraries";
    }
    return text;
}

// The end of the file, or a read error of the libraries' own file reader, while they parse a file that
// was opened and read: in practice a file cut short or damaged.
bool isCutShort(int code) { return code == AVERROR_EOF || code == AVERROR(EIO); }

// What the libraries logged about the failure, in their own words, appended to `text`.
std::string withLibraryWords(std::string text, const ffmpeg::LogCapture& log) {
    const std::string words = log.text();
    return words.empty() ? text : text + "; the audio libraries report " + words;
}

// Why a file could not be opened.
std::string openFailure(int code, const ffmpeg::LogCapture& log) {
    const std::string text = ffmpegReadError(code);
    return withLibraryWords(isCutShort(code) ? "it is cut short or damaged (" + text + ")" : text, log);
}

std::string quotedFileName(const std::filesystem::path& url) { return "\u201C" + url.filename().string() + "\u201D"; }

// What a failed read or decode says about the file. Demuxers and decoders report damaged data as
// AVERROR_INVALIDDATA or as a bare -1, which is not an errno ("Operation not permitted" would mislead);
// real I/O failures keep the system's description.
std::string readFailure(int code, const ffmpeg::LogCapture& log) {
    if (code == AVERROR_INVALIDDATA || code == -1 || code == AVERROR(EINVAL)) {
        return withLibraryWords("the data is damaged", log);
    }
    // A frame header the decoder's parser refused: damage, in the words the decoder has for it.
    if (const auto parser = headerParserError(code)) return withLibraryWords("the data is damaged (" + *parser + ")", log);
    return withLibraryWords(isCutShort(code) ? "it is cut short or damaged (" + ffmpegReadError(code) + ")" : ffmpegReadError(code), log);
}

// Reads up to `size` bytes of the open file `fd` at `offset`; the bytes read (fewer at its end), or -1
// with errno set.
ssize_t readAt(int fd, void* buffer, std::size_t size, std::int64_t offset) {
    for (;;) {
        const ssize_t count = ::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (count >= 0 || errno != EINTR) return count;
    }
}

// The size a RIFF/WAVE file's "data" chunk declares, in bytes; nothing when the file is not one, has no
// data chunk, or declares 0 or 0xFFFFFFFF (a file written to a pipe or never finished: the data runs to
// the end of the file). The decoder library times a WAV by its file size, so a cut file would otherwise
// look complete.
std::optional<std::uint64_t> declaredWavDataBytes(int fd) {
    char header[12];
    if (readAt(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    char chunk[8];
    for (std::int64_t offset = sizeof header; readAt(fd, chunk, sizeof chunk, offset) == static_cast<ssize_t>(sizeof chunk);) {
        const std::uint32_t size = static_cast<std::uint32_t>(static_cast<unsigned char>(chunk[4])) |
                                   static_cast<std::uint32_t>(static_cast<unsigned char>(chunk[5])) << 8 |
                                   static_cast<std::uint32_t>(static_cast<unsigned char>(chunk[6])) << 16 |
                                   static_cast<std::uint32_t>(static_cast<unsigned char>(chunk[7])) << 24;
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (size == 0 || size == 0xFFFFFFFFu) return std::nullopt;
            return size;
        }
        offset += static_cast<std::int64_t>(sizeof chunk) + size + (size % 2);
    }
    return std::nullopt;
}

// One demuxer's reading of the audio file the reader opened: a position of its own over the one open
// descriptor, so that the demuxer that decodes, the one that measures the length, and every opening to
// read again read the file that was opened (never whatever the path names by then), side by side. It
// answers the libraries as their own file reader does.
class FileInput {
public:
    FileInput() = default;
    FileInput(const FileInput&) = delete;
    FileInput& operator=(const FileInput&) = delete;
    ~FileInput() { release(); }

    // Opens `context` on the open file `fd`, named `path` (the name the demuxers see: its extension helps
    // them tell raw streams apart, and files they open on their own behalf, such as playlists and
    // references, are resolved beside it and held to the local-file protocol). An error code of the
    // libraries when it fails.
    int open(AVFormatContext** context, int fd, const std::filesystem::path& path) {
        release();
        fd_ = fd;
        position_ = 0;
        // The size the libraries' own file reader reads in.
        constexpr int bufferSize = 32768;
        auto* buffer = static_cast<unsigned char*>(readingLibrary().av_malloc(bufferSize));
        if (buffer == nullptr) return AVERROR(ENOMEM);
        io_ = readingLibrary().avio_alloc_context(buffer, bufferSize, 0, this, &FileInput::readPacket, nullptr, &FileInput::seek);
        if (io_ == nullptr) {
            readingLibrary().av_free(buffer);
            return AVERROR(ENOMEM);
        }
        *context = readingLibrary().avformat_alloc_context();
        if (*context == nullptr) return AVERROR(ENOMEM);
        (*context)->pb = io_;
        std::error_code ignored;
        const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
        const std::string url = "file:" + (absolute.empty() ? path : absolute).string();
        AVDictionary* options = nullptr;
        readingLibrary().av_dict_set(&options, "protocol_whitelist", "file", 0);
        // Frees the context when it fails; the input stays ours.
        const int status = readingLibrary().avformat_open_input(context, url.c_str(), nullptr, &options);
        readingLibrary().av_dict_free(&options);
        return status;
    }

    // Frees the reader; the context opened on it must be closed first.
    void release() {
        if (io_ == nullptr) return;
        readingLibrary().av_free(io_->buffer);  // the libraries may have replaced the buffer given
        readingLibrary().avio_context_free(&io_);
    }

private:
    static int readPacket(void* opaque, std::uint8_t* buffer, int size) {
        auto& input = *static_cast<FileInput*>(opaque);
        const ssize_t count = readAt(input.fd_, buffer, static_cast<std::size_t>(std::max(size, 0)), input.position_);
        if (count < 0) return AVERROR(errno);
        if (count == 0) return AVERROR_EOF;
        input.position_ += count;
        return static_cast<int>(count);
    }

    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto& input = *static_cast<FileInput*>(opaque);
        const auto size = [&]() -> std::int64_t {
            struct stat status {};
            if (::fstat(input.fd_, &status) != 0) return AVERROR(errno);
            return static_cast<std::int64_t>(status.st_size);
        };
        whence &= ~AVSEEK_FORCE;
        if (whence == AVSEEK_SIZE) return size();
        std::int64_t target = offset;
        if (whence == SEEK_CUR) {
            target = input.position_ + offset;
        } else if (whence == SEEK_END) {
            const std::int64_t end = size();
            if (end < 0) return end;
            target = end + offset;
        } else if (whence != SEEK_SET) {
            return AVERROR(EINVAL);
        }
        if (target < 0) return AVERROR(EINVAL);
        input.position_ = target;
        return target;
    }

    int fd_ = -1;
    std::int64_t position_ = 0;
    AVIOContext* io_ = nullptr;
};

}  // namespace

struct AVAudioFile::Decoder {
    std::filesystem::path url;
    // The file, opened once: every demuxer reads it, whatever stands at the path later.
    RegularFile file;
    FileInput input;  // the decoding demuxer's reading of it
    AVAudioFormat processingFormat = *AVAudioFormat::standard(16000, 1);
    // What the libraries log while the file is opened or read, for the error that reports a failure.
    ffmpeg::LogCapture log;
    std::int64_t length = 0;
    bool lengthIsDeclared = false;  // the container states the frame count rather than estimating it
    bool lengthMeasured = false;    // length is set (a second opening, to read again, keeps it)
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

    // Decoded frames not yet handed out, one run per channel, valid from fifoStart to fifoEnd. The runs
    // keep their size (only ever grown), so that decoding into them writes no zeros first.
    std::vector<std::vector<float>> fifo;
    std::size_t fifoStart = 0;
    std::size_t fifoEnd = 0;
    std::vector<float*> planes;  // scratch: where the next decoded frames go
    std::int64_t decodedFrames = 0;  // frames the decoder has produced since opening
    std::int64_t position = 0;       // frames handed out since opening
    bool draining = false;            // the demuxer is exhausted; the decoder is being flushed
    bool finished = false;            // no more frames will come
    // The audio packet read ahead of the one being decoded, so that the last packet of the stream is
    // known as such: a short or undecodable packet is damage in the middle of a file, but only the cut
    // end of the last one.
    AVPacket* lookahead = nullptr;
    bool lookaheadHeld = false;
    bool demuxerEnded = false;

    explicit Decoder(const std::filesystem::path& path) : url(path), file(openFile(path)) { open(); }

    // The regular file at `path`, opened without waiting for whatever stands there (the writer of a
    // FIFO, a device); anything else is refused in words that say what it is.
    static RegularFile openFile(const std::filesystem::path& path) {
        try {
            return RegularFile::openForReadingAs(path, "Cannot open the audio file");
        } catch (const std::filesystem::filesystem_error& error) {
            throw AudioFileError(AudioFileError::Code::openFailed,
                                 "The audio file " + quotedFileName(path) + " could not be opened: " + RegularFile::reasonOf(error));
        }
    }
    ~Decoder() { close(); }

    void close() {
        readingLibrary().swr_free(&swr);
        readingLibrary().av_channel_layout_uninit(&swrLayout);
        readingLibrary().av_frame_free(&frame);
        readingLibrary().av_packet_free(&packet);
        readingLibrary().av_packet_free(&lookahead);
        lookaheadHeld = false;
        demuxerEnded = false;
        readingLibrary().avcodec_free_context(&codec);
        readingLibrary().avformat_close_input(&format);
        input.release();
        fifo.clear();
        fifoStart = 0;
        fifoEnd = 0;
        decodedFrames = 0;
        position = 0;
        draining = false;
        finished = false;
        swrSampleFormat = -1;
        swrSampleRate = 0;
    }

    void open() {
        readingLibrary();
        log.clear();
        const ffmpeg::LogCapture::Scope capturing(log);
        struct stat held {};
        if (::fstat(file.descriptor(), &held) == 0 && held.st_size == 0) {
            throw AudioFileError(AudioFileError::Code::openFailed, "The audio file " + quotedFileName(url) + " is empty");
        }
        int status = input.open(&format, file.descriptor(), url);
        if (status < 0) {
            input.release();
            throw AudioFileError(AudioFileError::Code::openFailed,
                                 "The audio file " + quotedFileName(url) + " could not be opened: " + openFailure(status, log));
        }
        status = readingLibrary().avformat_find_stream_info(format, nullptr);
        if (status < 0) {
            close();
            throw AudioFileError(AudioFileError::Code::openFailed,
                                 "The audio file " + quotedFileName(url) + " could not be opened: " + openFailure(status, log));
        }
        streamIndex = readingLibrary().av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (streamIndex < 0) {
            close();
            throw AudioFileError(AudioFileError::Code::noAudioStream,
                                 withLibraryWords("The file " + quotedFileName(url) + " holds no audio", log));
        }
        AVStream* stream = format->streams[streamIndex];
        const AVCodec* decoderCodec = readingLibrary().avcodec_find_decoder(stream->codecpar->codec_id);
        const int channels = stream->codecpar->ch_layout.nb_channels;
        const int rate = stream->codecpar->sample_rate;
        auto processing = AVAudioFormat::standard(rate, static_cast<std::uint32_t>(std::max(channels, 0)));
        if (!decoderCodec || !processing) {
            close();
            throw AudioFileError(AudioFileError::Code::unsupportedFormat,
                                 withLibraryWords("The audio in " + quotedFileName(url) + " is in a format that cannot be decoded", log));
        }
        processingFormat = *processing;
        codec = readingLibrary().avcodec_alloc_context3(decoderCodec);
        packet = readingLibrary().av_packet_alloc();
        lookahead = readingLibrary().av_packet_alloc();
        frame = readingLibrary().av_frame_alloc();
        if (codec) codec->thread_count = 0;  // decoders that can decode frames in parallel use every core
        log.watch(codec);                    // whose threads log from threads of their own
        if (!codec || !packet || !lookahead || !frame || readingLibrary().avcodec_parameters_to_context(codec, stream->codecpar) < 0 ||
            (status = readingLibrary().avcodec_open2(codec, decoderCodec, nullptr)) < 0) {
            close();
            throw AudioFileError(AudioFileError::Code::unsupportedFormat,
                                 withLibraryWords("The audio in " + quotedFileName(url) + " is in a format that cannot be decoded", log));
        }
        fifo.assign(static_cast<std::size_t>(channels), {});

        if (!lengthMeasured) measureLength(stream, rate);
        // Encoder delay and padding make compressed streams differ from their declared length by up to
        // a couple of codec frames; anything beyond that is missing data.
        shortfallTolerance = std::max<std::int64_t>(4096, 2 * std::int64_t{stream->codecpar->frame_size});
    }

    // Sets length and lengthIsDeclared at the first opening; a second opening, to read again from the
    // start, keeps them.
    void measureLength(const AVStream* stream, int rate) {
        lengthMeasured = true;
        // Only the audio stream's own duration counts as declared: a container's duration may be that of
        // a longer video track. A duration the decoder library worked out from timestamps (MPEG-TS) is an
        // estimate that leaves out the last packets; one from the bit rate is a guess, except for codecs
        // of a fixed size per sample (PCM), where it is exact.
        const bool fixedSizeSamples = readingLibrary().av_get_exact_bits_per_sample(stream->codecpar->codec_id) > 0;
        const auto method = format->duration_estimation_method;
        lengthIsDeclared = stream->duration != AV_NOPTS_VALUE && stream->duration > 0 &&
                           (method == AVFMT_DURATION_FROM_STREAM || (method == AVFMT_DURATION_FROM_BITRATE && fixedSizeSamples));
        if (lengthIsDeclared) {
            length = readingLibrary().av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate});
        } else {
            // A length guessed from the bit rate can be far off; the packets' timestamps give a close
            // estimate, which needs only the demuxer, not the decoder. It stays an estimate: reading goes
            // on to the end of the stream. Without timestamps or durations the length is unknown (0).
            length = estimatedLength(rate).value_or(0);
        }
        // A WAV is timed by its file size; its header's data size is what it declares (for codecs of a
        // fixed size per sample, where bytes give frames exactly).
        const int channels = stream->codecpar->ch_layout.nb_channels;
        const int bits = readingLibrary().av_get_exact_bits_per_sample(stream->codecpar->codec_id);
        if (std::strcmp(format->iformat->name, "wav") == 0 && bits > 0 && channels > 0) {
            if (const auto bytes = declaredWavDataBytes(file.descriptor())) {
                length = static_cast<std::int64_t>(*bytes * 8 / (static_cast<std::uint64_t>(bits) * static_cast<std::uint64_t>(channels)));
                lengthIsDeclared = true;
            }
        }
    }

    // Frames in the audio stream from its packets, read through a second demuxer: from the first packet's
    // start to the latest packet end. Containers that store times in whole milliseconds round each
    // packet's duration, so a sum of durations falls short by up to a millisecond a packet (1.5 % for
    // AAC at 48 kHz); the end timestamp carries no such accumulated error. Packets without timestamps
    // are summed by duration; a packet with neither leaves the length unknown.
    std::optional<std::int64_t> estimatedLength(int rate) const {
        AVFormatContext* scan = nullptr;
        FileInput scanInput;
        if (scanInput.open(&scan, file.descriptor(), url) < 0) return std::nullopt;
        std::optional<std::int64_t> frames;
        AVPacket* scanPacket = readingLibrary().av_packet_alloc();
        if (scanPacket && readingLibrary().avformat_find_stream_info(scan, nullptr) >= 0 && streamIndex < static_cast<int>(scan->nb_streams)) {
            const AVRational timeBase = scan->streams[streamIndex]->time_base;
            std::int64_t first = AV_NOPTS_VALUE;
            std::int64_t end = AV_NOPTS_VALUE;
            std::int64_t untimed = 0;  // durations of packets without a timestamp
            bool known = true;
            bool any = false;
            while (readingLibrary().av_read_frame(scan, scanPacket) >= 0) {
                if (scanPacket->stream_index == streamIndex) {
                    any = true;
                    const std::int64_t duration = std::max<std::int64_t>(scanPacket->duration, 0);
                    if (scanPacket->pts != AV_NOPTS_VALUE) {
                        if (first == AV_NOPTS_VALUE || scanPacket->pts < first) first = scanPacket->pts;
                        if (end == AV_NOPTS_VALUE || scanPacket->pts + duration > end) end = scanPacket->pts + duration;
                    } else if (duration > 0) {
                        untimed += duration;
                    } else {
                        known = false;
                    }
                }
                readingLibrary().av_packet_unref(scanPacket);
            }
            const std::int64_t total = (first == AV_NOPTS_VALUE ? 0 : end - first) + untimed;
            if (any && known && total > 0) frames = readingLibrary().av_rescale_q(total, timeBase, AVRational{1, rate});
        }
        readingLibrary().av_packet_free(&scanPacket);
        readingLibrary().avformat_close_input(&scan);
        return frames;
    }

    [[noreturn]] void failRead(const std::string& why) {
        finished = true;
        throw AudioFileError(AudioFileError::Code::readFailed,
                             "The audio file " + quotedFileName(url) + " could not be read: " + why);
    }

    std::size_t fifoFrames() const { return fifoEnd - fifoStart; }

    float* const* growFifo(std::size_t frames) {
        planes.resize(fifo.size());
        const bool compact = fifoStart > 0 && fifoStart >= fifoEnd / 2;
        for (std::size_t c = 0; c < fifo.size(); ++c) {
            auto& run = fifo[c];
            if (compact) std::copy(run.begin() + static_cast<std::ptrdiff_t>(fifoStart), run.begin() + static_cast<std::ptrdiff_t>(fifoEnd), run.begin());
            const std::size_t end = (compact ? fifoEnd - fifoStart : fifoEnd) + frames;
            if (run.size() < end) run.resize(std::max(end, run.size() + run.size() / 2));
            planes[c] = run.data() + end - frames;
        }
        if (compact) {
            fifoEnd -= fifoStart;
            fifoStart = 0;
        }
        fifoEnd += frames;
        return planes.data();
    }

    void shrinkFifo(std::size_t unused) {
        fifoEnd -= unused;
    }

    bool needsResampler(const AVFrame* f) const {
        return f->format != AV_SAMPLE_FMT_FLTP ||
               f->ch_layout.nb_channels != static_cast<int>(processingFormat.channelCount()) ||
               f->sample_rate != static_cast<int>(processingFormat.sampleRate());
    }

    void ensureResampler(const AVFrame* f) {
        if (swr && swrSampleFormat == f->format && swrSampleRate == f->sample_rate &&
            readingLibrary().av_channel_layout_compare(&swrLayout, &f->ch_layout) == 0) {
            return;
        }
        readingLibrary().swr_free(&swr);
        AVChannelLayout outLayout{};
        const int channels = static_cast<int>(processingFormat.channelCount());
        if (f->ch_layout.nb_channels == channels) {
            readingLibrary().av_channel_layout_copy(&outLayout, &f->ch_layout);
        } else {
            readingLibrary().av_channel_layout_default(&outLayout, channels);
        }
        int status = readingLibrary().swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLTP,
                                         static_cast<int>(processingFormat.sampleRate()), const_cast<AVChannelLayout*>(&f->ch_layout),
                                         static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
        readingLibrary().av_channel_layout_uninit(&outLayout);
        if (status < 0 || (status = readingLibrary().swr_init(swr)) < 0) failRead(withLibraryWords(ffmpegReadError(status), log));
        swrSampleFormat = f->format;
        swrSampleRate = f->sample_rate;
        readingLibrary().av_channel_layout_uninit(&swrLayout);
        readingLibrary().av_channel_layout_copy(&swrLayout, &f->ch_layout);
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
        const int room = readingLibrary().swr_get_out_samples(swr, f->nb_samples);
        float* const* target = growFifo(static_cast<std::size_t>(std::max(room, 0)));
        const int produced = readingLibrary().swr_convert(swr, reinterpret_cast<std::uint8_t**>(const_cast<float**>(target)), room,
                                         const_cast<const std::uint8_t**>(f->extended_data), f->nb_samples);
        if (produced < 0) failRead(withLibraryWords(ffmpegReadError(produced), log));
        shrinkFifo(static_cast<std::size_t>(room - produced));
        decodedFrames += produced;
    }

    void flushResampler() {
        if (!swr) return;
        for (;;) {
            const int room = readingLibrary().swr_get_out_samples(swr, 0);
            if (room <= 0) return;
            float* const* target = growFifo(static_cast<std::size_t>(room));
            const int produced =
                readingLibrary().swr_convert(swr, reinterpret_cast<std::uint8_t**>(const_cast<float**>(target)), room, nullptr, 0);
            shrinkFifo(static_cast<std::size_t>(room - std::max(produced, 0)));
            if (produced <= 0) return;
            decodedFrames += produced;
        }
    }

    // Receives every frame the decoder has ready. Returns false once the decoder is fully drained.
    // `lenient`: a decoding failure ends the audio instead of failing the read (the cut last packet).
    bool receiveFrames(bool lenient = false) {
        for (;;) {
            const int status = readingLibrary().avcodec_receive_frame(codec, frame);
            if (status == AVERROR(EAGAIN)) return true;
            if (status == AVERROR_EOF) return false;
            if (status < 0) {
                if (lenient || draining) return !draining;
                failRead(readFailure(status, log));
            }
            appendFrame(frame);
            readingLibrary().av_frame_unref(frame);
        }
    }

    // Reads the next packet of the audio stream into `target`; false at the end of the stream. A packet
    // the demuxer flags as corrupt (a short read) is returned like any other; the caller decides.
    bool readAudioPacket(AVPacket* target) {
        for (;;) {
            const int status = readingLibrary().av_read_frame(format, target);
            if (status == AVERROR_EOF) return false;
            if (status < 0) failRead(readFailure(status, log));
            if (target->stream_index == streamIndex) return true;
            readingLibrary().av_packet_unref(target);
        }
    }

    // Decodes at least one more packet's worth, or finishes the stream.
    void decodeMore() {
        // A seek backwards that could not decode the file again (cut short meanwhile) leaves nothing to decode
        // from; every later read fails here (finished stays unset, so that reads keep coming here).
        if (!format) {
            throw AudioFileError(AudioFileError::Code::readFailed,
                                 "The audio file " + quotedFileName(url) + " could not be read: it could not be opened again");
        }
        if (finished) return;
        if (draining) {
            if (!receiveFrames()) finish();
            return;
        }
        if (!lookaheadHeld && !demuxerEnded) {
            lookaheadHeld = readAudioPacket(lookahead);
            demuxerEnded = !lookaheadHeld;
        }
        if (!lookaheadHeld) {
            draining = true;
            readingLibrary().avcodec_send_packet(codec, nullptr);
            if (!receiveFrames()) finish();
            return;
        }
        readingLibrary().av_packet_move_ref(packet, lookahead);
        lookaheadHeld = readAudioPacket(lookahead);
        demuxerEnded = !lookaheadHeld;
        const bool last = demuxerEnded;
        // A short read at the very end is how a file of unknown size ends (a WAV written to a pipe, or
        // with a data size of 0): its whole samples are audio. Anywhere else it is damage.
        if ((packet->flags & AV_PKT_FLAG_CORRUPT) && !last) {
            readingLibrary().av_packet_unref(packet);
            failRead(withLibraryWords("the data is damaged", log));
        }
        const int sent = readingLibrary().avcodec_send_packet(codec, packet);
        readingLibrary().av_packet_unref(packet);
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            // The last packet of a file cut mid-frame cannot be decoded; the file ends before it, and a
            // declared length that is not met reports the file as ended early.
            if (!last) failRead(readFailure(sent, log));
            return;
        }
        receiveFrames(last);
    }

    void finish() {
        flushResampler();
        finished = true;
        if (lengthIsDeclared && decodedFrames + shortfallTolerance < length) {
            throw AudioFileError(AudioFileError::Code::endedEarly,
                                 "The audio file " + quotedFileName(url) + " ended early: it declares " +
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
        log.clear();
        const ffmpeg::LogCapture::Scope capturing(log);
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
        log.clear();
        const ffmpeg::LogCapture::Scope capturing(log);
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
bool AVAudioFile::lengthIsEstimate() const { return !decoder_->lengthIsDeclared; }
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
