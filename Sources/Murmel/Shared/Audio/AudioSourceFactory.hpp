#pragma once
// Makes a disk-backed sample source for an audio file: a 16-bit mono PCM WAV file at the wanted rate is
// mapped in place; anything else is converted once, in 16384-frame reads, into a temporary file of raw
// floats ("murmel-streaming-<UUID>.raw" in the temporary folder) that is then mapped.
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/DiskBackedAudioSampleSource.hpp"

#include <filesystem>
#include <string>

namespace murmel {

class AudioSourceFactory {
public:
    struct Result {
        DiskBackedAudioSampleSource source;
        double loadDuration = 0;  // seconds the call took
    };

    AudioSourceFactory();

    // Mono samples of `url` at `targetSampleRate` Hz, served from disk. The caller owns the source and
    // calls cleanup() when done with it. Throws AudioSourceError for every failure (a reading error
    // anywhere in the file included); no temporary file is left behind on failure.
    Result makeDiskBackedSource(const std::filesystem::path& url, int targetSampleRate) const;

    // A new temporary sample file path: $TMPDIR (or /tmp) / "murmel-streaming-" + upper-case UUID + ".raw".
    static std::filesystem::path temporaryFilePath();

private:
    AppLogger logger_;
};

}  // namespace murmel
