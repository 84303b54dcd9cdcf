#pragma once
// The language-model description of a model pack, read from its "assets/config.json": dimensions,
// rotary parameters, the token embedding table, the backbone's stages and their functions, prefill
// buckets, the head's top-k layout and the head model; and the call plans derived from the functions.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace murmel {

struct LFM3AudioPackConfig {
    struct Rope {
        double theta = 0;          // RoPE base of this attention kind
        std::int64_t pairs = 0;    // rotated frequency pairs
        bool operator==(const Rope&) const = default;
    };
    struct Embedding {
        std::string file;                 // as the exporter recorded it; not used for loading
        std::vector<std::int64_t> shape;  // rows, then width
        bool operator==(const Embedding&) const = default;
    };
    struct Function {
        std::string name;
        std::int64_t q = 0;                               // query rows per call
        std::optional<std::int64_t> span;                 // cache slots attended; none: cache_len
        std::string role;                                 // "prefill" and "decode" make call plans
        std::optional<std::vector<std::string>> calls;    // function per stage; none: this name in every stage
        bool operator==(const Function&) const = default;
    };
    struct Stage {
        std::string package;  // compiled model name; any extension is dropped when loading
        std::vector<Function> functions;
        bool operator==(const Stage&) const = default;
    };
    struct Prefill {
        std::vector<std::int64_t> buckets;  // query-row counts of prefill calls
        bool padFirst = false;
        bool operator==(const Prefill&) const = default;
    };
    struct TopK {
        std::int64_t k = 0;
        std::int64_t chunks = 0;
        std::int64_t chunkSize = 0;  // vocabulary ids per head slice
        bool operator==(const TopK&) const = default;
    };
    struct Head {
        std::string package;
        bool operator==(const Head&) const = default;
    };
    // One backbone call shape: query rows, cache span, and the function run in each stage.
    struct CallPlan {
        std::int64_t q = 0;
        std::int64_t span = 0;
        std::vector<std::string> calls;
        bool operator==(const CallPlan&) const = default;
    };

    std::int64_t hiddenSize = 0;
    std::int64_t vocabSize = 0;
    std::int64_t headDim = 0;
    std::int64_t cacheLen = 0;
    std::int64_t fifoLen = 0;
    std::int64_t slidingWindow = 0;
    std::map<std::string, Rope> rope;  // requires "full" and "sliding"
    Embedding embedding;
    std::vector<Stage> stages;
    Prefill prefill;
    std::optional<TopK> topk;
    Head head;

    bool operator==(const LFM3AudioPackConfig&) const = default;

    // Reads, decodes and checks the file. Throws LFM3AudioError::modelNotFound (the file name) when it is
    // missing, the file system's error when it cannot be read, JSONDecodingError for text that is not
    // JSON, a missing or null required key, a value of the wrong type or an integer with a fraction
    // (the key named as its path, "stages[0].functions[1].q"), and LFM3AudioError::invalidModel
    // ("unexpected backbone pack config") when hidden_size is not 2048, "rope" lacks "full" or
    // "sliding", or there is no stage.
    static LFM3AudioPackConfig load(const std::filesystem::path& url);
    // Decodes (without the checks of load) from JSON text; throws JSONDecodingError.
    static LFM3AudioPackConfig decode(const std::string& text);
    // The value as JSON text with the file's keys and nesting; absent optional values are omitted.
    std::string toJSON() const;

    // The call plans of the last stage's "prefill" and "decode" functions, in file order, one per
    // distinct "|"-joined calls list (the first wins); span defaults to cacheLen.
    std::vector<CallPlan> callPlans() const;
};

}  // namespace murmel
