/*
 * Helpers shared by the G2P models: a stable registry key for a models root, the kokoro folder
 * path, a greedy arg-max over decoder logits, a one-row int32 input array and CPU-only model
 * loading.
 */
#include "Murmel/TTS/G2P/G2PDecoding.hpp"

#include "Murmel/TTS/Shared/TtsCacheDirectory.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <limits>

namespace murmel::g2pdecoding {

std::string registryKey(const std::optional<std::filesystem::path>& directory) {
    std::filesystem::path base;
    if (directory) {
        base = *directory;
    } else {
        // Any failure to create the cache root gives the empty key, so every such caller shares
        // the key "".
        try {
            base = TtsCacheDirectory::ensure() / "Models";
        } catch (...) {
            return "";
        }
    }
    std::error_code error;
    // Both calls share `error`. weakly_canonical resolves links along the existing part of the
    // path, and on any error the key falls back to the lexical form of the root as given.
    auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(base, error), error);
    if (error) resolved = base.lexically_normal();
    // Trailing slashes are then removed but a lone "/" stays, so "/m/" and "/m" share a key.
    auto key = resolved.string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

std::filesystem::path kokoroDirectory(const std::optional<std::filesystem::path>& modelsDirectory) {
    const auto root = modelsDirectory ? *modelsDirectory : TtsCacheDirectory::ensure() / "Models";
    return root / "kokoro";
}

std::optional<std::int64_t> greedyNext(const platform::MLMultiArray& logits, std::int64_t n) {
    const auto& shape = logits.shape();
    if (shape.empty() || n < 1) return std::nullopt;
    const std::int64_t vocabulary = shape.back();
    // The index starts at all zeros, and with two or more dimensions the second-to-last one picks
    // row n − 1. Example: shape [1, 5, 40] and n = 3 reads logits[0, 2, 0..39]. A one-dimensional
    // array uses n only for the n < 1 check.
    platform::MLMultiArray::Shape index(shape.size(), 0);
    if (shape.size() >= 2) {
        if (shape[shape.size() - 2] < n) return std::nullopt;
        index[shape.size() - 2] = n - 1;
    }
    const std::int64_t base = logits.elementOffset(index);
    const std::int64_t stride = logits.strides().back();
    double best = -std::numeric_limits<double>::infinity();
    std::int64_t bestId = 0;
    // Float32 arrays are read directly through the last stride; other data types go through
    // valueAt.
    const bool float32 = logits.dataType() == platform::MLMultiArrayDataType::float32;
    for (std::int64_t v = 0; v < vocabulary; ++v) {
        index.back() = v;
        const double value = float32 ? logits.data<float>()[base + v * stride] : logits.valueAt(index);
        if (value > best) {
            best = value;
            bestId = v;
        }
    }
    return bestId;
}

std::shared_ptr<platform::MLMultiArray> int32Row(const std::vector<std::int32_t>& values) {
    auto array = platform::MLMultiArray::make({1, static_cast<std::int64_t>(values.size())}, platform::MLMultiArrayDataType::int32);
    auto* data = array->data<std::int32_t>();
    for (std::size_t k = 0; k < values.size(); ++k) data[k] = values[k];
    return array;
}

std::shared_ptr<platform::MLModel> loadCPUOnly(const std::filesystem::path& folder) {
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = platform::MLComputeUnits::cpuOnly;
    return platform::MLModel::load(folder, configuration);
}

}  // namespace murmel::g2pdecoding
