#pragma once
// A word-level back-off language model read from the unigram and bigram sections of an ARPA file,
// giving natural-log probabilities. The file is read in 64 KiB chunks, a line at a time.
#include "Platform/PrintableError.hpp"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace murmel {

class ARPAError : public platform::RuntimeError {
public:
    enum class Code { cannotOpen };
    // "Cannot open ARPA file: " + path.
    static ARPAError cannotOpen(const std::string& path) { return ARPAError(path); }
    Code code() const noexcept { return Code::cannotOpen; }
    const std::string& path() const noexcept { return path_; }

private:
    explicit ARPAError(std::string path) : platform::RuntimeError("Cannot open ARPA file: " + path), path_(std::move(path)) {}
    std::string path_;
};

struct ARPALanguageModel {
    struct Entry {
        float logProb = 0;  // natural log
        float backoff = 0;  // natural log; 0 when the file gives none
        bool operator==(const Entry&) const = default;
    };

    static constexpr float log10ToNat = 2.3025851f;
    static constexpr float unkLogProb = -23.026f;

    // Word keys in canonical composition (canonically equivalent words are one word).
    std::unordered_map<std::string, Entry> unigrams;
    std::unordered_map<std::string, std::unordered_map<std::string, Entry>> bigrams;

    // Reads the "\1-grams:" and "\2-grams:" sections up to "\end\". A line whose first field is not a
    // number, or that is not valid UTF-8, is skipped with a warning. Throws ARPAError::cannotOpen.
    static ARPALanguageModel load(const std::filesystem::path& url);

    // ln P(word | prev): the bigram when listed, else prev's back-off (0 without one) plus the word's
    // unigram (unkLogProb for an unknown word).
    float score(std::string_view word, const std::optional<std::string>& prev) const;

    // The key under which `word` is stored.
    static std::string key(std::string_view word);
};

}  // namespace murmel
