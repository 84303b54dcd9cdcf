#pragma once
// A real American English lexicon for tests and benchmarks: the CMU Pronouncing Dictionary of the npm
// package "cmu-pronouncing-dictionary", converted to the lexicon-cache format by
// Tests/Fixtures/g2p/cmu_lexicon.py. Made once per version of the script into the temporary folder.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace testsupport {

class CmuLexicon {
public:
    using TokenTable = std::unordered_map<std::string, std::vector<std::string>>;

    // The folder holding "us_lexicon_cache.json" and "expected.json" (a sample word → its phoneme
    // string), or nothing with `whyNot` set when npm, the package or Debian's Python cannot be had.
    static std::optional<std::filesystem::path> folder(std::string& whyNot);

    // The "lower" and "caseSensitive" tables of a lexicon-cache file.
    static std::pair<TokenTable, TokenTable> tables(const std::filesystem::path& lexiconFile);
    // The sample of expected.json.
    static std::map<std::string, std::string> expected(const std::filesystem::path& folder);
};

}  // namespace testsupport
