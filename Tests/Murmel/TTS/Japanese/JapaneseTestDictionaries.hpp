#pragma once
// Dictionaries and text for the Japanese front end's tests, all from Debian's packages: the compiled
// IPADIC of mecab-ipadic-utf8 (read as it is), IPADIC recompiled with the front end's feature layout
// ("part of speech,pronunciation,reading") by Tests/Fixtures/japanese/mecab_dictionaries.py, small
// dictionaries compiled from definitions a test writes, and sentences from the manual pages of
// manpages-ja. What is made is made once per generator version into the temporary folder.
#include "Support/RunCommand.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace japanesetest {

namespace fs = std::filesystem;

inline const char* const dictionaryCompiler = "/usr/lib/mecab/mecab-dict-index";

inline fs::path fixtureScript() {
    const char* fixtures = std::getenv("QUILLO_FIXTURES");
    const fs::path folder = fixtures && *fixtures ? fs::path(fixtures)
                                                  : fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() /
                                                        "Fixtures";
    return folder / "japanese" / "mecab_dictionaries.py";
}

inline std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The compiled IPADIC of Debian's mecab-ipadic-utf8, or nothing with `whyNot` set.
inline std::optional<fs::path> debianIPADIC(std::string& whyNot) {
    const fs::path folder = "/var/lib/mecab/dic/ipadic-utf8";
    if (fs::exists(folder / "sys.dic") && testsupport::commandExists("mecab")) return folder;
    whyNot = "Debian's mecab and mecab-ipadic-utf8 are needed (scripts/bootstrap installs them)";
    return std::nullopt;
}

// Runs `make(staging)` once per `key` and keeps its result in a folder of the temporary directory.
inline std::optional<fs::path> madeOnce(const std::string& key, const std::function<bool(const fs::path&)>& make) {
    const fs::path folder = fs::temp_directory_path() / ("quillo-japanese-" + key);
    if (fs::exists(folder / ".done")) return folder;
    const fs::path staging = fs::temp_directory_path() / ("quillo-japanese-" + key + "-" + std::to_string(getpid()));
    fs::remove_all(staging);
    fs::create_directories(staging);
    if (!make(staging)) {
        fs::remove_all(staging);
        return std::nullopt;
    }
    writeText(staging / ".done", "");
    std::error_code error;
    fs::rename(staging, folder, error);
    if (error) fs::remove_all(staging);
    return folder;
}

inline std::string scriptKey(const std::string& what) {
    return what + "-" + std::to_string(std::hash<std::string>{}(fileText(fixtureScript())));
}

// IPADIC recompiled with the front end's feature layout, or nothing with `whyNot` set.
inline std::optional<fs::path> kanaIPADIC(std::string& whyNot) {
    if (!fs::exists("/usr/share/mecab/dic/ipadic/Noun.csv") || !fs::exists(dictionaryCompiler)) {
        whyNot = "Debian's mecab-ipadic and mecab-utils are needed (scripts/bootstrap installs them)";
        return std::nullopt;
    }
    auto folder = madeOnce(scriptKey("kana"), [](const fs::path& staging) {
        return testsupport::runCommand({"/usr/bin/python3", fixtureScript().string(), "kana", staging.string()}).status == 0;
    });
    if (!folder) whyNot = "compiling IPADIC with the front end's features failed";
    return folder;
}

// 3000 sentences from manpages-ja, or nothing with `whyNot` set.
inline std::optional<std::vector<std::string>> manualSentences(std::string& whyNot) {
    if (!fs::exists("/usr/share/man/ja/man1")) {
        whyNot = "Debian's manpages-ja is needed (scripts/bootstrap installs it)";
        return std::nullopt;
    }
    const auto folder = madeOnce(scriptKey("corpus"), [](const fs::path& staging) {
        return testsupport::runCommand({"/usr/bin/python3", fixtureScript().string(), "corpus",
                                        (staging / "corpus.txt").string()})
                   .status == 0;
    });
    if (!folder) {
        whyNot = "extracting sentences from manpages-ja failed";
        return std::nullopt;
    }
    std::vector<std::string> sentences;
    std::istringstream lines(fileText(*folder / "corpus.txt"));
    for (std::string line; std::getline(lines, line);) sentences.push_back(line);
    return sentences;
}

// A dictionary compiled from definitions written here: `files` maps a source file name ("char.def",
// "unk.def", "matrix.def", "lexicon.csv") to its text. Made once per content; nothing when the compiler
// is missing or refuses the sources.
inline std::optional<fs::path> compiledDictionary(const std::map<std::string, std::string>& files) {
    if (!fs::exists(dictionaryCompiler)) return std::nullopt;
    std::string all;
    for (const auto& [name, text] : files) all += name + "\n" + text + "\n";
    return madeOnce("tiny-" + std::to_string(std::hash<std::string>{}(all)), [&](const fs::path& staging) {
        const fs::path source = staging / "src";
        for (const auto& [name, text] : files) writeText(source / name, text);
        for (const auto& folder : {source, staging}) {
            writeText(folder / "dicrc", "cost-factor = 800\nbos-feature = BOS/EOS,*,*\nconfig-charset = UTF-8\n");
        }
        return testsupport::runCommand({dictionaryCompiler, "-d", source.string(), "-o", staging.string(), "-f", "UTF-8",
                                        "-t", "UTF-8"})
                   .status == 0;
    });
}

}  // namespace japanesetest
