#pragma once
// Helpers of the graph engine's tests: the graphs made by the Python generator beside the fixtures
// (made once per generator version and kept in the temporary folder), arrays read from its JSON, and
// compiled folders wrapped around single graph files.
#include "Platform/ML/MLModel.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace onnxtests {

// The folder of generated graphs with its "cases.json", or nothing with `whyNot` set when Debian's
// Python with ONNX and NumPy cannot run the generator.
std::optional<std::filesystem::path> generatedCases(std::string& whyNot);

// An array {"type", "shape", "data"} as a multi-array: Float32 and Float16 kept, integer and Bool types
// as Int32; a rank-0 array gets shape [1].
std::shared_ptr<platform::MLMultiArray> arrayFrom(const nlohmann::json& array);

// The feature value of an input array for `description`: Int64 features take the single value.
platform::MLFeatureValue featureFrom(const nlohmann::json& array, const platform::MLFeatureDescription& description);

// Wraps `onnxFile` in the compiled folder `directory / name` with the description the graph declares,
// and loads it with `configuration`.
std::shared_ptr<platform::MLModel> loadGraph(const std::filesystem::path& directory, const std::string& name,
                                             const std::filesystem::path& onnxFile,
                                             const platform::MLModelConfiguration& configuration = {});

// Expects `actual` to hold the expected array's shape (rank 0 as [1]) and values within
// `tolerance` (absolute plus relative).
void expectArrayNear(const platform::MLMultiArray& actual, const nlohmann::json& expected, double tolerance,
                     const std::string& what);

}  // namespace onnxtests
