#pragma once
// Writes 32-bit float PCM as AAC in an MPEG-4 audio container (an ".m4a" file). The file is built under a
// hidden temporary name beside the target and moved into place only when close() succeeds, so a write that
// fails or is abandoned leaves no file behind.
#include "Platform/AudioIO/AVAudioFormat.hpp"
#include "Platform/AudioIO/AudioFileError.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace platform {

class AVAudioPCMBuffer;

struct AacFileSettings {
    double sampleRate = 16000;       // Hz; one of the AAC rates, 7350 to 96000
    std::uint32_t channelCount = 1;  // 1 to 8
    std::int64_t bitRate = 32000;    // encoder bit rate in bit/s, above 0

    // Throws AudioFileError(createFailed) naming the setting that is out of range.
    void validate() const;
};

class AacFileWriter {
public:
    // Sets up the encoder and starts the temporary file beside `url` (whose folder must exist); an existing
    // file at `url` is replaced only by a successful close(). Throws AudioFileError: createFailed.
    AacFileWriter(const std::filesystem::path& url, const AacFileSettings& settings = {});
    // Without a successful close(), removes the temporary file and leaves `url` as it was. Never throws.
    ~AacFileWriter();
    AacFileWriter(const AacFileWriter&) = delete;
    AacFileWriter& operator=(const AacFileWriter&) = delete;

    const std::filesystem::path& url() const;
    // What write() takes: 32-bit float, non-interleaved, at the settings' rate and channel count.
    const AVAudioFormat& processingFormat() const;
    // Frames written so far.
    std::int64_t length() const;

    // Encodes the buffer's frameLength frames after those already written. Throws AudioFileError:
    // invalidBuffer for a buffer not in the processing format (nothing is written), writeFailed when
    // encoding or writing fails or the writer is already closed or failed (the file is then lost).
    void write(const AVAudioPCMBuffer& buffer);
    // Encodes what is pending, completes the container and moves the file to `url`. Throws
    // AudioFileError(writeFailed) when any of that fails; no file is left at `url` then. Safe to call once.
    void close();

private:
    struct Encoder;
    std::unique_ptr<Encoder> encoder_;
};

}  // namespace platform
