/*
 * Encodes deinterleaved float frames to AAC in an MPEG-4 audio container through the FFmpeg
 * libraries, writing a hidden temporary file beside the target and renaming it over the target
 * only when close succeeds. AacFileWriter forwards to an Encoder: open sets up encoder, muxer,
 * output file and header; write copies samples into one encoder frame and sends it each time it
 * fills; close sends the remainder, flushes, writes the trailer and renames. FileOutput feeds the
 * muxer through its own write and seek callbacks. A failed write or close marks the encoder
 * finished and drops the temporary file, so later calls throw.
 */
#include "Platform/AudioIO/AacFileWriter.hpp"

#include "Platform/AudioIO/AVAudioPCMBuffer.hpp"

#include "Platform/AudioIO/FFmpegLibrary.hpp"
#include "Platform/RegularFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <string>
#include <system_error>

namespace platform {

namespace {

// validate compares the requested rate with these exactly, so 44100.5 Hz or 50000 Hz are refused
// before anything is opened.
constexpr std::array<int, 13> aacSampleRates{96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                             22050, 16000, 12000, 11025, 8000,  7350};
constexpr std::uint32_t maximumAacChannels = 8;

// The encoder libraries; a writer loads them first (creating the file fails with the reason when they
// are missing), so every call below finds them loaded.
const ffmpeg::Library& writingLibrary() { return ffmpeg::library(AudioFileError::Code::createFailed); }

std::string ffmpegWriteError(int code) {
    // Zeroed so the text stays terminated; av_strerror writes at most the buffer size.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    writingLibrary().av_strerror(code, text, sizeof text);
    return text;
}

// Messages quote only the file name, between typographic quotes, not its folder.
std::string quotedOutputName(const std::filesystem::path& url) { return "\u201C" + url.filename().string() + "\u201D"; }

[[noreturn]] void failWriting(AudioFileError::Code code, const std::string& description) {
    throw AudioFileError(code, description);
}

// The file the muxer writes: opened (made, or emptied) without waiting for whatever stands at its path
// and never through a link, and refused unless it is a regular file; the muxer then writes and seeks on
// that descriptor alone. The reason it cannot be made otherwise.
class FileOutput {
public:
    FileOutput() = default;
    FileOutput(const FileOutput&) = delete;
    FileOutput& operator=(const FileOutput&) = delete;
    ~FileOutput() { release(); }

    // Opens `path` and an output context on it in `io`; empty, or why not.
    std::string open(const std::filesystem::path& path, AVIOContext** io) {
        // O_NONBLOCK keeps the open from waiting on a FIFO without a reader, O_NOFOLLOW makes it
        // fail when the last component is a symbolic link, and O_TRUNC empties an existing file;
        // 0644, less the umask, applies only to a new file.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        struct stat status {};
        if (fd_ < 0) {
            // Saved before lstat, which may change errno.
            const int error = errno;
            // After a failed open, lstat tells whether a link, folder or other non-regular entry
            // stands there, so the reason names its kind; otherwise the open's own error is
            // reported.
            if (::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return "not a regular file but " + RegularFile::kindOf(status.st_mode);
            return std::generic_category().message(error);
        }
        if (::fstat(fd_, &status) != 0) return std::generic_category().message(errno);
        // A FIFO that has a reader opens successfully, so the kind is checked again on the
        // descriptor; on this return the descriptor stays open until release.
        if (!S_ISREG(status.st_mode)) return "not a regular file but " + RegularFile::kindOf(status.st_mode);
        constexpr int bufferSize = 32768;
        auto* buffer = static_cast<unsigned char*>(writingLibrary().av_malloc(bufferSize));
        // Write-only context with no read callback; it calls back with this object, which must
        // therefore stay at one address while the context lives, hence copying is deleted.
        if (buffer != nullptr) io_ = writingLibrary().avio_alloc_context(buffer, bufferSize, 1, this, nullptr, &FileOutput::writePacket, &FileOutput::seek);
        // When av_malloc failed, io_ stays null and av_free(nullptr) does nothing; when the
        // context failed, the buffer it was to take is freed here.
        if (io_ == nullptr) {
            writingLibrary().av_free(buffer);
            return "out of memory";
        }
        *io = io_;
        return {};
    }

    // Writes out what the context holds and closes the file: 0, or the libraries' error code.
    int close() {
        if (io_ == nullptr) return 0;
        // Flushing pushes buffered bytes through writePacket, which records a failure in the
        // context's error field, read before the context is freed.
        writingLibrary().avio_flush(io_);
        int status = io_->error;
        release();
        return status;
    }

    void release() {
        if (io_ != nullptr) {
            // Freeing the context leaves the buffer it was given, so the buffer is freed first
            // through io_, then the context, which nulls io_.
            writingLibrary().av_free(io_->buffer);
            writingLibrary().avio_context_free(&io_);
        }
        if (fd_ >= 0) ::close(fd_);
        // Reset so a second release, as from the destructor after close, closes nothing twice.
        fd_ = -1;
    }

private:
    static int writePacket(void* opaque, std::uint8_t* buffer, int size) {
        auto& output = *static_cast<FileOutput*>(opaque);
        // write may store fewer bytes than asked or be interrupted, so the loop runs until all of
        // size is written, or returns a real error as a negative FFmpeg code.
        for (int done = 0; done < size;) {
            const ssize_t count = ::write(output.fd_, buffer + done, static_cast<std::size_t>(size - done));
            if (count < 0) {
                if (errno == EINTR) continue;
                return AVERROR(errno);
            }
            done += static_cast<int>(count);
        }
        return size;
    }

    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto& output = *static_cast<FileOutput*>(opaque);
        // AVSEEK_FORCE is only a flag and is cleared before whence is compared or passed to lseek.
        whence &= ~AVSEEK_FORCE;
        // AVSEEK_SIZE asks for the file size, answered from fstat without moving the position.
        if (whence == AVSEEK_SIZE) {
            struct stat status {};
            return ::fstat(output.fd_, &status) == 0 ? static_cast<std::int64_t>(status.st_size) : AVERROR(errno);
        }
        const off_t position = ::lseek(output.fd_, static_cast<off_t>(offset), whence);
        return position < 0 ? AVERROR(errno) : static_cast<std::int64_t>(position);
    }

