#pragma once
// Loads one compiled model folder of a synthesis engine's cached repository. A folder that is on disk
// yet does not load was most likely damaged after its download (the hub client checks what it fetches),
// so it is purged and fetched again once, rather than failing every later load; offline, the load fails
// at once. Failures are thrown as the engine's own error.
#include "Murmel/Shared/AppLogger.hpp"
#include "Platform/ML/MLComputeUnits.hpp"
#include "Platform/ML/MLModel.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace murmel {

class TtsCachedModelLoader {
public:
    TtsCachedModelLoader() = delete;

    // The engine's errors for a model folder that is not on disk (its name), and for one that does not
    // load (its name and the loader's description of the failure).
    struct Errors {
        std::function<std::exception_ptr(const std::string& name)> modelFileNotFound;
        std::function<std::exception_ptr(const std::string& name, const std::string& underlying)> corruptedModel;
    };

    // The errors of an engine error type with the static factories `modelFileNotFound(name)` and
    // `corruptedModel(name, underlying)`.
    template <class Error>
    static Errors errorsOf() {
        return {[](const std::string& name) { return std::make_exception_ptr(Error::modelFileNotFound(name)); },
                [](const std::string& name, const std::string& underlying) {
                    return std::make_exception_ptr(Error::corruptedModel(name, underlying));
                }};
    }

    // The model in `repoDirectory / name`, loaded with `units`; "Loaded <name>" is logged through `logger`.
    // When the folder is on disk yet does not load: offline, corruptedModel with that failure; otherwise
    // the folder is purged, `refetch` fetches what is missing and the folder is loaded once more. Throws
    // modelFileNotFound when the folder is missing (before or after the refetch), corruptedModel with the
    // first failure when the refetch fails (logged), corruptedModel with the second failure when the
    // refetched folder does not load either, and a cancellation from `refetch` (platform::CancellationError, or
    // a transfer stopped by it) as it came.
    static std::shared_ptr<platform::MLModel> load(const std::filesystem::path& repoDirectory, const std::string& name,
                                                   platform::MLComputeUnits units, const AppLogger& logger,
                                                   const std::function<void()>& refetch, const Errors& errors);
};

}  // namespace murmel
