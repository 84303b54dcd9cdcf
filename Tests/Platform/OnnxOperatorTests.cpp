// The engine's operators against NumPy: every case is a small graph made by the Python generator, run
// through a compiled folder and MLModel, its outputs compared with the reference. One test per family.
#include "OnnxTestSupport.hpp"

#include "Platform/ML/Onnx/Tensor.hpp"

#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "Platform/ML/Onnx/OnnxModel.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Platform/ML/Onnx/Operators/VectorMath.hpp"
#include "Support/ProcessStatus.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class OnnxOperatorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = onnxtests::generatedCases(whyNot_);
        if (folder_) {
            std::ifstream stream(*folder_ / "cases.json");
            cases_ = json::parse(stream);
        }
    }

    void SetUp() override {
        if (!folder_) GTEST_SKIP() << whyNot_;
    }

    static platform::MLDictionaryFeatureProvider inputsFor(const platform::MLModel& model, const json& inputs) {
        platform::MLFeatureDictionary features;
        for (const auto& [name, array] : inputs.items()) {
            const auto& description = model.modelDescription().inputDescriptionsByName.at(name);
            features.emplace(name, onnxtests::featureFrom(array, description));
        }
        return platform::MLDictionaryFeatureProvider(std::move(features));
    }

    // Runs every case of `group`; returns how many ran.
    int runGroup(const std::string& group) {
        testsupport::TemporaryDirectory directory;
        int count = 0;
        for (const auto& entry : cases_.at("cases")) {
            if (entry.at("group") != group) continue;
            ++count;
            const std::string name = entry.at("name");
            SCOPED_TRACE(name);
            try {
                auto model = onnxtests::loadGraph(directory.path(), name, *folder_ / entry.at("model").get<std::string>());
                auto outputs = model->prediction(inputsFor(*model, entry.at("inputs")));
                for (const auto& [output, expected] : entry.at("outputs").items()) {
                    auto value = outputs->featureValue(output);
                    if (!value || !value->multiArrayValue()) {
                        ADD_FAILURE() << name << " gave no output " << output;
                        continue;
                    }
                    onnxtests::expectArrayNear(*value->multiArrayValue(), expected, entry.at("tolerance"), name + " " + output);
                }
            } catch (const std::exception& error) {
                ADD_FAILURE() << name << " failed: " << error.what();
            }
        }
        return count;
    }

    // Loads (and, for the "predict" phase, runs) every refused graph of one kind; returns how many.
    int runFailures(bool hostile);

    // The entry of `list` ("cases" or "failures") called `name`.
    static const json& named(const char* list, const std::string& name) {
        const auto& entries = cases_.at(list);
        const auto found = std::find_if(entries.begin(), entries.end(), [&](const json& c) { return c.at("name") == name; });
        if (found == entries.end()) throw std::runtime_error("no case " + name);
        return *found;
    }

    // Loads a case and predicts `times` times, each matching NumPy's outputs.
    void predictAsNumPy(const fs::path& directory, const json& entry, int times, const platform::MLModelConfiguration& configuration = {}) {
        const std::string name = entry.at("name");
        const auto model = onnxtests::loadGraph(directory, name, *folder_ / entry.at("model").get<std::string>(), configuration);
        for (int time = 0; time < times; ++time) {
            const auto outputs = model->prediction(inputsFor(*model, entry.at("inputs")));
            for (const auto& [output, expected] : entry.at("outputs").items()) {
                onnxtests::expectArrayNear(*outputs->featureValue(output)->multiArrayValue(), expected, entry.at("tolerance"), name + " " + output);
            }
        }
    }

    // A configuration whose bound on what a model may hold at once is `bytes`.
    static platform::MLModelConfiguration bounded(std::int64_t bytes) {
        platform::MLModelConfiguration configuration;
        configuration.memoryLimitBytes = bytes;
        return configuration;
    }

    // The bound under which the failure cases are loaded and run: the hostile ones would otherwise take
    // gigabytes before failing, as a machine with the memory may let them.
    static constexpr std::int64_t failureBound = std::int64_t{256} << 20;

    static inline std::optional<fs::path> folder_;
    static inline std::string whyNot_;
    static inline json cases_;
};

