/*
 * Loads every Core ML model of the bucketed pipeline into one map keyed by stage name. That means
 * seven base models, one Albert model per bucket in the fast folder, one decoder per bucket in the
 * decoder folder, and the source generator. A model is compiled from its package and moved into
 * place whole when no usable compiled bundle exists. synthesize checks its input and runs the
 * stages under one lock. predict looks up a stage, converts its inputs to the declared element
 * type, checks for cancellation, predicts and records how long it took.
 */
#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3Pipeline.hpp"

#include "Murmel/Shared/DecimalInteger.hpp"
#include "Murmel/Shared/RandomUUID.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneArrays.hpp"
#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"
#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3Error.hpp"
#include "Platform/FileSystemError.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <set>
#include <system_error>

namespace murmel {
namespace {

namespace fs = std::filesystem;
using platform::MLComputeUnits;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// key names the entry in models_ and in the timings; file is the stem shared by the .mlmodelc and
// .mlpackage entries on disk.
struct KokoroV3BaseModel {
    const char* key;
    const char* file;
    MLComputeUnits units;
};

// The seven flexible-length models in loading order; the Noise and Tail models run on the GPU.
constexpr KokoroV3BaseModel kokoroV3BaseModels[] = {
    {"Albert", "KokoroAlbert", MLComputeUnits::cpuAndNeuralEngine},
    {"PostAlbert", "KokoroPostAlbert", MLComputeUnits::cpuAndNeuralEngine},
    {"Alignment", "KokoroAlignment", MLComputeUnits::cpuAndNeuralEngine},
    {"Prosody", "KokoroProsody_v2", MLComputeUnits::cpuAndNeuralEngine},
    {"Noise", "KokoroNoise_v2", MLComputeUnits::cpuAndGPU},
    {"Vocoder", "KokoroVocoder", MLComputeUnits::cpuAndNeuralEngine},
    {"Tail", "KokoroTail_v2", MLComputeUnits::cpuAndGPU},
};

// Lists a folder's direct entries; this throws std::filesystem::filesystem_error when the folder
// is missing or cannot be read, and that error ends construction.
std::vector<fs::path> kokoroV3Entries(const fs::path& folder) {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
    return entries;
}

// Errors are dropped: the callers either recreate the path or treat it as leftover that may
// already be gone.
void kokoroV3RemoveQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// symlink_status makes a dangling link count as present. An error leaves the status as not found,
// so the answer is then false.
bool kokoroV3Exists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

}  // namespace

// source_ is built in the initialiser list, so a missing or invalid native-source.json throws
// before any folder is scanned or any model is opened.
KokoroAneV3Pipeline::KokoroAneV3Pipeline(const fs::path& baseDirectory, const fs::path& fastDirectory,
                                         const fs::path& decoderDirectory)
    : source_(fastDirectory / "native-source.json") {
    albertBuckets_ = buckets(kokoroV3Entries(fastDirectory), "KokoroAlbert_");
    decoderBuckets_ = buckets(kokoroV3Entries(decoderDirectory), "KokoroDecoderPre_");
    // At least one Albert bucket and one decoder bucket must exist, or synthesis has no
    // static-length model to pick.
    if (albertBuckets_.empty() || decoderBuckets_.empty()) throw KokoroAneV3Error::missingModel("Static buckets");

    for (const auto& base : kokoroV3BaseModels) {
        // Only these base models are opened with low-precision accumulation on the GPU allowed.
        models_[base.key] = openModel(baseDirectory, base.file, base.units, true);
    }
    for (const auto bucket : albertBuckets_) {
        // For example, bucket 128 is stored under "Albert_128" from the file stem
        // "KokoroAlbert_128".
        models_["Albert_" + std::to_string(bucket)] =
            openModel(fastDirectory, "KokoroAlbert_" + std::to_string(bucket), MLComputeUnits::cpuAndNeuralEngine, false);
    }
    for (const auto bucket : decoderBuckets_) {
        models_["Decoder_" + std::to_string(bucket)] = openModel(
            decoderDirectory, "KokoroDecoderPre_" + std::to_string(bucket), MLComputeUnits::cpuAndNeuralEngine, false);
    }
    models_["SourceGenerator"] = openModel(fastDirectory, "KokoroSourceGenerator", MLComputeUnits::cpuAndGPU, false);
}

std::shared_ptr<platform::MLModel> KokoroAneV3Pipeline::model(const std::string& key) const {
    const auto found = models_.find(key);
    // Returns null for an unknown key instead of throwing; predict is the lookup that throws
    // missingModel.
    return found == models_.end() ? nullptr : found->second;
}

std::vector<std::string> KokoroAneV3Pipeline::modelKeys() const {
    std::vector<std::string> keys;
    for (const auto& [key, model] : models_) keys.push_back(key);
    return keys;
}

// Reads bucket sizes from file names and returns them sorted and without duplicates. For example,
// KokoroAlbert_64.mlmodelc, KokoroAlbert_64.mlpackage and KokoroAlbert_128.mlpackage give {64,
// 128}. Entries with another extension or prefix, or whose remainder parseDecimalInteger rejects,
// are skipped.
std::vector<std::int64_t> KokoroAneV3Pipeline::buckets(const std::vector<fs::path>& entries, const std::string& prefix) {
    std::set<std::int64_t> found;
    for (const auto& entry : entries) {
        const auto extension = entry.extension().string();
        if (extension != ".mlpackage" && extension != ".mlmodelc") continue;
        const auto stem = entry.stem().string();
        if (!stem.starts_with(prefix)) continue;
        if (const auto number = parseDecimalInteger(std::string_view(stem).substr(prefix.size()))) found.insert(*number);
    }
    return {found.begin(), found.end()};
}

std::shared_ptr<platform::MLModel> KokoroAneV3Pipeline::openModel(const fs::path& folder, const std::string& name,
                                                                  MLComputeUnits units, bool lowPrecision) {
    const fs::path compiled = folder / (name + ".mlmodelc");
    const fs::path package = folder / (name + ".mlpackage");
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    configuration.allowLowPrecisionAccumulationOnGPU = lowPrecision;

    // A complete compiled bundle is loaded directly; the package is compiled only when that is
    // impossible.
    if (KokoroAneV3Assets::isCompiledBundle(compiled)) {
        try {
            return platform::MLModel::load(compiled, configuration);
        } catch (...) {
            // Some models ship compiled only: their folder is a verified download that nothing here can
            // make again, so a load that fails (perhaps only this once) must not cost the files.
            if (!kokoroV3Exists(package)) throw;
            // The package exists here, so the broken bundle is removed and rebuilt from it below.
            kokoroV3RemoveQuietly(compiled);
        }
    } else if (kokoroV3Exists(compiled)) {
        kokoroV3RemoveQuietly(compiled);  // an incomplete copy: made again from the package below
    }
    // With neither a loadable bundle nor a package left, the model cannot be made.
    if (!kokoroV3Exists(package)) throw KokoroAneV3Error::missingModel(name);

    // compileModel writes into a folder of its own choosing. That folder is copied next to the
    // target and then removed by the cleanup below.
    const fs::path result = platform::MLModel::compileModel(package);
    // The random suffix gives each call its own staging path, so concurrent compilations of the
    // same model never write into one folder.
    const fs::path staging = compiled.string() + "." + randomUUIDString();
    struct RemovedAtEnd {
        fs::path staging;
        fs::path compilerFolder;
        ~RemovedAtEnd() {
            kokoroV3RemoveQuietly(staging);
            kokoroV3RemoveQuietly(compilerFolder);
        }
    } cleanup{staging, result.parent_path()};
    fs::copy(result, staging, fs::copy_options::recursive);
    // The compiled folder gets its name only by one move of a complete copy, so a reader (this process
    // or another) never sees half of it. When another process moved its copy there first, that one is
    // as good as ours.
    std::error_code moved;
    fs::rename(staging, compiled, moved);
    // A failed rename is an error only when no compiled folder exists afterwards. A failure caused
    // by a folder already at the target leads to loading that folder.
    if (moved && !kokoroV3Exists(compiled)) throw platform::FileSystemError("Cannot move compiled model", staging, compiled, moved);
    return platform::MLModel::load(compiled, configuration);
}

// Copies the first min(current, length) time steps of each channel into a new packed float16 array
// whose last dimension is length. For example, [1, 80, 50] resized to 40 copies 40 steps per
// channel, and resized to 60 copies 50 steps. Source strides are honoured; a rank-2 array counts
// as one channel. Steps past the copied ones keep whatever makeArray put there.
KokoroAneV3Arrays::Pointer KokoroAneV3Pipeline::resizeTime(const MLMultiArray& array, std::int64_t length) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    if ((shape.size() != 2 && shape.size() != 3) || shape[0] != 1 || strides.size() != shape.size() ||
        array.dataType() != MLMultiArrayDataType::float16 || length < 1) {
        throw KokoroAneV3Error::invalidInput("Invalid resize shape");
    }
    auto outShape = shape;
    outShape.back() = length;
    auto out = KokoroAneArrays::makeArray(outShape, MLMultiArrayDataType::float16);
    const std::int64_t channels = shape.size() == 3 ? shape[1] : 1;
    const std::int64_t channelStride = shape.size() == 3 ? strides[1] : 0;
    const std::int64_t timeStride = strides.back();
    const std::int64_t steps = std::min(shape.back(), length);
    const auto* in = array.data<std::uint16_t>();
    auto* target = out->data<std::uint16_t>();
    for (std::int64_t c = 0; c < channels; ++c) {
        for (std::int64_t t = 0; t < steps; ++t) target[c * length + t] = in[c * channelStride + t * timeStride];
    }
    return out;
}

