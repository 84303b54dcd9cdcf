#pragma once
// Makes the files that the Kokoro engine reads present in the synthesis cache. Only the Japanese G2P
// assets are fetched here so far.
#include "Murmel/Shared/AppLogger.hpp"

#include <filesystem>

namespace murmel {

class KokoroAneResourceDownloader {
public:
    // Every message of the downloader goes through this logger ("KokoroAneResourceDownloader").
    static const AppLogger& logger();

    // Makes "sys.dic", "unk.dic", "char.bin", "matrix.bin" and "ja_words.txt" present and valid in the
    // folder "g2p" below the japanese repository directory, and returns that folder. A cached file that
    // fails validation is removed and fetched again; a fetched file is validated before it is kept.
    // Throws the file system's error when the folder cannot be made or a rejected file cannot be
    // removed, the registry's or the download's error, and KokoroAneError::modelNotLoaded when a fetched
    // file is invalid (it is then not kept).
    static std::filesystem::path ensureJapaneseG2P(const std::filesystem::path& repoDirectory);
};

}  // namespace murmel
