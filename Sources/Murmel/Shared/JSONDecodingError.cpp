/*
 * Builds every JSON decoding failure through one private constructor, which stores the code and
 * key and passes the finished message to platform::RuntimeError, so what() returns that message.
 */
#include "Murmel/Shared/JSONDecodingError.hpp"

#include "Platform/PrintableError.hpp"

namespace murmel {

JSONDecodingError::JSONDecodingError(Code code, std::string key, const std::string& description)
    : platform::RuntimeError(description), code_(code), key_(std::move(key)) {}

// Passes an empty key, which key() then returns.
JSONDecodingError JSONDecodingError::dataCorrupted(const std::string& detail) {
    return JSONDecodingError(Code::dataCorrupted, {}, "The data couldn’t be read because it isn’t valid JSON: " + detail);
}

// The key appears in the message and, unchanged, in key().
JSONDecodingError JSONDecodingError::keyNotFound(const std::string& key) {
    return JSONDecodingError(Code::keyNotFound, key, "No value associated with key \"" + key + "\".");
}

JSONDecodingError JSONDecodingError::typeMismatch(const std::string& key, const std::string& expected) {
    return JSONDecodingError(Code::typeMismatch, key, "Expected " + expected + " for key \"" + key + "\".");
}

}  // namespace murmel
