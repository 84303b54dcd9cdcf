#pragma once
// Reading and writing the fields of records in their JSON form, for the .cpp files that code records:
// required keys, typed values, float lists written in their shortest single-precision form, and points
// in time as seconds since 2001-01-01 00:00:00 UTC. Include only from .cpp files (it brings in
// nlohmann-json); every failure is a JSONDecodingError.
#include "Murmel/Shared/JSONDecodingError.hpp"
#include "Platform/JSONText.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace murmel::jsonfields {

using Json = nlohmann::ordered_json;

// The text as one JSON object; dataCorrupted for bad JSON, typeMismatch for another value.
Json parseObject(std::string_view text);
// The value under `key`; keyNotFound when it is missing.
const Json& required(const Json& object, const char* key);

double number(const Json& value, const char* key);
std::int64_t integer(const Json& value, const char* key);
std::string string(const Json& value, const char* key);
bool boolean(const Json& value, const char* key);
std::vector<float> floats(const Json& value, const char* key);
std::vector<double> doubles(const Json& value, const char* key);

// A single-precision value as the double of its shortest decimal form (0.9f is written 0.9).
double floatNumber(float value);
Json floatList(const std::vector<float>& values);

// Seconds since 2001-01-01 00:00:00 UTC, and back; typeMismatch for `key` when the seconds are not
// finite or lie beyond what the clock can hold (more than 150 years either way).
double referenceSeconds(std::chrono::system_clock::time_point time);
std::chrono::system_clock::time_point timeFromReferenceSeconds(double seconds, const char* key);

}  // namespace murmel::jsonfields
