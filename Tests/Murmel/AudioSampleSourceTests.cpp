/*
 * Checks how audio files become sample sources: 16 kHz mono 16-bit PCM WAV data is read in place,
 * and other audio is converted into a temporary float file. The helpers in the anonymous namespace
 * build RIFF/WAVE files byte by byte, with chunk sizes that may disagree with their bodies.
 * PcmWavLayout::parse is checked against these files for its data offset and sample count.
 * copySamples is checked for clipping on both ArrayAudioSampleSource and
 * DiskBackedAudioSampleSource. The AudioSourceFactory fixture points TMPDIR at a private directory
 * and captures logs, so each test can check which path was taken, the exact log and error texts,
 * and that cleanup leaves no temporary files.
 */
#include "Murmel/Shared/Audio/ArrayAudioSampleSource.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/Shared/Audio/AudioSourceError.hpp"
#include "Murmel/Shared/Audio/AudioSourceFactory.hpp"
#include "Murmel/Shared/Audio/AudioWAV.hpp"
#include "Murmel/Shared/Audio/PcmWavLayout.hpp"
#include "Platform/AudioIO/AudioFileError.hpp"
#include "Platform/Environment.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/GeneratedAudio.hpp"
#include "Support/RegexMatch.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

#include <sys/resource.h>
#include <unistd.h>

using murmel::ArrayAudioSampleSource;
using murmel::AudioSourceError;
using murmel::AudioSourceFactory;
using murmel::DiskBackedAudioSampleSource;
using murmel::PcmWavLayout;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes little-endian, low byte first: 40 becomes 0x28, 0x00, 0x00, 0x00, as RIFF size and rate
// fields need.
void append32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Two-byte little-endian form, used for 16-bit fields and, through a cast, for signed PCM samples
// in two's complement.
void append16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Copies exactly four characters and no terminator, so `id` must hold at least four; "fmt " keeps
// its trailing space.
void appendId(Bytes& b, const char* id) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(id[i]));
}

// Builds a 24-byte chunk: an 8-byte header plus a 16-byte body. The byte rate and block align
// follow from the arguments, e.g. 16000 Hz, 1 channel, 16 bits gives 32000 bytes per second and 2
// bytes per frame.
Bytes fmtChunk(std::uint16_t code, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    Bytes b;
    appendId(b, "fmt ");
    append32(b, 16);
    append16(b, code);
    append16(b, channels);
    append32(b, rate);
    append32(b, rate * channels * bits / 8);
    append16(b, static_cast<std::uint16_t>(channels * bits / 8));
    append16(b, bits);
    return b;
}

// fmt size 40: WAVE_FORMAT_EXTENSIBLE with a sub-format GUID whose first two bytes are its code.
Bytes extensibleFmtChunk(std::uint16_t subFormat, std::uint16_t channels, std::uint32_t rate) {
    Bytes b;
    appendId(b, "fmt ");
    append32(b, 40);
    append16(b, 0xFFFE);
    append16(b, channels);
    append32(b, rate);
    // The byte rate and block align are fixed at 16 bits per sample whatever the sub-format, so
    // only the sub-format code and channel count vary between cases.
    append32(b, rate * channels * 2);
    append16(b, static_cast<std::uint16_t>(channels * 2));
    append16(b, 16);
    append16(b, 22);                           // extension size
    append16(b, 16);                           // valid bits
    append32(b, channels == 1 ? 0x4 : 0x3);    // channel mask
    append16(b, subFormat);
    // These 14 bytes follow the two-byte code and fill out the 16-byte sub-format field, making
    // the chunk 8 + 40 = 48 bytes.
    const std::uint8_t guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.insert(b.end(), guidTail, guidTail + 14);
    return b;
}

// The declared size is written as given and not taken from the body, so tests can claim more or
// fewer bytes than are present. An odd body gets one zero pad byte that the declared size does not
// count.
Bytes chunk(const char* id, const Bytes& body, std::uint32_t declared) {
    Bytes b;
    appendId(b, id);
    append32(b, declared);
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2 == 1) b.push_back(0);
    return b;
}

Bytes riff(const std::vector<Bytes>& chunks) {
    Bytes b;
    appendId(b, "RIFF");
    // The parser under test is expected to ignore this size, so it is written as 0. The RIFF
    // header is always 12 bytes.
    append32(b, 0);  // ignored
    appendId(b, "WAVE");
    for (const auto& c : chunks) b.insert(b.end(), c.begin(), c.end());
    return b;
}

