// The recognisers' filter-bank front end: log mel energies against a NumPy reference written from the
// formulas and against torchaudio's filter-bank features, the stacked and normalised features against
// NumPy, the stacking at the edges, the CMVN file, the configuration checks and the "fbank" model kind.
#include "Murmel/Shared/Audio/FbankCmvn.hpp"
#include "Murmel/Shared/Audio/FbankFrontEnd.hpp"
#include "Murmel/Shared/Audio/FbankModelKind.hpp"
#include "Murmel/TinyRecognizers.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "Platform/ML/MLModelManifest.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <numeric>

namespace fbank_front_end_tests {

namespace fs = std::filesystem;
using murmel::FbankCmvn;
using murmel::FbankFrontEnd;
using murmel::FbankFrontEndConfig;
using tinyrecognizers::fixture;

// Speech with a stretch of exact silence and a quiet tone, so that loud, quiet and silent frames all occur.
std::vector<float> mixedAudio() {
    auto audio = tinyrecognizers::speech();
    // Puts 8000 zero samples in front of the speech and appends 4000 samples of a tone with
    // amplitude 1e-4.
    audio.insert(audio.begin(), 8000, 0.0f);
    for (int i = 0; i < 4000; ++i) audio.push_back(1e-4f * static_cast<float>(std::sin(0.05 * i)));
    return audio;
}

// Largest difference between two log-energy blocks, skipping values where both lie at the floor region
// (below log 1e-3: energies so small that single-precision rounding dominates them).
float largestDifference(const std::vector<float>& got, const std::vector<float>& expected) {
    float largest = 0.0f;
    for (std::size_t i = 0; i < got.size(); ++i) {
        // −7 lies just below log 1e-3 ≈ −6.91. A pair is skipped only when both sides are below
        // it, so a value at the floor on one side is still compared.
        if (got[i] < -7.0f && expected[i] < -7.0f) continue;
        largest = std::max(largest, std::abs(got[i] - expected[i]));
    }
    return largest;
}

TEST(FbankFrontEndReference, LogMelEnergiesAndFeaturesOfSpeechEqualNumPyAndTorchaudio) {
    QUILLO_SKIP_WITHOUT_AUDIO_TOOLS();
    // missingPython returns the reason python3 cannot be used, or an empty string when it can.
    if (const auto why = tinyrecognizers::missingPython(); !why.empty()) GTEST_SKIP() << why;
    testsupport::TemporaryDirectory directory;
    const auto audio = mixedAudio();
    const fs::path samples = directory / "samples.f32";
    tinyrecognizers::writeSamples(samples, audio);
    const fs::path mvn = directory / "am.mvn";
    // The script writes the CMVN statistics, so the front end and the feature reference normalise
    // with the same file.
    ASSERT_EQ(testsupport::runCommand({"/usr/bin/python3", fixture("fbank_reference.py").string(), "cmvn", mvn.string()}).status, 0);

    const FbankFrontEnd frontEnd(FbankFrontEndConfig{}, FbankCmvn::read(mvn));
    // The front end gets the samples times 32768, the 16-bit range, while the scripts are handed
    // the unscaled file.
    std::vector<float> scaled(audio);
    for (float& sample : scaled) sample *= 32768.0f;
    const auto energies = frontEnd.fbank(scaled);
    // Energies are laid out frame by frame, with 80 mel bins per frame under the default
    // configuration.
    ASSERT_EQ(static_cast<std::int64_t>(energies.size()), frontEnd.fbankFrameCount(static_cast<std::int64_t>(audio.size())) * 80);

    ASSERT_EQ(testsupport::runCommand({"/usr/bin/python3", fixture("fbank_reference.py").string(), "fbank", samples.string(),
                                       (directory / "numpy.f32").string()}).status, 0);
    const auto numpy = tinyrecognizers::readFloats(directory / "numpy.f32");
    ASSERT_EQ(energies.size(), numpy.size());
    // The tolerance is absolute on log energies. The check below reads frame 10, bin 40: frame 10
    // covers samples 1600 to 1999, inside the 8000 leading zeros.
    EXPECT_LT(largestDifference(energies, numpy), 2e-3f);
    // Frames of exact silence lie at the floor: log of the single-precision epsilon.
    EXPECT_FLOAT_EQ(energies[10 * 80 + 40], std::log(std::numeric_limits<float>::epsilon()));

    ASSERT_EQ(testsupport::runCommand({"/usr/bin/python3", fixture("fbank_reference.py").string(), "features",
                                       samples.string(), mvn.string(), (directory / "features.f32").string()}).status, 0);
    const auto expectedFeatures = tinyrecognizers::readFloats(directory / "features.f32");
    const auto features = frontEnd.features(scaled);
    ASSERT_EQ(features.size(), expectedFeatures.size());
    // Each output frame holds 560 values: seven stacked frames of 80 bins.
    ASSERT_EQ(static_cast<std::int64_t>(features.size()), frontEnd.outputFrameCount(static_cast<std::int64_t>(audio.size())) * 560);
    float largest = 0.0f;
    for (std::size_t i = 0; i < features.size(); ++i) largest = std::max(largest, std::abs(features[i] - expectedFeatures[i]));
    // Unlike the energies, every feature value is compared, against the tighter bound 1e-3.
    EXPECT_LT(largest, 1e-3f);

    // Only the torchaudio comparison is optional. When this skips, the NumPy checks above have
    // already run.
    if (testsupport::runCommand({"/usr/bin/python3", "-c", "import torchaudio"}).status != 0) {
        GTEST_SKIP() << "torchaudio (python3-torchaudio) is not installed: the peer comparison is skipped";
    }
    ASSERT_EQ(testsupport::runCommand({"/usr/bin/python3", fixture("fbank_reference.py").string(), "torchaudio",
                                       samples.string(), (directory / "torchaudio.f32").string()}).status, 0);
    const auto peer = tinyrecognizers::readFloats(directory / "torchaudio.f32");
    ASSERT_EQ(energies.size(), peer.size());
    EXPECT_LT(largestDifference(energies, peer), 2e-3f);
}

TEST(FbankFrontEndStacking, RepeatsTheFirstFrameInFrontAndTheLastOnePastTheEnd) {
    FbankFrontEndConfig config;
    // With one mel bin, each frame is a single value, and iota sets it to the frame's index. Each
    // output then shows which source frames it took.
    config.melBins = 1;
    const FbankFrontEnd frontEnd(config);
    struct Case {
        int frames;
        std::vector<std::vector<float>> outputs;  // each output frame's seven source frames
    };
    // Each output takes seven frames centred on every sixth frame, from frame 0 on. Frame 0 pads
    // the front three times, and the last frame repeats past the end. There are ceil(frames / 6)
    // outputs: 6 frames give 1, 7 give 2 and 13 give 3.
    const std::vector<Case> cases = {
        {0, {}},
        {1, {{0, 0, 0, 0, 0, 0, 0}}},
        {4, {{0, 0, 0, 0, 1, 2, 3}}},
        {6, {{0, 0, 0, 0, 1, 2, 3}}},
        {7, {{0, 0, 0, 0, 1, 2, 3}, {3, 4, 5, 6, 6, 6, 6}}},
        {13, {{0, 0, 0, 0, 1, 2, 3}, {3, 4, 5, 6, 7, 8, 9}, {9, 10, 11, 12, 12, 12, 12}}},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.frames);
        std::vector<float> frames(static_cast<std::size_t>(example.frames));
        std::iota(frames.begin(), frames.end(), 0.0f);
        std::vector<float> expected;
        for (const auto& output : example.outputs) expected.insert(expected.end(), output.begin(), output.end());
        EXPECT_EQ(frontEnd.stackAndNormalise(frames, example.frames), expected);
    }
    // Three values cannot hold four one-bin frames, so the size mismatch is refused.
    EXPECT_THROW(frontEnd.stackAndNormalise(std::vector<float>(3), 4), std::invalid_argument);