    int fd_ = -1;
    AVIOContext* io_ = nullptr;
};

}  // namespace

void AacFileSettings::validate() const {
    // An exact match with one of aacSampleRates is required; the 1 to 8 channel range and a
    // positive bit rate follow, each failure a createFailed naming the bad value.
    const bool knownRate = std::any_of(aacSampleRates.begin(), aacSampleRates.end(),
                                       [&](int rate) { return static_cast<double>(rate) == sampleRate; });
    if (!knownRate) {
        failWriting(AudioFileError::Code::createFailed,
             "AAC cannot be written at " + std::to_string(sampleRate) + " Hz; the rate must be one of 7350 to 96000 Hz "
             "that AAC defines");
    }
    if (channelCount < 1 || channelCount > maximumAacChannels) {
        failWriting(AudioFileError::Code::createFailed,
             "AAC cannot be written with " + std::to_string(channelCount) + " channels; 1 to 8 are possible");
    }
    if (bitRate <= 0) {
        failWriting(AudioFileError::Code::createFailed,
             "The AAC bit rate must be above 0 bit/s, not " + std::to_string(bitRate));
    }
}

struct AacFileWriter::Encoder {
    std::filesystem::path url;
    std::filesystem::path temporary;  // hidden, beside url; renamed to url by a successful close
    AVAudioFormat processingFormat;
    AVFormatContext* container = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;  // the encoder frame being filled; `pending` frames of frame_size so far
    AVPacket* packet = nullptr;
    FileOutput output;  // the temporary file the muxer writes
    int pending = 0;
    std::int64_t written = 0;  // frames accepted by write()
    std::int64_t sent = 0;     // frames handed to the encoder (the next frame's time stamp)
    bool finished = false;  // closed successfully, or failed: no more writing
    bool committed = false;

    Encoder(const std::filesystem::path& target, const AVAudioFormat& format)
        : url(target), temporary(target.parent_path() / ("." + target.filename().string() + ".partial")),
          processingFormat(format) {}

    ~Encoder() { release(true); }

    void release(bool removeTemporary) {
        // Nothing was made when the libraries could not be loaded, and asking for them again would throw
        // out of the destructor.
        if (container || codec || frame || packet) {
            // The file is closed and its context freed before the container, and pb is cleared so
            // the container keeps no pointer to the freed context.
            output.release();
            if (container) container->pb = nullptr;
            writingLibrary().av_packet_free(&packet);
            writingLibrary().av_frame_free(&frame);
            writingLibrary().avcodec_free_context(&codec);
            writingLibrary().avformat_free_context(container);
            container = nullptr;
        }
        // After a successful close the temporary path no longer exists and committed is set;
        // otherwise whatever was begun there is removed, errors ignored.
        if (removeTemporary && !committed) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
        }
    }

