/*
 * Checks the Varerov text-to-symbol mapping, variant parsing with its per-variant constants, and
 * the engine's error messages. The symbol test pins the table's size and group boundaries, then
 * sends text through `sequence` and the resulting ids through `intersperse`. The constants test
 * checks that each frame bucket's synthesizer file appears among the required model files. Each
 * test calls only static functions, so the tests share no state and need no order.
 */
#include <gtest/gtest.h>

#include <set>

#include "Murmel/ModelNames.hpp"
#include "Murmel/TTS/Varerov/VarerovConstants.hpp"
#include "Murmel/TTS/Varerov/VarerovError.hpp"
#include "Murmel/TTS/Varerov/VarerovSymbols.hpp"

using namespace murmel;

TEST(VarerovSymbols, TableHoldsEveryGroupAtItsIds) {
    const auto& table = VarerovSymbols::symbols();
    // The table has 178 slots but 177 distinct scalars, because one scalar sits at two ids; the
    // rows below show the apostrophe at both 174 and 176.
    ASSERT_EQ(table.size(), 178u);
    EXPECT_EQ(std::set<char32_t>(table.begin(), table.end()).size(), 177u);
    struct Row {
        std::size_t id;
        char32_t scalar;
    };
    // Each row pins one end of a group. For example, 'A' at 17 and 'Z' at 42 place the 26 capitals
    // at 17..42, and 'a' at 43 and 'z' at 68 place the lowercase letters at 43..68.
    for (const Row& row : std::initializer_list<Row>{{0, U'_'},       {1, U';'},       {9, 0x2014},    {16, U' '},
                                                     {17, U'A'},      {42, U'Z'},      {43, U'a'},     {68, U'z'},
                                                     {69, 0x0251},    {83, 0x0259},    {123, 0x0279},  {125, 0x027E},
                                                     {148, 0x0294},   {156, 0x02C8},   {158, 0x02D0},  {168, 0x02DE},
                                                     {173, 0x2198},   {174, U'\''},    {175, 0x0329},  {176, U'\''},
                                                     {177, 0x1D7B}})
        EXPECT_EQ(table[row.id], row.scalar) << "id " << row.id;
}

TEST(VarerovSymbols, SequenceTakesScalarsDropsUnknownsAndIntersperses) {
    struct Case {
        const char* text;
        std::vector<std::int32_t> ids;
    };
    // Letter ids follow from the group starts. In the first case 'h' is 43 + 7 = 50, 'l' is 54 and
    // 'o' is 57. In the second case only 'a' (43), the space (16) and 'b' (44) survive.
    const std::vector<Case> cases = {
        // The apostrophe takes its later id; 174 is never produced.
        {"h\u0259'lo", {50, 83, 176, 54, 57}},
        // Digits, Cyrillic and an ill-formed byte are dropped without notice.
        {"a1\u0436\xFF b", {43, 16, 44}},
        {"123", {}},
        // A syllabic mark after a letter is its own scalar.
        {"n\u0329", {56, 175}},
        {"\u02C8\u0279\u1D7B?", {156, 123, 177, 6}},
    };
    // An input with nothing mappable gives an empty vector rather than an error, as the "123" case
    // shows.
    for (const Case& c : cases) EXPECT_EQ(VarerovSymbols::sequence(c.text), c.ids) << c.text;

    // `intersperse` puts id 0 before, between and after the ids, so n ids become 2n + 1: five
    // become eleven, one becomes three, and none becomes the single 0.
    EXPECT_EQ(VarerovSymbols::intersperse({50, 83, 176, 54, 57}),
              (std::vector<std::int32_t>{0, 50, 0, 83, 0, 176, 0, 54, 0, 57, 0}));
    EXPECT_EQ(VarerovSymbols::intersperse({}), std::vector<std::int32_t>{0});
    EXPECT_EQ(VarerovSymbols::intersperse({7}), (std::vector<std::int32_t>{0, 7, 0}));
}

TEST(VarerovConstants, VariantsAndSizes) {
    EXPECT_EQ(VarerovVariants::fromRawValue("micro"), VarerovVariant::micro);
    EXPECT_EQ(VarerovVariants::fromRawValue("nano"), VarerovVariant::nano);
    // Parsing is exact. A change of case, a trailing space, the empty string or an unknown name
    // each give an empty optional.
    for (const char* bad : {"Micro", "", "nano ", "mini"}) EXPECT_FALSE(VarerovVariants::fromRawValue(bad)) << bad;
    EXPECT_EQ(VarerovVariants::allCases[0], VarerovVariant::micro);
    EXPECT_EQ(VarerovConstants::interChannels(VarerovVariant::micro), 192);
    EXPECT_EQ(VarerovConstants::interChannels(VarerovVariant::nano), 128);
    EXPECT_EQ(VarerovVariants::subdirectory(VarerovVariant::nano), "nano");
    EXPECT_EQ(VarerovVariants::repo(VarerovVariant::micro), Repo::varerovMicro);
    EXPECT_EQ(VarerovConstants::maxFrames, 2048);
    // Every bucket has its model file among the size's required files.
    const auto& required = ModelNames::Varerov::requiredModels();
    // The required set holds one entry per frame bucket plus exactly one more. The loop below then
    // checks that each bucket's synthesizer file is among them.
    EXPECT_EQ(required.size(), VarerovConstants::frameBuckets.size() + 1);
    for (int bucket : VarerovConstants::frameBuckets)
        EXPECT_TRUE(required.count(ModelNames::Varerov::synthesizerFile(bucket))) << bucket;
}

TEST(VarerovError, DescriptionsNameTheEngine) {
    struct Case {
        VarerovError error;
        VarerovError::Code code;
        const char* message;
    };
    const std::vector<Case> cases = {
        {VarerovError::downloadFailed("offline"), VarerovError::Code::downloadFailed,
         "Varerov model download failed: offline"},
        {VarerovError::modelFileNotFound("encoder.mlmodelc"), VarerovError::Code::modelFileNotFound,
         "Varerov model file not found: encoder.mlmodelc"},
        {VarerovError::corruptedModel("encoder.mlmodelc", "bad graph"), VarerovError::Code::corruptedModel,
         "Varerov model encoder.mlmodelc failed to load: bad graph"},
        {VarerovError::phonemizationFailed("no G2P"), VarerovError::Code::phonemizationFailed,
         "Varerov phonemization failed: no G2P"},
        {VarerovError::inputProcessingFailed("no speakable phonemes in input"), VarerovError::Code::inputProcessingFailed,
         "Varerov input processing failed: no speakable phonemes in input"},
        {VarerovError::durationOverflow(2300, 2048), VarerovError::Code::durationOverflow,
         "Predicted duration 2300 frames exceeds the largest bucket (2048); shorten the input chunk."},
        {VarerovError::predictionFailed("missing output 'm_p'"), VarerovError::Code::predictionFailed,
         "Varerov CoreML prediction failed: missing output 'm_p'"},
        {VarerovError::notInitialized(), VarerovError::Code::notInitialized,
         "Varerov backend is not initialized; call initialize() first."},
    };
    // Each case is checked twice: by its code, and by the full text `what()` returns.
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.code(), c.code);
        EXPECT_STREQ(c.error.what(), c.message);
    }
    // `frames()` returns the first argument, the predicted frame count, not the bucket limit.
    EXPECT_EQ(VarerovError::durationOverflow(2049, 2048).frames(), 2049);
}