TEST_F(OnnxOperatorTest, Elementwise) { EXPECT_GT(runGroup("elementwise"), 60); }
TEST_F(OnnxOperatorTest, Float16ThroughFloat32Kernels) { EXPECT_GT(runGroup("float16"), 3); }
TEST_F(OnnxOperatorTest, MatrixProducts) { EXPECT_GT(runGroup("matrix"), 10); }
TEST_F(OnnxOperatorTest, Convolutions) { EXPECT_GT(runGroup("convolution"), 20); }
TEST_F(OnnxOperatorTest, RecurrentLayers) { EXPECT_GT(runGroup("recurrent"), 10); }
TEST_F(OnnxOperatorTest, ShapesAndDataMovement) { EXPECT_GT(runGroup("tensor"), 50); }
TEST_F(OnnxOperatorTest, ReductionsAndSoftmax) { EXPECT_GT(runGroup("reduction"), 15); }
TEST_F(OnnxOperatorTest, Normalizations) { EXPECT_GT(runGroup("normalization"), 5); }
TEST_F(OnnxOperatorTest, Activations) { EXPECT_GT(runGroup("activation"), 8); }
TEST_F(OnnxOperatorTest, Pooling) { EXPECT_GT(runGroup("pooling"), 8); }
TEST_F(OnnxOperatorTest, Resize) { EXPECT_GT(runGroup("resize"), 6); }
TEST_F(OnnxOperatorTest, IndexingScatterGatherAndEinsum) { EXPECT_GT(runGroup("indexing"), 30); }
TEST_F(OnnxOperatorTest, ControlFlowAndConstants) { EXPECT_GT(runGroup("control"), 5); }
TEST_F(OnnxOperatorTest, FourierTransformsAndWindows) { EXPECT_GT(runGroup("spectral"), 14); }
TEST_F(OnnxOperatorTest, ExternalInitialisersBesideTheFile) { EXPECT_EQ(runGroup("external"), 1); }
TEST_F(OnnxOperatorTest, OutputsHandedOverInTheEnginesBuffers) { EXPECT_EQ(runGroup("handover"), 2); }

// Views (a Slice that is one run of most of its input, a Reshape) and values computed in the memory of an
// input they read last (a Slice compacted, a Concat spread over its largest part): each read where the
// engine could get them wrong (after another node read the value they look into last, as outputs, in
// the branches of an If). Twice each, the second run in the memory the first one planned.
TEST_F(OnnxOperatorTest, ViewsAndValuesComputedOverTheirInputsMatchNumPy) {
    testsupport::TemporaryDirectory directory;
    int count = 0;
    for (const auto& entry : cases_.at("cases")) {
        if (entry.at("group") != "views") continue;
        ++count;
        SCOPED_TRACE(entry.at("name").get<std::string>());
        predictAsNumPy(directory.path(), entry, 2);
    }
    EXPECT_EQ(count, 9);
}

// Position scores shifted into place run under a bound of 2.2 times their size beside the content
// scores: the content scores are made after the shift, which spreads the zero column over the scores'
// own memory and compacts the rows in it, rather than held through two copies of the scores.
TEST_F(OnnxOperatorTest, ShiftedPositionScoresRunInLittleMoreThanTwiceTheirSize) {
    testsupport::TemporaryDirectory directory;
    const json& entry = named("cases", "Shifted_position_scores");
    predictAsNumPy(directory.path(), entry, 2, bounded(entry.at("bound").get<std::int64_t>()));
}

