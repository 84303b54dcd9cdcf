#pragma once
// The failure of reading a record from its JSON form: text that is not JSON, a required key that is
// missing, or a value of the wrong JSON type. Nothing partial is returned with it.
#include "Platform/PrintableError.hpp"

#include <stdexcept>
#include <string>

namespace murmel {

class JSONDecodingError : public platform::RuntimeError {
public:
    enum class Code { dataCorrupted = 0, keyNotFound = 1, typeMismatch = 2 };

    // "The data couldn’t be read because it isn’t valid JSON: " + detail.
    static JSONDecodingError dataCorrupted(const std::string& detail);
    // "No value associated with key \"" + key + "\"."
    static JSONDecodingError keyNotFound(const std::string& key);
    // "Expected " + expected + " for key \"" + key + "\"."
    static JSONDecodingError typeMismatch(const std::string& key, const std::string& expected);

    Code code() const noexcept { return code_; }
    // The key concerned; empty for dataCorrupted.
    const std::string& key() const noexcept { return key_; }

private:
    JSONDecodingError(Code code, std::string key, const std::string& description);

    Code code_;
    std::string key_;
};

}  // namespace murmel
