#pragma once
// The references of the vocabulary-boosting tests (Tests/Fixtures/vocabulary/make_references.py): a
// SentencePiece-trained BPE tokenizer.json with the pure-JavaScript peer's ids for a few hundred inputs,
// beam-search and ARPA references, and a small ONNX CTC model set with NumPy's log-probabilities. Made
// once per version of the generator and kept in the temporary folder.
#include "Support/FileContents.hpp"
#include "Support/GeneratedFixture.hpp"
#include "Support/NpmPackageCache.hpp"
#include "Support/RunCommand.hpp"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>

namespace vocabtest {

inline std::filesystem::path fixtures() {
    const char* fixtures = std::getenv("QUILLO_FIXTURES");
    const std::filesystem::path folder = fixtures && *fixtures ? std::filesystem::path(fixtures)
                                                               : std::filesystem::path(__FILE__).parent_path().parent_path() / "Fixtures";
    return folder / "vocabulary";
}

// The folder of make_references.py's output, or nothing with `whyNot` set.
inline std::optional<std::filesystem::path> references(std::string& whyNot) {
    namespace fs = std::filesystem;
    const fs::path script = fixtures() / "make_references.py";
    const std::string source = testsupport::readFile(script);
    if (source.empty()) {
        whyNot = "cannot read " + script.string();
        return std::nullopt;
    }
    const fs::path folder = fs::temp_directory_path() / ("quillo-vocabulary-" + std::to_string(std::hash<std::string>{}(source)));
    if (fs::exists(folder)) return folder;
    if (testsupport::runCommand({"/usr/bin/python3", "-c", "import onnx, numpy, sentencepiece"}).status != 0) {
        whyNot = "Debian's /usr/bin/python3 with python3-onnx, python3-numpy and python3-sentencepiece is needed";
        return std::nullopt;
    }
    if (!testsupport::makeFolderOnce(folder, [&](const fs::path& staging) {
            return testsupport::runCommand({"/usr/bin/python3", script.string(), "make", staging.string()}).status == 0;
        })) {
        whyNot = "make_references.py failed";
        return std::nullopt;
    }
    return folder;
}

// The folder of make_rescoring_set.py's output (the audio-steered CTC model set, 15 s of audio, the
// recogniser's result and what rescoring must give), or nothing with `whyNot` set.
inline std::optional<std::filesystem::path> rescoringSet(std::string& whyNot) {
    namespace fs = std::filesystem;
    const fs::path script = fixtures() / "make_rescoring_set.py";
    const std::string source = testsupport::readFile(script);
    if (source.empty()) {
        whyNot = "cannot read " + script.string();
        return std::nullopt;
    }
    const fs::path folder = fs::temp_directory_path() / ("quillo-rescoring-" + std::to_string(std::hash<std::string>{}(source)));
    if (fs::exists(folder)) return folder;
    if (testsupport::runCommand({"/usr/bin/python3", "-c", "import onnx, numpy"}).status != 0) {
        whyNot = "Debian's /usr/bin/python3 with python3-onnx and python3-numpy is needed";
        return std::nullopt;
    }
    if (!testsupport::makeFolderOnce(folder, [&](const fs::path& staging) {
            return testsupport::runCommand({"/usr/bin/python3", script.string(), "make", staging.string()}).status == 0;
        })) {
        whyNot = "make_rescoring_set.py failed";
        return std::nullopt;
    }
    return folder;
}

inline constexpr const char* bpePeerPackage = "@huggingface/tokenizers@0.2.0";

// The peer's ids for bpe/words.json ("peer.json" beside it), or nothing with `whyNot` set.
inline std::optional<std::filesystem::path> bpePeerIds(std::string& whyNot) {
    namespace fs = std::filesystem;
    const auto folder = references(whyNot);
    if (!folder) return std::nullopt;
    const fs::path peer = *folder / "bpe-peer";
    if (fs::exists(peer / "peer.json")) return peer / "peer.json";
    if (!testsupport::commandExists("node")) {
        whyNot = "node is needed to run the BPE peer (scripts/bootstrap installs nodejs)";
        return std::nullopt;
    }
    const auto modules = testsupport::NpmPackageCache::install({bpePeerPackage}, whyNot);
    if (!modules) return std::nullopt;
    if (!testsupport::makeFolderOnce(peer, [&](const fs::path& staging) {
            return testsupport::runCommand({"node", (fixtures() / "bpe_peer.mjs").string(), (*folder / "bpe" / "tokenizer.json").string(),
                                            (*folder / "bpe" / "words.json").string(), (staging / "peer.json").string(),
                                            modules->string()})
                       .status == 0;
        })) {
        whyNot = "the BPE peer failed under node";
        return std::nullopt;
    }
    return peer / "peer.json";
}

}  // namespace vocabtest