// A transform's working memory (its twiddles, over a megabyte for 2^18 points) counts against the
// bound with the output (2 MiB): half a megabyte beside the output is refused at the node, before
// the memory is taken; room for both runs, its bins matching the definition.
TEST_F(OnnxOperatorTest, ATransformsWorkingMemoryCountsAgainstTheBound) {
    testsupport::TemporaryDirectory directory;
    const json& entry = named("cases", "Dft_long_in_row");
    const fs::path graph = *folder_ / entry.at("model").get<std::string>();
    constexpr std::int64_t points = 1 << 18;
    constexpr std::int64_t outputBytes = points * 2 * 4;
    try {
        const auto tight = onnxtests::loadGraph(directory.path(), "tight", graph, bounded(outputBytes + (512 << 10)));
        tight->prediction(inputsFor(*tight, entry.at("inputs")));
        ADD_FAILURE() << "predicted";
    } catch (const platform::MLModelError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("(DFT): working memory"), std::string::npos) << text;
        EXPECT_NE(text.find("more than this model may hold at once"), std::string::npos) << text;
    }
    const auto model = onnxtests::loadGraph(directory.path(), "roomy", graph, bounded(2 * outputBytes));
    const auto outputs = model->prediction(inputsFor(*model, entry.at("inputs")));
    const auto spectrum = outputs->featureValue("y")->multiArrayValue();
    ASSERT_EQ(spectrum->shape(), (std::vector<std::int64_t>{1, points, 2}));
    const auto signal = entry.at("inputs").at("x").at("data").get<std::vector<double>>();
    double scale = 0;
    for (double value : signal) scale += std::fabs(value);
    for (std::int64_t k : {std::int64_t{0}, std::int64_t{1}, std::int64_t{12345}, points / 2, points - 1}) {
        double re = 0, im = 0;
        for (std::size_t n = 0; n < signal.size(); ++n) {
            const double angle = -2.0 * std::numbers::pi * static_cast<double>((k * static_cast<std::int64_t>(n)) % points) / static_cast<double>(points);
            re += signal[n] * std::cos(angle);
            im += signal[n] * std::sin(angle);
        }
        EXPECT_NEAR(spectrum->value(2 * k), re, 1e-5 * scale) << "bin " << k;
        EXPECT_NEAR(spectrum->value(2 * k + 1), im, 1e-5 * scale) << "bin " << k;
    }
}

// Random values have no fixed outputs: each case's values are checked against the distribution's own
// formula (its cumulative distribution: the largest gap to the values' empirical one, the
// Kolmogorov-Smirnov statistic, below its 1 % critical value for seeded draws, which are fixed). A seed
// gives the same first values in every load and new ones on each later call; without one, two loads
// draw differently.
TEST_F(OnnxOperatorTest, RandomValuesFollowTheirDistributionAndSeed) {
    testsupport::TemporaryDirectory directory;
    int count = 0;
    for (const auto& entry : cases_.at("cases")) {
        if (entry.at("group") != "random") continue;
        ++count;
        const std::string name = entry.at("name");
        SCOPED_TRACE(name);
        const json& distribution = entry.at("distribution");
        const auto draw = [&](const platform::MLModel& model) {
            const auto outputs = model.prediction(inputsFor(model, entry.at("inputs")));
            const auto array = outputs->featureValue("y")->multiArrayValue();
            EXPECT_EQ(array->shape(), distribution.at("shape").get<std::vector<std::int64_t>>());
            std::vector<double> values(static_cast<std::size_t>(array->count()));
            for (std::int64_t i = 0; i < array->count(); ++i) values[static_cast<std::size_t>(i)] = array->value(i);
            return values;
        };
        const fs::path graph = *folder_ / entry.at("model").get<std::string>();
        const auto first = onnxtests::loadGraph(directory.path(), name + "_a", graph);
        const auto second = onnxtests::loadGraph(directory.path(), name + "_b", graph);
        const auto values = draw(*first);
        const auto again = draw(*first);
        EXPECT_NE(again, values) << "a later call drew the same values";
        if (distribution.at("seeded").get<bool>()) {
            EXPECT_EQ(draw(*second), values) << "another load of a seeded node drew otherwise";
        } else {
            EXPECT_NE(draw(*second), values) << "two loads of an unseeded node drew the same values";
        }
        const bool normal = distribution.at("kind") == "normal";
        const double a = distribution.at("a"), b = distribution.at("b");
        const auto cdf = [&](double x) {
            return normal ? 0.5 * std::erfc(-(x - a) / (b * std::sqrt(2.0))) : std::clamp((x - a) / (b - a), 0.0, 1.0);
        };
        for (double value : values) {
            ASSERT_TRUE(std::isfinite(value));
            ASSERT_TRUE(normal || (value >= a && value < b)) << value;
        }
        if (values.size() < 1000) continue;
        for (const auto* sample : {&values, &again}) {
            std::vector<double> sorted = *sample;
            std::sort(sorted.begin(), sorted.end());
            const double n = static_cast<double>(sorted.size());
            double gap = 0;
            for (std::size_t i = 0; i < sorted.size(); ++i) {
                const double expected = cdf(sorted[i]);
                gap = std::max({gap, std::fabs(static_cast<double>(i + 1) / n - expected), std::fabs(expected - static_cast<double>(i) / n)});
            }
            // Seeded draws are fixed, so the 1 % value holds or fails for good; unseeded ones get the
            // 1e-6 value, so that chance alone practically never fails the test.
            const double critical = (distribution.at("seeded").get<bool>() ? 1.63 : 2.63) / std::sqrt(n);
            EXPECT_LT(gap, critical) << "Kolmogorov-Smirnov statistic";
        }
    }
    EXPECT_EQ(count, 4);
}

