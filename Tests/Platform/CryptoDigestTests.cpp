/*
 * Checks the digest type against fixed expected hex strings, both in one shot through Digest::hex
 * and incrementally through update then finishHex. The streaming and file-hashing paths are
 * compared with the one-shot result on the same bytes. A finished digest must reject further
 * updates with std::logic_error. The git blob form takes the content length before any content is
 * fed.
 */
#include "Platform/Crypto/Digest.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>

using platform::Digest;

TEST(CryptoDigest, KnownVectors) {
    struct Case {
        Digest::Algorithm algorithm;
        std::string input;
        std::string hex;
    };
    const std::vector<Case> cases = {
        {Digest::Algorithm::sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {Digest::Algorithm::sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {Digest::Algorithm::sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {Digest::Algorithm::sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    };
    for (const auto& c : cases) EXPECT_EQ(Digest::hex(c.algorithm, c.input), c.hex) << c.input;
}

TEST(CryptoDigest, StreamingEqualsOneShotAndIsSpentAfterFinish) {
    std::string text;
    for (int i = 0; i < 10000; ++i) text += std::to_string(i * 7919);
    Digest streaming = Digest::sha256();
    // Pieces are 333 bytes, and the last one is whatever remains, since substr clamps the count at
    // the string's end.
    for (std::size_t at = 0; at < text.size(); at += 333) streaming.update(std::string_view(text).substr(at, 333));
    EXPECT_EQ(streaming.finishHex(), Digest::hex(Digest::Algorithm::sha256, text));
    EXPECT_THROW(streaming.update("more"), std::logic_error);
}

TEST(CryptoDigest, GitBlobForm) {
    // The ids git gives these contents.
    Digest blob = Digest::gitBlobSHA1(12);
    blob.update("hello world\n");
    EXPECT_EQ(blob.finishHex(), "3b18e512dba79e4c8300dd08aeb37f8e728b8dad");
    EXPECT_EQ(Digest::gitBlobSHA1(0).finishHex(), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
}

TEST(CryptoDigest, FilesAreHashedInChunks) {
    testsupport::TemporaryDirectory dir;
    // 3 × 2^20 + 17 = 3145745 bytes; the odd 17 leaves a remainder after any power-of-two chunk
    // size.
    std::string content(3 * (1 << 20) + 17, 'x');
    // Multiplying by 131 and truncating to char gives varied byte values, so misplaced chunks
    // would change the digest.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131);
    std::ofstream(dir / "f.bin", std::ios::binary) << content;
    EXPECT_EQ(Digest::hexOfFile(Digest::Algorithm::sha256, dir / "f.bin"), Digest::hex(Digest::Algorithm::sha256, content));
    // The length is passed before the content, so it must equal the byte count later given to
    // update.
    Digest blob = Digest::gitBlobSHA1(content.size());
    blob.update(content);
    EXPECT_EQ(Digest::gitBlobSHA1HexOfFile(dir / "f.bin"), blob.finishHex());
    // A missing file surfaces as std::filesystem::filesystem_error.
    EXPECT_THROW(Digest::hexOfFile(Digest::Algorithm::sha1, dir / "missing"), std::filesystem::filesystem_error);
}

TEST(CryptoDigest, HexIsLowerCase) {
    const std::vector<std::uint8_t> bytes = {0x00, 0xab, 0xff, 0x10};
    EXPECT_EQ(Digest::toHex(bytes), "00abff10");
}
