/*
 * Turns JSON text and values into typed record fields, throwing JSONDecodingError for anything
 * that does not fit. parseObject yields the top-level object, required picks a key from it, and
 * each typed reader checks one value and names the key in its error. Writing goes the other way
 * through floatNumber and floatList. Time points convert through seconds counted from a fixed
 * reference.
 */
#include "Murmel/Shared/JSONFields.hpp"

#include <charconv>
#include <cmath>

namespace murmel::jsonfields {
namespace {

// 2001-01-01 00:00:00 UTC in seconds since 1970.
constexpr double referenceEpoch = 978307200.0;

}  // namespace

Json parseObject(std::string_view text) {
    Json json;
    try {
        json = platform::parseOrderedJSON(text);
    } catch (const nlohmann::json::exception& error) {
        // Malformed text, and numbers beyond a double ("2E621"), which the parser reports as out of range.
        throw JSONDecodingError::dataCorrupted(error.what());
    }
    // Valid JSON that is not an object, such as an array or a bare number, is reported as a type
    // mismatch with an empty key.
    if (!json.is_object()) throw JSONDecodingError::typeMismatch("", "an object");
    return json;
}

const Json& required(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) throw JSONDecodingError::keyNotFound(key);
    return *found;
}

double number(const Json& value, const char* key) {
    if (!value.is_number()) throw JSONDecodingError::typeMismatch(key, "a number");
    return value.get<double>();
}

std::int64_t integer(const Json& value, const char* key) {
    if (value.is_number_integer()) {
        // An unsigned integer above INT64_MAX would not fit in get<std::int64_t>, so it is
        // refused. A number with a fraction, such as 1.5, is not an integer and falls through to
        // the same error.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            throw JSONDecodingError::typeMismatch(key, "an integer");
        }
        return value.get<std::int64_t>();
    }
    throw JSONDecodingError::typeMismatch(key, "an integer");
}

std::string string(const Json& value, const char* key) {
    if (!value.is_string()) throw JSONDecodingError::typeMismatch(key, "a string");
    return value.get<std::string>();
}

bool boolean(const Json& value, const char* key) {
    if (!value.is_boolean()) throw JSONDecodingError::typeMismatch(key, "a boolean");
    return value.get<bool>();
}

std::vector<float> floats(const Json& value, const char* key) {
    if (!value.is_array()) throw JSONDecodingError::typeMismatch(key, "an array of numbers");
    std::vector<float> values;
    values.reserve(value.size());
    // Each element is checked under the array's key, so an error names the array rather than the
    // element's position.
    for (const auto& element : value) values.push_back(static_cast<float>(number(element, key)));
    return values;
}

std::vector<double> doubles(const Json& value, const char* key) {
    if (!value.is_array()) throw JSONDecodingError::typeMismatch(key, "an array of numbers");
    std::vector<double> values;
    values.reserve(value.size());
    for (const auto& element : value) values.push_back(number(element, key));
    return values;
}

double floatNumber(float value) {
    if (!std::isfinite(value)) return static_cast<double>(value);
    char buffer[32];
    // to_chars prints the float's shortest round-trip digits. Parsing those digits as a double
    // gives 0.9 for 0.9f rather than 0.8999999761581421, so the JSON holds the short form.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    double widened = 0;
    std::from_chars(buffer, result.ptr, widened);
    return widened;
}

Json floatList(const std::vector<float>& values) {
    Json list = Json::array();
    for (const float value : values) list.push_back(floatNumber(value));
    return list;
}

double referenceSeconds(std::chrono::system_clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count() - referenceEpoch;
}

std::chrono::system_clock::time_point timeFromReferenceSeconds(double seconds, const char* key) {
    constexpr double limit = 150.0 * 365.25 * 86400;
    // Bounding the seconds keeps the duration_cast inside what the clock's duration can hold.
    if (!std::isfinite(seconds) || std::fabs(seconds) > limit) throw JSONDecodingError::typeMismatch(key, "a point in time");
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(seconds + referenceEpoch)));
}

}  // namespace murmel::jsonfields