// Graphs the engine must refuse, each with a message that names what is wrong.
TEST_F(OnnxOperatorTest, RefusedGraphsNameTheirFault) { EXPECT_GT(runFailures(false), 10); }

// Files made to break the loader or a kernel (sizes that overflow or have no bound, output lists that do
// not fit the operator): each is refused with the runtime's error, at load or at prediction, and
// nothing reads or writes out of bounds (the sanitizer build checks that).
TEST_F(OnnxOperatorTest, HostileFilesAreRefusedSafely) { EXPECT_GT(runFailures(true), 8); }

// What a prediction and a load hold at once is bounded by the configuration: for graphs whose peak NumPy
// counts from the values' lives (a deep chain whose outputs add up to forty times it, outputs read and let
// go before larger ones are made, values fanned out, scores scaled and normalised in the memory they were
// made in, constants evaluated ahead in a chain), a bound of
// exactly that peak loads and predicts, twice (a run is not charged for what an earlier one made), and
// matches NumPy; one byte less is refused at the node where the peak is reached, at load or at
// prediction, before the memory is taken.
TEST_F(OnnxOperatorTest, WhatARunAndALoadHoldAtOnceIsBoundedAsConfigured) {
    testsupport::TemporaryDirectory directory;
    int count = 0;
    for (const auto& entry : cases_.at("cases")) {
        if (!entry.contains("held")) continue;
        ++count;
        const std::string name = entry.at("name");
        SCOPED_TRACE(name);
        const json& held = entry.at("held");
        const fs::path graph = *folder_ / entry.at("model").get<std::string>();
        std::int64_t peak = 0;
        for (const auto& [phase, figure] : held.items()) peak = std::max(peak, figure.at("bytes").get<std::int64_t>());
        const auto model = onnxtests::loadGraph(directory.path(), name, graph, bounded(peak));
        for (int run = 0; run < 2; ++run) {
            const auto outputs = model->prediction(inputsFor(*model, entry.at("inputs")));
            for (const auto& [output, expected] : entry.at("outputs").items()) {
                onnxtests::expectArrayNear(*outputs->featureValue(output)->multiArrayValue(), expected, entry.at("tolerance"), output);
            }
        }
        for (const auto& [phase, figure] : held.items()) {
            const std::int64_t bytes = figure.at("bytes").get<std::int64_t>();
            bool otherFits = true;
            for (const auto& [other, otherFigure] : held.items()) {
                if (other != phase && otherFigure.at("bytes").get<std::int64_t>() > bytes - 1) otherFits = false;
            }
            if (!otherFits) continue;
            SCOPED_TRACE(phase);
            try {
                const auto tight = onnxtests::loadGraph(directory.path(), name + "_" + phase, graph, bounded(bytes - 1));
                EXPECT_EQ(phase, "predict") << "loaded";
                tight->prediction(inputsFor(*tight, entry.at("inputs")));
                ADD_FAILURE() << "predicted";
            } catch (const platform::MLModelError& error) {
                const std::string text = error.what();
                EXPECT_EQ(error.code(), platform::MLModelError::Code::customModel);
                EXPECT_NE(text.find("node '" + figure.at("node").get<std::string>() + "'"), std::string::npos) << text;
                EXPECT_NE(text.find("more than this model may hold at once (" + std::to_string(bytes - 1) +
                                    " bytes, set by MLModelConfiguration::memoryLimitBytes)"),
                          std::string::npos)
                    << text;
            }
        }
    }
    EXPECT_EQ(count, 5);
    EXPECT_THROW(onnxtests::loadGraph(directory.path(), "negative", *folder_ / "Held_deep_chain.onnx", bounded(-1)),
                 platform::MLModelError);

    // Files of a few hundred bytes that ask for 1 to 4 GiB through expanding, padding, tiling, ranges,
    // broadcasting, products, Einsum, Where, concatenation, resizing, a transposed convolution's stride or
    // a one-hot at load: refused before the memory is taken.
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    int refused = 0;
    for (const auto& failure : cases_.at("failures")) {
        const std::string name = failure.at("name");
        if (name.find("_grows") == std::string::npos && name.find("_beyond_allowance") == std::string::npos) continue;
        SCOPED_TRACE(name);
        ++refused;
        try {
            const auto hostile = onnxtests::loadGraph(directory.path(), name, *folder_ / failure.at("model").get<std::string>(),
                                                      bounded(failureBound));
            hostile->prediction(inputsFor(*hostile, failure.at("inputs")));
            ADD_FAILURE() << "predicted";
        } catch (const platform::MLModelError& error) {
            EXPECT_NE(std::string(error.what()).find("more than this model may hold at once"), std::string::npos) << error.what();
        }
    }
    EXPECT_EQ(refused, 16);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "kilobytes more at the peak";
}