// Each sample becomes two little-endian bytes, so n samples make 2n bytes, and the body is never
// odd.
Bytes pcm(std::initializer_list<std::int16_t> samples) {
    Bytes b;
    for (auto s : samples) append16(b, static_cast<std::uint16_t>(s));
    return b;
}

// Every sample of `source`.
std::vector<float> allSamples(const DiskBackedAudioSampleSource& source) {
    // Sizes the buffer from sampleCount and copies from offset 0, so the result is every sample
    // the source reports.
    std::vector<float> samples(static_cast<std::size_t>(source.sampleCount()));
    source.copySamples(samples.data(), 0, source.sampleCount());
    return samples;
}

double largestDifference(const std::vector<float>& a, const std::vector<float>& b) {
    double largest = 0;
    // Compares only the shared prefix. Callers check that the sizes match first, because extra
    // samples are not counted here.
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) largest = std::max(largest, std::abs(double{a[i]} - b[i]));
    return largest;
}

void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
    // The stream is a temporary, so it is closed and flushed at the end of this statement, before
    // any caller maps or reads the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::filesystem::path> filesIn(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> files;
    // Lists only the top level of the directory, which is enough to see temporary files left in
    // TMPDIR.
    for (const auto& entry : std::filesystem::directory_iterator(directory)) files.push_back(entry.path());
    return files;
}

}  // namespace

