// PocketTts voice cloning with the tiny encoder graph ("audio" [1, 1, 240000] to "conditioning"
// [1, 125, 1024]): the voice against the script's NumPy encoder and projection product (speech from
// espeak-ng, a short and a long recording), the frame count, the reading of 16-bit and strided
// conditioning, and the voice file format with its size errors.
#include "Murmel/Shared/Audio/AudioWAV.hpp"
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsVoiceCloner.hpp"
#include "Murmel/TTS/PocketTts/TinyPocketTts.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/FileContents.hpp"
#include "Support/GeneratedAudio.hpp"
#include "Support/PredictionTap.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pockettts_cloning_tests {

using namespace murmel;
using testsupport::readFile;
using testsupport::writeFile;
namespace fs = std::filesystem;

// Returns what() of any std::exception the call throws, or "(no error)" when nothing is thrown.
// That way an expected message compared against it fails with readable output; exceptions not
// derived from std::exception pass through.
std::string cloningMessage(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

// Each test gets its own temporary directory. The pack is generated into "pack" inside it by
// prepare(), and prepare() must succeed before graphs, projection() or reference() are used.
class PocketTtsCloning : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory directory;
    // Stays empty until prepare() finds generated graphs. projection() and reference() dereference
    // it.
    std::optional<fs::path> graphs;
    // Both encoders are loaded from the same pack: the float32 graph and its half-precision
    // variant.
    std::shared_ptr<platform::MLModel> encoder, encoderHalf;

    // Returns false with the reason in whyNot when the graphs can't be generated, and the macro
    // below then skips the test. The pack must be written before either encoder is loaded from it.
    bool prepare(std::string& whyNot) {
        graphs = tinypockettts::generated(whyNot);
        if (!graphs) return false;
        tinypockettts::writePack(*graphs, directory / "pack");
        encoder = tinypockettts::load(directory / "pack", "mimi_encoder");
        encoderHalf = tinypockettts::load(directory / "pack", "mimi_encoder_fp16");
        return true;
    }

    // Pairs the recovery pseudo-inverse with the speaker projection weights, both read as raw
    // floats from the generated files.
    PocketTtsVoiceCloner::SpeakerProjection projection() const {
        return {tinypockettts::readFloats(*graphs / "encoder_recover_pinv.bin"),
                tinypockettts::readFloats(*graphs / "pack" / "constants_bin" / "speaker_proj_weight.bin")};
    }

    // The script's voice for `samples`: its frame count and values.
    std::pair<std::int64_t, std::vector<double>> reference(const std::vector<float>& samples, bool project) {
        // The samples are written as raw float bytes in host byte order. The script is then run
        // with "clone", the graph folder, the input and the output, and with "project" as an extra
        // argument when asked. The same two files are overwritten on every call.
        const fs::path input = directory / "samples.f32", output = directory / "clone.json";
        writeFile(input, std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float)));
        std::vector<std::string> line = {"/usr/bin/python3", tinypockettts::script().string(), "clone", graphs->string(), input.string(),
                                         output.string()};
        if (project) line.push_back("project");
        EXPECT_EQ(testsupport::runCommand(line).status, 0);
        const auto json = nlohmann::json::parse(readFile(output));
        return {json["frames"].get<std::int64_t>(), json["values"].get<std::vector<double>>()};
    }
};

// The braces keep cloningWhyNot local to the block. GTEST_SKIP() returns from the test body, so
// nothing after the macro runs when the graphs are missing.
#define POCKETTTS_CLONING_OR_SKIP()                                        \
    {                                                                      \
        std::string cloningWhyNot;                                         \
        if (!prepare(cloningWhyNot)) GTEST_SKIP() << cloningWhyNot;        \
    }

