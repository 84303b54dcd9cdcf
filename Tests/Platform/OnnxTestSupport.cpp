/*
 * These helpers support the operator tests, which compare the engine against generated reference
 * graphs. generatedCases runs the Python generator once per distinct script text and caches its
 * output in a temporary folder that concurrent test processes share. arrayFrom and featureFrom
 * turn fixture JSON into model inputs. loadGraph compiles an .onnx file into a model folder and
 * loads it. expectArrayNear checks shape, count and each element against a tolerance that grows
 * with the expected magnitude.
 */
#include "OnnxTestSupport.hpp"

#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Support/RunCommand.hpp"
#include "Support/FileContents.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace onnxtests {
using testsupport::readFile;

namespace {

namespace fs = std::filesystem;

// This is resolved from this source file's compile-time path, not from the working directory.
fs::path fixturesFolder() { return fs::path(__FILE__).parent_path().parent_path() / "Fixtures"; }

}  // namespace

std::optional<fs::path> generatedCases(std::string& whyNot) {
    const fs::path script = fixturesFolder() / "onnx" / "make_operator_cases.py";
    const std::string source = readFile(script);
    if (source.empty()) {
        whyNot = "cannot read " + script.string();
        return std::nullopt;
    }
    // One folder per version of the generator, shared by the test processes.
    const fs::path folder = fs::temp_directory_path() /
                            ("quillo-onnx-cases-" + std::to_string(std::hash<std::string>{}(source)));
    if (fs::exists(folder / "cases.json")) return folder;
    const fs::path python = "/usr/bin/python3";
    if (testsupport::runCommand({python.string(), "-c", "import onnx, numpy"}).status != 0) {
        whyNot = "Debian's /usr/bin/python3 with python3-onnx and python3-numpy is needed to make the operator graphs";
        return std::nullopt;
    }
    // Each process generates into its own staging folder, named with its pid and a random number.
    // A rename then publishes it, so no process ever sees a half-written folder.
    const fs::path staging = fs::temp_directory_path() / ("quillo-onnx-cases-" + std::to_string(getpid()) + "-" +
                                                          std::to_string(std::rand()));
    fs::create_directories(staging);
    if (testsupport::runCommand({python.string(), script.string(), staging.string()}).status != 0) {
        fs::remove_all(staging);
        whyNot = "the operator graph generator failed";
        return std::nullopt;
    }
    std::error_code error;
    fs::rename(staging, folder, error);
    // When the rename fails, the staging copy is discarded and the check below accepts the folder
    // another process published.
    if (error) fs::remove_all(staging);  // another process was first
    if (!fs::exists(folder / "cases.json")) {
        whyNot = "the generated graphs are not in " + folder.string();
        return std::nullopt;
    }
    return folder;
}

std::shared_ptr<platform::MLMultiArray> arrayFrom(const nlohmann::json& array) {
    const std::string type = array.at("type");
    std::vector<std::int64_t> shape = array.at("shape").get<std::vector<std::int64_t>>();
    // Scalars have an empty shape and are stored as one-element arrays.
    if (shape.empty()) shape = {1};
    const auto data = array.at("data").get<std::vector<double>>();
    // Any type other than float32 or float16 becomes int32.
    const auto dataType = type == "float32"   ? platform::MLMultiArrayDataType::float32
                          : type == "float16" ? platform::MLMultiArrayDataType::float16
                                              : platform::MLMultiArrayDataType::int32;
    return platform::MLMultiArray::make(shape, dataType, data);
}

platform::MLFeatureValue featureFrom(const nlohmann::json& array, const platform::MLFeatureDescription& description) {
    if (description.type == platform::MLFeatureType::int64) {
        // An int64 feature takes only the first data element, converted from double.
        return platform::MLFeatureValue::withInt64(static_cast<std::int64_t>(array.at("data").at(0).get<double>()));
    }
    return platform::MLFeatureValue(arrayFrom(array));
}

std::shared_ptr<platform::MLModel> loadGraph(const fs::path& directory, const std::string& name, const fs::path& onnxFile,
                                             const platform::MLModelConfiguration& configuration) {
    const auto folder = platform::OnnxModelKind::writeCompiledFolder(directory / (name + ".mlmodelc"), onnxFile,
                                                                     platform::OnnxModelKind::describe(onnxFile));
    return platform::MLModel::load(folder, configuration);
}

void expectArrayNear(const platform::MLMultiArray& actual, const nlohmann::json& expected, double tolerance,
                     const std::string& what) {
    std::vector<std::int64_t> shape = expected.at("shape").get<std::vector<std::int64_t>>();
    if (shape.empty()) shape = {1};
    ASSERT_EQ(actual.shape(), shape) << what;
    const auto data = expected.at("data").get<std::vector<double>>();
    ASSERT_EQ(actual.count(), static_cast<std::int64_t>(data.size())) << what;
    int reported = 0;
    for (std::int64_t i = 0; i < actual.count(); ++i) {
        const double value = actual.value(i);
        const double want = data[static_cast<std::size_t>(i)];
        // Written as a negated <=, this also fails NaN, since any comparison with NaN is false.
        // With a tolerance of 1e-4 and a wanted value of 2000, up to 0.2001 of difference is
        // allowed.
        if (!(std::fabs(value - want) <= tolerance * (1.0 + std::fabs(want)))) {
            ADD_FAILURE() << what << " element " << i << ": got " << value << ", expected " << want;
            // This stops after five mismatches so that one bad array does not flood the log.
            if (++reported == 5) return;
        }
    }
}

}  // namespace onnxtests