    void open(const AacFileSettings& settings) {
        // A missing library throws createFailed here, before anything is allocated, so the
        // destructor finds nothing to free.
        writingLibrary();
        const auto cannotCreate = [&](const std::string& reason) {
            failWriting(AudioFileError::Code::createFailed, "The audio file " + quotedOutputName(url) + " could not be created: " + reason);
        };

        const AVCodec* aac = writingLibrary().avcodec_find_encoder_by_name("aac");
        if (!aac) cannotCreate("no AAC encoder is available");
        // The muxer is chosen by name, not from the path's extension.
        int status = writingLibrary().avformat_alloc_output_context2(&container, nullptr, "ipod", nullptr);
        if (status < 0 || !container) cannotCreate("no MPEG-4 audio writer is available");

        codec = writingLibrary().avcodec_alloc_context3(aac);
        frame = writingLibrary().av_frame_alloc();
        packet = writingLibrary().av_packet_alloc();
        stream = writingLibrary().avformat_new_stream(container, nullptr);
        // One check covers four allocations; those that succeeded are freed by release when the
        // exception destroys the encoder.
        if (!codec || !frame || !packet || !stream) cannotCreate("out of memory");
        const int rate = static_cast<int>(settings.sampleRate);
        // Planar float matches the deinterleaved Float32 processing format, so write copies
        // channel runs straight into the frame planes.
        codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
        codec->sample_rate = rate;
        writingLibrary().av_channel_layout_default(&codec->ch_layout, static_cast<int>(settings.channelCount));
        codec->bit_rate = settings.bitRate;
        // A time base of 1/rate makes timestamps count frames, so sent serves as pts directly.
        codec->time_base = AVRational{1, rate};
        if (container->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if ((status = writingLibrary().avcodec_open2(codec, aac, nullptr)) < 0) cannotCreate(ffmpegWriteError(status));
        if ((status = writingLibrary().avcodec_parameters_from_context(stream->codecpar, codec)) < 0) cannotCreate(ffmpegWriteError(status));
        stream->time_base = codec->time_base;

        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = rate;
        // All frames but the last must hold exactly frame_size samples; 1024 is used when the
        // encoder reports 0.
        frame->nb_samples = codec->frame_size > 0 ? codec->frame_size : 1024;
        if (writingLibrary().av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout) < 0 ||
            (status = writingLibrary().av_frame_get_buffer(frame, 0)) < 0) {
            cannotCreate("out of memory");
        }

        // The path names a local file, never a URL of another protocol ("pipe:1" would write to
        // standard output).
        if (const std::string why = output.open(temporary, &container->pb); !why.empty()) cannotCreate(why);
        if ((status = writingLibrary().avformat_write_header(container, nullptr)) < 0) cannotCreate(ffmpegWriteError(status));
    }

    // Marks the writer failed, drops the temporary file and throws writeFailed.
    [[noreturn]] void failWrite(const std::string& reason) {
        finished = true;
        release(true);
        failWriting(AudioFileError::Code::writeFailed, "The audio file " + quotedOutputName(url) + " could not be written: " + reason);
    }

    // Moves every packet the encoder has ready into the container.
    void drainPackets() {
        for (;;) {
            const int status = writingLibrary().avcodec_receive_packet(codec, packet);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
            if (status < 0) failWrite(ffmpegWriteError(status));
            // Writing the header may have given the stream another time base than the codec's
            // 1/rate, so timestamps are rescaled.
            writingLibrary().av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const int written = writingLibrary().av_interleaved_write_frame(container, packet);
            // The packet is unreferenced before the status check so it is empty again whether or
            // not the write failed.
            writingLibrary().av_packet_unref(packet);
            if (written < 0) failWrite(ffmpegWriteError(written));
        }
    }