TEST(PcmWavLayoutTest, AcceptsOnlyMono16BitPcmAtTheWantedRate) {
    const Bytes data = pcm({1, 2, 3, 4});
    const Bytes list = chunk("LIST", {'I', 'N', 'F', 'O', 'x'}, 5);  // odd size: padded to even
    struct Case {
        std::string name;
        Bytes file;
        std::optional<PcmWavLayout> expected;
    };
    // Expected offsets add up the chunks: 12 RIFF header + 24 fmt + 8 data header = 44. A LIST
    // chunk adds 8 + 5 + 1 pad = 14, giving 58. An extensible fmt, or a second 24-byte fmt, makes
    // 12 + 48 + 8 = 68. The count is data bytes / 2: 8 bytes give 4 samples.
    const std::vector<Case> cases = {
        {"plain 44-byte header", riff({fmtChunk(1, 1, 16000, 16), chunk("data", data, 8)}), PcmWavLayout{44, 4}},
        {"list chunk before fmt", riff({list, fmtChunk(1, 1, 16000, 16), chunk("data", data, 8)}), PcmWavLayout{58, 4}},
        {"extensible PCM", riff({extensibleFmtChunk(1, 1, 16000), chunk("data", data, 8)}), PcmWavLayout{68, 4}},
        {"extensible float", riff({extensibleFmtChunk(3, 1, 16000), chunk("data", data, 8)}), std::nullopt},
        {"stereo", riff({fmtChunk(1, 2, 16000, 16), chunk("data", data, 8)}), std::nullopt},
        {"extensible stereo", riff({extensibleFmtChunk(1, 2, 16000), chunk("data", data, 8)}), std::nullopt},
        {"44.1 kHz", riff({fmtChunk(1, 1, 44100, 16), chunk("data", data, 8)}), std::nullopt},
        {"8-bit", riff({fmtChunk(1, 1, 16000, 8), chunk("data", data, 8)}), std::nullopt},
        {"float", riff({fmtChunk(3, 1, 16000, 32), chunk("data", data, 8)}), std::nullopt},
        {"data before fmt", riff({chunk("data", data, 8), fmtChunk(1, 1, 16000, 16)}), std::nullopt},
        {"later fmt re-decides", riff({fmtChunk(1, 2, 16000, 16), fmtChunk(1, 1, 16000, 16), chunk("data", data, 8)}),
         PcmWavLayout{68, 4}},
        // A cut file: decoding decides whether it is read or ended early, so reading in place does not.
        {"data size beyond the file", riff({fmtChunk(1, 1, 16000, 16), chunk("data", pcm({1, 2, 3}), 1000)}), std::nullopt},
        {"data size 0: to the end of the file", riff({fmtChunk(1, 1, 16000, 16), chunk("data", pcm({1, 2, 3}), 0)}),
         PcmWavLayout{44, 3}},
        {"size field all ones, odd byte left", [&] {
             // Three samples (6 bytes) plus one stray byte leave 7 bytes after offset 44. The
             // expected count of 3 means a trailing odd byte is dropped.
             auto f = riff({fmtChunk(1, 1, 16000, 16), chunk("data", pcm({1, 2, 3}), 0xFFFFFFFF)});
             f.push_back(9);
             return f;
         }(),
         PcmWavLayout{44, 3}},
        {"no data chunk", riff({fmtChunk(1, 1, 16000, 16)}), std::nullopt},
        {"fmt cut short", [&] {
             auto f = riff({fmtChunk(1, 1, 16000, 16)});
             // Dropping the last 4 bytes cuts off the block align and bits fields, so the format
             // cannot be read in full.
             f.resize(f.size() - 4);
             return f;
         }(),
         std::nullopt},
        {"not RIFF", [&] {
             auto f = riff({fmtChunk(1, 1, 16000, 16), chunk("data", data, 8)});
             f[0] = 'X';
             return f;
         }(),
         std::nullopt},
        {"too short", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case is parsed with 16000 as the wanted rate, which is why the 44.1 kHz file is
        // rejected.
        EXPECT_EQ(PcmWavLayout::parse(c.file, 16000), c.expected);
    }
    // The encoder's own files are read in place.
    const std::vector<float> samples(10, 0.5f);
    // A file from AudioWAV::data at 16 kHz uses the plain 44-byte layout, so the factory can map
    // it without converting.
    EXPECT_EQ(PcmWavLayout::parse(murmel::AudioWAV::data(samples, 16000, false), 16000), (PcmWavLayout{44, 10}));
}

TEST(AudioSampleSourceTest, CopiesTheRequestedRunAndLeavesTheRestUntouched) {
    std::vector<float> values(20);
    // The array holds i / 32768, the same value that 16-bit sample i gives on disk, so one
    // expectation table serves both sources exactly.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) / 32768.0f;
    const ArrayAudioSampleSource array(values);

    testsupport::TemporaryDirectory directory;
    Bytes samples;
    for (int i = 0; i < 20; ++i) append16(samples, static_cast<std::uint16_t>(i));
    writeBytes(directory / "in.wav", riff({fmtChunk(1, 1, 16000, 16), chunk("data", samples, 40)}));
    // The source is given the mapped file, a Pcm16 encoding whose data starts at byte 44, no
    // temporary file and a count of 20 samples.
    const DiskBackedAudioSampleSource disk(platform::MappedFile::map(directory / "in.wav"),
                                           DiskBackedAudioSampleSource::Encoding::Pcm16{44}, std::nullopt, 20);

    struct Case {
        std::int64_t offset, count;
        std::vector<float> firstValues;  // expected contents of the first slots, as sample numbers (−1: untouched)
    };
    // Each case is traced against 20 samples. At offset −5 with count 10, slots 0–9 get samples
    // 0–9 and slot 10 is untouched. At offset 17 with count 5, only 17–19 exist, so slots 3 and 4
    // stay untouched. Offset 20, a count of 0 and a negative count write nothing.
    const std::vector<Case> cases = {
        {-5, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -1}},
        {17, 5, {17, 18, 19, -1, -1}},
        {20, 3, {-1, -1, -1}},
        {3, 0, {-1}},
        {3, -2, {-1}},
    };
    // The same table runs against both implementations through the base interface, so any
    // difference in clipping fails here.
    for (const murmel::AudioSampleSource* source : {static_cast<const murmel::AudioSampleSource*>(&array),
                                                     static_cast<const murmel::AudioSampleSource*>(&disk)}) {
        EXPECT_EQ(source->sampleCount(), 20);
        for (const auto& c : cases) {
            // The buffer is pre-filled with −1, which no sample here can produce, so any slot
            // written by mistake shows up.
            std::vector<float> out(12, -1.0f);
            source->copySamples(out.data(), c.offset, c.count);
            for (std::size_t i = 0; i < c.firstValues.size(); ++i) {
                const float expected = c.firstValues[i] < 0 ? -1.0f : c.firstValues[i] / 32768.0f;
                EXPECT_EQ(out[i], expected) << "offset " << c.offset << " count " << c.count << " slot " << i;
            }
        }
    }
    // The extreme values check the scale: −32768 / 32768 is exactly −1, while 32767 / 32768 ≈
    // 0.99996948 stays below 1.
    writeBytes(directory / "ends.wav", riff({fmtChunk(1, 1, 16000, 16), chunk("data", pcm({-32768, 32767}), 4)}));
    const DiskBackedAudioSampleSource ends(platform::MappedFile::map(directory / "ends.wav"),
                                           DiskBackedAudioSampleSource::Encoding::Pcm16{44}, std::nullopt, 2);
    float out[2];
    ends.copySamples(out, 0, 2);
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_FLOAT_EQ(out[1], 0.99996948f);
}