// The growth of the peak resident memory from its making on, in KiB. The kernel's peak is reset first,
// so that what earlier tests took does not hide it; where that is not allowed, the growth beyond the
// earlier peak is what can be seen. Under a sanitizer (shadow memory, freed blocks kept resident for a
// while) the peak says nothing of the engine's, and is not checked.
class PeakMemoryGrowth {
public:
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    static constexpr bool telling = true;
#else
    static constexpr bool telling = false;
#endif

    PeakMemoryGrowth() {
        std::ofstream("/proc/self/clear_refs") << "5";
        before_ = peakKiB();
    }
    std::int64_t kib() const { return peakKiB() - before_; }

private:
    static std::int64_t peakKiB() {
        const std::int64_t peak = testsupport::processStatusBytes("VmHWM") / 1024;
        if (peak == 0) ADD_FAILURE() << "no VmHWM in /proc/self/status";
        return peak;
    }
    std::int64_t before_ = 0;
};

// What the values of a run hold at once is bounded, in a prediction and in what loading evaluates
// ahead: under a bound of 128 MiB, a file of a few kilobytes that makes one 16 MiB tensor, then 48 copies
// of it that one chain of sums reads at the end (800 MB at once), is refused at the copy that passes the
// bound, with a message naming the model and the node, before the memory is taken. The same copies each
// reduced as soon as it is made (768 MiB made in all, six times the bound) still predict and load, in the
// memory of the tensor and one copy (and the pages a model makes ready for longer inputs, at most 64 MiB),
// and match NumPy.
// An allocation the system refuses though the bound allowed it, for a value or for a kernel's own memory
// on the pool's threads, is the model's error naming the node (and the bytes, for a value), not the end
// of the process; the model stays usable, and its next prediction matches NumPy.
TEST_F(OnnxOperatorTest, AFailedAllocationIsTheModelsErrorAndTheNextPredictionRuns) {
    testsupport::TemporaryDirectory directory;
    struct Row {
        const char* name;
        std::size_t failingFrom;
        const char* text;
    };
    const Row rows[] = {
        {"Held_deep_chain", 512 << 10, "node 'step0' (Neg): the system gave no memory for an output of [262144] (1048576 bytes)"},
        {"Conv1d_long_in_pieces", 2 << 20, "node 'long_conv' (Conv): the system gave no memory for the node's work"},
    };
    struct Reset {
        ~Reset() { platform::onnxengine::failBufferRequestsFrom(0); }
    } reset;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const json& entry = named("cases", row.name);
        const auto model = onnxtests::loadGraph(directory.path(), row.name, *folder_ / entry.at("model").get<std::string>());
        platform::onnxengine::failBufferRequestsFrom(row.failingFrom);
        try {
            model->prediction(inputsFor(*model, entry.at("inputs")));
            ADD_FAILURE() << "predicted";
        } catch (const platform::MLModelError& error) {
            EXPECT_EQ(error.code(), platform::MLModelError::Code::customModel);
            EXPECT_NE(std::string(error.what()).find(row.text), std::string::npos) << error.what();
        }
        platform::onnxengine::failBufferRequestsFrom(0);
        const auto outputs = model->prediction(inputsFor(*model, entry.at("inputs")));
        for (const auto& [output, expected] : entry.at("outputs").items()) {
            onnxtests::expectArrayNear(*outputs->featureValue(output)->multiArrayValue(), expected, entry.at("tolerance"), output);
        }
    }
}

