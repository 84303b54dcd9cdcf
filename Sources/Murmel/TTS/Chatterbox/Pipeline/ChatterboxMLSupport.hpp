#pragma once
// Model-array helpers of the Chatterbox engines: auxiliary assets loaded with one refetch recovery,
// multi-arrays of any outer stride read as dense floats, and a stateful decode model's key and value
// state seeded from a prefill model's caches.
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/ML/MLState.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace murmel {

struct ChatterboxMLSupport {
    // Runs `load`; when it throws, mends `auxFiles` (relative to `repoDir`) as TtsCachedModelLoader mends
    // cached files, with the engines' own words: offline, "Offline mode: aux assets failed to load and
    // re-fetch blocked. <error>" and the error rethrown, nothing touched; a cancellation rethrown as
    // platform::CancellationError without a warning; otherwise "Aux assets failed to load (<error>);
    // re-fetching", the files moved aside, `refetch` (with `cancellation`) and `load` once more, whose
    // result or error is the outcome. A failing `refetch` puts the old files back and its error is the
    // outcome. `load` runs at most twice; files the hub served in this process are not fetched again.
    template <class T>
    static T loadAuxWithRecovery(const std::filesystem::path& repoDir, const std::vector<std::string>& auxFiles,
                                 const AppLogger& logger, const TtsCachedModelLoader::Refetch& refetch,
                                 const std::function<T()>& load, const platform::CancellationToken& cancellation = {}) {
        TtsCachedModelLoader::Options options;
        options.unmended = [](std::exception_ptr failure, const std::string&) { return failure; };
        options.fetchFailed = [](std::exception_ptr, std::exception_ptr fetchFailure) { return fetchFailure; };
        options.offlineNotice = [&logger](const std::string& failure) {
            logger.warning("Offline mode: aux assets failed to load and re-fetch blocked. " + failure);
        };
        options.refetchNotice = [&logger](const std::string& failure) {
            logger.warning("Aux assets failed to load (" + failure + "); re-fetching");
        };
        return TtsCachedModelLoader::loadRepairing({repoDir, auxFiles}, logger, load, refetch, cancellation, options);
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