class AudioSourceFactoryTest : public ::testing::Test {
protected:
    // Declaration order matters. The directory exists before TMPDIR is pointed at it, and the
    // factory is built after that. Members are destroyed in reverse, so TMPDIR is restored before
    // the directory is removed.
    testsupport::TemporaryDirectory temporary;
    platform::Environment::Scoped tmpdir{"TMPDIR", temporary.path().string()};
    testsupport::TemporaryDirectory inputs;
    testsupport::ScopedLogCapture capture;
    AudioSourceFactory factory;
};

TEST_F(AudioSourceFactoryTest, Maps16kHzMonoWavInPlaceWhateverTheCaseOfItsExtension) {
    std::vector<float> samples(1600);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * std::sin(static_cast<float>(i) * 0.1f);
    const auto bytes = murmel::AudioWAV::data(samples, 16000, false);
    writeBytes(inputs / "speech.WAV", bytes);
    // The extension is in upper case, so the check that picks the in-place path must ignore case.
    const auto result = factory.makeDiskBackedSource(inputs / "speech.WAV", 16000);
    EXPECT_EQ(result.source.sampleCount(), 1600);
    EXPECT_FALSE(result.source.temporaryFileURL);
    EXPECT_TRUE(std::holds_alternative<DiskBackedAudioSampleSource::Encoding::Pcm16>(result.source.encoding));
    EXPECT_GE(result.loadDuration, 0.0);
    std::vector<float> out(1600);
    result.source.copySamples(out.data(), 0, 1600);
    // The tolerance 1/16384 is two steps of 1/32768, which covers rounding to 16 bits when
    // AudioWAV writes the samples.
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], samples[i], 1.0 / 16384);
    EXPECT_EQ(capture->messages("AudioSourceFactory"), std::vector<std::string>{"Mapped PCM wav in place: 1600 samples"});
    // For a source without a temporary file, cleanup must leave the input in place and create
    // nothing in TMPDIR, as the next two checks show.
    result.source.cleanup();  // nothing to delete
    EXPECT_TRUE(std::filesystem::exists(inputs / "speech.WAV"));
    EXPECT_TRUE(filesIn(temporary.path()).empty());
}

TEST_F(AudioSourceFactoryTest, ConvertsOtherAudioIntoATemporaryFileThatCleanupDeletes) {
    QUILLO_SKIP_WITHOUT_AUDIO_TOOLS();
    testsupport::GeneratedAudio audio;
    // The stereo 44.1 kHz input needs both resampling and downmixing to reach the wanted format.
    const auto stereo = audio.convert("stereo.wav", "-ar 44100 -ac 2");
    // The same audio at the wanted rate but without an extension also takes the conversion path.
    const auto bare = audio.convert("mono16k.wav", "-ar 16000 -ac 1");
    std::filesystem::rename(bare, inputs / "mono16k");
    // The expected count comes from an independent ffmpeg decode at 16 kHz. It is compared within
    // 1 %, which allows for resampler edge effects.
    const double expected = static_cast<double>(audio.decodeWithFfmpeg(audio.speech(), 16000).size());
    for (const auto& path : {stereo, inputs / "mono16k"}) {
        SCOPED_TRACE(path.filename().string());
        capture->clear();
        const auto result = factory.makeDiskBackedSource(path, 16000);
        ASSERT_TRUE(result.source.temporaryFileURL);
        const auto temp = *result.source.temporaryFileURL;
        EXPECT_EQ(temp.parent_path(), temporary.path());
        // The name must be the prefix followed by an upper-case version-4 UUID and ".raw".
        EXPECT_TRUE(testsupport::regexMatch(temp.filename().string(),
                                            "murmel-streaming-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.raw"))
            << temp;
        EXPECT_TRUE(std::holds_alternative<DiskBackedAudioSampleSource::Encoding::Float32>(result.source.encoding));
        EXPECT_NEAR(static_cast<double>(result.source.sampleCount()), expected, expected * 0.01);
        // Each converted sample is stored as a 4-byte float, so the file size is exactly four
        // times the sample count.
        EXPECT_EQ(std::filesystem::file_size(temp), static_cast<std::uintmax_t>(result.source.sampleCount()) * 4);
        const auto messages = capture->messages("AudioSourceFactory");
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_EQ(messages[0], path == stereo ? "Streaming conversion 44100.0Hz\u00D72ch \u2192 16000.0Hz\u00D71ch"
                                              : "Streaming conversion 16000.0Hz\u00D71ch \u2192 16000.0Hz\u00D71ch");
        EXPECT_EQ(messages[1], "Streaming audio temp file size=" + std::to_string(result.source.sampleCount() * 4) + " bytes");
        EXPECT_EQ(messages[2], "Streaming audio total samples=" + std::to_string(result.source.sampleCount()));
        result.source.cleanup();
        EXPECT_FALSE(std::filesystem::exists(temp));
        result.source.cleanup();  // a second call fails silently
    }
}

