#pragma once
// The failures of finding, downloading and loading a recogniser model set, each with its fixed
// description (what()).
#include "Platform/PrintableError.hpp"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace murmel {

class AsrModelsError : public platform::RuntimeError {
public:
    enum class Code { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };

    // "ASR model '" + name + "' not found at: " + path.
    static AsrModelsError modelNotFound(std::string name, std::filesystem::path location);
    // "Failed to download ASR models: " + reason.
    static AsrModelsError downloadFailed(std::string reason);
    // "Failed to load ASR models: " + reason.
    static AsrModelsError loadingFailed(std::string reason);
    // "Failed to compile ASR models: " + reason + ". Try deleting the models and re-downloading."
    static AsrModelsError modelCompilationFailed(std::string reason);

    Code code() const noexcept { return code_; }
    std::string errorDescription() const { return what(); }
    // The reason of the last three cases; the file name of modelNotFound.
    const std::string& reason() const noexcept { return reason_; }
    // The expected location of modelNotFound; empty otherwise.
    const std::filesystem::path& location() const noexcept { return location_; }

private:
    AsrModelsError(Code code, std::string reason, std::filesystem::path location, const std::string& description);

    Code code_;
    std::string reason_;
    std::filesystem::path location_;
};

}  // namespace murmel