TEST_F(OnnxOperatorTest, WhatValuesHoldAtOnceIsBoundedInAPredictionAndInTheLoad) {
    testsupport::TemporaryDirectory directory;
    for (const char* name : {"hostile_copies_alive_together", "hostile_folded_copies_alive_together"}) {
        SCOPED_TRACE(name);
        const json& entry = named("failures", name);
        const PeakMemoryGrowth peak;
        try {
            const auto model = onnxtests::loadGraph(directory.path(), name, *folder_ / entry.at("model").get<std::string>(),
                                                    bounded(std::int64_t{128} << 20));
            EXPECT_EQ(entry.at("phase").get<std::string>(), "predict") << "loaded";
            model->prediction(inputsFor(*model, entry.at("inputs")));
            ADD_FAILURE() << "predicted";
        } catch (const platform::MLModelError& error) {
            const std::string text = error.what();
            EXPECT_EQ(error.code(), platform::MLModelError::Code::customModel);
            EXPECT_NE(text.find("ONNX model " + (directory.path() / (std::string(name) + ".mlmodelc")).string()), std::string::npos) << text;
            EXPECT_NE(text.find("node 'copy7' (Mul)"), std::string::npos) << text;
            EXPECT_NE(text.find("more than this model may hold at once"), std::string::npos) << text;
        }
        if (PeakMemoryGrowth::telling) {
            EXPECT_LT(peak.kib(), 192 * 1024) << "KiB more at the peak";
        }
    }
    for (const char* name : {"Copies_freed_after_use", "Folded_copies_freed_after_use"}) {
        SCOPED_TRACE(name);
        const PeakMemoryGrowth peak;
        predictAsNumPy(directory.path(), named("cases", name), 1, bounded(std::int64_t{128} << 20));
        if (PeakMemoryGrowth::telling) {
            EXPECT_LT(peak.kib(), 128 * 1024) << "KiB more at the peak";
        }
    }
}