TEST_F(AudioSourceFactoryTest, FailuresAreProcessingErrorsAndLeaveNoTemporaryFile) {
    QUILLO_SKIP_WITHOUT_AUDIO_TOOLS();
    testsupport::GeneratedAudio audio;
    // The file is cut at half its length, so decoding fails partway through, after a temporary
    // file may already exist.
    const auto cut = audio.truncated(audio.convert("whole.flac", "-ar 44100 -ac 2"), "cut.flac", 0.5);
    try {
        factory.makeDiskBackedSource(cut, 16000);
        ADD_FAILURE() << "a file cut in half converted without an error";
    } catch (const AudioSourceError& error) {
        // The error text starts with the message chain: the processing prefix, then the reading
        // prefix, then the file name in curly quotes.
        EXPECT_EQ(std::string(error.what()).rfind("Processing failed: Failed while reading audio: The audio file \u201Ccut.flac\u201D", 0), 0u)
            << error.what();
    }
    // Even when conversion fails partway, its temporary file must be removed before the error
    // propagates.
    EXPECT_TRUE(filesIn(temporary.path()).empty()) << "the temporary file of a failed conversion was left behind";
    const auto errors = capture->messages("AudioSourceFactory");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().rfind("Streaming conversion failed before file mapping: Processing failed: Failed while reading audio: ", 0), 0u);

    // Five ASCII bytes with a .wav name fail PcmWavLayout parsing, so the factory tries to open
    // the file as audio and fails there instead.
    writeBytes(inputs / "notes.wav", Bytes{'h', 'e', 'l', 'l', 'o'});
    capture->clear();
    try {
        factory.makeDiskBackedSource(inputs / "notes.wav", 16000);
        ADD_FAILURE() << "a text file converted";
    } catch (const AudioSourceError& error) {
        EXPECT_STREQ(error.what(), "Processing failed: The audio file \u201Cnotes.wav\u201D could not be opened: "
                                   "Invalid data found when processing input");
        EXPECT_EQ(capture->messages("AudioSourceFactory"),
                  std::vector<std::string>{"Streaming audio source creation failed: The audio file \u201Cnotes.wav\u201D "
                                           "could not be opened: Invalid data found when processing input"});
    }
    EXPECT_TRUE(filesIn(temporary.path()).empty());

    // This setting overrides the fixture's TMPDIR with a directory that does not exist until the
    // end of the test body. That is before the fixture's own setting is undone.
    const platform::Environment::Scoped missing("TMPDIR", (temporary.path() / "gone").string());
    try {
        factory.makeDiskBackedSource(audio.convert("stereo.mp3", "-ar 44100 -ac 2"), 16000);
        ADD_FAILURE() << "no error without a temporary folder";
    } catch (const AudioSourceError& error) {
        const std::string text = error.what();
        // The message carries the full path it tried, which starts with the missing folder
        // followed by the temporary-file prefix.
        EXPECT_EQ(text.rfind("Processing failed: Failed to create temporary audio buffer at " + (temporary.path() / "gone").string() + "/murmel-streaming-", 0), 0u) << text;
    }
}