// Each case is cloned both without and with the speaker projection, and each clone is compared
// with the script's output for the same samples.
TEST_F(PocketTtsCloning, TheVoiceFollowsTheNumPyEncoderAndProjection) {
    POCKETTTS_CLONING_OR_SKIP();
    testsupport::ScopedLogCapture log;
    std::vector<float> tone(288000);  // 12 s: cut to the 10 s window
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.4f * static_cast<float>(std::sin(0.013 * static_cast<double>(i)));
    struct Case {
        const char* label;
        std::vector<float> samples;
        std::int64_t frames;
    };
    // At 1920 samples per frame, rounded up, 24000 samples make 12.5 and so 13 frames, and 36000
    // make 18.75 and so 19. The 12 s tone is cut to 240000 samples, which is exactly 125 frames.
    const Case cases[] = {
        {"exactly one second", std::vector<float>(tone.begin(), tone.begin() + 24000), 13},
        {"1.5 s", std::vector<float>(tone.begin(), tone.begin() + 36000), 19},
        {"twelve seconds", tone, 125},
    };
    for (const auto& c : cases) {
        for (const bool project : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (project ? ", projected" : ""));
            const auto voice = PocketTtsVoiceCloner::cloneVoice(c.samples, *encoder,
                                                                project ? std::optional(projection()) : std::nullopt);
            const auto [frames, expected] = reference(c.samples, project);
            EXPECT_EQ(voice.promptLength, c.frames);
            EXPECT_EQ(frames, c.frames);
            // cloneVoice produces no cache snapshot, whether or not it projects.
            EXPECT_FALSE(voice.cacheSnapshot.has_value());
            // The comparison is relative, so the limit holds for both the projected and the
            // unprojected value scales.
            EXPECT_LT(tinypockettts::relativeDeviation(voice.audioPrompt, expected), 1e-5);
        }
    }
    // The expected log lines show the graph's full 125 output frames and that only 13 of them are
    // kept, which matches the one-second case.
    const auto messages = log->messages("PocketTtsVoiceCloner");
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Encoding 240000 samples (12.0s) padded/truncated to 240000"), messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Encoded to 125 frames, using 13"), messages.end());
}

TEST_F(PocketTtsCloning, SpeechFromAFileClonesAsItsSamples) {
    POCKETTTS_CLONING_OR_SKIP();
    QUILLO_SKIP_WITHOUT_AUDIO_TOOLS();
    testsupport::GeneratedAudio audio;
    // The file is converted to 24 kHz mono. ffmpeg decodes it independently, so the script sees
    // the same samples the cloner should load.
    const fs::path speech = audio.convert("speech24k.wav", "-ar 24000 -ac 1");
    const auto samples = audio.decodeWithFfmpeg(speech, 24000);
    // This overload takes a path and loads the audio itself before encoding.
    const auto voice = PocketTtsVoiceCloner::cloneVoice(speech, *encoder, projection());
    const auto [frames, expected] = reference(samples, true);
    EXPECT_EQ(voice.promptLength, frames);
    // (n + 1919) / 1920 is the integer ceiling of n / 1920, the frame count for n samples.
    EXPECT_EQ(voice.promptLength, static_cast<std::int64_t>((samples.size() + 1919) / 1920));
    // The tolerance is looser than for the synthetic tones.
    EXPECT_LT(tinypockettts::relativeDeviation(voice.audioPrompt, expected), 1e-4);

    // A readable file without samples, and one that is not audio.
    const fs::path empty = directory / "empty.wav";
    const auto wav = AudioWAV::data({}, 24000, false);
    writeFile(empty, std::string(wav.begin(), wav.end()));
    // The loader wraps the inner error's full what() in its own processingFailed message, which is
    // why "Processing failed" appears twice.
    EXPECT_EQ(cloningMessage([&] { PocketTtsVoiceCloner::loadAudio(empty); }),
              "Processing failed: Failed to load audio file: Processing failed: Audio file contains no samples");
    writeFile(directory / "text.wav", "plainly not audio");
    // rfind(prefix, 0) == 0 checks only that the message starts with the prefix, because the text
    // after it comes from the audio decoder.
    EXPECT_EQ(cloningMessage([&] { PocketTtsVoiceCloner::loadAudio(directory / "text.wav"); }).rfind(
                  "Processing failed: Failed to load audio file: ", 0),
              0u);
}

TEST_F(PocketTtsCloning, HalfSecondIsTooShort) {
    POCKETTTS_CLONING_OR_SKIP();
    // 12000 samples at 24 kHz is 0.5 s, half of the 1.0 s minimum the message quotes.
    EXPECT_EQ(cloningMessage([&] { PocketTtsVoiceCloner::cloneVoice(std::vector<float>(12000, 0.1f), *encoder, std::nullopt); }),
              "Processing failed: Audio too short for voice cloning: 0.5s (minimum 1.0s required)");
}

