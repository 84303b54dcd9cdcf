/*
 * Decodes, checks and re-encodes the backbone pack's JSON configuration, and derives the call
 * plans that model loading walks. A Reader wraps one JSON object and reads required or optional
 * typed members, building dotted key paths such as "stages[1].functions[0].q" for error texts.
 * decode walks the top level, the rope kinds, embedding, stages with their functions, prefill, the
 * optional topk and head. load adds the file check and the backbone's fixed expectations. toJSON
 * writes the same keys and adds span, calls and topk only when they are present.
 */
#include "Murmel/LFM3Audio/LFM3AudioPackConfig.hpp"

#include "Murmel/LFM3Audio/LFM3AudioError.hpp"
#include "Murmel/Shared/JSONDecodingError.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/RegularFile.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <set>

namespace murmel {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Reads typed members of one JSON object; `path` names the object in error texts ("" for the top level).
class Reader {
public:
    // Holds a reference to the object, so the Reader must not outlive the JSON it reads.
    Reader(const json& object, std::string path) : object_(object), path_(std::move(path)) {}

    // Example: path "rope.full" with key "theta" gives "rope.full.theta"; at the top level the key
    // stands alone.
    std::string keyPath(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }

    const json* optional(const std::string& key) const {
        auto found = object_.find(key);
        // A null member counts as absent, so "span": null leaves the optional unset.
        if (found == object_.end() || found->is_null()) return nullptr;
        return &*found;
    }
    const json& required(const std::string& key, const char* expected) const {
        auto found = object_.find(key);
        // A missing key and a null value raise different errors: keyNotFound, or typeMismatch
        // naming the expected type.
        if (found == object_.end()) throw JSONDecodingError::keyNotFound(keyPath(key));
        if (found->is_null()) throw JSONDecodingError::typeMismatch(keyPath(key), expected);
        return *found;
    }

    static std::int64_t integer(const json& value, const std::string& path) {
        if (value.is_number_integer()) {
            // Unsigned values above INT64_MAX would wrap when read as int64, so they are rejected.
            if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
                throw JSONDecodingError::typeMismatch(path, "integer");
            }
            return value.get<std::int64_t>();
        }
        if (value.is_number_float()) {
            const double number = value.get<double>();
            // A whole number written with a fraction part ("2048.0") is an integer; 1.5 is not.
            if (std::isfinite(number) && std::floor(number) == number && number >= -9.2233720368547758e18 &&
                number < 9.2233720368547758e18) {
                // The range check above bounds the value to ±2^63, with the upper end exclusive
                // because 2^63 itself does not fit, so this cast is always defined.
                return static_cast<std::int64_t>(number);
            }
        }
        throw JSONDecodingError::typeMismatch(path, "integer");
    }
    std::int64_t integer(const std::string& key) const { return integer(required(key, "integer"), keyPath(key)); }
    std::string string(const std::string& key) const {
        const json& value = required(key, "string");
        if (!value.is_string()) throw JSONDecodingError::typeMismatch(keyPath(key), "string");
        return value.get<std::string>();
    }
    double number(const std::string& key) const {
        const json& value = required(key, "number");
        if (!value.is_number()) throw JSONDecodingError::typeMismatch(keyPath(key), "number");
        return value.get<double>();
    }
    bool boolean(const std::string& key) const {
        const json& value = required(key, "boolean");
        if (!value.is_boolean()) throw JSONDecodingError::typeMismatch(keyPath(key), "boolean");
        return value.get<bool>();
    }
    const json& object(const std::string& key) const {
        const json& value = required(key, "object");
        if (!value.is_object()) throw JSONDecodingError::typeMismatch(keyPath(key), "object");
        return value;
    }
    const json& array(const std::string& key) const {
        const json& value = required(key, "array");
        if (!value.is_array()) throw JSONDecodingError::typeMismatch(keyPath(key), "array");
        return value;
    }
    std::vector<std::int64_t> integers(const json& value, const std::string& key) const {
        std::vector<std::int64_t> result;
        // Each element gets its own path, such as "embedding.shape[1]", and one non-integer
        // element fails the whole read.
        for (std::size_t i = 0; i < value.size(); ++i) {
            result.push_back(integer(value[i], keyPath(key) + "[" + std::to_string(i) + "]"));
        }
        return result;
    }

private:
    const json& object_;
    std::string path_;
};

