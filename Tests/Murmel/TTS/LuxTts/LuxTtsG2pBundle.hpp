/*
 * Builds that bundle from fixed content: write() compresses a tab-separated word and pronunciation
 * list with deflateRaw and stores it next to an aux JSON. The aux JSON has empty phrase, homograph
 * and flag-set tables, and its letter table names all 26 lowercase letters.
 */
#pragma once
// A small G2P resource bundle for tests: a raw-DEFLATE lexicon of a few words and the letter names, in
// the symbols of the tiny LuxTTS token table, written into `folder`/Murmel_LuxTtsG2pResources.bundle.
#include "Murmel/TTS/LuxTts/G2p/LuxTtsG2pResources.hpp"
#include "Support/FileContents.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <zlib.h>

namespace luxttsbundle {

inline std::string deflateRaw(const std::string& text) {
    z_stream stream{};
    // Negative window bits make zlib write raw DEFLATE with no header or checksum. deflateBound
    // sizes the output so that one Z_FINISH call takes the whole input, and the string is then
    // trimmed to total_out.
    deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

inline void write(const std::filesystem::path& folder) {
    const auto bundle = folder / std::string(murmel::LuxTtsG2pResources::bundleName);
    testsupport::writeFile(bundle / "luxtts_en_us_lexicon.tsv.zz",
                           deflateRaw("hello\thəlˈoʊ\nworld\twˈɜːld\nthis\tðˈɪs\nis\tɪz\na\tə\ntest\ttˈɛst\nthe\tðə\nsky\tskˈaɪ\n"
                                      "blue\tblˈuː\ngreen\tɡɹˈiːn\nand\tænd\ngrass\tɡɹˈæs\n"));
    nlohmann::json letters;
    // Each letter is named as itself followed by primary stress and ɛ, so b reads as bˈɛ.
    for (char c = 'a'; c <= 'z'; ++c) letters[std::string(1, c)] = std::string(1, c) + "ˈɛ";
    testsupport::writeFile(bundle / "luxtts_en_us_g2p_aux.json",
                           nlohmann::json({{"phrases", nlohmann::json::object()}, {"homographs", nlohmann::json::object()},
                                           {"flag_sets", nlohmann::json::object()}, {"letters", letters}})
                               .dump());
}

}  // namespace luxttsbundle
