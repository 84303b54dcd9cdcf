// Numbers in the library's messages, log lines and text forms are written with a decimal point whatever
// locale the host program has set: a desktop program sets the user's, and a German one would otherwise
// turn "1.5 KB" into "1,5 KB" and write CMVN text that the library's own parser refuses.
#include "Murmel/Diarizer/DiarizerTimelineConfig.hpp"
#include "Murmel/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Murmel/Shared/Audio/AudioPostProcessor.hpp"
#include "Murmel/Shared/Audio/FbankCmvn.hpp"
#include "Murmel/Shared/Audio/FbankFrontEnd.hpp"
#include "Murmel/Shared/SystemInfo.hpp"
#include "Murmel/VAD/VadTypes.hpp"
#include "Support/UserLocale.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace locale_free_messages_tests {

using namespace murmel;

// The message `produce` throws, or the text it returns.
std::string localeFreeTextOf(const std::function<std::string()>& produce) {
    try {
        return produce();
    } catch (const std::exception& error) {
        return error.what();
    }
}

struct LocaleFreeCase {
    const char* name;
    std::function<std::string()> produce;
    // Written from the format ("%.1f", "%f", "%g"): what the C locale prints.
    std::string expected;
};

TEST(LocaleFreeMessages, NumbersKeepTheirPointUnderAGermanLocale) {
    std::string whyNot;
    const auto german = testsupport::ScopedGermanNumbers::make(whyNot);
    if (!german) GTEST_SKIP() << whyNot;
    char printed[32];
    std::snprintf(printed, sizeof printed, "%.1f", 1.5);
    ASSERT_STREQ(printed, "1,5") << "the German locale is not in force";

    const std::vector<LocaleFreeCase> cases = {
        {"byte count", [] { return SystemInfo::byteCount(1536.0); }, "1.5 KB"},
        {"timeline seconds",
         [] { return std::to_string(diarizerFramesFromSeconds(2.5f, 0.0f)); },
         "cannot express 2.500000 s in frames of 0.000000 s"},
        {"filter-bank preemphasis",
         [] {
             FbankFrontEndConfig config;
             config.preemphasis = 1.5f;
             config.validate();
             return std::string("accepted");
         },
         "preemphasis must be 0 to 1, not 1.500000"},
        {"de-essing cutoff",
         [] {
             std::vector<float> samples(8, 0.0f);
             AudioPostProcessor::deEss(samples, 16000.0f, 9000.5f, -6.0f);
             return std::string("accepted");
         },
         "deEss: cutoff 9000.500000 Hz must lie below half the sample rate 16000.000000 Hz"},
        {"speech segmentation threshold",
         [] {
             VadSegmentationConfig config;
             config.silenceThresholdForSplit = 1.25;
             config.validate();
             return std::string("accepted");
         },
         "VadSegmentationConfig.silenceThresholdForSplit must be between 0 and 1, got 1.25"},
        {"Sortformer score threshold",
         [] {
             auto config = SortformerConfig::defaultConfig();
             config.predScoreThreshold = 1.5f;
             config.validate();
             return std::string("accepted");
         },
         "predScoreThreshold is 1.500000; it must lie in [0, 1]"},
        {"CMVN text",
         [] { return FbankCmvn{{0.5f}, {2.25f}}.text(); },
         "<AddShift> 1 1\n<LearnRateCoef> 0 [ 0.5 ]"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const std::string text = localeFreeTextOf(entry.produce);
        EXPECT_TRUE(text.find(entry.expected) != std::string::npos) << text;
    }

    // The text form reads back while the locale is still German.
    const FbankCmvn cmvn{{0.5f, -1.75f}, {2.25f, 0.125f}};
    try {
        EXPECT_EQ(FbankCmvn::parse(cmvn.text()), cmvn);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "the CMVN text does not read back: " << error.what();
    }
}

}  // namespace locale_free_messages_tests
