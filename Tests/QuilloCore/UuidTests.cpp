#include "QuilloCore/Uuid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <vector>

using quillo::Uuid;

TEST(Uuid, FreshValuesAreVersion4AndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string text = Uuid().uuidString();
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, ParsesTheStandardTextFormOnly) {
    const auto parsed = Uuid::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(Uuid::fromString(parsed->uuidString()), parsed);
    for (const std::string bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                                  "E621E1F8-C36C-495A-93FC-0C247A3E6E5G", "E621E1F8-C36C-495A-93FC0-C247A3E6E5F",
                                  "{E621E1F8-C36C-495A-93FC-0C247A3E6E5}"}) {
        EXPECT_FALSE(Uuid::fromString(bad).has_value()) << bad;
    }
}

namespace {

// Pins the identifiers' random source for one test.
class PinnedRandomSource {
public:
    explicit PinnedRandomSource(Uuid::RandomSource source) : previous_(Uuid::setRandomSource(std::move(source))) {}
    ~PinnedRandomSource() { Uuid::setRandomSource(std::move(previous_)); }

private:
    Uuid::RandomSource previous_;
};

}  // namespace

TEST(Uuid, EveryIdentifierTakesSixteenFreshBytesAndKeepsAllTheirFreeBits) {
    // A source that hands out one long byte stream: 0, 1, 2, ... Each identifier must take the next 16 bytes
    // (no identifier derived from a small seed), keeping every bit but the version and variant.
    std::vector<std::size_t> requests;
    std::uint8_t next = 0;
    {
        PinnedRandomSource pinned([&](std::span<std::uint8_t> out) {
            requests.push_back(out.size());
            for (auto& byte : out) byte = next++;
        });
        EXPECT_EQ(Uuid().uuidString(), "00010203-0405-4607-8809-0A0B0C0D0E0F");
        EXPECT_EQ(Uuid().uuidString(), "10111213-1415-4617-9819-1A1B1C1D1E1F");
    }
    EXPECT_EQ(requests, (std::vector<std::size_t>{16, 16}));
    {
        PinnedRandomSource ones([](std::span<std::uint8_t> out) { std::fill(out.begin(), out.end(), 0xFF); });
        EXPECT_EQ(Uuid().uuidString(), "FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF");
    }
    {
        PinnedRandomSource zeros([](std::span<std::uint8_t> out) { std::fill(out.begin(), out.end(), 0x00); });
        EXPECT_EQ(Uuid().uuidString(), "00000000-0000-4000-8000-000000000000");
    }
    // The system's source is back: fresh values differ.
    EXPECT_NE(Uuid(), Uuid());
}

TEST(Uuid, TheSystemSourceFillsEveryByte) {
    // 64 draws of 16 bytes: every byte position takes more than one value (a stuck or short fill would not).
    std::vector<std::set<std::uint8_t>> seen(16);
    for (int i = 0; i < 64; ++i) {
        std::array<std::uint8_t, 16> bytes{};
        Uuid::systemRandomBytes(bytes);
        for (std::size_t k = 0; k < bytes.size(); ++k) seen[k].insert(bytes[k]);
    }
    for (std::size_t k = 0; k < seen.size(); ++k) EXPECT_GT(seen[k].size(), 1u) << k;
}
