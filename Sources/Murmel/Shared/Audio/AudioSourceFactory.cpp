/*
 * Builds a disk-backed sample source. When the file name ends in .wav, the file is mapped and
 * PcmWavLayout::parse is tried; a match is served in place as 16-bit samples. Otherwise
 * AVAudioFile decodes the file and an AVAudioConverter makes mono floats at the target rate.
 * streamConvert writes these chunk by chunk into a TemporaryFile, which is then flushed, closed
 * and mapped, and the mapping goes to a DiskBackedAudioSampleSource together with the file's path.
 * The temporary file is deleted on any exit unless keep() has run, which happens only once the
 * source exists. Errors of other types are logged and rewrapped as AudioSourceError.
 */
#include "Murmel/Shared/Audio/AudioSourceFactory.hpp"

#include "Murmel/Shared/Audio/AudioSourceError.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/Shared/Audio/PcmWavLayout.hpp"
#include "Murmel/Shared/RandomUUID.hpp"
#include "Platform/AudioIO/AVAudioConverter.hpp"
#include "Platform/AudioIO/AVAudioFile.hpp"
#include "Platform/AudioIO/AVAudioPCMBuffer.hpp"
#include "Platform/DomainError.hpp"
#include "Platform/Paths.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

namespace murmel {

using platform::AVAudioConverterInputStatus;
using platform::AVAudioConverterOutputStatus;
using platform::AVAudioFormat;
using platform::AVAudioPCMBuffer;

namespace {

// Frames read per chunk when the file is not upsampled; a higher target rate shrinks the chunk in
// streamConvert.
constexpr std::uint32_t readFrames = 16384;


// The temporary sample file while it is being written: closed on every exit, and deleted unless the
// source that maps it has been handed to the caller.
class TemporaryFile {
public:
    explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {
        // O_EXCL fails rather than open a file that already exists, and mode 0600 limits reading
        // and writing to the owner.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ < 0) throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " + path_.string());
    }
    ~TemporaryFile() {
        close();
        if (!kept_) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // A single write may take fewer bytes than asked, so the loop resumes from where it stopped;
    // an interrupted call is retried.
    void write(const float* samples, std::size_t count) {
        const auto* bytes = reinterpret_cast<const char*>(samples);
        std::size_t left = count * sizeof(float);
        while (left > 0) {
            const ssize_t written = ::write(fd_, bytes, left);
            if (written < 0) {
                if (errno == EINTR) continue;
                fail("could not be written");
            }
            bytes += written;
            left -= static_cast<std::size_t>(written);
        }
    }

    void flushAndClose() {
        // The descriptor is cleared before close, so the destructor never closes it a second time,
        // even when close reports an error.
        if (::fdatasync(fd_) != 0) fail("could not be flushed to disk");
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail("could not be closed");
    }

    void keep() { kept_ = true; }

private:
    [[noreturn]] void fail(const std::string& what) {
        // errno is saved first because building the message may change it.
        const int error = errno;
        throw platform::DomainError("POSIX", error,
                                    "The temporary audio file " + what + ": " + std::strerror(error));
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    std::filesystem::path path_;
    int fd_ = -1;
    bool kept_ = false;
};

std::string lowercasedExtension(std::string text) {
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string allocationMessage(const std::string& kind, std::uint32_t frames) {
    return "Failed to allocate " + lowercasedExtension(kind) + " buffer (" + std::to_string(frames) + " frames)";
}

// Converts the whole file into `file`; returns the number of samples written. Any reading error fails.
std::int64_t streamConvert(platform::AVAudioFile& audioFile, platform::AVAudioConverter& converter, TemporaryFile& file) {
    // The converter and the output buffer hold a chunk's output whole, so a source far below the target
    // rate is read in fewer frames at a time: a file claiming 1 Hz would otherwise have them hold
    // 16384 x 16000 frames (1 GB) for what may be a few frames of input.
    const double ratio = converter.outputFormat().sampleRate() / audioFile.processingFormat().sampleRate();
    // Example: 8000 Hz to 16000 Hz gives ratio 2 and 8192-frame reads; 1 Hz to 16000 Hz gives
    // floor(16384 / 16000) = 1 frame.
    const std::uint32_t chunkFrames =
        ratio > 1.0 ? static_cast<std::uint32_t>(std::max(1.0, std::floor(static_cast<double>(readFrames) / ratio)))
                    : readFrames;
    auto input = AVAudioPCMBuffer::make(audioFile.processingFormat(), chunkFrames);
    if (!input) throw AudioSourceError::processingFailed(allocationMessage("Input", chunkFrames));
    // Room for a whole chunk's output, at least 1024 frames: 8192 × 2 = 16384, while 48000 Hz to
    // 16000 Hz needs ceil(16384 / 3) = 5462.
    const auto outputFrames =
        static_cast<std::uint32_t>(std::max(1024.0, std::ceil(ratio * static_cast<double>(chunkFrames))));
    auto output = AVAudioPCMBuffer::make(converter.outputFormat(), outputFrames);
    if (!output) throw AudioSourceError::processingFailed(allocationMessage("Output", outputFrames));

    // The converter asks for input on this thread, inside convert(), so these need no lock.
    bool finished = false;
    std::optional<std::string> readError;
    // A declared length is read exactly (beyond it lies only codec padding); an estimated one (Matroska,
    // WebM) may fall short of the audio and a length of 0 is unknown, so those files are read to their end.
    const std::int64_t length = audioFile.length();
    const bool bounded = !audioFile.lengthIsEstimate() && length > 0;
    // status is set to endOfStream first, so every early return below reports the end of the
    // input.
    const platform::AVAudioConverterInputBlock feed = [&](std::uint32_t, AVAudioConverterInputStatus& status) {
        status = AVAudioConverterInputStatus::endOfStream;
        // Once input has run out, every later request reports the end again, so the converter can
        // drain what it still holds.
        if (finished) return static_cast<const AVAudioPCMBuffer*>(nullptr);
        input->setFrameLength(0);
        // An unbounded read asks for a full chunk each time and ends only when a read returns no
        // frames.
        const std::int64_t left = bounded ? length - audioFile.framePosition() : std::int64_t{chunkFrames};
        if (left > 0) {
            try {
                audioFile.read(*input, static_cast<std::uint32_t>(std::min<std::int64_t>(left, chunkFrames)));
            } catch (const std::exception& error) {
                // The error is stored rather than thrown through the converter; it ends the input
                // here and is raised after convert returns.
                readError = error.what();
                input->setFrameLength(0);
            }
        }
        if (input->frameLength() == 0) {
            finished = true;
            return static_cast<const AVAudioPCMBuffer*>(nullptr);
        }
        status = AVAudioConverterInputStatus::haveData;
        return static_cast<const AVAudioPCMBuffer*>(input.get());
    };

    std::int64_t written = 0;
    for (;;) {
        // Cleared on each pass so that only this pass's output is written.
        output->setFrameLength(0);
        std::optional<platform::DomainError> error;
        const auto status = converter.convert(*output, error, feed);
        if (error) throw AudioSourceError::processingFailed(std::string("Audio conversion failed: ") + error->what());
        // Without this check, a read failure would look like a normal end of the file and the
        // output would be cut short.
        if (readError) throw AudioSourceError::processingFailed("Failed while reading audio: " + *readError);
        if (output->frameLength() > 0) {
            const float* const* channels = output->floatChannelData();
            if (!channels) throw AudioSourceError::processingFailed("Missing channel data during conversion");
            // Only channel 0 is written, since the destination format has one channel.
            file.write(channels[0], output->frameLength());
            written += output->frameLength();
        }
        // Any other status loops again, because each convert call fills at most one output buffer.
        if (status == AVAudioConverterOutputStatus::endOfStream) return written;
    }
}

}  // namespace

AudioSourceFactory::AudioSourceFactory() : logger_("AudioSourceFactory") {}

std::filesystem::path AudioSourceFactory::temporaryFilePath() {
    // The random UUID makes the name unique, and O_EXCL refuses a name that already exists.
    return platform::Paths::temporaryDirectory() / ("murmel-streaming-" + randomUUIDString() + ".raw");
}

AudioSourceFactory::Result AudioSourceFactory::makeDiskBackedSource(const std::filesystem::path& url,
                                                                    int targetSampleRate) const {
    const auto started = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    try {
        // The extension is compared case-insensitively, so ".WAV" takes this path too.
        if (lowercasedExtension(url.extension().string()) == ".wav") {
            auto bytes = platform::MappedFile::map(url);
            // A file that does not parse at the wanted rate and layout falls through to
            // conversion; its mapping is released when this block ends.
            if (const auto layout = PcmWavLayout::parse(bytes->bytes(), targetSampleRate)) {
                logger_.debug("Mapped PCM wav in place: " + std::to_string(layout->sampleCount) + " samples");
                DiskBackedAudioSampleSource source(std::move(bytes),
                                                   DiskBackedAudioSampleSource::Encoding::Pcm16{layout->dataOffset},
                                                   std::nullopt, layout->sampleCount);
                return {std::move(source), elapsed()};
            }
        }

        platform::AVAudioFile audioFile(url);
        const auto destination = AVAudioFormat::standard(targetSampleRate, 1);
        if (!destination) {
            throw AudioSourceError::processingFailed("Unsupported target sample rate " + std::to_string(targetSampleRate));
        }
        // Made before the converter, so a converter failure below still removes the file through
        // the destructor.
        TemporaryFile file(temporaryFilePath());
        const AVAudioFormat& source = audioFile.processingFormat();
        auto converter = platform::AVAudioConverter::make(source, *destination);
        if (!converter) {
            throw AudioSourceError::processingFailed("Unsupported audio format " + source.description() +
                                                     "; failed to create converter");
        }
        // The same rate converter settings as AudioConverter's, so that a file gives the same samples
        // whether it is streamed from disk or converted in memory.
        converter->setSampleRateConverterAlgorithm(platform::AVSampleRateConverterAlgorithm::mastering);
        converter->setSampleRateConverterQuality(platform::AVAudioQuality::max);
        logger_.debug("Streaming conversion " + shortestDecimal(source.sampleRate()) + "Hz\u00D7" +
                      std::to_string(source.channelCount()) + "ch \u2192 " + shortestDecimal(destination->sampleRate()) +
                      "Hz\u00D7" + std::to_string(destination->channelCount()) + "ch");
        std::int64_t written = 0;
        try {
            written = streamConvert(audioFile, *converter, file);
        } catch (const std::exception& error) {
            // Logged here to mark the stage where the failure happened; the outer handlers then
            // rethrow it or rewrap it.
            logger_.error(std::string("Streaming conversion failed before file mapping: ") + error.what());
            throw;
        }
        // A failure here throws, the outer handler rewraps it, and the destructor deletes the
        // file.
        file.flushAndClose();
        std::error_code sizeError;
        // The size is only logged, so an error in reading it is ignored.
        const auto fileSize = std::filesystem::file_size(file.path(), sizeError);
        if (!sizeError) logger_.debug("Streaming audio temp file size=" + std::to_string(fileSize) + " bytes");
        logger_.debug("Streaming audio total samples=" + std::to_string(written));

        auto mapped = platform::MappedFile::map(file.path());
        // Four bytes per float sample. The mapped count is what the source serves, even when it
        // differs from the count written.
        const auto mappedCount = static_cast<std::int64_t>(mapped->size() / 4);
        if (mappedCount != written) {
            logger_.warning("Mapped sample count mismatch (reported=" + std::to_string(mappedCount) +
                            ", tracked=" + std::to_string(written) + "); continuing");
        }
        DiskBackedAudioSampleSource result(std::move(mapped), DiskBackedAudioSampleSource::Encoding::Float32{},
                                           file.path(), mappedCount);
        // Called only after the source has been built, so a failure while building it still
        // deletes the file; after this, deleting it is left to the source's owner.
        file.keep();
        return {std::move(result), elapsed()};
    } catch (const AudioSourceError&) {
        throw;
    } catch (const std::exception& error) {
        logger_.error(std::string("Streaming audio source creation failed: ") + error.what());
        throw AudioSourceError::processingFailed(error.what());
    }
}

}  // namespace murmel
