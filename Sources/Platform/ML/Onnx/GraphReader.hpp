#pragma once
// Reads an ONNX file into a ModelDef: the protobuf message parsed from the file in pieces, embedded
// tensors kept in the memory the parser read them into, external initialisers mapped from the files
// beside the model, subgraphs read recursively. Memory for a tensor is taken only once the file is
// known to hold its data.
#include "Platform/ML/Onnx/GraphDef.hpp"

#include <filesystem>

namespace platform::onnxengine {

class GraphReader {
public:
    // Throws MLModelError: io when the file (or an external data file) is missing or unreadable,
    // customModel when it is not an ONNX model, a tensor uses an element type the engine lacks, or an
    // external data reference leaves the model's folder or its file, or a tensor's data does not fill
    // (or its size overflows) its declared shape.
    static ModelDef read(const std::filesystem::path& file);
};

}  // namespace platform::onnxengine