// Buffers keep their memory from run to run, but not beyond what the values may hold at once: 32 values
// of 16 MiB made in turn, each in the buffer a small value let go just before, while the buffers of the
// earlier ones go on to hold small values that stay alive, would have 32 buffers keep 16 MiB each
// (512 MiB) where no more than two such values are ever alive. Twice, matching NumPy; the peak allows
// for the 128 MiB the values may hold, one more value and the pages made ready for longer inputs.
TEST_F(OnnxOperatorTest, BuffersKeepNoMoreThanTheValuesMayHoldAtOnce) {
    testsupport::TemporaryDirectory directory;
    const PeakMemoryGrowth peak;
    predictAsNumPy(directory.path(), named("cases", "Large_values_in_turn"), 2);
    if (PeakMemoryGrowth::telling) {
        EXPECT_LT(peak.kib(), 256 * 1024) << "KiB more at the peak";
    }
}

}  // namespace

namespace {

int OnnxOperatorTest::runFailures(bool hostile) {
    testsupport::TemporaryDirectory directory;
    int count = 0;
    for (const auto& entry : cases_.at("failures")) {
        const std::string name = entry.at("name");
        if ((name.rfind("hostile_", 0) == 0) != hostile) continue;
        ++count;
        const std::string message = entry.at("message");
        SCOPED_TRACE(name);
        std::shared_ptr<platform::MLModel> model;
        try {
            model = onnxtests::loadGraph(directory.path(), name, *folder_ / entry.at("model").get<std::string>(), bounded(failureBound));
        } catch (const platform::MLModelError& error) {
            EXPECT_EQ(entry.at("phase"), "load") << error.what();
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
            continue;
        }
        if (entry.at("phase") != "predict") {
            ADD_FAILURE() << name << " loaded";
            continue;
        }
        try {
            model->prediction(inputsFor(*model, entry.at("inputs")));
            ADD_FAILURE() << name << " predicted";
        } catch (const platform::MLModelError& error) {
            EXPECT_EQ(error.code(), platform::MLModelError::Code::customModel);
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }
    return count;
}

}  // namespace

namespace {

// The softmax row kernel on what the operator cases cannot carry (NaN results) and on rows written in
// place, for rows shorter than a vector, of whole vectors and with a remainder.
TEST(SoftmaxRowKernel, NonFiniteRowsAreNaNAndInPlaceMatchesOutOfPlace) {
    const float inf = std::numeric_limits<float>::infinity();
    for (int length : {5, 16, 37}) {
        SCOPED_TRACE(length);
        std::vector<float> row(static_cast<std::size_t>(length));
        for (int i = 0; i < length; ++i) row[static_cast<std::size_t>(i)] = std::sin(0.7f * static_cast<float>(i)) * 6.0f;
        // NaN, +inf beside finite values, and a row of -inf: x - max is NaN somewhere, so is every result.
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<float> bad = row;
            if (kind == 0) bad[static_cast<std::size_t>(length - 1)] = std::nanf("");
            if (kind == 1) bad[static_cast<std::size_t>(length / 2)] = inf;
            if (kind == 2) bad.assign(bad.size(), -inf);
            std::vector<float> out(bad.size(), 1.0f);
            platform::onnxengine::vectormath::softmaxRow(bad.data(), out.data(), length);
            for (float value : out) EXPECT_TRUE(std::isnan(value)) << "kind " << kind;
        }
        // Values far below the largest give exactly 0; -inf gives 0; the rest still sums to 1.
        std::vector<float> wide = row;
        wide[0] = -200.0f;
        wide[static_cast<std::size_t>(length - 2)] = -inf;
        std::vector<float> out(wide.size());
        platform::onnxengine::vectormath::softmaxRow(wide.data(), out.data(), length);
        EXPECT_EQ(out[0], 0.0f);
        EXPECT_EQ(out[static_cast<std::size_t>(length - 2)], 0.0f);
        double sum = 0.0;
        for (float value : out) sum += value;
        EXPECT_NEAR(sum, 1.0, 1e-6);
        std::vector<float> inPlace = wide;
        platform::onnxengine::vectormath::softmaxRow(inPlace.data(), inPlace.data(), length);
        EXPECT_EQ(std::memcmp(inPlace.data(), out.data(), out.size() * sizeof(float)), 0);
    }
}

}  // namespace
