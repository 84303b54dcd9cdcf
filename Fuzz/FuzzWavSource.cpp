// The WAV layout reader and the disk-backed sample source made from a file.
//
// Property: a layout that is found lies inside the bytes (its samples end at or before the end of the
// file) and agrees with the source the factory maps for the same file, whose windows give exactly the
// 16-bit samples at the layout's offset, value / 32768, and leave the slots past a window alone. A file
// the layout does not take goes through the converter (when the first byte asks for it): a source of
// whole floats, or AudioSourceError and no temporary file left behind.
#include "FuzzSupport.hpp"

#include "Murmel/Shared/Audio/AudioSourceError.hpp"
#include "Murmel/Shared/Audio/AudioSourceFactory.hpp"
#include "Murmel/Shared/Audio/PcmWavLayout.hpp"
#include "Platform/Environment.hpp"

extern "C" {
#include <libavutil/log.h>
}

#include <array>
#include <cmath>
#include <vector>

using namespace murmel;

namespace {

constexpr std::array<int, 8> kRates = {16000, 8000, 22050, 44100, 48000, 11025, 1, 0};
constexpr float kUntouched = 12345.0f;

// The samples of the window [offset, offset + count) as the format defines them, read from the bytes.
std::vector<float> expectedWindow(const std::string& file, const PcmWavLayout& layout, std::int64_t offset,
                                  std::int64_t count) {
    std::vector<float> out(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), kUntouched);
    const std::int64_t start = std::max<std::int64_t>(offset, 0);
    for (std::int64_t i = 0; i < count && start + i < layout.sampleCount; ++i) {
        const auto at = static_cast<std::size_t>(layout.dataOffset + 2 * (start + i));
        const auto low = static_cast<unsigned char>(file[at]);
        const auto high = static_cast<unsigned char>(file[at + 1]);
        const int value = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
        out[static_cast<std::size_t>(i)] = static_cast<float>(value) / 32768.0f;
    }
    return out;
}

bool temporaryFolderEmpty(const std::filesystem::path& folder) {
    return std::filesystem::is_empty(folder);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    av_log_set_level(AV_LOG_QUIET);  // the decoder's complaints about broken files would slow every run
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteReader reader(data, size);
    const std::uint8_t choice = reader.byte();
    const int rate = kRates[choice & 7];
    const bool convertOthers = (choice & 8) != 0;
    const std::string file = reader.rest();
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());

    const auto layout = PcmWavLayout::parse(bytes, rate);
    if (layout) {
        FUZZ_EXPECT(layout->dataOffset >= 20 && layout->sampleCount >= 0, "a layout out of range");
        FUZZ_EXPECT(layout->dataOffset + 2 * layout->sampleCount <= static_cast<std::int64_t>(file.size()),
                    "the layout's samples run past the end of the file");
    }
    if (!layout && !convertOthers) return 0;

    const auto folder = fuzz::freshFolder("wav");
    const auto temporary = fuzz::freshFolder("wav-temporary");
    const platform::Environment::Scoped tmpdir("TMPDIR", temporary.string());
    const auto path = folder / "input.wav";
    fuzz::writeFile(path, file);

    std::optional<AudioSourceFactory::Result> made;
    try {
        made.emplace(AudioSourceFactory().makeDiskBackedSource(path, rate));
    } catch (const AudioSourceError&) {
        FUZZ_EXPECT(!layout, "a file with a PCM layout could not be mapped");
        FUZZ_EXPECT(temporaryFolderEmpty(temporary), "a failed conversion left its temporary file behind");
        return 0;
    }
    const DiskBackedAudioSampleSource& source = made->source;

    if (!layout) {
        FUZZ_EXPECT(std::holds_alternative<DiskBackedAudioSampleSource::Encoding::Float32>(source.encoding),
                    "a converted file is not served as floats");
        FUZZ_EXPECT(source.mappedData->size() % 4 == 0 &&
                        source.sampleCount() == static_cast<std::int64_t>(source.mappedData->size() / 4),
                    "the converted file does not hold whole floats for every sample");
        std::vector<float> all(static_cast<std::size_t>(std::min<std::int64_t>(source.sampleCount(), 1 << 16)));
        source.copySamples(all.data(), 0, static_cast<std::int64_t>(all.size()));
        source.cleanup();
        FUZZ_EXPECT(temporaryFolderEmpty(temporary), "cleanup left the temporary file behind");
        return 0;
    }

    const auto* pcm = std::get_if<DiskBackedAudioSampleSource::Encoding::Pcm16>(&source.encoding);
    FUZZ_EXPECT(pcm != nullptr && pcm->dataOffset == layout->dataOffset && source.sampleCount() == layout->sampleCount,
                "the source mapped in place disagrees with the layout");
    FUZZ_EXPECT(!source.temporaryFileURL && temporaryFolderEmpty(temporary), "a file read in place made a temporary file");

    const std::int64_t count = layout->sampleCount;
    const std::pair<std::int64_t, std::int64_t> windows[] = {
        {0, count}, {-5, 10}, {count / 2, 7}, {count - 3, 10}, {count, 4}, {count + 9, 2}, {1, 0}, {2, -3},
    };
    for (const auto& [offset, length] : windows) {
        std::vector<float> actual(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)) + 1, kUntouched);
        source.copySamples(actual.data(), offset, length);
        std::vector<float> expected = expectedWindow(file, *layout, offset, length);
        expected.push_back(kUntouched);
        FUZZ_EXPECT(actual == expected, "the window at " + std::to_string(offset) + " of " + std::to_string(length) +
                                            " samples differs from the file's samples");
    }
    return 0;
}
