#pragma once
// Reads an audio file of any container and codec the FFmpeg libraries decode, as deinterleaved 32-bit
// float frames at the file's own rate and channel count (the processing format).
#include "Platform/AudioIO/AVAudioFormat.hpp"
#include "Platform/AudioIO/AudioFileError.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace platform {

class AVAudioPCMBuffer;

class AVAudioFile {
public:
    // Opens the local file at `url` for reading; the path is never taken as a URL of another protocol.
    // The file is opened once, without waiting for whatever stands at the path, and every read (a read
    // again from the start too) reads that file, whatever the path names later.
    // Throws AudioFileError: openFailed (missing, unreadable, empty, not a regular file but a FIFO, a
    // folder, a socket or a device, or not a container the decoder library knows), noAudioStream or
    // unsupportedFormat.
    explicit AVAudioFile(const std::filesystem::path& url);
    ~AVAudioFile();
    AVAudioFile(const AVAudioFile&) = delete;
    AVAudioFile& operator=(const AVAudioFile&) = delete;

    const std::filesystem::path& url() const;
    // 32-bit float, non-interleaved, the file's rate and channel count.
    const AVAudioFormat& processingFormat() const;
    // Frames the audio stream declares; for streams that only estimate their length (Matroska, WebM, Ogg,
    // MP3 without a frame count), an estimate from their packets' timestamps made at opening; 0 when
    // neither is known. Reads never stop at this length: read until a read returns no frames.
    std::int64_t length() const;
    // True when length() is an estimate (or 0, unknown) rather than the count the stream declares.
    bool lengthIsEstimate() const;
    // The next frame a read returns (frames from the start).
    std::int64_t framePosition() const;
    // Moves the read position; a position behind the current one decodes again from the start of the
    // file that was opened (still there when its path was removed or replaced meanwhile).
    // Throws AudioFileError like read, and openFailed when that file cannot be decoded again (cut short
    // meanwhile); every read after that fails with readFailed.
    void setFramePosition(std::int64_t frame);

    // Reads up to the buffer's capacity (or `frameCount`, whichever is smaller) from the read position;
    // sets the buffer's frameLength to the frames read, 0 at the end of the file. The buffer must have
    // the processing format. Throws AudioFileError: readFailed for damaged data, endedEarly when the
    // file ends well before its declared length (a cut file), invalidBuffer for a buffer of another
    // format. A file of unknown size (a WAV written to a pipe) is read to its last whole sample.
    void read(AVAudioPCMBuffer& buffer);
    void read(AVAudioPCMBuffer& buffer, std::uint32_t frameCount);

private:
    struct Decoder;
    std::unique_ptr<Decoder> decoder_;
};

}  // namespace platform
