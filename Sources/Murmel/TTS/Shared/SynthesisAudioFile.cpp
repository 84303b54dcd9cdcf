/*
 * Encodes samples through AudioWAV::data and hands the bytes to writeAtomically. That function
 * writes them with POSIX calls to a uniquely named sibling file, syncs and closes it, then renames
 * it over the destination. Every failure after the open unlinks the temporary file and throws a
 * FileSystemError carrying errno as a generic-category error code.
 */
#include "Murmel/TTS/Shared/SynthesisAudioFile.hpp"

#include "Murmel/Shared/Audio/AudioWAV.hpp"
#include "Platform/FileSystemError.hpp"
#include "Platform/TemporaryNames.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace murmel {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void synthesisFileFailure(const char* what, const fs::path& path, int error) {
    throw platform::FileSystemError(what, path, std::error_code(error, std::generic_category()));
}

}  // namespace

void SynthesisAudioFile::writeWAV(std::span<const float> samples, double sampleRate, bool normalize,
                                  const fs::path& destination) {
    const auto bytes = AudioWAV::data(samples, sampleRate, normalize);
    writeAtomically(bytes, destination);
}

void SynthesisAudioFile::writeAtomically(std::span<const std::uint8_t> bytes, const fs::path& destination) {
    fs::path temporary = destination;
    temporary += ".tmp-" + platform::uniqueFileSuffix();
    // O_EXCL makes the open fail rather than reuse a file already at that name.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) synthesisFileFailure("Cannot create the audio file", temporary, errno);
    // A create failure names the temporary path, but every later failure names the destination,
    // the path the caller asked for.
    const auto discard = [&](const char* what, int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        synthesisFileFailure(what, destination, error);
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write would leave `written` unchanged and loop forever, so it is reported as
        // EIO.
        if (n <= 0) discard("Cannot write the audio file", n < 0 ? errno : EIO);
        written += static_cast<std::size_t>(n);
    }
    // On disk before the rename, so that a crash never leaves a renamed but empty file.
    if (::fsync(fd) != 0) discard("Cannot write the audio file", errno);
    // Checked apart from discard, because discard would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        synthesisFileFailure("Cannot write the audio file", destination, error);
    }
    // The temporary file sits in the destination's folder, so the rename stays within one file
    // system.
    if (::rename(temporary.c_str(), destination.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        synthesisFileFailure("Cannot move the audio file into place", destination, error);
    }
}

}  // namespace murmel
