/*
 * Loads the Nemotron 3 Core ML model with its side assets and runs one chunk through it at a time.
 * loadFromHuggingFace drops a cache folder whose weights marker does not match, fetches what is
 * missing and rewrites the marker. It then calls load, which opens or compiles the model and reads
 * the silence embedding and, in split-graph mode, the pre-encode projection. The constructor
 * allocates input arrays and output backings once. On every call, run and runSplit refill those
 * same arrays from the chunk and the streaming state, predict, and read the outputs back as floats
 * through outputValues and floats.
 */
#include "Murmel/Diarizer/Nemotron3/Nemotron3Models.hpp"

#include "Murmel/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "Murmel/ModelNames.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/Shared/Download/DownloadConfig.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/FileSystemError.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/RegularFile.hpp"
#include "Platform/TemporaryNames.hpp"

#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>

namespace murmel {

namespace fs = std::filesystem;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

const AppLogger& nemotron3ModelsLogger() {
    // Built on first use and shared by every logging call in this file.
    static const AppLogger logger(AppLogger::defaultSubsystem(), "Nemotron3Models");
    return logger;
}

using Clock = std::chrono::steady_clock;
// Elapsed wall time in seconds on the monotonic clock, used for the per-phase timings and the load
// duration.
double modelsSecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The whole of a regular file at `path`, or nothing. Opened once and read from that open file, so that
// nothing put at its path (a FIFO) holds the caller up.
std::optional<std::string> readFileIfPresent(const fs::path& path) {
    // Any failure, absent or unreadable, comes back as nothing, so load reports either case as a
    // missing asset.
    try {
        return platform::RegularFile::read(path, std::numeric_limits<std::uintmax_t>::max() - 1);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The weights marker of a cache folder, or nothing when it cannot be read. A marker is a version of a few
// bytes: a larger file is no marker of ours, and is neither read whole nor quoted.
std::optional<std::string> readWeightsMarker(const fs::path& path) {
    constexpr std::uintmax_t markerBytes = 64;
    try {
        return platform::RegularFile::read(path, markerBytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<float> floatsOfBytes(const std::string& bytes) {
    // Trailing bytes short of a whole float are ignored: 10 bytes give 2 floats. Values are taken
    // in host byte order.
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

std::string trimmedMarker(const std::string& text) {
    // Leading and trailing whitespace are removed, so the marker written with a trailing newline
    // compares equal to the bare version; an all-whitespace text gives an empty string.
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

// Writes `content` to `path` through a temporary file in the same folder and a rename.
void writeAtomically(const fs::path& path, const std::string& content) {
    // The temporary sits beside the target with a unique suffix, so concurrent writers never share
    // one and the rename stays within one folder.
    const fs::path temporary = path.parent_path() / (path.filename().string() + ".tmp-" + platform::uniqueFileSuffix());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) throw platform::FileSystemError("cannot create", temporary, std::make_error_code(std::errc::permission_denied));
        out << content;
        // Closing flushes, so checking the stream afterwards catches a failed flush as well as a
        // failed write; the temporary is removed so no partial file is left behind.
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw platform::FileSystemError("cannot write", temporary, std::make_error_code(std::errc::io_error));
        }
    }
    std::error_code error;
    // The rename replaces an existing marker in one step, so a reader sees either the old content
    // or the new, never a half-written file.
    fs::rename(temporary, path, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw platform::FileSystemError("cannot rename", temporary, path, error);
    }
}

}  // namespace

Nemotron3Models::Nemotron3Models(const Nemotron3Config& c, std::shared_ptr<platform::MLModel> model,
                                 std::vector<float> silenceEmbedding,
                                 std::optional<std::vector<float>> preEncodeProjection, double compilationDuration)
    : model_(std::move(model)),
      silenceEmbedding_(std::move(silenceEmbedding)),
      preEncodeProjection_(std::move(preEncodeProjection)),
      compilationDuration_(compilationDuration),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()),
      predictionOptions_(std::make_shared<platform::MLPredictionOptions>()) {
    const auto f32 = MLMultiArrayDataType::float32;
    const auto i32 = MLMultiArrayDataType::int32;
    // Inputs are sized for the largest chunk, cache and FIFO; run copies shorter content in and
    // passes the real lengths separately.
    chunkArray_ = memoryOptimizer_->createAlignedArray({1, c.chunkMelFrames(), c.melFeatures}, f32);
    spkcacheArray_ = memoryOptimizer_->createAlignedArray({1, c.spkcacheLen, c.preEncoderDims}, f32);
    fifoArray_ = memoryOptimizer_->createAlignedArray({1, c.fifoLen, c.preEncoderDims}, f32);
    chunkLengthArray_ = memoryOptimizer_->createAlignedArray({1}, i32);
    spkcacheLengthArray_ = memoryOptimizer_->createAlignedArray({1}, i32);
    fifoLengthArray_ = memoryOptimizer_->createAlignedArray({1}, i32);
    if (c.splitGraph) {
        // Split-graph inputs: the packed sequence of cache, FIFO and new embeddings, plus an
        // attention bias and an output mask with one value per packed row, made as plain arrays
        // rather than aligned ones.
        packedArray_ = memoryOptimizer_->createAlignedArray({1, c.packedFrames(), c.preEncoderDims}, f32);
        attnBiasArray_ = MLMultiArray::make({1, 1, 1, c.packedFrames()}, f32);
        outputMaskArray_ = MLMultiArray::make({1, c.packedFrames(), 1}, f32);
    }
    // Backings let the model write its outputs into preallocated arrays. The 10 ms output has
    // upsampleFactor rows per packed frame. Only the unsplit graph returns chunk embeddings,
    // because runSplit computes them itself.
    predsBacking_ = outputBacking("speaker_preds", {1, c.packedFrames(), c.numSpeakers});
    hiresBacking_ = outputBacking("speaker_preds_10ms", {1, c.packedFrames() * c.upsampleFactor, c.numSpeakers});
    if (!c.splitGraph) embsBacking_ = outputBacking("chunk_pre_encode_embs", {1, c.chunkEncFrames(), c.preEncoderDims});
    predictionOptions_->outputBackings = {{"speaker_preds", predsBacking_}, {"speaker_preds_10ms", hiresBacking_}};
    if (embsBacking_) predictionOptions_->outputBackings["chunk_pre_encode_embs"] = embsBacking_;
}

std::shared_ptr<MLMultiArray> Nemotron3Models::outputBacking(const std::string& name, MLMultiArray::Shape shape) const {
    // Stays float16 unless the model description declares a multiarray type for this output, so
    // the backing matches what the model writes.
    auto type = MLMultiArrayDataType::float16;
    const auto& outputs = model_->modelDescription().outputDescriptionsByName;
    const auto found = outputs.find(name);
    if (found != outputs.end() && found->second.multiArrayConstraint) type = found->second.multiArrayConstraint->dataType;
    return MLMultiArray::make(std::move(shape), type);
}

std::shared_ptr<platform::MLFeatureProvider> Nemotron3Models::predict(const platform::MLFeatureProvider& inputs) const {
    try {
        // predictionOptions_ is shared and mutable, so this const method can change how later
        // calls predict.
        return model_->prediction(inputs, *predictionOptions_);
    } catch (const std::exception& error) {
        // With no backings to drop, the original error propagates unchanged.
        if (predictionOptions_->outputBackings.empty()) throw;
        nemotron3ModelsLogger().warning(std::string("Output backings rejected (") + error.what() + "); retrying without them");
        // Backings are cleared for good, so every later prediction reads its outputs from the
        // returned provider; if the retry also fails, that error propagates.
        predictionOptions_->outputBackings.clear();
        return model_->prediction(inputs, *predictionOptions_);
    }
}

std::vector<float> Nemotron3Models::outputValues(const platform::MLFeatureProvider& outputs, const std::string& name,
                                                 const std::shared_ptr<MLMultiArray>& backing) const {
    const auto value = outputs.featureValue(name);
    // A returned array takes precedence; the backing, filled in place by the model, is read only
    // when the provider lacks the output.
    if (value && value->multiArrayValue()) return floats(*value->multiArrayValue());
    if (!backing) throw Nemotron3Error::inferenceFailed("Missing " + name + " output");
    return floats(*backing);
}

Nemotron3Models::Output Nemotron3Models::run(std::span<const float> chunk, int chunkLength,
                                             const Nemotron3StreamingState& state, const Nemotron3Config& config) {
    auto start = Clock::now();
    Output output;
    // Copies into the arrays made in the constructor, which every call reuses; the results below
    // are copied out into vectors, so they do not depend on these arrays.
    memoryOptimizer_->optimizedCopy(chunk, *chunkArray_, 0, true);
    memoryOptimizer_->optimizedCopy(state.spkcache, *spkcacheArray_, 0, true);
    memoryOptimizer_->optimizedCopy(state.fifo, *fifoArray_, 0, true);
    // Each length is a one-element int32 array beside its zero-padded data.
    chunkLengthArray_->data<std::int32_t>()[0] = chunkLength;
    spkcacheLengthArray_->data<std::int32_t>()[0] = state.spkcacheLength;
    fifoLengthArray_->data<std::int32_t>()[0] = state.fifoLength;
    const platform::MLDictionaryFeatureProvider inputs(platform::MLFeatureDictionary{
        {"chunk", chunkArray_},       {"chunk_lengths", chunkLengthArray_},
        {"spkcache", spkcacheArray_}, {"spkcache_lengths", spkcacheLengthArray_},
        {"fifo", fifoArray_},         {"fifo_lengths", fifoLengthArray_}});
    // The three timings split one call into copying inputs, the prediction itself and reading
    // outputs back.
    output.inputPrepSeconds = modelsSecondsSince(start);
    start = Clock::now();
    const auto outputs = predict(inputs);
    output.predictSeconds = modelsSecondsSince(start);
    start = Clock::now();
    output.predictions = outputValues(*outputs, "speaker_preds", predsBacking_);
    output.highResPredictions = outputValues(*outputs, "speaker_preds_10ms", hiresBacking_);
    const auto embs = outputs->featureValue("chunk_pre_encode_embs");
    if ((!embs || !embs->multiArrayValue()) && !embsBacking_) {
        throw Nemotron3Error::inferenceFailed("Missing chunk_pre_encode_embs output");
    }
    output.chunkEmbeddings = outputValues(*outputs, "chunk_pre_encode_embs", embsBacking_);
    // Encoder frames by ceiling division: with, say, subsamplingFactor 8, 44 mel frames give (44 +
    // 7) / 8 = 6.
    output.chunkLength = (chunkLength + config.subsamplingFactor - 1) / config.subsamplingFactor;
    output.readbackSeconds = modelsSecondsSince(start);
    return output;
}

Nemotron3Models::Output Nemotron3Models::runSplit(std::span<const float> chunk, int chunkLength,
                                                  const Nemotron3StreamingState& state, const Nemotron3Config& config) {
    // These exist only when the models were constructed with splitGraph set and a projection read
    // by load.
    if (!packedArray_ || !attnBiasArray_ || !outputMaskArray_ || !preEncodeProjection_) {
        throw Nemotron3Error::invalidState("runSplit called on a non-split configuration");
    }
    auto start = Clock::now();
    Output output;
    const int rows = config.chunkEncFrames();
    const int d = config.preEncoderDims;
    // The gemm reads the chunk as rows × 1024 row-major and the projection as 1024 × d, giving
    // rows × d embeddings; both spans must hold at least that many floats.
    constexpr int inner = 1024;
    std::vector<float> embeddings(static_cast<std::size_t>(rows) * static_cast<std::size_t>(d));
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, d, inner, 1.0f, chunk.data(), inner,
                preEncodeProjection_->data(), d, 0.0f, embeddings.data(), d);
    const int v = (chunkLength + config.subsamplingFactor - 1) / config.subsamplingFactor;
    const int c = state.spkcacheLength;
    const int f = state.fifoLength;
    // Packed rows in order: c cache rows, f FIFO rows, then v new embedding rows, with the rest of
    // the packedFrames rows left zero; the copy assumes filled does not exceed packedFrames.
    const int filled = c + f + v;
    const int packed = config.packedFrames();
    std::vector<float> sequence(static_cast<std::size_t>(packed) * static_cast<std::size_t>(d), 0.0f);
    const auto rowsOf = [d](const std::vector<float>& from, int count) {
        return std::span<const float>(from.data(), static_cast<std::size_t>(count) * static_cast<std::size_t>(d));
    };
    auto out = sequence.begin();
    for (const auto part : {rowsOf(state.spkcache, c), rowsOf(state.fifo, f), rowsOf(embeddings, v)}) {
        out = std::copy(part.begin(), part.end(), out);
    }
    memoryOptimizer_->optimizedCopy(sequence, *packedArray_, 0, true);
    float* bias = attnBiasArray_->data<float>();
    float* mask = outputMaskArray_->data<float>();
    // Real rows get bias 0 and mask 1, padding rows a large negative bias and mask 0: with c = 10,
    // f = 5 and v = 6, rows 0 to 20 are real.
    for (int i = 0; i < packed; ++i) {
        bias[i] = i < filled ? 0.0f : -30000.0f;
        mask[i] = i < filled ? 1.0f : 0.0f;
    }
    const platform::MLDictionaryFeatureProvider inputs(platform::MLFeatureDictionary{
        {"packed", packedArray_}, {"attn_bias", attnBiasArray_}, {"output_mask", outputMaskArray_}});
    output.inputPrepSeconds = modelsSecondsSince(start);
    start = Clock::now();
    const auto outputs = predict(inputs);
    output.predictSeconds = modelsSecondsSince(start);
    start = Clock::now();
    output.predictions = outputValues(*outputs, "speaker_preds", predsBacking_);
    output.highResPredictions = outputValues(*outputs, "speaker_preds_10ms", hiresBacking_);
    // The embeddings computed here stand in the place of the chunk_pre_encode_embs output that the
    // unsplit graph returns.
    output.chunkEmbeddings = std::move(embeddings);
    output.chunkLength = v;
    output.readbackSeconds = modelsSecondsSince(start);
    return output;
}

// Flattens an output array into row-major floats, copying whole rows where the layout allows and
// falling back to one value at a time otherwise.
std::vector<float> Nemotron3Models::floats(const MLMultiArray& array) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    const std::int64_t count = array.count();
    std::vector<float> out(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    // Slow path through value(i), for any type or layout that the row copies below cannot handle.
    const auto elementwise = [&] {
        for (std::int64_t i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
        return out;
    };
    const auto type = array.dataType();
    // The row copies need a unit innermost stride and float32 or float16 storage.
    if (strides.empty() || strides.back() != 1 ||
        (type != MLMultiArrayDataType::float32 && type != MLMultiArrayDataType::float16)) {
        return elementwise();
    }
    std::int64_t rows = 1, columns = count, rowStride = count;
    // When every dimension before the last two is 1, rows are copied one by one using the row
    // stride, which skips any gap between rows: shape {1, 188, 4} with a row stride of 8 copies 4
    // values from every 8th. Any other shape is copied as one row only if contiguous.
    const bool leadingOnes = shape.size() > 1 && std::all_of(shape.begin(), shape.end() - 2, [](auto e) { return e == 1; });
    if (leadingOnes) {
        rows = shape[shape.size() - 2];
        columns = shape.back();
        rowStride = strides[strides.size() - 2];
    } else if (!array.isContiguous()) {
        return elementwise();
    }
    for (std::int64_t r = 0; r < rows; ++r) {
        float* target = out.data() + r * columns;
        if (type == MLMultiArrayDataType::float32) {
            const float* source = array.data<float>() + r * rowStride;
            std::copy(source, source + columns, target);
        } else {
            // float16 rows are widened to float in bulk.
            platform::Float16::toFloats(array.data<std::uint16_t>() + r * rowStride, target,
                                        static_cast<std::size_t>(columns));
        }
    }
    return out;
}

void Nemotron3Models::discardStaleCache(const fs::path& repositoryFolder) {
    std::error_code error;
    // No folder, nothing to discard; an error while checking also counts as no folder.
    if (!fs::exists(repositoryFolder, error)) return;
    const auto marker = readWeightsMarker(repositoryFolder / ModelNames::Nemotron3::weightsVersionFile);
    const std::string version = ModelNames::Nemotron3::weightsVersion;
    // A matching marker keeps the cache; a missing, unreadable or different one removes the whole
    // folder, so everything is fetched again.
    if (marker && trimmedMarker(*marker) == version) return;
    nemotron3ModelsLogger().info("Cached Nemotron 3 models are from " + (marker ? trimmedMarker(*marker) : "an earlier release") +
                        "; replacing with " + version + ".");
    fs::remove_all(repositoryFolder);
}

Nemotron3Models Nemotron3Models::loadFromHuggingFace(const Nemotron3Config& config,
                                                     std::optional<fs::path> cacheDirectory,
                                                     platform::MLComputeUnits computeUnits,
                                                     ProgressHandler progressHandler) {
    // Layout: the models directory, then the repository folder, then the hub subdirectory holding
    // the model file.
    const fs::path models = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const Repo repo = Repo::nemotron3Diarization;
    const fs::path folder = models / repo.folderName();
    const std::string modelPath = config.hubSubdirectory() + "/" + config.modelFileName;
    const fs::path modelURL = folder / modelPath;
    // Runs before the existence check, so a stale model is removed and then downloaded again
    // below.
    discardStaleCache(folder);
    // The model counts as present when its coremldata.bin exists; otherwise its whole subdirectory
    // is fetched.
    if (!fs::exists(modelURL / "coremldata.bin")) {
        nemotron3ModelsLogger().info("Downloading " + modelPath + " from " + repo.remotePath() + "...");
        ModelHub::downloadSubdirectory(repo, modelPath, folder, DownloadConfig::defaultConfig(), std::move(progressHandler));
    }
    // The silence embedding is always required, the projection only in split-graph mode; only
    // absent files are fetched.
    std::set<std::string> missing;
    std::vector<std::string> required = {ModelNames::Nemotron3::silenceEmbeddingFile};
    if (config.splitGraph) required.push_back(ModelNames::Nemotron3::preEncodeProjectionFile);
    for (const auto& name : required) {
        if (!fs::exists(folder / name)) missing.insert(name);
    }
    // Only the missing assets are fetched, each as the one required name of a repository download.
    for (const auto& name : missing) ModelHub::download(repo, models, name, {}, DownloadConfig::defaultConfig());
    // A cache without its marker counts as stale and is fetched again on every call: a marker that cannot
    // be written is reported instead of silently costing a whole download each time.
    try {
        // Written only after every fetch has returned, so a failed download throws before a marker
        // could make a partial cache look current; it is rewritten even when unchanged.
        writeAtomically(folder / ModelNames::Nemotron3::weightsVersionFile,
                        std::string(ModelNames::Nemotron3::weightsVersion) + "\n");
    } catch (const std::exception& error) {
        throw Nemotron3Error::modelLoadFailed("Cannot write the weights marker " +
                                              (folder / ModelNames::Nemotron3::weightsVersionFile).string() + ": " +
                                              error.what());
    }
    // The model sits in its hub subdirectory while the assets sit at the repository folder's root.
    return load(config, modelURL, folder, computeUnits);
}

Nemotron3Models Nemotron3Models::load(const Nemotron3Config& config, const fs::path& directory,
                                      platform::MLComputeUnits computeUnits) {
    // Model file and assets side by side in one directory.
    return load(config, directory / config.modelFileName, directory, computeUnits);
}

Nemotron3Models Nemotron3Models::load(const Nemotron3Config& config, const fs::path& modelURL,
                                      const fs::path& assetsDirectory, platform::MLComputeUnits computeUnits) {
    const auto start = Clock::now();
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    std::shared_ptr<platform::MLModel> model;
    // An existing compiled model is opened directly; otherwise a .mlpackage with the same stem is
    // compiled and loaded, and with neither present loading fails.
    if (fs::exists(modelURL)) {
        model = platform::MLModel::load(modelURL, configuration);
    } else {
        fs::path package = modelURL;
        package.replace_extension("mlpackage");
        if (!fs::exists(package)) {
            throw Nemotron3Error::modelLoadFailed("Neither " + config.modelFileName + " nor its .mlpackage found at " +
                                                  modelURL.parent_path().string());
        }
        model = platform::MLModel::compileAndLoad(package, configuration);
    }
    const auto silenceBytes = readFileIfPresent(assetsDirectory / ModelNames::Nemotron3::silenceEmbeddingFile);
    if (!silenceBytes) {
        throw Nemotron3Error::modelLoadFailed("Missing learnable_sil_emb.bin in " + assetsDirectory.string());
    }
    auto silence = floatsOfBytes(*silenceBytes);
    // Exact check after truncation to whole floats: with, say, 512 dimensions, a 2048-byte file
    // passes, and so does a 2050-byte one.
    if (static_cast<int>(silence.size()) != config.preEncoderDims) {
        throw Nemotron3Error::modelLoadFailed("learnable_sil_emb.bin has " + std::to_string(silence.size()) +
                                              " floats, expected " + std::to_string(config.preEncoderDims));
    }
    std::optional<std::vector<float>> projection;
    if (config.splitGraph) {
        const auto bytes = readFileIfPresent(assetsDirectory / ModelNames::Nemotron3::preEncodeProjectionFile);
        // The projection must be exactly 2097152 bytes, the [1024,512] fp32 named in the message:
        // 1024 × 512 × 4.
        if (!bytes || bytes->size() != 2097152) {
            throw Nemotron3Error::modelLoadFailed(
                "Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " + assetsDirectory.string());
        }
        projection = floatsOfBytes(*bytes);
    }
    // Covers opening or compiling the model and reading the assets, not any download, and is
    // stored as the compilation duration.
    const double duration = modelsSecondsSince(start);
    const std::string text = fixedDecimal(duration, 2);
    nemotron3ModelsLogger().info(std::string("Loaded Nemotron 3 diarization model in ") + text + "s");
    return Nemotron3Models(config, std::move(model), std::move(silence), std::move(projection), duration);
}

}  // namespace murmel
