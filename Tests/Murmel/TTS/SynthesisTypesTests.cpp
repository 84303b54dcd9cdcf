// The types every synthesis engine shares: presets and their spellings, the shared error, the cache root.
#include <gtest/gtest.h>

#include <fstream>

#include "Murmel/TTS/Text/EnglishInitialisms.hpp"
#include "Murmel/TTS/Shared/TTSError.hpp"
#include "Murmel/TTS/Shared/TtsBackend.hpp"
#include "Murmel/TTS/Shared/TtsCacheDirectory.hpp"
#include "Murmel/TTS/Shared/TtsComputeUnitPreset.hpp"
#include "Murmel/TTS/Shared/TtsConstants.hpp"
#include "Platform/Environment.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace synthesis_types_tests {

using namespace murmel;
namespace preset = murmel::tts_compute_unit_preset;
using platform::MLComputeUnits;

TEST(TtsComputeUnitPreset, SpellingsTableAndRoundTrip) {
    struct Case {
        const char* typed;
        std::optional<TtsComputeUnitPreset> expected;
    };
    // Each case pairs a typed command-line value with the preset fromCliValue must return, or with
    // nothing when the value must be refused.
    const Case cases[] = {
        {"default", TtsComputeUnitPreset::default_},   {"DEFAULT", TtsComputeUnitPreset::default_},
        {"all-ane", TtsComputeUnitPreset::allAne},     {"ANE", TtsComputeUnitPreset::allAne},
        {"Neural-Engine", TtsComputeUnitPreset::allAne}, {"cpu-and-gpu", TtsComputeUnitPreset::cpuAndGpu},
        {"CpuAndGpu", TtsComputeUnitPreset::cpuAndGpu}, {"gpu", TtsComputeUnitPreset::cpuAndGpu},
        {"cpu-only", TtsComputeUnitPreset::cpuOnly},   {"CPU", TtsComputeUnitPreset::cpuOnly},
        {"cpuonly", TtsComputeUnitPreset::cpuOnly},    {"ane-tail-gpu", TtsComputeUnitPreset::aneTailGpu},
        {"AneTailGpu", TtsComputeUnitPreset::aneTailGpu}, {"M5", TtsComputeUnitPreset::aneTailGpu},
        // Nothing but the case is normalised.
        {" cpu", std::nullopt}, {"cpu ", std::nullopt}, {"cpu_only", std::nullopt}, {"", std::nullopt},
        {"all", std::nullopt},  {"allAne ", std::nullopt}};
    // The typed text goes into the failure message, so a failing case names itself.
    for (const Case& c : cases) EXPECT_EQ(preset::fromCliValue(c.typed), c.expected) << c.typed;

    // raw and cli are indexed like allCases, so their order must follow allCases; the assert below
    // keeps the count at five.
    const char* raw[] = {"default", "allAne", "cpuAndGpu", "cpuOnly", "aneTailGpu"};
    const char* cli[] = {"default", "all-ane", "cpu-and-gpu", "cpu-only", "ane-tail-gpu"};
    ASSERT_EQ(preset::allCases.size(), 5u);
    for (std::size_t i = 0; i < preset::allCases.size(); ++i) {
        const TtsComputeUnitPreset p = preset::allCases[i];
        EXPECT_EQ(preset::rawValue(p), raw[i]);
        EXPECT_EQ(preset::cliValue(p), cli[i]);
        // Round trip: each preset's own CLI spelling must parse back to it, and each raw spelling
        // must parse to the preset at its index.
        EXPECT_EQ(preset::fromCliValue(preset::cliValue(p)), p);
        EXPECT_EQ(preset::fromRawValue(raw[i]), p);
    }
    // Raw values match exactly: the lower-case form is only a command-line spelling.
    EXPECT_EQ(preset::fromRawValue("cpuonly"), std::nullopt);
    EXPECT_EQ(preset::fromRawValue("CPUONLY"), std::nullopt);
    EXPECT_EQ(preset::fromCliValue("cpuonly"), TtsComputeUnitPreset::cpuOnly);
}