// Unknown lengths (WAV data sizes of 0xFFFFFFFF and 0), estimated ones (Matroska with video, WebM) and a
// 16 kHz WAV that claims 1000 samples more than it holds: each is served to its end, within 0.1 % of
// ffmpeg's decoding, with the very samples that converting in memory gives.
TEST_F(AudioSourceFactoryTest, ServesFilesOfUnknownOrEstimatedLengthToTheirEndAsTheConverterDoes) {
    QUILLO_SKIP_WITHOUT_AUDIO_TOOLS();
    using testsupport::SharedAudio;
    const murmel::AudioConverter converter;
    for (const auto& path : {SharedAudio::pipedWav(), SharedAudio::sizeZeroWav(), SharedAudio::aacInMatroska(5),
                             SharedAudio::vorbisWebm(), SharedAudio::overclaimingWav(16000, 2000)}) {
        SCOPED_TRACE(path.filename().string());
        const auto result = factory.makeDiskBackedSource(path, 16000);
        // All samples are gathered before cleanup is called, because the next line may delete the
        // file they come from.
        const auto served = allSamples(result.source);
        result.source.cleanup();
        const auto reference = SharedAudio::decodeWithFfmpeg(path, 16000);
        const auto expected = static_cast<double>(reference.size());
        EXPECT_NEAR(static_cast<double>(served.size()), expected, expected * 0.001);
        // The in-memory converter is the exact reference: the sizes must match, and every sample
        // must agree within 1e-6.
        const auto converted = converter.resampleAudioFile(path);
        ASSERT_EQ(served.size(), converted.size());
        EXPECT_LE(largestDifference(served, converted), 1e-6);
    }
    EXPECT_TRUE(filesIn(temporary.path()).empty());
}

// A file far below the target rate (a damaged or made-up header: 1 Hz) converts with memory bounded by a
// chunk of output, not by the rate ratio times a chunk of input (16384 x 16000 frames, 1 GB): under an
// address-space limit of half a gigabyte above what the process holds, it gives the samples that
// converting in memory gives.
TEST_F(AudioSourceFactoryTest, AFileFarBelowTheTargetRateConvertsInBoundedMemory) {
    QUILLO_SKIP_WITHOUT_AUDIO_TOOLS();
    const auto path = inputs / "one-hertz.wav";
    // A 1 Hz header with 12 samples gives 12 seconds, i.e. about 12 × 16000 = 192000 output
    // samples. ASSERT_NEAR allows one second either way.
    writeBytes(path, riff({fmtChunk(1, 1, 1, 16), chunk("data", pcm({0, 9000, -9000, 4000, 0, -3000, 12000, 0, -6000, 2000, 0, 100}), 24)}));
    // The reference is computed before any limit is set, so only the factory's streaming path runs
    // under the limit.
    const auto expected = murmel::AudioConverter().resampleAudioFile(path);
    ASSERT_NEAR(static_cast<double>(expected.size()), 12.0 * 16000, 16000);

    std::vector<float> served;
    {
        // Sanitizers reserve terabytes of address space for their shadow memory: no limit under them.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        std::ifstream statm("/proc/self/statm");
        std::uint64_t pages = 0;
        // The first field of /proc/self/statm is the process's total size in pages. That size
        // times the page size is the baseline for the limit.
        ASSERT_TRUE(statm >> pages);
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
        rlimit limited = saved;
        // The limit is the current size plus 512 MiB (512 << 20 bytes), well below the 1 GB an
        // unbounded resampling buffer would need.
        limited.rlim_cur = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) + (std::uint64_t{512} << 20);
        ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
        struct Restore {
            rlimit value;
            // Restores the saved limit when the block is left, whether the conversion returns or
            // throws. It is declared only after setrlimit succeeds, so nothing is restored if no
            // limit was set.
            ~Restore() { setrlimit(RLIMIT_AS, &value); }
        } restore{saved};
#endif
        try {
            const auto result = factory.makeDiskBackedSource(path, 16000);
            served = allSamples(result.source);
            result.source.cleanup();
        } catch (const std::exception& error) {
            // An allocation failure under the limit surfaces as an exception, which is reported as
            // a test failure instead of ending the test.
            ADD_FAILURE() << error.what();
        }
    }
    ASSERT_EQ(served.size(), expected.size());
    EXPECT_LE(largestDifference(served, expected), 1e-6);
    EXPECT_TRUE(filesIn(temporary.path()).empty());
}