    // Frame counts from sample counts: whole 400-sample frames every 160 samples, then every sixth.
    EXPECT_EQ(frontEnd.fbankFrameCount(399), 0);
    // The count is 1 + (samples − 400) / 160 in whole numbers, so 559 gives 1 + 159 / 160 = 1 and
    // 560 gives 2.
    EXPECT_EQ(frontEnd.fbankFrameCount(400), 1);
    EXPECT_EQ(frontEnd.fbankFrameCount(559), 1);
    EXPECT_EQ(frontEnd.fbankFrameCount(560), 2);
    // 400 + 160 × 5 samples make 6 frames and one output. One more hop makes 7 frames and two
    // outputs.
    EXPECT_EQ(frontEnd.outputFrameCount(400 + 160 * 5), 1);
    EXPECT_EQ(frontEnd.outputFrameCount(400 + 160 * 6), 2);
    // 491520 samples give 1 + 491120 / 160 = 3070 frames, and ceil(3070 / 6) = 512.
    EXPECT_EQ(frontEnd.outputFrameCount(491520), 512);
    // 399 samples make no frame, so the features come back empty rather than failing.
    EXPECT_TRUE(frontEnd.features(std::vector<float>(399, 1.0f)).empty());
}

TEST(FbankFrontEndCmvn, ReadsTheStatisticsFileAndNamesWhatIsWrong) {
    // The numbers sit in the brackets after each component's <LearnRateCoef> 0. A list may run
    // over a line break, and forms such as 1e-1 parse. The <Splice> list ends up in neither
    // vector.
    const auto parsed = FbankCmvn::parse(
        "<Nnet>\n<Splice> 2 2\n[ 0 ]\n<AddShift> 2 2\n<LearnRateCoef> 0 [ -8.5 1e-1 ]\n<Rescale> 2 2\n"
        "<LearnRateCoef> 0 [ 0.25\n0.5 ]\n</Nnet>\n");
    EXPECT_EQ(parsed.shift, (std::vector<float>{-8.5f, 0.1f}));
    EXPECT_EQ(parsed.scale, (std::vector<float>{0.25f, 0.5f}));
    // text() writes the statistics in a form that parse reads back to equal values.
    EXPECT_EQ(FbankCmvn::parse(parsed.text()), parsed);

    // Value positions in the messages count from 0. A list whose ']' comes after the next tag
    // reads that tag as a value. nan parses as a number but is refused as not finite.
    const std::vector<std::pair<std::string, std::string>> faults = {
        {"<Rescale> [ 1 ]", "no <AddShift> component"},
        {"<AddShift> [ 1 ]", "no <Rescale> component"},
        {"<AddShift> 1 1 <Rescale> [ 1 ]", "<AddShift> has no '[' list"},
        {"<AddShift> [ 1 <Rescale> [ 1 ]", "<AddShift> value 1 ('<Rescale>') is not a finite number"},
        {"<AddShift> [ 1", "<AddShift> list has no closing ']'"},
        {"<AddShift> [ 1 2 ] <Rescale> [ 1 ]", "<AddShift> has 2 values but <Rescale> 1"},
        {"<AddShift> [ 1 x2 ] <Rescale> [ 1 1 ]", "<AddShift> value 1 ('x2') is not a finite number"},
        {"<AddShift> [ 1 nan ] <Rescale> [ 1 1 ]", "<AddShift> value 1 ('nan') is not a finite number"},
        {"<AddShift> [ ] <Rescale> [ ]", "<AddShift> list is empty"},
        {"<AddShift> [ 1 ] <Rescale>", "<Rescale> has no '[' list"},
    };
    for (const auto& [text, message] : faults) {
        SCOPED_TRACE(text);
        try {
            FbankCmvn::parse(text);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
    // A file that cannot be read raises runtime_error, not the invalid_argument of malformed text.
    EXPECT_THROW(FbankCmvn::read("/nonexistent/am.mvn"), std::runtime_error);
    // Statistics must be as wide as the stacked features.
    EXPECT_THROW(FbankFrontEnd(FbankFrontEndConfig{}, parsed), std::invalid_argument);
}

TEST(FbankFrontEndConfiguration, RefusesSettingsOutOfRange) {
    // Each change breaks one setting, and the message must name it. A 600-sample frame is reported
    // under fftLength, and both band ends fall under "the band".
    const std::vector<std::pair<std::function<void(FbankFrontEndConfig&)>, std::string>> faults = {
        {[](auto& c) { c.frameShift = 0; }, "frameShift"},
        {[](auto& c) { c.fftLength = 384; }, "fftLength"},
        {[](auto& c) { c.frameLength = 600; }, "fftLength"},
        {[](auto& c) { c.melBins = 300; }, "melBins"},
        {[](auto& c) { c.lowFrequency = 9000.0f; }, "the band"},
        {[](auto& c) { c.highFrequency = -8000.0f; }, "the band"},
        {[](auto& c) { c.preemphasis = 1.5f; }, "preemphasis"},
        {[](auto& c) { c.lfrN = 0; }, "lfrN"},
    };
    for (const auto& [change, name] : faults) {
        SCOPED_TRACE(name);
        FbankFrontEndConfig config;
        change(config);
        try {
            config.validate();
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << error.what();
        }
    }
    // The defaults pass on their own, so each fault above comes from its single change.
    EXPECT_NO_THROW(FbankFrontEndConfig{}.validate());
}

TEST(FbankModelKind, RunsTheFrontEndAsAPreprocessorModelAndRefusesBadParameters) {
    // The kind is registered before loading, so MLModel::load can open the folder written below.
    murmel::FbankModelKind::registerKind();
    testsupport::TemporaryDirectory directory;
    // Shift and scale are 560 wide to match the default stacked width.
    FbankCmvn cmvn{std::vector<float>(560, -10.0f), std::vector<float>(560, 0.5f)};
    const auto folder = murmel::FbankModelKind::writeCompiledFolder(directory / "Pre.mlmodelc", FbankFrontEndConfig{}, cmvn);
    const auto model = platform::MLModel::load(folder);

    std::vector<float> samples(16000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 3000.0f * static_cast<float>(std::sin(0.07 * static_cast<double>(i)));
    auto waveform = platform::MLMultiArray::make({1, 16000}, platform::MLMultiArrayDataType::float32);
    std::copy(samples.begin(), samples.end(), waveform->data<float>());
    const auto result = model->prediction(platform::MLDictionaryFeatureProvider({{"waveform", waveform}}));
    const auto features = result->featureValue("features")->multiArrayValue();
    // 16000 samples give 1 + 15600 / 160 = 98 frames, and ceil(98 / 6) = 17 outputs of 560 values.
    ASSERT_EQ(features->shape(), (std::vector<std::int64_t>{1, 17, 560}));
    const auto expected = FbankFrontEnd(FbankFrontEndConfig{}, cmvn).features(samples);
    // The model's output must equal the direct front end's features exactly, for the same unscaled
    // samples.
    EXPECT_EQ(std::vector<float>(features->data<float>(), features->data<float>() + features->count()), expected);

    // Audio shorter than one frame gives no frame.
    auto tiny = platform::MLMultiArray::make({1, 100}, platform::MLMultiArrayDataType::float32);
    // The frame axis is 0 while the feature width stays 560.
    EXPECT_EQ(model->prediction(platform::MLDictionaryFeatureProvider({{"waveform", tiny}}))
                  ->featureValue("features")->multiArrayValue()->shape(),
              (std::vector<std::int64_t>{1, 0, 560}));

    // Each fault goes into the manifest. Loading must then fail with a parameters error whose
    // message also names the folder path.
    const std::vector<std::pair<std::string, std::string>> faults = {
        {R"({"window": "blackman"})", "\"window\" must be"},
        {R"({"melBins": "80"})", "\"melBins\" must be an integer"},
        {R"({"lfrM": 0})", "lfrM must be 1 to 64"},
        {R"({"cmvn": "../am.mvn"})", "\"cmvn\" must name a file inside the folder"},
        {R"({"cmvn": "am.mvn"})", "CMVN vectors hold 560 and 560 values, not the feature width 80"},
        {R"([1])", "not a JSON object"},
    };
    for (const auto& [parameters, message] : faults) {
        SCOPED_TRACE(parameters);
        // Reading the manifest afresh each time keeps everything but parametersJSON as it was
        // written.
        auto manifest = platform::MLModelManifest::read(folder);
        manifest.parametersJSON = parameters;
        // The am.mvn case is swapped for lfrM 1. The feature width then becomes 80, and the
        // 560-value statistics no longer fit.
        if (parameters.find("\"am.mvn\"") != std::string::npos) manifest.parametersJSON = R"({"cmvn": "am.mvn", "lfrM": 1})";
        manifest.write(folder);
        try {
            platform::MLModel::load(folder);
            ADD_FAILURE() << "loaded";
        } catch (const platform::MLModelError& error) {
            EXPECT_EQ(error.code(), platform::MLModelError::Code::parameters);
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find(folder.string()), std::string::npos);
        }
    }
    // A cmvn file that is named but absent fails as an io error, not a parameters error.
    auto manifest = platform::MLModelManifest::read(folder);
    manifest.parametersJSON = R"({"cmvn": "missing.mvn"})";
    manifest.write(folder);
    try {
        platform::MLModel::load(folder);
        ADD_FAILURE() << "loaded";
    } catch (const platform::MLModelError& error) {
        EXPECT_EQ(error.code(), platform::MLModelError::Code::io);
    }
}

}  // namespace fbank_front_end_tests
