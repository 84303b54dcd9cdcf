// A process under an address-space limit of 3 GiB, as `prlimit --as` sets one: a file of a few kilobytes
// whose values cannot fit is refused with the model's error, at prediction and when loading evaluates it
// ahead, and the process goes on; a vocoder of real size (HiFi-GAN V3-like, 2,000 mel frames) runs under
// the same limit.
#include "OnnxTestSupport.hpp"

#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/GeneratedFixture.hpp"
#include "Support/RunCommand.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr const char* limitChildVariable = "QUILLO_ADDRESS_SPACE_CHILD";
constexpr const char* vocoderFolderVariable = "QUILLO_ADDRESS_SPACE_VOCODER";

fs::path limitRepositoryRoot() { return fs::path(__FILE__).parent_path().parent_path().parent_path(); }

// The HiFi-GAN V3-like vocoder of the memory benchmark's models (5.9 MB of random weights), made once.
std::optional<fs::path> v3Vocoder(std::string& whyNot) {
    const fs::path maker = limitRepositoryRoot() / "Benchmarks" / "make_memory_models.py";
    const fs::path folder = fs::temp_directory_path() / "quillo-hifigan-v3";
    if (fs::exists(folder / "hifigan_v3.onnx")) return folder;
    const bool made = testsupport::makeFolderOnce(folder, [&](const fs::path& staging) {
        fs::create_directories(staging);
        const std::string code = "import sys; sys.path.insert(0, sys.argv[1]); import make_memory_models as m; m.hifigan(sys.argv[2], 'v3', 3)";
        return testsupport::runCommand({"/usr/bin/python3", "-c", code, maker.parent_path().string(), staging.string()}).status == 0;
    });
    if (!made || !fs::exists(folder / "hifigan_v3.onnx")) {
        whyNot = "Debian's Python with ONNX and NumPy could not make the vocoder";
        return std::nullopt;
    }
    return folder;
}

std::string selfExecutable() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    path[length] = '\0';
    return path;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool underSanitizer = true;
#else
constexpr bool underSanitizer = false;
#endif

TEST(OnnxAddressSpaceLimit, UnderThreeGiBAFileThatCannotFitIsRefusedAndAVocoderRuns) {
    if (underSanitizer) GTEST_SKIP() << "a sanitizer's shadow memory takes more address space than the limit";
    if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit (util-linux) is not installed";
    std::string whyNot;
    if (!onnxtests::generatedCases(whyNot)) GTEST_SKIP() << whyNot;
    const auto vocoder = v3Vocoder(whyNot);
    if (!vocoder) GTEST_SKIP() << whyNot;
    const char* fixtures = std::getenv("QUILLO_FIXTURES");
    std::map<std::string, std::string> environment{{limitChildVariable, "1"}, {vocoderFolderVariable, vocoder->string()},
                                                   {"TMPDIR", fs::temp_directory_path().string()}};
    if (fixtures != nullptr) environment["QUILLO_FIXTURES"] = fixtures;
    testsupport::ChildProcess child({"/usr/bin/prlimit", "--as=3221225472", "--", selfExecutable(),
                                     "--gtest_filter=OnnxAddressSpaceLimitChild.*"},
                                    environment, true);
    ASSERT_TRUE(child.started());
    // A bound on a hang only; the child takes a few seconds.
    const auto status = child.wait(std::chrono::minutes(5));
    if (!status) child.kill();
    EXPECT_EQ(status, std::optional<int>(0)) << child.output();
}

// Runs in the child under the limit only.
TEST(OnnxAddressSpaceLimitChild, RefusesWhatCannotFitAndRunsTheVocoder) {
    if (std::getenv(limitChildVariable) == nullptr) GTEST_SKIP() << "runs under the address-space limit of the test above";
    std::string whyNot;
    const auto cases = onnxtests::generatedCases(whyNot);
    ASSERT_TRUE(cases.has_value()) << whyNot;
    testsupport::TemporaryDirectory directory;
    // 64 copies of a 48 MiB tensor alive at once: refused at prediction, and at load when evaluated ahead.
    const auto copies = onnxtests::loadGraph(directory.path(), "copies", *cases / "hostile_copies_beyond_three_gib.onnx");
    platform::MLFeatureDictionary one;
    one.emplace("x", platform::MLMultiArray::make({1}, platform::MLMultiArrayDataType::float32, std::vector<double>{1}));
    try {
        copies->prediction(platform::MLDictionaryFeatureProvider(std::move(one)));
        ADD_FAILURE() << "predicted";
    } catch (const platform::MLModelError& error) {
        EXPECT_NE(std::string(error.what()).find("more than this model may hold at once"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("the address-space limit of 3221225472 bytes"), std::string::npos) << error.what();
    }
    try {
        onnxtests::loadGraph(directory.path(), "folded", *cases / "hostile_folded_copies_beyond_three_gib.onnx");
        ADD_FAILURE() << "loaded";
    } catch (const platform::MLModelError& error) {
        EXPECT_NE(std::string(error.what()).find("more than this model may hold at once"), std::string::npos) << error.what();
    }

    // The vocoder on 2,000 frames of a mel spectrogram: 512,000 samples, each in [-1, 1].
    const auto vocoder = onnxtests::loadGraph(directory.path(), "vocoder", fs::path(std::getenv(vocoderFolderVariable)) / "hifigan_v3.onnx");
    auto mel = platform::MLMultiArray::make({1, 80, 2000}, platform::MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < mel->count(); ++i) mel->data<float>()[i] = std::sin(0.37f * static_cast<float>(i)) - 0.5f;
    const auto outputs = vocoder->prediction(platform::MLDictionaryFeatureProvider({{"mel", platform::MLFeatureValue(mel)}}));
    const auto samples = outputs->featureValue("samples")->multiArrayValue();
    ASSERT_EQ(samples->count(), 512000);
    for (std::int64_t i = 0; i < samples->count(); i += 997) {
        const double value = samples->value(i);
        ASSERT_TRUE(std::isfinite(value) && std::fabs(value) <= 1.0) << i << ": " << value;
    }
    // The libraries' exit handlers are not run: a BLAS whose threads' buffers the limit refused waits for
    // them for ever at exit.
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace
