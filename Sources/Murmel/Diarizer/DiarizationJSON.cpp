// The JSON forms of the diarization records: keys are the field names, in field order; decoding needs
// every key.
#include "Murmel/Diarizer/ChunkEmbedding.hpp"
#include "Murmel/Diarizer/PipelineTimings.hpp"
#include "Murmel/Shared/JSONFields.hpp"

namespace murmel {

using namespace jsonfields;

// embedding256 goes through floatList, while rho128, already doubles, is stored as it is.
std::string ChunkEmbedding::toJSON() const {
    Json json = Json::object();
    json["speakerId"] = speakerId;
    json["chunkIndex"] = chunkIndex;
    json["speakerIndex"] = speakerIndex;
    json["startTimeSeconds"] = startTimeSeconds;
    json["endTimeSeconds"] = endTimeSeconds;
    json["embedding256"] = floatList(embedding256);
    json["rho128"] = rho128;
    return platform::dumpJSON(json);
}

// Each key is fetched with required and converted by the reader for its type, and the key name is
// passed to both.
ChunkEmbedding ChunkEmbedding::fromJSON(std::string_view text) {
    const Json json = parseObject(text);
    ChunkEmbedding value;
    value.speakerId = string(required(json, "speakerId"), "speakerId");
    value.chunkIndex = integer(required(json, "chunkIndex"), "chunkIndex");
    value.speakerIndex = integer(required(json, "speakerIndex"), "speakerIndex");
    value.startTimeSeconds = number(required(json, "startTimeSeconds"), "startTimeSeconds");
    value.endTimeSeconds = number(required(json, "endTimeSeconds"), "endTimeSeconds");
    value.embedding256 = floats(required(json, "embedding256"), "embedding256");
    value.rho128 = doubles(required(json, "rho128"), "rho128");
    return value;
}

std::string PipelineTimings::toJSON() const {
    Json json = Json::object();
    json["modelCompilationSeconds"] = modelCompilationSeconds;
    json["audioLoadingSeconds"] = audioLoadingSeconds;
    json["segmentationSeconds"] = segmentationSeconds;
    json["embeddingExtractionSeconds"] = embeddingExtractionSeconds;
    json["speakerClusteringSeconds"] = speakerClusteringSeconds;
    json["postProcessingSeconds"] = postProcessingSeconds;
    json["totalInferenceSeconds"] = totalInferenceSeconds;
    json["totalProcessingSeconds"] = totalProcessingSeconds;
    return platform::dumpJSON(json);
}

PipelineTimings PipelineTimings::fromJSON(std::string_view text) {
    const Json json = parseObject(text);
    // The lambda names each key once, for both the lookup and the conversion.
    const auto read = [&json](const char* key) { return number(required(json, key), key); };
    PipelineTimings value;
    value.modelCompilationSeconds = read("modelCompilationSeconds");
    value.audioLoadingSeconds = read("audioLoadingSeconds");
    value.segmentationSeconds = read("segmentationSeconds");
    value.embeddingExtractionSeconds = read("embeddingExtractionSeconds");
    value.speakerClusteringSeconds = read("speakerClusteringSeconds");
    value.postProcessingSeconds = read("postProcessingSeconds");
    value.totalInferenceSeconds = read("totalInferenceSeconds");
    value.totalProcessingSeconds = read("totalProcessingSeconds");
    return value;
}

}  // namespace murmel