KokoroAneV3Pipeline::Result KokoroAneV3Pipeline::synthesize(std::span<const std::int32_t> inputIds,
                                                            std::span<const float> style, float speed,
                                                            const platform::CancellationToken& cancellation) {
    // All checks run before the lock, so invalid input fails at once even while another thread
    // holds the pipeline.
    const bool idsValid = inputIds.size() >= minTokens && inputIds.size() <= maxTokens &&
                          std::all_of(inputIds.begin(), inputIds.end(), [](std::int32_t id) { return id >= 0 && id <= maxTokenId; });
    const bool styleValid = style.size() == styleLength &&
                            std::all_of(style.begin(), style.end(), [](float v) { return std::isfinite(v); });
    // The speed travels to the models in half precision: it must stay a positive half-precision number.
    const bool speedValid = std::isfinite(speed) && speed > 0 && speed >= 0x1p-24f && speed <= 65504.0f;
    if (!idsValid || !styleValid || !speedValid) {
        throw KokoroAneV3Error::invalidInput("Expected 2...512 valid tokens, finite 256-value style and positive speed");
    }
    // One run at a time: the models and their timings are shared state, and the lock is held until
    // run returns or throws.
    std::lock_guard hold(lock_);
    return run(inputIds, style, speed, cancellation);
}

