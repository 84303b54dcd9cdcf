#pragma once
// Reads an ONNX file into a ModelDef: the protobuf message parsed, tensors copied out (external
// initialisers read from the files beside the model), subgraphs read recursively.
#include "Platform/ML/Onnx/GraphDef.hpp"

#include <filesystem>

namespace platform::onnxengine {

class GraphReader {
public:
    // Throws MLModelError: io when the file (or an external data file) is missing or unreadable,
    // customModel when it is not an ONNX model, a tensor uses an element type the engine lacks, or an
    // external data reference leaves the model's folder or its file.
    static ModelDef read(const std::filesystem::path& file);
};

}  // namespace platform::onnxengine
