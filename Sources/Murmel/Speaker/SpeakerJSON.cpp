// The JSON forms of the speaker records: keys are the field names, in field order; decoding needs every
// key and stores the values as read.
#include "Murmel/Shared/JSONFields.hpp"
#include "Murmel/Speaker/Speaker.hpp"

namespace murmel {

using namespace jsonfields;

namespace {

// Used both for the standalone raw-embedding text and for every entry of a speaker's history, so
// the two forms hold the same three keys.
Json encodeRaw(const RawEmbedding& entry) {
    Json json = Json::object();
    json["segmentId"] = entry.segmentId;
    json["embedding"] = floatList(entry.embedding);
    json["timestamp"] = referenceSeconds(entry.timestamp);
    return json;
}

RawEmbedding decodeRaw(const Json& json) {
    // The type error names "rawEmbeddings" even when the text came through RawEmbedding::fromJSON,
    // since this decoder serves both paths.
    if (!json.is_object()) throw JSONDecodingError::typeMismatch("rawEmbeddings", "an object");
    // Constructed with an empty embedding that is filled right after. The arguments are the
    // segment id, the embedding and then the timestamp.
    RawEmbedding entry(string(required(json, "segmentId"), "segmentId"), {},
                       timeFromReferenceSeconds(number(required(json, "timestamp"), "timestamp"), "timestamp"));
    entry.embedding = floats(required(json, "embedding"), "embedding");  // as stored, not normalised
    return entry;
}

}  // namespace

std::string RawEmbedding::toJSON() const { return platform::dumpJSON(encodeRaw(*this)); }

RawEmbedding RawEmbedding::fromJSON(std::string_view text) { return decodeRaw(parseObject(text)); }

std::string Speaker::toJSON() const {
    Json json = Json::object();
    json["id"] = id;
    json["name"] = name;
    json["currentEmbedding"] = floatList(currentEmbedding);
    json["duration"] = floatNumber(duration);
    json["createdAt"] = referenceSeconds(createdAt);
    json["updatedAt"] = referenceSeconds(updatedAt);
    json["updateCount"] = updateCount;
    Json history = Json::array();
    for (const auto& entry : rawEmbeddings) history.push_back(encodeRaw(entry));
    json["rawEmbeddings"] = std::move(history);
    json["isPermanent"] = isPermanent;
    return platform::dumpJSON(json);
}

Speaker Speaker::fromJSON(std::string_view text) {
    const Json json = parseObject(text);
    const auto time = [&json](const char* key) { return timeFromReferenceSeconds(number(required(json, key), key), key); };
    // Built with an empty embedding and isPermanent false. The embedding, update count, history
    // and flag are then set from their own keys, so the constructor's values for them never
    // survive. The duration is read as a number and narrowed to float.
    Speaker speaker(string(required(json, "id"), "id"), string(required(json, "name"), "name"), {},
                    static_cast<float>(number(required(json, "duration"), "duration")), time("createdAt"),
                    time("updatedAt"), false);
    speaker.currentEmbedding = floats(required(json, "currentEmbedding"), "currentEmbedding");
    speaker.updateCount = integer(required(json, "updateCount"), "updateCount");
    const Json& history = required(json, "rawEmbeddings");
    // A missing key already threw inside required, and a key of the wrong type throws here. An
    // empty array gives an empty history, and one malformed entry makes the whole decode throw.
    if (!history.is_array()) throw JSONDecodingError::typeMismatch("rawEmbeddings", "an array");
    for (const auto& entry : history) speaker.rawEmbeddings.push_back(decodeRaw(entry));
    speaker.isPermanent = boolean(required(json, "isPermanent"), "isPermanent");
    return speaker;
}

}  // namespace murmel