std::shared_ptr<platform::MLFeatureProvider> KokoroAneV3Pipeline::predict(const std::string& key, Inputs inputs,
                                                                          Timings& timings,
                                                                          const platform::CancellationToken& cancellation) {
    // An unknown key throws missingModel rather than predicting with nothing.
    const auto found = models_.find(key);
    if (found == models_.end()) throw KokoroAneV3Error::missingModel(key);
    const platform::MLModel& model = *found->second;
    const auto t0 = std::chrono::steady_clock::now();
    const auto& declared = model.modelDescription().inputDescriptionsByName;
    platform::MLFeatureDictionary features;
    // inputs is taken by value, so each array can be swapped in place for a converted copy. This
    // happens only when the model declares float16 or float32 for that name and the array differs;
    // every other array goes in as given.
    for (auto& [name, array] : inputs) {
        const auto description = declared.find(name);
        if (description != declared.end() && description->second.multiArrayConstraint) {
            const auto wanted = description->second.multiArrayConstraint->dataType;
            if (wanted == MLMultiArrayDataType::float16 && array->dataType() != wanted) {
                array = KokoroAneV3Arrays::float16Array(array->shape(), *array);
            } else if (wanted == MLMultiArrayDataType::float32 && array->dataType() != wanted) {
                array = KokoroAneV3Arrays::float32Array(array->shape(), *array);
            }
        }
        features.emplace(name, platform::MLFeatureValue::withMultiArray(array));
    }
    // Cancellation is checked once the inputs are ready and before prediction starts; a prediction
    // already running is not interrupted.
    cancellation.throwIfCancelled();
    auto outputs = model.prediction(platform::MLDictionaryFeatureProvider(std::move(features)));
    // The time covers input conversion and prediction, stored in milliseconds under the model key;
    // a second call with the same key overwrites the earlier value.
    timings[key] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return outputs;
}

}  // namespace murmel
