/*
 * Builds the lexicon folder once per version of the conversion script: the folder name comes from
 * a hash of the script's text, so a changed script gives a new folder. On a miss it installs the
 * npm package and runs the script into a staging folder. The staging folder is then renamed into
 * place. tables() and expected() parse the JSON files in the finished folder.
 */
#include "Support/CmuLexicon.hpp"

#include "Platform/JSONText.hpp"
#include "Support/NpmPackageCache.hpp"
#include "Support/RunCommand.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace testsupport {

namespace {

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::filesystem::path fixturesFolder() {
    // An unset or empty QUILLO_FIXTURES falls back to the compile-time source folder.
    if (const char* root = std::getenv("QUILLO_FIXTURES"); root && *root) return root;
    return QUILLO_SOURCE_FIXTURES;
}

}  // namespace

std::optional<std::filesystem::path> CmuLexicon::folder(std::string& whyNot) {
    namespace fs = std::filesystem;
    const auto script = fixturesFolder() / "g2p" / "cmu_lexicon.py";
    const auto source = fileText(script);
    if (source.empty()) {
        whyNot = "cannot read " + script.string();
        return std::nullopt;
    }
    const fs::path folder = fs::temp_directory_path() / ("quillo-cmu-lexicon-" + std::to_string(std::hash<std::string>{}(source)));
    // expected.json marks a finished folder, because the folder only appears by renaming a
    // completed staging folder.
    if (fs::exists(folder / "expected.json")) return folder;
    const auto modules = NpmPackageCache::install({"cmu-pronouncing-dictionary@3.0.0"}, whyNot);
    if (!modules) return std::nullopt;
    // The staging name carries the process id, so parallel test processes never write into the
    // same folder.
    const fs::path staging = fs::temp_directory_path() / ("quillo-cmu-lexicon-" + std::to_string(getpid()));
    fs::create_directories(staging);
    if (runCommand({"/usr/bin/python3", script.string(), "make", (*modules / "cmu-pronouncing-dictionary" / "index.js").string(),
                    staging.string()})
            .status != 0) {
        fs::remove_all(staging);
        whyNot = "converting the CMU dictionary with Debian's /usr/bin/python3 failed";
        return std::nullopt;
    }
    std::error_code error;
    // A failed rename, as when another process already placed its folder under this name, leaves
    // that folder untouched. The staging copy is removed, and the folder path is returned either
    // way.
    fs::rename(staging, folder, error);
    if (error) fs::remove_all(staging);
    return folder;
}

std::pair<CmuLexicon::TokenTable, CmuLexicon::TokenTable> CmuLexicon::tables(const std::filesystem::path& lexiconFile) {
    const auto document = platform::parseJSON(fileText(lexiconFile));
    // at() throws when either table is missing from the file.
    return {document.at("lower").get<TokenTable>(), document.at("caseSensitive").get<TokenTable>()};
}

std::map<std::string, std::string> CmuLexicon::expected(const std::filesystem::path& folder) {
    return platform::parseJSON(fileText(folder / "expected.json")).get<std::map<std::string, std::string>>();
}

}  // namespace testsupport