// default and aneTailGpu give no single compute-unit value, while each of the other three presets
// maps to exactly one MLComputeUnits value.
TEST(TtsComputeUnitPreset, UniformUnitsOnlyForTheSinglePlacementPresets) {
    EXPECT_EQ(preset::uniformUnits(TtsComputeUnitPreset::default_), std::nullopt);
    EXPECT_EQ(preset::uniformUnits(TtsComputeUnitPreset::aneTailGpu), std::nullopt);
    EXPECT_EQ(preset::uniformUnits(TtsComputeUnitPreset::allAne), MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(preset::uniformUnits(TtsComputeUnitPreset::cpuAndGpu), MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(preset::uniformUnits(TtsComputeUnitPreset::cpuOnly), MLComputeUnits::cpuOnly);
}

// Each factory puts its argument into the description untouched: the spaces around " x " and the
// quotes of "kokoro" survive.
TEST(TTSError, DescriptionsCarryTheTextAsItIs) {
    EXPECT_STREQ(TTSError::downloadFailed(" x ").what(), "Download failed:  x ");
    EXPECT_STREQ(TTSError::corruptedModel("\"kokoro\"").what(), "Model \"kokoro\" is corrupted");
    EXPECT_STREQ(TTSError::modelNotFound("a").what(), "Model a not found");
    // An empty argument still gives the prefix with its trailing space and the processingFailed
    // code, and text() returns the bare argument.
    const TTSError empty = TTSError::processingFailed("");
    EXPECT_EQ(empty.errorDescription(), "Processing failed: ");
    EXPECT_EQ(empty.code(), TTSError::Code::processingFailed);
    EXPECT_EQ(TTSError::modelNotFound("a").text(), "a");
}

// The numeric values pin the enumerators' positions, so inserting or reordering backends before
// these four fails here.
TEST(TtsBackendAndConstants, DeclarationOrderAndRecommendedVoice) {
    EXPECT_EQ(static_cast<int>(TtsBackend::pocketTts), 0);
    EXPECT_EQ(static_cast<int>(TtsBackend::kokoroAne), 2);
    EXPECT_EQ(static_cast<int>(TtsBackend::varerov), 7);
    EXPECT_EQ(static_cast<int>(TtsBackend::rodozaz), 10);
    EXPECT_STREQ(TtsConstants::recommendedVoice, "af_heart");
}

TEST(EnglishInitialisms, OverridesAndCandidates) {
    // The overrides are compared as an exact set, and the checks below show the lookup is
    // case-sensitive.
    EXPECT_EQ(EnglishInitialisms::letterNameOverrides(), (std::set<std::string>{"AI", "US"}));
    EXPECT_FALSE(EnglishInitialisms::letterNameOverrides().count("us"));
    EXPECT_FALSE(EnglishInitialisms::letterNameOverrides().count("Us"));
    for (const char* yes : {"AI", "NASA", "HTTPS", "US"}) EXPECT_TRUE(EnglishInitialisms::isCandidate(yes)) << yes;
    // Refused: one letter, six letters, mixed case, a digit, empty, a non-ASCII letter and a
    // space; the accepted ones are two to five capitals.
    for (const char* no : {"A", "ABCDEF", "Ai", "A1", "", "ÉT", "A B"}) EXPECT_FALSE(EnglishInitialisms::isCandidate(no)) << no;
}

// Each test points HOME at a fresh temporary folder, so ensure() builds its cache below it and
// never under the real home.
class TtsCacheRoot : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory home;
    // Declared after home, so HOME is set once the folder exists and is restored before the folder
    // goes away.
    platform::Environment::Scoped homeVariable{"HOME", home.path().string()};
};

TEST_F(TtsCacheRoot, IsCreatedOnceUnderTheHomeFolder) {
    const auto first = TtsCacheDirectory::ensure();
    EXPECT_EQ(first, home.path() / ".cache" / "murmel");
    EXPECT_TRUE(std::filesystem::is_directory(first));
    // A file written into the folder must survive the second call, showing that ensure() keeps an
    // existing folder and returns the same path.
    std::ofstream(first / "keep.txt") << "x";
    EXPECT_EQ(TtsCacheDirectory::ensure(), first);
    EXPECT_TRUE(std::filesystem::exists(first / "keep.txt"));  // nothing is recreated
}

TEST_F(TtsCacheRoot, AFileInTheWayIsReportedNotTakenForTheFolder) {
    std::filesystem::create_directories(home.path() / ".cache");
    // A plain file sits where the cache folder belongs; ensure() must throw not_a_directory naming
    // that path rather than return it.
    std::ofstream(home.path() / ".cache" / "murmel") << "not a folder";
    try {
        TtsCacheDirectory::ensure();
        FAIL() << "a plain file at the cache path was accepted";
    } catch (const std::filesystem::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::make_error_code(std::errc::not_a_directory));
        EXPECT_EQ(error.path1(), home.path() / ".cache" / "murmel");
    }
}

TEST_F(TtsCacheRoot, ALinkToAFolderIsAccepted) {
    std::filesystem::create_directories(home.path() / "elsewhere");
    std::filesystem::create_directories(home.path() / ".cache");
    // A symlink to a real folder counts as the folder, and ensure() returns the link's path, not
    // its target.
    std::filesystem::create_directory_symlink(home.path() / "elsewhere", home.path() / ".cache" / "murmel");
    EXPECT_EQ(TtsCacheDirectory::ensure(), home.path() / ".cache" / "murmel");
}

TEST_F(TtsCacheRoot, CreationFailureIsThrown) {
    // A file named .cache blocks creation of the parent folder, so ensure() must throw rather than
    // return a path.
    std::ofstream(home.path() / ".cache") << "a file where the parent folder should be";
    EXPECT_THROW(TtsCacheDirectory::ensure(), std::filesystem::filesystem_error);
}

}  // namespace synthesis_types_tests
