#pragma once
// The model kind "onnx": compiled folders whose functions are ONNX graphs run by the engine of this
// folder. The folder holds the manifest and the graph files; the kind's parameters (the manifest's
// "parameters", overridden per function by the function's own) are a JSON object:
//
//   {"file": "model.onnx",                                   // default "model.onnx", or "<function>.onnx"
//    "states": {"state": {"input": "state", "output": "stateN"}}}   // each declared state's graph input and output
//
// Declared inputs and outputs are graph inputs and outputs of the same name. A multi-array feature
// becomes a tensor of the element type the graph declares (converted when needed); an Int64 or Double
// feature becomes a one-element tensor. Graph outputs are returned with the declared element type; a
// rank-0 tensor is returned with shape [1].
#include "Platform/ML/MLModelDescription.hpp"
#include "Platform/ML/MLModelImplementation.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace platform {

struct OnnxStateBinding {
    std::string input;   // the graph input that receives the state before a prediction
    std::string output;  // the graph output that replaces the state after it
};

class OnnxModelKind {
public:
    static constexpr const char* kindName = "onnx";

    // Loads one function of a compiled folder of this kind; the factory the registry holds. Throws
    // MLModelError: io when the graph file is missing, parameters for malformed parameters,
    // customModel when the graph cannot be run (naming the unsupported operator, opset or element
    // type) or does not match the declared description.
    static std::unique_ptr<MLModelImplementation> load(const MLModelKindContext& context);

    // The inputs and outputs an ONNX file declares, as a description: element types mapped to
    // multi-array types (Int64 and Bool to Int32), symbolic dimensions as ranges from 0 with a default
    // size of 1, rank-0 Int64 inputs as Int64 features. Throws MLModelError as load.
    static MLModelDescription describe(const std::filesystem::path& onnxFile);

    // Writes the compiled folder `folder` ("Name.mlmodelc"): the manifest with `description` and
    // `states`, and a copy of `onnxFile` (with the external data files beside it, when it has any) as
    // "model.onnx". Returns `folder`. Throws MLModelError (io) when the files cannot be written.
    static std::filesystem::path writeCompiledFolder(const std::filesystem::path& folder,
                                                     const std::filesystem::path& onnxFile,
                                                     const MLModelDescription& description,
                                                     const std::map<std::string, OnnxStateBinding>& states = {});
};

}  // namespace platform
