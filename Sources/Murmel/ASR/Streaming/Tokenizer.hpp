#pragma once
// The id-to-piece vocabulary of the streaming recognisers: a JSON object whose member names are decimal
// token ids and whose values are pieces ("▁" starts a word). Immutable after construction, so any
// number of threads may use one instance.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace murmel {

class Tokenizer {
public:
    // Reads and parses the file. Throws std::runtime_error when it cannot be read, is not JSON, or is not
    // an object whose members are all strings. Member names that are not ids ([+-]digits fitting 64 bits)
    // are skipped silently.
    explicit Tokenizer(const std::filesystem::path& vocabPath);

    // The pieces of the known ids joined, every "▁" made a space, tabs and space separators trimmed at
    // both ends; unknown ids are skipped. Never fails.
    std::string decode(const std::vector<std::int64_t>& ids) const;
    // The stored piece, or nothing.
    std::optional<std::string> piece(std::int64_t id) const;
    std::optional<std::string> rawToken(std::int64_t id) const { return piece(id); }
    const std::unordered_map<std::int64_t, std::string>& vocabulary() const { return idToToken_; }

    // The id a member name denotes, or nothing when it is not an id.
    static std::optional<std::int64_t> parseId(const std::string& name);

private:
    std::map<std::string, std::string> vocab_;
    std::unordered_map<std::int64_t, std::string> idToToken_;
};

}  // namespace murmel
