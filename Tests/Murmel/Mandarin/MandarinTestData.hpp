#pragma once
// Data the Mandarin tests make at run time with Debian's /usr/bin/python3, once per generator version,
// in the temporary folder: jieba's HMM tables and peer segmentations (Tests/Fixtures/mandarin/
// jieba_peer.py, needs python3-jieba) and the tiny g2pW model with its vocabulary and catalogue
// (tiny_g2pw.py, needs python3-onnx and python3-numpy).
#include "Support/RunCommand.hpp"
#include "Support/SileroVadPackage.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace mandarintest {

inline std::filesystem::path fixture(const std::string& name) {
    return testsupport::SileroVadPackage::fixturesFolder() / "mandarin" / name;
}

// Runs `script make FOLDER` once per script version; the folder, or nothing with `whyNot` set.
inline std::optional<std::filesystem::path> generated(const std::string& scriptName, const std::string& check,
                                                      const std::string& requirement, std::string& whyNot) {
    namespace fs = std::filesystem;
    const auto script = fixture(scriptName);
    std::ifstream in(script);
    std::stringstream source;
    source << in.rdbuf();
    if (source.str().empty()) {
        whyNot = "cannot read " + script.string();
        return std::nullopt;
    }
    const fs::path folder = fs::temp_directory_path() /
                            ("quillo-" + script.stem().string() + "-" + std::to_string(std::hash<std::string>{}(source.str())));
    if (fs::exists(folder / "done")) return folder;
    if (testsupport::runCommand({"/usr/bin/python3", "-c", check}).status != 0) {
        whyNot = requirement;
        return std::nullopt;
    }
    const fs::path staging = fs::temp_directory_path() / ("quillo-" + script.stem().string() + "-" + std::to_string(getpid()));
    fs::remove_all(staging);
    fs::create_directories(staging);
    if (testsupport::runCommand({"/usr/bin/python3", script.string(), "make", staging.string()}).status != 0) {
        fs::remove_all(staging);
        whyNot = scriptName + " failed";
        return std::nullopt;
    }
    std::ofstream(staging / "done") << "ok\n";
    std::error_code error;
    fs::rename(staging, folder, error);
    if (error) fs::remove_all(staging);
    return folder;
}

inline std::optional<std::filesystem::path> jiebaPeer(std::string& whyNot) {
    return generated("jieba_peer.py", "import jieba.finalseg",
                     "Debian's python3-jieba (for /usr/bin/python3) is needed for the jieba peer", whyNot);
}

inline std::optional<std::filesystem::path> tinyG2pw(std::string& whyNot) {
    return generated("tiny_g2pw.py", "import onnx, numpy",
                     "Debian's /usr/bin/python3 with python3-onnx and python3-numpy is needed to make the tiny g2pW model",
                     whyNot);
}

// The fields of each tab-separated line of `file`.
inline std::vector<std::vector<std::string>> readTSV(const std::filesystem::path& file) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::stringstream stream(line);
        for (std::string field; std::getline(stream, field, '\t');) fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

inline std::string joinWords(const std::vector<std::string>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) text += (i ? "/" : "") + words[i];
    return text;
}

}  // namespace mandarintest
