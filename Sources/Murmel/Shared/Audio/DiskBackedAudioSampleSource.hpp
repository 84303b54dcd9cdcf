#pragma once
// A sample source read straight from a memory-mapped file: a 16-bit mono PCM WAV file read in place, or
// a temporary file of raw 32-bit little-endian floats written by a streamed conversion. Copies share the
// mapping; several threads may read one source at once.
#include "Murmel/Shared/Audio/AudioSampleSource.hpp"
#include "Platform/AudioIO/MappedFile.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <variant>

namespace murmel {

struct DiskBackedAudioSampleSource : AudioSampleSource {
    struct Encoding {
        struct Pcm16 {
            std::int64_t dataOffset = 0;  // byte offset of sample 0 in the mapped file
            bool operator==(const Pcm16&) const = default;
        };
        struct Float32 {
            bool operator==(const Float32&) const = default;
        };
        using Value = std::variant<Pcm16, Float32>;
    };

    std::shared_ptr<const platform::MappedFile> mappedData;
    Encoding::Value encoding;
    std::optional<std::filesystem::path> temporaryFileURL;  // deleted by cleanup(); absent for a WAV read in place
    std::int64_t count = 0;

    DiskBackedAudioSampleSource(std::shared_ptr<const platform::MappedFile> mappedData, Encoding::Value encoding,
                                std::optional<std::filesystem::path> temporaryFileURL, std::int64_t sampleCount)
        : mappedData(std::move(mappedData)),
          encoding(encoding),
          temporaryFileURL(std::move(temporaryFileURL)),
          count(sampleCount) {}

    std::int64_t sampleCount() const override { return count; }
    // 16-bit samples become value / 32768 (−32768 → −1.0, 32767 → 0.99996948). Never fails.
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;
    // Deletes the temporary file when there is one; a failing deletion is ignored. Never fails.
    void cleanup() const;
};

}  // namespace murmel