TEST_F(PocketTtsCloning, HalfPrecisionAndStridedConditioningReadAsFloat32) {
    POCKETTTS_CLONING_OR_SKIP();
    std::vector<float> samples(60000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * static_cast<float>(std::cos(0.021 * static_cast<double>(i)));
    const auto single = PocketTtsVoiceCloner::cloneVoice(samples, *encoder, std::nullopt);
    // The same samples are encoded by both graphs, so each half result must equal the float32
    // result rounded through Float16.
    const auto half = PocketTtsVoiceCloner::cloneVoice(samples, *encoderHalf, std::nullopt);
    ASSERT_EQ(half.audioPrompt.size(), single.audioPrompt.size());
    for (std::size_t i = 0; i < single.audioPrompt.size(); ++i) {
        // The graph rounds its float32 result to half precision: exactly that value comes back.
        ASSERT_EQ(half.audioPrompt[i], platform::Float16::toFloat(platform::Float16::fromFloat(single.audioPrompt[i]))) << i;
    }

    // The same frames behind gaps: a padded frame stride, then every value two elements apart.
    const std::int64_t frames = 4, dim = 1024;
    for (const bool halfStorage : {false, true}) {
        for (const std::int64_t valueStride : {1, 2}) {
            SCOPED_TRACE(std::string(halfStorage ? "float16" : "float32") + ", value stride " + std::to_string(valueStride));
            // For value stride 2 this is 2 × 1024 + 7 = 2055 elements per frame. The frames
            // therefore don't follow one another directly, and a reader that ignores the strides
            // picks up the wrong values.
            const std::int64_t frameStride = dim * valueStride + 7;
            const std::int64_t storage = frames * frameStride;
            // Sized in floats, the buffer is large enough for the float16 layout as well, which
            // uses fewer bytes.
            std::vector<float> memory(static_cast<std::size_t>(storage));
            // The strides are given in elements, outermost first: the whole array, one frame, one
            // value.
            auto strided = platform::MLMultiArray::make(memory.data(), {1, frames, dim},
                                                        halfStorage ? platform::MLMultiArrayDataType::float16
                                                                    : platform::MLMultiArrayDataType::float32,
                                                        {storage, frameStride, valueStride});
            for (std::int64_t f = 0; f < frames; ++f) {
                // setValueAt stores in the array's data type, so float16 storage already rounds
                // each value here.
                for (std::int64_t d = 0; d < dim; ++d) strided->setValueAt({0, f, d}, single.audioPrompt[static_cast<std::size_t>(f * dim + d)]);
            }
            // extractConditioning must follow the strides and the data type and return frames ×
            // dim floats contiguously.
            const auto read = PocketTtsVoiceCloner::extractConditioning(*strided, frames, dim);
            for (std::int64_t i = 0; i < frames * dim; ++i) {
                const float expected = single.audioPrompt[static_cast<std::size_t>(i)];
                ASSERT_EQ(read[static_cast<std::size_t>(i)],
                          halfStorage ? platform::Float16::toFloat(platform::Float16::fromFloat(expected)) : expected)
                    << i;
            }
        }
    }
}

TEST_F(PocketTtsCloning, SamplesThatAreNoNumbersAreRefusedBeforeTheEncoderRuns) {
    POCKETTTS_CLONING_OR_SKIP();
    // PredictionTap counts encoder predictions. A count of zero shows the NaN check runs before
    // the graph.
    testsupport::PredictionTap tap;
    std::vector<float> samples(48000, 0.1f);
    samples[3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(cloningMessage([&] { PocketTtsVoiceCloner::cloneVoice(samples, *encoder, std::nullopt); }),
              "PocketTTS invalid argument samples: holds nan at 3 of 48000 values");
    EXPECT_EQ(tap.predictions(), 0);
}

TEST_F(PocketTtsCloning, VoiceFilesRoundTripAndRefuseWrongSizes) {
    // This test never calls prepare(), so it runs without the generated graphs.
    PocketTtsVoiceData voice;
    voice.promptLength = 2;
    // 2048 values are 2 frames of 1024.
    voice.audioPrompt.resize(2048);
    // Every value i × 0.25 − 100 is exact in float, so the round trip can be compared with ==, and
    // the first value is −100.
    for (std::size_t i = 0; i < voice.audioPrompt.size(); ++i) voice.audioPrompt[i] = static_cast<float>(i) * 0.25f - 100.0f;
    const fs::path file = directory / "voice.bin";
    PocketTtsVoiceCloner::saveVoice(voice, file);
    // Little-endian float32, no header.
    const std::string bytes = readFile(file);
    // 2048 floats × 4 bytes = 8192 bytes, so the file carries nothing but the values.
    ASSERT_EQ(bytes.size(), 8192u);
    float first = 0;
    std::memcpy(&first, bytes.data(), 4);
    EXPECT_EQ(first, -100.0f);
    const auto loaded = PocketTtsVoiceCloner::loadVoice(file);
    EXPECT_EQ(loaded.audioPrompt, voice.audioPrompt);
    EXPECT_EQ(loaded.promptLength, 2);
    EXPECT_FALSE(loaded.cacheSnapshot.has_value());

    // A voice that is no voice file is refused before anything is written: the old file stays.
    PocketTtsVoiceData empty;
    // saveVoice must throw on the empty voice before it opens the file, because the file below
    // must still hold the earlier bytes.
    EXPECT_ANY_THROW(PocketTtsVoiceCloner::saveVoice(empty, file));
    EXPECT_EQ(readFile(file), bytes);

    struct Case {
        std::size_t size;
        const char* outcome;  // nullptr: loads as one frame
    };
    // One frame is 1024 floats × 4 bytes = 4096 bytes. 4100 bytes is 1025 floats, and 126 × 4096
    // exceeds the 125-frame limit. The cases without a message load with size / 4096 frames: 4097
    // gives 1 and 125 × 4096 gives 125.
    for (const Case& c : {Case{0, "Processing failed: Invalid voice file size: 0 bytes (not divisible by embedding dim 1024)"},
                          Case{3, "Processing failed: Invalid voice file size: 3 bytes (not divisible by embedding dim 1024)"},
                          Case{4100, "Processing failed: Invalid voice file size: 4100 bytes (not divisible by embedding dim 1024)"},
                          Case{126 * 4096, "Processing failed: Voice file too large: 126 frames (max 125)"}, Case{4097, nullptr},
                          Case{125 * 4096, nullptr}}) {
        SCOPED_TRACE(c.size);
        writeFile(file, std::string(c.size, '\0'));
        if (c.outcome) {
            EXPECT_EQ(cloningMessage([&] { PocketTtsVoiceCloner::loadVoice(file); }), c.outcome);
        } else {
            EXPECT_EQ(PocketTtsVoiceCloner::loadVoice(file).promptLength, static_cast<std::int64_t>(c.size / 4096));
        }
    }
    // A huge file is refused by its size before it is read (the file is sparse).
    writeFile(file, "");
    // 2^32 bytes / 4096 = 1048576 frames. The file is sized without being written, and loadVoice
    // must reject it from its size alone.
    fs::resize_file(file, std::uintmax_t{1} << 32);
    EXPECT_EQ(cloningMessage([&] { PocketTtsVoiceCloner::loadVoice(file); }), "Processing failed: Voice file too large: 1048576 frames (max 125)");
    // A value that is not a number would silence every synthesis in the voice: refused, naming the file.
    std::string withNaN = bytes;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A byte offset of 4 × 1500 puts the NaN at value 1500, the index the message must name.
    std::memcpy(withNaN.data() + 4 * 1500, &nan, 4);
    writeFile(file, withNaN);
    EXPECT_EQ(cloningMessage([&] { PocketTtsVoiceCloner::loadVoice(file); }),
              "Processing failed: Voice file voice.bin holds nan at 1500 of 2048 values");
}

// Reprojecting an unprojected clone afterwards must match the script's projected voice for the
// same samples.
TEST_F(PocketTtsCloning, TheReprojectionIsTheMatrixProduct) {
    POCKETTTS_CLONING_OR_SKIP();
    std::vector<float> samples(30000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.2f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    const auto plain = PocketTtsVoiceCloner::cloneVoice(samples, *encoder, std::nullopt);
    const auto projected = PocketTtsVoiceCloner::reproject(plain.audioPrompt, plain.promptLength, projection());
    EXPECT_LT(tinypockettts::relativeDeviation(projected, reference(samples, true).second), 1e-5);
    // 1 × 1 matrices don't fit 1024-wide frames, so reproject must throw.
    EXPECT_ANY_THROW(PocketTtsVoiceCloner::reproject(plain.audioPrompt, plain.promptLength, {{1.0f}, {1.0f}}));
}

}  // namespace pockettts_cloning_tests
