#pragma once
// The manifest of a compiled model folder, "coremldata.bin" at the folder's root, stored as JSON:
// format version, model kind, kind parameters, and either one description or a list of functions
// (each with its description and parameters) with a default function. A package folder carries the
// same manifest as "Manifest.json". The files a kind reads (for example "model.onnx") lie beside it.
#include "Platform/ML/MLModelDescription.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

struct MLModelFunctionManifest {
    std::string name;
    MLModelDescription description;
    std::string parametersJSON = "{}";  // the function's own kind parameters, a JSON value
};

struct MLModelManifest {
    static constexpr int currentFormatVersion = 1;
    static constexpr const char* compiledFileName = "coremldata.bin";
    static constexpr const char* packageFileName = "Manifest.json";

    int formatVersion = currentFormatVersion;
    std::string kind;                     // the registered model kind that runs the folder
    std::string parametersJSON = "{}";    // the kind's parameters, a JSON value
    MLModelDescription description;       // the description of a single-function folder
    std::vector<MLModelFunctionManifest> functions;  // empty for a single-function folder
    std::string defaultFunctionName;      // empty: the first function

    bool isMultiFunction() const noexcept { return !functions.empty(); }
    // The function names in manifest order; empty for a single-function folder.
    std::vector<std::string> functionNames() const;

    // The manifest as JSON text. Throws MLModelError (parameters) when a parameters text is not JSON.
    std::string toJSON() const;
    // Parses `text` read from `fileName` in `origin` (the folder); failures are MLModelError
    // (parameters) whose description names both and what is wrong: bad JSON, a missing or mistyped
    // field, an unknown data type or feature type, an unsupported format version, duplicate or unknown
    // function names.
    static MLModelManifest fromJSON(const std::string& text, const std::filesystem::path& origin,
                                    const std::string& fileName = compiledFileName);
    // Reads the manifest file `fileName` of `folder`. A missing folder or file is MLModelError (io)
    // naming the folder; malformed content as fromJSON.
    static MLModelManifest readFile(const std::filesystem::path& folder, const std::string& fileName);

    // Reads "coremldata.bin" of a compiled folder. A missing folder or file is MLModelError (io) naming
    // the folder; malformed content as fromJSON.
    static MLModelManifest read(const std::filesystem::path& compiledFolder);
    // Writes "coremldata.bin" into `compiledFolder`, creating the folder when needed. Throws MLModelError
    // (io) when the file cannot be written.
    void write(const std::filesystem::path& compiledFolder) const;
};

}  // namespace platform
