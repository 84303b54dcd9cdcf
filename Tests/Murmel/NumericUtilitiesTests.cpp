#include "Murmel/Shared/StringUtils.hpp"
#include "Murmel/Shared/VDSPOperations.hpp"
#include "Murmel/Shared/WeightInterpolation.hpp"
#include "Murmel/Shared/ZeroCopyFeatureProvider.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Support/RunCommand.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>

namespace {

using murmel::StringUtils;
using murmel::VDSPOperations;
using Coefficients = murmel::WeightInterpolation::InterpolationCoefficients;
constexpr float floatInfinity = std::numeric_limits<float>::infinity();

TEST(StringUtils, LevenshteinCountsUserPerceivedCharacters) {
    const std::vector<std::tuple<std::string, std::string, int>> table = {
        {"book", "back", 2},
        {"", "abc", 3},
        {"abc", "", 3},
        {"", "", 0},
        {"e\xCC\x81", "\xC3\xA9", 0},                                                  // decomposed é equals precomposed
        {"caf\xC3\xA9", "cafe", 1},
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", "x", 1},  // a family emoji is one character
        {"\xD0\xBA\xD0\xBE\xD1\x82", "\xD0\xBA\xD0\xB8\xD1\x82", 1},                   // кот / кит
        {"kitten", "sitting", 3},
        {"flaw", "lawn", 2},
    };
    for (const auto& [a, b, distance] : table) EXPECT_EQ(StringUtils::levenshteinDistance(a, b), distance) << a << " / " << b;
    EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{1, 2, 3, 4}, std::vector<int>{2, 3, 5}), 2);
    EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<std::string>{}, std::vector<std::string>{"a", "b"}), 2);
}

TEST(VDSPOperations, NormaliseAndLogSumExpEdgeCases) {
    EXPECT_EQ(VDSPOperations::l2Normalize({3, 4}), (std::vector<float>{0.6f, 0.8f}));
    EXPECT_EQ(VDSPOperations::l2Normalize({0, 0}), (std::vector<float>{0, 0}));
    EXPECT_TRUE(VDSPOperations::l2Normalize({}).empty());
    EXPECT_FLOAT_EQ(VDSPOperations::logSumExp({1000, 1000}), 1000 + std::log(2.0f));
    EXPECT_EQ(VDSPOperations::logSumExp({}), -floatInfinity);
    EXPECT_EQ(VDSPOperations::logSumExp({-floatInfinity, -floatInfinity}), -floatInfinity);  // not NaN
    EXPECT_EQ(VDSPOperations::logSumExp({-floatInfinity}), -floatInfinity);
    EXPECT_EQ(VDSPOperations::logSumExp({floatInfinity, 3}), floatInfinity);
    EXPECT_EQ(VDSPOperations::logSumExp({floatInfinity, -floatInfinity}), floatInfinity);
    EXPECT_FLOAT_EQ(VDSPOperations::logSumExp({-floatInfinity, 2}), 2);
    EXPECT_TRUE(std::isnan(VDSPOperations::logSumExp({1, std::nanf("")})));
}

std::string numberList(const std::vector<float>& values) {
    std::ostringstream out;
    out.precision(9);
    for (std::size_t i = 0; i < values.size(); ++i) out << (i ? "," : "") << values[i];
    return out.str();
}

std::vector<double> numbers(const std::string& text) {
    std::vector<double> result;
    std::istringstream in(text);
    for (double x; in >> x;) result.push_back(x);
    return result;
}

// NumPy computes the same quantities in double precision from the same numbers.
TEST(VDSPOperations, AgreeWithNumPy) {
    if (testsupport::runCommand({"/usr/bin/python3", "-c", "import numpy"}).status != 0) GTEST_SKIP() << "Debian's python3-numpy is needed";
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-60, 60);
    std::string script = "import numpy as np\nfor v in [";
    std::vector<std::vector<float>> vectors;
    for (int n : {1, 2, 7, 64, 513}) {
        std::vector<float> v(static_cast<std::size_t>(n));
        for (auto& x : v) x = value(random);
        vectors.push_back(v);
        script += "[" + numberList(v) + "],";
    }
    script += "]:\n    v = np.array(v, dtype=np.float64)\n    print(np.log(np.sum(np.exp(v - v.max()))) + v.max(), *(v / np.linalg.norm(v)))\n";
    const auto result = testsupport::runCommand({"/usr/bin/python3", "-c", script});
    ASSERT_EQ(result.status, 0);
    std::istringstream lines(result.output);
    for (const auto& v : vectors) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        const auto expected = numbers(line);
        ASSERT_EQ(expected.size(), v.size() + 1);
        EXPECT_NEAR(VDSPOperations::logSumExp(v), expected[0], 1e-4);
        const auto normal = VDSPOperations::l2Normalize(v);
        for (std::size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(normal[i], expected[i + 1], 1e-6);
    }
}

