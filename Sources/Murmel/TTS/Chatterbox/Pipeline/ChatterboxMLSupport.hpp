#pragma once
// Model-array helpers of the Chatterbox engines: auxiliary assets loaded with one delete-and-refetch
// recovery, multi-arrays of any outer stride read as dense floats, and a stateful decode model's key and
// value state seeded from a prefill model's caches.
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/Shared/Download/RetryPolicy.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/ML/MLState.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace murmel {

struct ChatterboxMLSupport {
    // Runs `load`; when it throws, unless the hub is offline (a warning, the error rethrown, nothing
    // deleted) or the error is a cancellation (rethrown as it is), warns, deletes `auxFiles` (relative to
    // `repoDir`; failures ignored), runs `refetch` and `load` once more, whose result or error is the
    // outcome. `load` runs at most twice.
    template <class T>
    static T loadAuxWithRecovery(const std::filesystem::path& repoDir, const std::vector<std::string>& auxFiles,
                                 const AppLogger& logger, const std::function<void()>& refetch,
                                 const std::function<T()>& load) {
        try {
            return load();
        } catch (const std::exception& error) {
            if (ModelHub::offlineMode()) {
                logger.warning(std::string("Offline mode: aux assets failed to load and re-fetch blocked. ") + error.what());
                throw;
            }
            if (RetryPolicy::isCancellation(std::current_exception())) throw;
            logger.warning(std::string("Aux assets failed to load (") + error.what() + "); re-fetching");
        }
        for (const auto& name : auxFiles) {
            std::error_code ignored;
            std::filesystem::remove(repoDir / name, ignored);
        }
        refetch();
        return load();
    }

    // The array's values as dense row-major floats (count = the shape's product). Float16 and Float32
    // arrays whose innermost stride is 1 are read; outer dimensions may have any strides. Throws
    // ChatterboxError::processingFailed "innermost stride [..] unsupported" first, then "unexpected
    // MLMultiArray dataType <raw>" for another element type.
    static std::vector<float> floatBuffer(const platform::MLMultiArray& array);
    // The same into `out` (resized; its memory is reused when large enough), for loops that read an
    // output every step.
    static void floatBuffer(const platform::MLMultiArray& array, std::vector<float>& out);

    // Writes layer i's slice of the key and value caches (layerElements values each, from
    // i * layerElements) into the half-precision state arrays "kv_k_<i>" and "kv_v_<i>" for i below
    // layerCount. Both caches are read (and their type and strides checked) first; then every state array
    // is checked to exist, hold Float16, lie contiguous and hold layerElements values, and both caches to
    // hold layerCount * layerElements values; only then is anything written. Throws floatBuffer's errors
    // and ChatterboxError::processingFailed naming what does not fit.
    static void seedState(platform::MLState& state, const platform::MLMultiArray& kvK, const platform::MLMultiArray& kvV,
                          int layerCount, long long layerElements);
};

}  // namespace murmel
