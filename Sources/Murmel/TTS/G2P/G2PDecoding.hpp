#pragma once
// What the two neural G2P models share: the registry of process-wide instances keyed by models root,
// the models folder, and the greedy pick of the next token from a decoder's logits.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {
class MLModel;
class MLMultiArray;
}  // namespace platform

namespace murmel::g2pdecoding {

// The registry key of a models root: the root (none: the synthesis cache's "Models" folder) standardised
// with its symbolic links resolved; the empty text when the cache root cannot be made.
std::string registryKey(const std::optional<std::filesystem::path>& directory);

// models root (or the synthesis cache's "Models" folder) + "kokoro"; throws the cache root's error.
std::filesystem::path kokoroDirectory(const std::optional<std::filesystem::path>& modelsDirectory);

// The id with the largest logits[0, n − 1, v] over the last dimension: scanning from −∞ and id 0, a value
// replaces the best only when strictly greater (ties keep the lower id, NaN never wins). Nothing when the
// array has no dimension or no row n − 1.
std::optional<std::int64_t> greedyNext(const platform::MLMultiArray& logits, std::int64_t n);

// A [1, values.size()] 32-bit integer array.
std::shared_ptr<platform::MLMultiArray> int32Row(const std::vector<std::int32_t>& values);

// Loads a compiled model folder on the CPU only.
std::shared_ptr<platform::MLModel> loadCPUOnly(const std::filesystem::path& folder);

// Weak references to live instances by key, under one lock.
template <class Model>
class Registry {
public:
    std::shared_ptr<Model> instance(const std::string& key, const std::function<std::shared_ptr<Model>()>& make) {
        std::lock_guard lock(mutex_);
        if (const auto found = table_.find(key); found != table_.end()) {
            if (auto live = found->second.lock()) return live;
        }
        for (auto it = table_.begin(); it != table_.end();) it = it->second.expired() ? table_.erase(it) : std::next(it);
        auto model = make();
        table_[key] = model;
        return model;
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::weak_ptr<Model>> table_;
};

}  // namespace murmel::g2pdecoding
