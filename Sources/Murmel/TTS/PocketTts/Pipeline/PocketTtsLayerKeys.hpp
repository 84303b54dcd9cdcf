#pragma once
// The output names of a PocketTts cache model (the conditioning model or the flow-LM step model), in
// layer order: found once from the model's description when the pack is loaded, or the fixed names of
// the Neural Engine builds. Every generation step reads and feeds back the outputs by these names.
#include "Platform/PrintableError.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class MLModel;
struct MLModelDescription;
}  // namespace platform

namespace murmel {

struct PocketTtsLayerKeys {
    enum class ModelKind { conditioner, flowLM };

    class DiscoveryError : public platform::RuntimeError {
    public:
        enum class Code { shapeMismatch, positionMismatch, missingFlowLMOutputs };
        // "PocketTTS layer-key discovery on <model>: expected <n> cache outputs, found <m>".
        static DiscoveryError shapeMismatch(std::string modelName, std::int64_t expectedLayers, std::int64_t actualCaches);
        // "PocketTTS layer-key discovery on <model>: <c> cache outputs but <p> position outputs".
        static DiscoveryError positionMismatch(std::string modelName, std::int64_t cacheCount, std::int64_t positionCount);
        // "PocketTTS <model> missing flowlm outputs (transformer=<bool>, eos=<bool>)".
        static DiscoveryError missingFlowLMOutputs(std::string modelName, bool hasTransformer, bool hasEos);

        Code code() const noexcept { return code_; }
        const std::string& modelName() const noexcept { return modelName_; }

    private:
        DiscoveryError(Code code, std::string modelName, const std::string& description);
        Code code_;
        std::string modelName_;
    };

    std::vector<std::string> cacheKeys;                  // one per layer: its key/value (or key) cache output
    std::optional<std::vector<std::string>> vCacheKeys;  // Neural Engine names only: the value caches
    std::vector<std::string> positionKeys;               // one per layer: its position counter output
    std::optional<std::string> transformerOut;           // flow-LM step only: hidden state [1, 1, 1024]
    std::optional<std::string> eosLogit;                 // flow-LM step only: end-of-speech logit [1, 1, 1]

    bool operator==(const PocketTtsLayerKeys&) const = default;

    // Finds the outputs of `model` by shape ([2, 1, cacheLength, 16, 64] caches, [1] counters, [1, 1, 1024]
    // hidden state, [1, 1, 1] logit), cache names ordered by the layer index in "new_cache_<N>_…"
    // ((N - 1) / 2) and counters by their trailing number. `modelName` only labels errors. Throws
    // DiscoveryError when the counts differ from `expectedLayers` or a flow-LM output is missing.
    static PocketTtsLayerKeys discover(const platform::MLModel& model, ModelKind kind, int expectedLayers,
                                       const std::string& modelName, std::int64_t cacheLength = 512);
    static PocketTtsLayerKeys discover(const platform::MLModelDescription& description, ModelKind kind, int expectedLayers,
                                       const std::string& modelName, std::int64_t cacheLength = 512);
    // "new_k_cache<i>", "new_v_cache<i>", "new_position<i>" for i < layers; "transformer_out" and
    // "is_eos" for the flow LM.
    static PocketTtsLayerKeys aneKeys(int layers, ModelKind kind);
    // The decimal number the name ends in (its trailing run of Unicode numeric characters), or nothing
    // when there is none, it is not ASCII or it does not fit 64 bits.
    static std::optional<std::int64_t> trailingNumber(std::string_view name);
};

}  // namespace murmel