// The same 16 kHz mono 16-bit WAV read in place (its name ends in .wav) and decoded (the same bytes
// without the extension) gives the same samples or the same error.
TEST_F(AudioSourceFactoryTest, ReadingA16kHzWavInPlaceAgreesWithDecodingIt) {
    QUILLO_SKIP_WITHOUT_AUDIO_TOOLS();
    using testsupport::SharedAudio;
    const auto copyWithoutExtension = [&](const std::filesystem::path& path) {
        // The copy is named by the stem alone, so the same bytes lose the .wav extension and take
        // the decoding path. An existing copy is overwritten.
        const auto bare = inputs / path.stem();
        std::filesystem::copy_file(path, bare, std::filesystem::copy_options::overwrite_existing);
        return bare;
    };
    {
        // Data size 0: the samples run to the end of the file, read in place.
        const auto wav = SharedAudio::sizeZeroWav();
        const auto inPlace = factory.makeDiskBackedSource(wav, 16000);
        EXPECT_FALSE(inPlace.source.temporaryFileURL);
        const auto decoded = factory.makeDiskBackedSource(copyWithoutExtension(wav), 16000);
        // Without the extension, the same bytes go through conversion and so get a temporary file.
        EXPECT_TRUE(decoded.source.temporaryFileURL);
        EXPECT_EQ(static_cast<std::size_t>(inPlace.source.sampleCount()), SharedAudio::decodeWithFfmpeg(wav, 16000).size());
        EXPECT_EQ(allSamples(inPlace.source), allSamples(decoded.source));
        decoded.source.cleanup();
    }
    {
        // A little short of its header (within a codec frame or two): read, the same either way.
        const auto wav = SharedAudio::overclaimingWav(16000, 2000);
        const auto direct = factory.makeDiskBackedSource(wav, 16000);
        const auto decoded = factory.makeDiskBackedSource(copyWithoutExtension(wav), 16000);
        EXPECT_EQ(allSamples(direct.source), allSamples(decoded.source));
        direct.source.cleanup();
        decoded.source.cleanup();
    }
    // Far short of its header: a cut file, the same error either way, and as at another rate.
    const auto errorOf = [&](const std::filesystem::path& path) {
        try {
            // cleanup runs only if creation succeeded. If an error was thrown, there is no source
            // to clean up.
            factory.makeDiskBackedSource(path, 16000).source.cleanup();
        } catch (const AudioSourceError& error) {
            std::string text = error.what();
            const std::string name = "\u201C" + path.filename().string() + "\u201D";
            // The file name in curly quotes is replaced by a fixed placeholder, so the errors of
            // differently named files can be compared whole.
            if (const auto at = text.find(name); at != std::string::npos) text.replace(at, name.size(), "\u201CFILE\u201D");
            return text;
        }
        // A file that opens without error yields this text, which then fails the prefix checks
        // below.
        return std::string("no error");
    };
    const auto cut = SharedAudio::overclaimingWav(16000, 40000);
    const std::string ended = "Processing failed: Failed while reading audio: The audio file \u201CFILE\u201D ended early";
    EXPECT_EQ(errorOf(cut).rfind(ended, 0), 0u) << errorOf(cut);
    EXPECT_EQ(errorOf(cut), errorOf(copyWithoutExtension(cut)));
    // A 22050 Hz file is always converted, so this checks that the same "ended early" wording
    // comes from the conversion path as well.
    const auto otherRate = errorOf(SharedAudio::overclaimingWav(22050, 40000));
    EXPECT_EQ(otherRate.rfind(ended, 0), 0u) << otherRate;
    try {
        // The converter itself reports the cut file as an AudioFileError with the endedEarly code.
        // The factory wraps that in the processing message checked above.
        murmel::AudioConverter().resampleAudioFile(cut);
        ADD_FAILURE() << "a cut file converted";
    } catch (const platform::AudioFileError& error) {
        EXPECT_EQ(error.kind(), platform::AudioFileError::Code::endedEarly);
    }
    EXPECT_TRUE(filesIn(temporary.path()).empty());
}
