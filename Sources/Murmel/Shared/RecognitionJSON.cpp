// The JSON forms of the recognition records: token and word timings, performance figures, rescoring
// decisions and results. Keys are the field names; optional fields are written only when present and
// read as absent when missing or null; unknown keys are ignored.
#include "Murmel/Shared/ASRResult.hpp"
#include "Murmel/Shared/JSONDecodingError.hpp"
#include "Murmel/Shared/JSONFields.hpp"
#include "Murmel/Shared/WordTiming.hpp"
#include "Platform/JSONText.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace murmel {
namespace {

using Json = jsonfields::Json;
using jsonfields::boolean;
using jsonfields::number;
using jsonfields::string;

// Every fromJSON parses here, so any nlohmann parse or range failure reaches callers as
// JSONDecodingError::dataCorrupted carrying the library's message.
Json parseRecognitionJSON(std::string_view text) {
    try {
        return platform::parseOrderedJSON(text);
    } catch (const nlohmann::json::exception& error) {
        // Not only syntax errors: a number too large for a double ("2E621") is an out-of-range error.
        throw JSONDecodingError::dataCorrupted(error.what());
    }
}

// Decoders call this first, so a top-level array, string or number is rejected as a type mismatch
// with an empty key before any field is looked up.
const Json& object(const Json& json) {
    if (!json.is_object()) throw JSONDecodingError::typeMismatch("", "an object");
    return json;
}

// The value under `key`, or null when the key is missing or null.
const Json* optionalValue(const Json& json, const char* key) {
    auto found = json.find(key);
    if (found == json.end() || found->is_null()) return nullptr;
    // The pointer refers into json and is valid only while json lives.
    return &*found;
}

// Narrowing to float keeps only the nearest float value: 0.1 reads back as about 0.1000000015.
float floatNumber(const Json& value, const char* key) { return static_cast<float>(number(value, key)); }

// Only JSON integers are accepted; a value parsed as floating point, such as 3.0, is rejected even
// though it is whole.
int integer(const Json& value, const char* key) {
    // A number above 2^63 is held unsigned; read as signed it would wrap into range.
    if (value.is_number_integer() && !(value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX)) {
        // Unsigned values above INT64_MAX were excluded just above, so this signed read is exact.
        const auto wide = value.get<std::int64_t>();
        // Example with a 32-bit int: 3000000000 reads fine as 64 bits, but it exceeds 2147483647
        // and falls through to the throw.
        if (wide >= std::numeric_limits<int>::min() && wide <= std::numeric_limits<int>::max()) return static_cast<int>(wide);
    }
    throw JSONDecodingError::typeMismatch(key, "an integer");
}

// Returns its argument so it can be used inline as a range-for source.
const Json& array(const Json& value, const char* key) {
    if (!value.is_array()) throw JSONDecodingError::typeMismatch(key, "an array");
    return value;
}

Json encode(const TokenTiming& timing) {
    // Times are written as doubles directly; every float field goes through
    // jsonfields::floatNumber.
    return Json{{"token", timing.token},
                {"tokenId", timing.tokenId},
                {"startTime", timing.startTime},
                {"endTime", timing.endTime},
                {"confidence", jsonfields::floatNumber(timing.confidence)}};
}

TokenTiming decodeTokenTiming(const Json& json) {
    object(json);
    // Each required lookup is paired with its key name, so a type error names the offending field.
    return TokenTiming{string(jsonfields::required(json, "token"), "token"), integer(jsonfields::required(json, "tokenId"), "tokenId"),
                       number(jsonfields::required(json, "startTime"), "startTime"),
                       number(jsonfields::required(json, "endTime"), "endTime"),
                       floatNumber(jsonfields::required(json, "confidence"), "confidence")};
}

Json encode(const WordTiming& timing) {
    return Json{{"word", timing.word}, {"startTime", timing.startTime}, {"endTime", timing.endTime}};
}

WordTiming decodeWordTiming(const Json& json) {
    object(json);
    return WordTiming{string(jsonfields::required(json, "word"), "word"), number(jsonfields::required(json, "startTime"), "startTime"),
                      number(jsonfields::required(json, "endTime"), "endTime")};
}

Json encode(const ASRPerformanceMetrics& metrics) {
    Json json{{"preprocessorTime", metrics.preprocessorTime},
              {"encoderTime", metrics.encoderTime},
              {"decoderTime", metrics.decoderTime},
              {"totalProcessingTime", metrics.totalProcessingTime},
              {"rtfx", jsonfields::floatNumber(metrics.rtfx)},
              {"peakMemoryMB", jsonfields::floatNumber(metrics.peakMemoryMB)}};
    // An absent gpuUtilization is omitted rather than written as null; decodeMetrics reads both
    // the same way.
    if (metrics.gpuUtilization) json["gpuUtilization"] = jsonfields::floatNumber(*metrics.gpuUtilization);
    return json;
}

ASRPerformanceMetrics decodeMetrics(const Json& json) {
    object(json);
    ASRPerformanceMetrics metrics;
    metrics.preprocessorTime = number(jsonfields::required(json, "preprocessorTime"), "preprocessorTime");
    metrics.encoderTime = number(jsonfields::required(json, "encoderTime"), "encoderTime");
    metrics.decoderTime = number(jsonfields::required(json, "decoderTime"), "decoderTime");
    metrics.totalProcessingTime = number(jsonfields::required(json, "totalProcessingTime"), "totalProcessingTime");
    metrics.rtfx = floatNumber(jsonfields::required(json, "rtfx"), "rtfx");
    metrics.peakMemoryMB = floatNumber(jsonfields::required(json, "peakMemoryMB"), "peakMemoryMB");
    if (const Json* value = optionalValue(json, "gpuUtilization")) metrics.gpuUtilization = floatNumber(*value, "gpuUtilization");
    return metrics;
}

Json encode(const RescoringResult& result) {
    Json json{{"originalWord", result.originalWord}, {"originalScore", jsonfields::floatNumber(result.originalScore)}};
    // The optional keys are added after the initialiser, and shouldReplace and reason after them,
    // so keys follow field order.
    if (result.replacementWord) json["replacementWord"] = *result.replacementWord;
    if (result.replacementScore) json["replacementScore"] = jsonfields::floatNumber(*result.replacementScore);
    json["shouldReplace"] = result.shouldReplace;
    json["reason"] = result.reason;
    return json;
}

RescoringResult decodeRescoring(const Json& json) {
    object(json);
    RescoringResult result;
    result.originalWord = string(jsonfields::required(json, "originalWord"), "originalWord");
    result.originalScore = floatNumber(jsonfields::required(json, "originalScore"), "originalScore");
    // A present replacementWord must be a string; an empty string still counts as present.
    if (const Json* value = optionalValue(json, "replacementWord")) result.replacementWord = string(*value, "replacementWord");
    if (const Json* value = optionalValue(json, "replacementScore")) {
        result.replacementScore = floatNumber(*value, "replacementScore");
    }
    result.shouldReplace = boolean(jsonfields::required(json, "shouldReplace"), "shouldReplace");
    result.reason = string(jsonfields::required(json, "reason"), "reason");
    return result;
}

// Always builds a JSON array, so an engaged but empty vector encodes as [] and decodes back as
// present and empty, not absent.
template <class T, class Encode>
Json encodeList(const std::vector<T>& values, Encode encodeOne) {
    Json list = Json::array();
    for (const auto& value : values) list.push_back(encodeOne(value));
    return list;
}

// Every element must be a string; the error names the list's key, not the element's position.
std::vector<std::string> decodeStrings(const Json& json, const char* key) {
    std::vector<std::string> values;
    for (const auto& element : array(json, key)) values.push_back(string(element, key));
    return values;
}

Json encode(const ASRResult& result) {
    Json json{{"text", result.text},
              {"confidence", jsonfields::floatNumber(result.confidence)},
              {"duration", result.duration},
              {"processingTime", result.processingTime}};
    // Lists are written only when the optional holds a value, which keeps absent and empty apart.
    if (result.tokenTimings) {
        json["tokenTimings"] = encodeList(*result.tokenTimings, [](const TokenTiming& t) { return encode(t); });
    }
    if (result.performanceMetrics) json["performanceMetrics"] = encode(*result.performanceMetrics);
    // The string vectors become JSON arrays through nlohmann's container conversion.
    if (result.ctcDetectedTerms) json["ctcDetectedTerms"] = *result.ctcDetectedTerms;
    if (result.ctcAppliedTerms) json["ctcAppliedTerms"] = *result.ctcAppliedTerms;
    if (result.ctcReplacements) {
        json["ctcReplacements"] = encodeList(*result.ctcReplacements, [](const RescoringResult& r) { return encode(r); });
    }
    return json;
}

// Required fields are read in this order, so with several problems the error names the first of
// text, confidence, duration and processingTime that fails.
ASRResult decodeResult(const Json& json) {
    object(json);
    ASRResult result;
    result.text = string(jsonfields::required(json, "text"), "text");
    result.confidence = floatNumber(jsonfields::required(json, "confidence"), "confidence");
    result.duration = number(jsonfields::required(json, "duration"), "duration");
    result.processingTime = number(jsonfields::required(json, "processingTime"), "processingTime");
    if (const Json* value = optionalValue(json, "tokenTimings")) {
        std::vector<TokenTiming> timings;
        // An element error propagates, so one bad timing fails the whole result rather than being
        // skipped.
        for (const auto& element : array(*value, "tokenTimings")) timings.push_back(decodeTokenTiming(element));
        result.tokenTimings = std::move(timings);
    }
    if (const Json* value = optionalValue(json, "performanceMetrics")) result.performanceMetrics = decodeMetrics(*value);
    if (const Json* value = optionalValue(json, "ctcDetectedTerms")) result.ctcDetectedTerms = decodeStrings(*value, "ctcDetectedTerms");
    if (const Json* value = optionalValue(json, "ctcAppliedTerms")) result.ctcAppliedTerms = decodeStrings(*value, "ctcAppliedTerms");
    if (const Json* value = optionalValue(json, "ctcReplacements")) {
        std::vector<RescoringResult> replacements;
        for (const auto& element : array(*value, "ctcReplacements")) replacements.push_back(decodeRescoring(element));
        result.ctcReplacements = std::move(replacements);
    }
    return result;
}

}  // namespace