TEST(WeightInterpolation, CoefficientsAlignPixelCentres) {
    const Coefficients up(4, 8);
    EXPECT_EQ(up.lowerIndices()[0], 0);
    EXPECT_EQ(up.lowerWeights()[0], 1.0f);
    EXPECT_EQ(up.upperWeights()[0], 0.0f);
    EXPECT_EQ(up.lowerIndices()[1], 0);
    EXPECT_EQ(up.upperIndices()[1], 1);
    EXPECT_FLOAT_EQ(up.lowerWeights()[1], 0.75f);
    EXPECT_FLOAT_EQ(up.upperWeights()[1], 0.25f);
    EXPECT_EQ(up.lowerIndices()[7], 3);
    EXPECT_EQ(up.upperIndices()[7], 3);
    EXPECT_FLOAT_EQ(up.lowerWeights()[7] + up.upperWeights()[7], 1.0f);
    EXPECT_EQ(up.maxUpperIndex(), 3);
    EXPECT_EQ(up.interpolate({0, 4, 8, 12}), (std::vector<float>{0, 1, 3, 5, 7, 9, 11, 12}));

    const Coefficients same(5, 5);
    const std::vector<float> row = {1.5f, -2, 7, 0, 3};
    EXPECT_EQ(same.interpolate(row), row);
    EXPECT_EQ(same.lowerWeights(), std::vector<float>(5, 1.0f));

    EXPECT_TRUE(same.interpolate({}).empty());
    EXPECT_THROW(same.interpolate({1, 2, 3, 4}), std::invalid_argument);
    EXPECT_THROW(Coefficients(0, 3), std::invalid_argument);
    EXPECT_THROW(Coefficients(3, 0), std::invalid_argument);
}

// NumPy's interp at the pixel-centre positions of the output cells (positions in single precision, as ours).
TEST(WeightInterpolation, AgreesWithNumPyInterp) {
    if (testsupport::runCommand({"/usr/bin/python3", "-c", "import numpy"}).status != 0) GTEST_SKIP() << "Debian's python3-numpy is needed";
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-1, 1);
    for (const auto& [a, b] : std::vector<std::pair<int, int>>{{10, 37}, {37, 10}, {1, 6}, {6, 1}, {589, 200}}) {
        std::vector<float> row(static_cast<std::size_t>(a));
        for (auto& x : row) x = value(random);
        const std::string script = "import numpy as np\nrow = np.array([" + numberList(row) + "])\na, b = " + std::to_string(a) + ", " +
                                   std::to_string(b) + "\nf = np.float32\np = np.clip((np.arange(b, dtype=f) + f(0.5)) / (f(b) / f(a)) - f(0.5), 0, a - 1).astype(np.float64)\nprint(*np.interp(p, np.arange(a), row))\n";
        const auto result = testsupport::runCommand({"/usr/bin/python3", "-c", script});
        ASSERT_EQ(result.status, 0);
        const auto expected = numbers(result.output);
        const auto actual = Coefficients(a, b).interpolate(row);
        ASSERT_EQ(actual.size(), expected.size());
        for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5) << a << "->" << b << " at " << i;
    }
}

TEST(ZeroCopyFeatureProvider, SharesValuesAndChainsUnderANewName) {
    auto array = std::make_shared<platform::MLMultiArray>(platform::MLMultiArray::Shape{2, 3}, platform::MLMultiArrayDataType::float32);
    const murmel::ZeroCopyFeatureProvider provider({{"encoder", array}});
    EXPECT_EQ(provider.featureNames(), (std::set<std::string>{"encoder"}));
    EXPECT_FALSE(provider.featureValue("missing"));
    EXPECT_EQ(murmel::ZeroCopyFeatureProvider::chain(provider, "missing", "input"), nullptr);
    const auto chained = murmel::ZeroCopyFeatureProvider::chain(provider, "encoder", "encoder_output");
    ASSERT_NE(chained, nullptr);
    EXPECT_EQ(chained->featureNames(), (std::set<std::string>{"encoder_output"}));
    EXPECT_EQ(chained->featureValue("encoder_output")->multiArrayValue().get(), array.get());  // the same array, not a copy
}

}  // namespace