    // Hands the frame filled so far (`pending` samples) to the encoder.
    void sendPending() {
        const int full = frame->nb_samples;
        // Lowered for a short last frame and restored after, so later filling still counts to a
        // full frame: with frame_size 1024 and 300 pending, one 300-sample frame goes out at pts
        // sent.
        frame->nb_samples = pending;
        frame->pts = sent;
        const int status = writingLibrary().avcodec_send_frame(codec, frame);
        frame->nb_samples = full;
        if (status < 0) failWrite(ffmpegWriteError(status));
        sent += pending;
        pending = 0;
        drainPackets();
    }

    void write(const AVAudioPCMBuffer& buffer) {
        if (finished) failWrite("the file is already closed");
        // A buffer of another format throws invalidBuffer without marking the writer finished, so
        // later writes still work.
        if (buffer.format() != processingFormat) {
            failWriting(AudioFileError::Code::invalidBuffer,
                 "The buffer's format (" + buffer.format().description() + ") is not the writer's processing format (" +
                     processingFormat.description() + ")");
        }
        const float* const* channels = buffer.floatChannelData();
        const std::uint32_t frames = buffer.frameLength();
        const std::uint32_t channelCount = processingFormat.channelCount();
        for (std::uint32_t done = 0; done < frames;) {
            // The encoder may still hold an earlier frame's data; it needs a buffer of its own to fill.
            if (pending == 0) {
                // The encoder may keep a reference to the planes just sent; making the frame
                // writable gives it its own planes before the first sample of a new frame is
                // copied.
                const int status = writingLibrary().av_frame_make_writable(frame);
                if (status < 0) failWrite(ffmpegWriteError(status));
            }
            // take fills at most the room left: with 1000 of 1024 pending and a 100-frame buffer,
            // 24 complete and send the frame, then 76 start the next.
            const auto take = std::min<std::uint32_t>(frames - done, static_cast<std::uint32_t>(frame->nb_samples - pending));
            for (std::uint32_t c = 0; c < channelCount; ++c) {
                std::copy_n(channels[c] + done, take, reinterpret_cast<float*>(frame->data[c]) + pending);
            }
            pending += static_cast<int>(take);
            done += take;
            if (pending == frame->nb_samples) sendPending();
        }
        // Counts frames still pending in the frame too, so length() includes them before close.
        written += frames;
    }

    void close() {
        if (finished) failWrite("the file is already closed");
        // The remainder goes out as a short frame; the null frame then flushes the encoder, and
        // drainPackets runs until AVERROR_EOF.
        if (pending > 0) sendPending();
        int status = writingLibrary().avcodec_send_frame(codec, nullptr);
        if (status < 0) failWrite(ffmpegWriteError(status));
        drainPackets();
        if ((status = writingLibrary().av_write_trailer(container)) < 0) failWrite(ffmpegWriteError(status));
        status = output.close();
        // output.close freed the context, so pb is cleared before anything else reads the
        // container.
        container->pb = nullptr;
        if (status < 0) failWrite(ffmpegWriteError(status));
        std::error_code renamed;
        // Only now does the target path change: rename replaces any file at url in one step, and
        // on failure failWrite removes the temporary file.
        std::filesystem::rename(temporary, url, renamed);
        if (renamed) failWrite(renamed.message());
        // Set before release(false) so neither this call nor the destructor removes anything at
        // the temporary path.
        committed = true;
        finished = true;
        release(false);
    }
};

AacFileWriter::AacFileWriter(const std::filesystem::path& url, const AacFileSettings& settings) {
    // Settings are checked before any path is touched; a validated rate and channel count are ones
    // standard accepts.
    settings.validate();
    auto format = AVAudioFormat::standard(settings.sampleRate, settings.channelCount);
    if (!format) {
        failWriting(AudioFileError::Code::createFailed, "The audio file " + quotedOutputName(url) + " could not be created: unusable format");
    }
    encoder_ = std::make_unique<Encoder>(url, *format);
    encoder_->open(settings);  // on failure the encoder's destructor removes what was begun
}

AacFileWriter::~AacFileWriter() = default;

const std::filesystem::path& AacFileWriter::url() const { return encoder_->url; }

const AVAudioFormat& AacFileWriter::processingFormat() const { return encoder_->processingFormat; }

// Frames accepted by write, not frames yet encoded or stored in the file.
std::int64_t AacFileWriter::length() const { return encoder_->written; }

void AacFileWriter::write(const AVAudioPCMBuffer& buffer) { encoder_->write(buffer); }

void AacFileWriter::close() { encoder_->close(); }

}  // namespace platform