// Each toJSON builds a json value and serialises it with platform::dumpJSON; each fromJSON parses
// through parseRecognitionJSON, so syntax errors and field errors both arrive as
// JSONDecodingError.
std::string TokenTiming::toJSON() const { return platform::dumpJSON(encode(*this)); }
TokenTiming TokenTiming::fromJSON(std::string_view text) { return decodeTokenTiming(parseRecognitionJSON(text)); }

std::string WordTiming::toJSON() const { return platform::dumpJSON(encode(*this)); }
WordTiming WordTiming::fromJSON(std::string_view text) { return decodeWordTiming(parseRecognitionJSON(text)); }

std::string ASRPerformanceMetrics::toJSON() const { return platform::dumpJSON(encode(*this)); }
ASRPerformanceMetrics ASRPerformanceMetrics::fromJSON(std::string_view text) { return decodeMetrics(parseRecognitionJSON(text)); }

std::string RescoringResult::toJSON() const { return platform::dumpJSON(encode(*this)); }
RescoringResult RescoringResult::fromJSON(std::string_view text) { return decodeRescoring(parseRecognitionJSON(text)); }

std::string ASRResult::toJSON() const { return platform::dumpJSON(encode(*this)); }
ASRResult ASRResult::fromJSON(std::string_view text) { return decodeResult(parseRecognitionJSON(text)); }

}  // namespace murmel