// Checks that an array element or map value is an object before a Reader is put on it.
const json& objectAt(const json& value, const std::string& path) {
    if (!value.is_object()) throw JSONDecodingError::typeMismatch(path, "object");
    return value;
}

LFM3AudioPackConfig::Function decodeFunction(const json& value, const std::string& path) {
    const json& object = objectAt(value, path);
    Reader reader(object, path);
    LFM3AudioPackConfig::Function function;
    function.name = reader.string("name");
    function.q = reader.integer("q");
    // span is optional and is read through the static integer, so "2048.0" is accepted here like
    // any other integer.
    if (const json* span = reader.optional("span")) function.span = Reader::integer(*span, reader.keyPath("span"));
    function.role = reader.string("role");
    if (const json* calls = reader.optional("calls")) {
        // A calls member that is present but not an array fails, as does any non-string entry,
        // which is named by its index.
        if (!calls->is_array()) throw JSONDecodingError::typeMismatch(reader.keyPath("calls"), "array");
        std::vector<std::string> names;
        for (std::size_t i = 0; i < calls->size(); ++i) {
            if (!(*calls)[i].is_string()) {
                throw JSONDecodingError::typeMismatch(reader.keyPath("calls") + "[" + std::to_string(i) + "]", "string");
            }
            names.push_back((*calls)[i].get<std::string>());
        }
        function.calls = std::move(names);
    }
    return function;
}

}  // namespace

LFM3AudioPackConfig LFM3AudioPackConfig::decode(const std::string& text) {
    // Parses without throwing; a discarded value marks text that isn't JSON.
    json root = platform::parseJSONOrDiscarded(text);
    if (root.is_discarded()) throw JSONDecodingError::dataCorrupted("config.json is not valid JSON");
    if (!root.is_object()) throw JSONDecodingError::typeMismatch("(top level)", "object");
    Reader reader(root, "");
    LFM3AudioPackConfig config;
    config.hiddenSize = reader.integer("hidden_size");
    config.vocabSize = reader.integer("vocab_size");
    config.headDim = reader.integer("head_dim");
    config.cacheLen = reader.integer("cache_len");
    config.fifoLen = reader.integer("fifo_len");
    config.slidingWindow = reader.integer("sliding_window");
    // Every member of rope becomes an entry keyed by its name; load later requires "full" and
    // "sliding".
    for (const auto& [kind, value] : reader.object("rope").items()) {
        const std::string path = "rope." + kind;
        Reader rope(objectAt(value, path), path);
        config.rope[kind] = Rope{rope.number("theta"), rope.integer("pairs")};
    }
    {
        Reader embedding(reader.object("embedding"), "embedding");
        config.embedding.file = embedding.string("file");
        config.embedding.shape = embedding.integers(embedding.array("shape"), "shape");
    }
    const json& stages = reader.array("stages");
    for (std::size_t s = 0; s < stages.size(); ++s) {
        const std::string path = "stages[" + std::to_string(s) + "]";
        Reader stage(objectAt(stages[s], path), path);
        Stage value;
        value.package = stage.string("package");
        const json& functions = stage.array("functions");
        // Functions keep their file order, and the plan order in callPlans follows it.
        for (std::size_t f = 0; f < functions.size(); ++f) {
            value.functions.push_back(decodeFunction(functions[f], path + ".functions[" + std::to_string(f) + "]"));
        }
        config.stages.push_back(std::move(value));
    }
    {
        Reader prefill(reader.object("prefill"), "prefill");
        config.prefill.buckets = prefill.integers(prefill.array("buckets"), "buckets");
        config.prefill.padFirst = prefill.boolean("pad_first");
    }
    // topk is the only optional top-level object; when it is absent or null, config.topk stays
    // empty.
    if (const json* topk = reader.optional("topk")) {
        Reader top(objectAt(*topk, "topk"), "topk");
        config.topk = TopK{top.integer("k"), top.integer("chunks"), top.integer("chunk_size")};
    }
    {
        Reader head(reader.object("head"), "head");
        config.head.package = head.string("package");
    }
    return config;
}

LFM3AudioPackConfig LFM3AudioPackConfig::load(const std::filesystem::path& url) {
    std::error_code error;
    // A missing file becomes modelNotFound with only its file name; a file that exists but can't
    // be read fails in RegularFile::read with the given text.
    if (!std::filesystem::exists(url, error)) throw LFM3AudioError::modelNotFound(url.filename().string());
    LFM3AudioPackConfig config = decode(platform::RegularFile::read(url, platform::RegularFile::unbounded, "cannot read the pack configuration"));
    // Beyond what decode accepts, the backbone needs hidden size 2048, both "full" and "sliding"
    // ropes, and at least one stage.
    if (config.hiddenSize != 2048 || !config.rope.contains("full") || !config.rope.contains("sliding") ||
        config.stages.empty()) {
        throw LFM3AudioError::invalidModel("unexpected backbone pack config");
    }
    return config;
}

std::string LFM3AudioPackConfig::toJSON() const {
    // ordered_json keeps insertion order, so keys appear in the order written here rather than
    // sorted.
    ordered_json root = ordered_json::object();
    root["hidden_size"] = hiddenSize;
    root["vocab_size"] = vocabSize;
    root["head_dim"] = headDim;
    root["cache_len"] = cacheLen;
    root["fifo_len"] = fifoLen;
    root["sliding_window"] = slidingWindow;
    ordered_json ropes = ordered_json::object();
    for (const auto& [kind, value] : rope) ropes[kind] = {{"theta", value.theta}, {"pairs", value.pairs}};
    root["rope"] = ropes;
    root["embedding"] = {{"file", embedding.file}, {"shape", embedding.shape}};
    ordered_json stageList = ordered_json::array();
    for (const auto& stage : stages) {
        ordered_json functionList = ordered_json::array();
        for (const auto& function : stage.functions) {
            ordered_json entry = {{"name", function.name}, {"q", function.q}};
            // Optional members are written only when set, so decode reads them back as absent
            // rather than null.
            if (function.span) entry["span"] = *function.span;
            entry["role"] = function.role;
            if (function.calls) entry["calls"] = *function.calls;
            functionList.push_back(std::move(entry));
        }
        stageList.push_back({{"package", stage.package}, {"functions", functionList}});
    }
    root["stages"] = stageList;
    root["prefill"] = {{"buckets", prefill.buckets}, {"pad_first", prefill.padFirst}};
    if (topk) root["topk"] = {{"k", topk->k}, {"chunks", topk->chunks}, {"chunk_size", topk->chunkSize}};
    root["head"] = {{"package", head.package}};
    // Indented by two spaces.
    return platform::dumpJSON(root, 2);
}

std::vector<LFM3AudioPackConfig::CallPlan> LFM3AudioPackConfig::callPlans() const {
    std::vector<CallPlan> plans;
    // Without stages there is no last stage to take plans from.
    if (stages.empty()) return plans;
    std::set<std::string> seen;
    // Only the last stage's functions define plans, and roles other than decode and prefill are
    // skipped.
    for (const auto& function : stages.back().functions) {
        if (function.role != "decode" && function.role != "prefill") continue;
        std::vector<std::string> calls =
            function.calls ? *function.calls : std::vector<std::string>(stages.size(), function.name);
        std::string key;
        // Joining with "|" gives one key per call list, so ["a","b"] becomes "a|b".
        for (std::size_t i = 0; i < calls.size(); ++i) key += (i ? "|" : "") + calls[i];
        // Functions with the same call list yield one plan, the first one seen, with its q and
        // span.
        if (!seen.insert(key).second) continue;
        // An absent span defaults to cacheLen.
        plans.push_back({function.q, function.span.value_or(cacheLen), std::move(calls)});
    }
    return plans;
}

}  // namespace murmel
