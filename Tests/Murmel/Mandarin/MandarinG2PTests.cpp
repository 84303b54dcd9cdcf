#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "Platform/Text/UTF8.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

using namespace murmel;
using platform::MLFeatureDescription;
using platform::MLMultiArrayDataType;

namespace mandarin_g2p_tests {

MandarinPinyinDict testDict() {
    MandarinPinyinDict::Singles singles;
    const std::pair<const char*, std::vector<std::string>> rows[] = {
        {"你", {"nǐ"}},  {"好", {"hǎo", "hào"}}, {"世", {"shì"}}, {"界", {"jiè"}},  {"我", {"wǒ"}},   {"有", {"yǒu"}},
        {"行", {"xíng", "háng"}}, {"长", {"zhǎng", "cháng"}}, {"一", {"yī"}}, {"三", {"sān"}}, {"个", {"gè"}},
        {"不", {"bù"}},  {"是", {"shì"}},  {"儿", {"ér"}},   {"花", {"huā"}},  {"元", {"yuán"}}, {"美", {"měi"}},
        {"千", {"qiān"}}, {"零", {"líng"}}, {"亿", {"yì"}},  {"点", {"diǎn"}}, {"银", {"yín"}},  {"很", {"hěn"}},
        {"中", {"zhōng", "zhòng"}}, {"怪", {"xx"}}, {"空", {}}, {"玩", {"wán"}}, {"了", {"le", "liǎo"}},
    };
    for (const auto& [character, readings] : rows) {
        std::u32string scalars;
        platform::utf8::decode(character, true, scalars);
        singles[static_cast<std::uint32_t>(scalars[0])] = readings;
    }
    MandarinPinyinDict::Phrases phrases{{"你好", {"nǐ", "hǎo"}},     {"世界", {"shì", "jiè"}}, {"银行", {"yín", "háng"}},
                                        {"银行行长", {"yín", "háng", "háng", "zhǎng"}}, {"女儿", {"nǚ", "ér"}}};
    return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

MandarinG2P plain() { return MandarinG2P(testDict(), std::nullopt, nullptr); }

std::string emptyFailure(const MandarinG2P& g2p, const std::string& text) {
    try {
        g2p.phonemize(text);
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.code(), KokoroAneError::Code::inputProcessingFailed);
        return error.text();
    }
    return "(no error)";
}

TEST(MandarinG2PTest, SentencesBecomeKokoroPhonemes) {
    const std::pair<const char*, const char*> cases[] = {
        {"你好 世界", "ㄋㄧ2ㄏㄠ3 ㄕ十4ㄐㄝ4"},               // one space stays between the groups
        {"你好世界", "ㄋㄧ2ㄏㄠ3ㄕ十4ㄐㄝ4"},
        {"你好\u3000\t世界", "ㄋㄧ2ㄏㄠ3 ㄕ十4ㄐㄝ4"},       // an ideographic space and a tab: one space
        {"  你好，世界！ ", "ㄋㄧ2ㄏㄠ3,ㄕ十4ㄐㄝ4!"},
        {"「你好」", "“ㄋㄧ2ㄏㄠ3”"},
        {" 。 ", "."},                                       // punctuation alone is returned, not refused
        {"abc你好", "abcㄋㄧ2ㄏㄠ3"},                          // Latin text passes through in place
        {"你😀好", "ㄋㄧ3😀ㄏㄠ3"},                           // so does a character without a reading
        {"hello", "hello"},
        {"我有3个", "我2又3ㄙㄢ1ㄍㄜ4"},                        // numbers are read; third-tone sandhi
        {"$1,000", "ㄧ4ㄑ言1ㄇㄟ3元2"},                        // 一千美元: the thousands separator belongs to the number
        {"100001000", "ㄧ2ㄧ4ㄌ应2ㄧ4ㄑ言1"},                   // 一亿零一千
        {"不是", "ㄅㄨ2ㄕ十4"},                               // 不 before a fourth tone
        {"一点儿", "ㄧ4ㄉ言ㄦ3"},                              // erhua merged, then 一 sandhi
        {"花儿", "ㄏ穵1ㄦ2"},                                 // 花儿 is never erhua
        {"好玩儿", "ㄏㄠ3万ㄦ2"},
        {"女儿", "ㄋㄩ3ㄦ2"},                                 // a phrase, and never erhua
        {"行长", "ㄒ应2ㄓㄤ3"},                               // no g2pW: the first reading of each polyphone
        {"银行行长很长", "阴2ㄏㄤ2ㄏㄤ2ㄓㄤ2ㄏㄣ2ㄓㄤ3"},
        {"怪中", "ㄓ中1"},                                    // an untranslatable reading is dropped
        {"空中", "空ㄓ中1"},                                  // an empty reading list counts as no entry
    };
    const auto g2p = plain();
    for (const auto& [input, expected] : cases) EXPECT_EQ(g2p.phonemize(input), expected) << input;
}

// 不 and 一 change their tone before other tones; characters spelt the same (部, 步, 依) do not, and the
// ordinal 第一 keeps yi1. Readings come from phrases, single characters and the custom lexicon alike.
TEST(MandarinG2PTest, BuYiToneChangesFollowTheCharactersNotTheSpelling) {
    MandarinPinyinDict::Singles singles = testDict().singles();
    for (const auto& [character, readings] : std::vector<std::pair<char32_t, std::vector<std::string>>>{
             {U'依', {"yī"}}, {U'然', {"rán"}}, {U'部', {"bù"}}, {U'分', {"fēn", "fèn"}}, {U'进', {"jìn"}},
             {U'步', {"bù"}}, {U'第', {"dì"}}, {U'次', {"cì"}}, {U'要', {"yào"}}, {U'衣', {"yī"}}, {U'服', {"fú"}}}) {
        singles[static_cast<std::uint32_t>(character)] = readings;
    }
    MandarinPinyinDict::Phrases phrases = testDict().phrases();
    phrases["部分"] = {"bù", "fèn"};
    phrases["不要"] = {"bù", "yào"};
    phrases["进一步"] = {"jìn", "yī", "bù"};
    MandarinG2P g2p(MandarinPinyinDict(phrases, singles), std::nullopt, nullptr);
    const std::pair<const char*, const char*> cases[] = {
        {"依然", "ㄧ1ㄖㄢ2"},              // 依 keeps yi1 before a second tone
        {"衣服", "ㄧ1ㄈㄨ2"},
        {"部分", "ㄅㄨ4ㄈㄣ4"},            // 部 keeps bu4 before a fourth tone
        {"进一步是", "ㄐ阴4ㄧ2ㄅㄨ4ㄕ十4"},  // 一 changes, 步 does not
        {"第一次", "ㄉㄧ4ㄧ1ㄘㄭ4"},         // the ordinal keeps yi1
        {"一次", "ㄧ2ㄘㄭ4"},
        {"不要", "ㄅㄨ2要4"},            // a phrase's 不 still changes
        {"不是", "ㄅㄨ2ㄕ十4"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(g2p.phonemize(input), expected) << input;

    // Lexicon syllables, one per character of their key, are read from those characters.
    g2p.setCustomLexicon(MandarinCustomLexicon::parse("一个 yi1 ge4\n部 bu4\n"));
    EXPECT_EQ(g2p.phonemize("一个"), "ㄧ2ㄍㄜ4");
    EXPECT_EQ(g2p.phonemize("部是"), "ㄅㄨ4ㄕ十4");
}

TEST(MandarinG2PTest, EmptyInputsAndNothingProducedAreRefused) {
    const auto g2p = plain();
    EXPECT_EQ(emptyFailure(g2p, "   "), "(empty input)");
    EXPECT_EQ(emptyFailure(g2p, "\n\n"), "(empty input)");
    EXPECT_EQ(emptyFailure(g2p, ""), "(empty input)");
    testsupport::ScopedLogCapture log;
    EXPECT_EQ(emptyFailure(g2p, "怪"), "Mandarin G2P produced no phonemes for input '怪'");
    const auto warnings = log->messages("MandarinG2P");
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.back(), "Mandarin G2P dropped untranslatable syllable 'xx5'");
}

TEST(MandarinG2PTest, NormalizesPunctuationAndWhitespace) {
    EXPECT_EQ(MandarinG2P::normalizeText(" \t你，好、吗。！？；：（）／「」『』 \n "), "你,好,吗.!?;:()/“”“”");
    EXPECT_EQ(MandarinG2P::normalizeText("a \u00A0\u3000 b"), "a b");
    EXPECT_TRUE(MandarinG2P::looksLikeHanzi("〇"));
    EXPECT_TRUE(MandarinG2P::looksLikeHanzi("abc 中"));
    EXPECT_TRUE(MandarinG2P::looksLikeHanzi("\U00020000"));
    EXPECT_TRUE(MandarinG2P::looksLikeHanzi("\uF900"));
    EXPECT_FALSE(MandarinG2P::looksLikeHanzi("ひらがなカタカナ"));
    EXPECT_FALSE(MandarinG2P::looksLikeHanzi("Latin only"));
    EXPECT_FALSE(MandarinG2P::looksLikeHanzi(""));
}

TEST(MandarinG2PTest, CustomLexiconWinsAtItsPosition) {
    auto g2p = plain();
    EXPECT_EQ(g2p.customLexicon(), MandarinCustomLexicon::empty());
    g2p.setCustomLexicon(MandarinCustomLexicon::parse("行 hang2\n银行 yin2 hang2\n中 @ㄓ中1\na中 zhong4\n花儿 hua1 er2\n"));
    // 银行 (a lexicon key) wins over the phrase 银行行长; its last two characters are segmented afresh,
    // where the one-character key 行 overrides the dictionary.
    EXPECT_EQ(g2p.phonemize("银行行长"), "阴2ㄏㄤ2ㄏㄤ2ㄓㄤ3");
    EXPECT_EQ(g2p.phonemize("中国"), "ㄓ中1国");                  // phoneme tokens pass as written
    EXPECT_EQ(g2p.phonemize("a中"), "aㄓ中1");                     // a key starting with ASCII never matches
    // Lexicon syllables are one stretch with their neighbours, but carry no erhua context.
    EXPECT_EQ(g2p.phonemize("花儿很好"), "ㄏ穵1ㄦ2ㄏㄣ2ㄏㄠ3");
    // A copy reads with the lexicon in force when it was made; replacing either one's lexicon leaves the
    // other as it was.
    auto copy = g2p;
    EXPECT_EQ(copy.phonemize("银行行长"), "阴2ㄏㄤ2ㄏㄤ2ㄓㄤ3");
    copy.setCustomLexicon(MandarinCustomLexicon::empty());
    EXPECT_EQ(g2p.customLexicon().entries().size(), 5u);
    auto assigned = plain();
    assigned = g2p;
    g2p.setCustomLexicon(MandarinCustomLexicon::empty());
    EXPECT_EQ(assigned.phonemize("中国"), "ㄓ中1国");
    EXPECT_EQ(g2p.phonemize("中国"), copy.phonemize("中国"));

    const MandarinG2P dictionaryOnly(testDict(), MandarinCustomLexicon::parse("好 hao4\n"));
    EXPECT_EQ(dictionaryOnly.phonemize("你好"), "ㄋㄧ2ㄏㄠ3");  // the phrase starts earlier and covers 好
    EXPECT_EQ(dictionaryOnly.phonemize("很好"), "ㄏㄣ3ㄏㄠ4");
}

TEST(MandarinG2PTest, SegmentsRunsWithTheHmmAndFindsPolyphonesInTheSentence) {
    using Row = MandarinJiebaHmmTables::Row;
    const double inf = INFINITY;
    // A model that joins every pair of characters into a word.
    const std::array<Row, 4> trans{Row{-inf, -inf, -0.1, -inf}, Row{-inf, -inf, -inf, -inf}, Row{-0.1, -inf, -inf, -5},
                                   Row{-0.1, -inf, -inf, -5}};
    MandarinPinyinDict::Phrases phrases = testDict().phrases();
    phrases["很长"] = {"hěn", "cháng"};
    const MandarinPinyinDict dict(phrases, testDict().singles());
    MandarinJiebaHmmTables::Emissions emit{{U'行', Row{-1, -9, -9, -9}}, {U'中', Row{-9, -9, -1, -9}}};
    const MandarinG2P g2p(dict, MandarinJiebaHmm(MandarinJiebaHmmTables(Row{-0.1, 0, 0, -5}, trans, emit)), nullptr);
    const auto chars = mandarintext::characters("a,行中很长");
    const auto result = g2p.segment(chars);
    // 行中 is one HMM word (no phrase): two single readings, both polyphonic; 很长 is a phrase.
    ASSERT_EQ(result.segments.size(), 5u);
    EXPECT_EQ(result.segments[0].kind, MandarinG2P::Segment::Kind::literal);
    EXPECT_EQ(result.segments[1].kind, MandarinG2P::Segment::Kind::punctuation);
    EXPECT_EQ(result.segments[4].readings, (std::vector<std::string>{"hěn", "cháng"}));
    EXPECT_EQ(result.targets, (std::vector<MandarinG2P::PolyphoneTarget>{{2, 2}, {3, 3}}));
    EXPECT_EQ(g2p.phonemize("行中很长"), "ㄒ应2ㄓ中1ㄏㄣ3ㄔㄤ2");
}

// A scripted g2pW model: the label scores come from `scores`, and every call's positions are kept.
struct ScriptedG2pw {
    testsupport::TemporaryDirectory directory;
    std::vector<float> scores;
    std::vector<std::int32_t> positions;
    std::atomic<bool> fails{false};
    std::mutex mutex;
    std::unique_ptr<testsupport::ScriptedModel> scripted;
    std::shared_ptr<const MandarinG2pwModel> model;

    explicit ScriptedG2pw(const std::string& catalogText) {
        const MandarinPolyphoneCatalog catalog(catalogText);
        const auto labels = static_cast<std::int64_t>(catalog.labels().size());
        platform::MLModelDescription description;
        for (const char* name : {"input_ids", "attention_mask", "token_type_ids"})
            description.addInput(MLFeatureDescription::multiArray(name, {1, 32}, MLMultiArrayDataType::int32));
        description.addInput(MLFeatureDescription::multiArray("phoneme_mask", {1, labels}, MLMultiArrayDataType::float32));
        for (const char* name : {"char_ids", "position_ids"})
            description.addInput(MLFeatureDescription::multiArray(name, {1}, MLMultiArrayDataType::int32));
        description.addOutput(MLFeatureDescription::multiArray("probs", {1, labels}, MLMultiArrayDataType::float32));
        scripted = std::make_unique<testsupport::ScriptedModel>(description, [this, labels](const platform::MLFeatureProvider& in, platform::MLState*) {
            if (fails) throw std::runtime_error("the engine broke");
            {
                const std::lock_guard<std::mutex> lock(mutex);
                positions.push_back(in.featureValue("position_ids")->multiArrayValue()->data<std::int32_t>()[0]);
            }
            return platform::MLFeatureDictionary{
                {"probs", platform::MLFeatureValue::withMultiArray(MandarinG2pwModel::makeArray(scores, {1, labels}, MLMultiArrayDataType::float32))}};
        });
        const MandarinBertTokenizer tokenizer({{"[PAD]", 0}, {"[UNK]", 1}, {"[CLS]", 2}, {"[SEP]", 3}});
        model = std::make_shared<MandarinG2pwModel>(scripted->load(directory.path(), "g2pw.mlmodelc"), tokenizer, catalog);
    }
};

TEST(MandarinG2PTest, G2pwDecidesPolyphonesOutsidePhrases) {
    // Labels: ㄏㄤˊ (0), ㄒㄧㄥˊ (1), ㄓㄤˇ (2), ㄔㄤˊ (3).
    ScriptedG2pw g2pw("行\tㄒㄧㄥˊ\n行\tㄏㄤˊ\n长\tㄓㄤˇ\n长\tㄔㄤˊ\n");
    g2pw.scores = {0.9f, 0.1f, 0.2f, 0.8f};
    const MandarinG2P g2p(testDict(), std::nullopt, g2pw.model);
    EXPECT_EQ(g2p.phonemize("a,行长"), "a,ㄏㄤ2ㄔㄤ2");
    EXPECT_EQ(g2pw.positions, (std::vector<std::int32_t>{3, 4}));  // sentence positions, [CLS] first
    g2pw.positions.clear();
    EXPECT_EQ(g2p.phonemize("银行行长"), "阴2ㄏㄤ2ㄏㄤ2ㄓㄤ3");        // inside a phrase: never sent
    EXPECT_TRUE(g2pw.positions.empty());

    testsupport::ScopedLogCapture log;
    g2pw.fails = true;
    EXPECT_EQ(g2p.phonemize("行长"), "ㄒ应2ㄓㄤ3");                 // a failing model: dictionary picks
    const auto warnings = log->messages("MandarinG2P");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("g2pW disambiguation failed (", 0), 0u) << warnings[0];
    EXPECT_NE(warnings[0].find("the engine broke"), std::string::npos);
    EXPECT_NE(warnings[0].find(") — falling back to dict pick"), std::string::npos);
}

TEST(MandarinG2PTest, ConcurrentCallsKeepTheirOwnResults) {
    ScriptedG2pw g2pw("行\tㄒㄧㄥˊ\n行\tㄏㄤˊ\n长\tㄓㄤˇ\n长\tㄔㄤˊ\n");
    g2pw.scores = {0.9f, 0.1f, 0.2f, 0.8f};
    const MandarinG2P g2p(testDict(), std::nullopt, g2pw.model);
    const std::vector<std::string> inputs{"a,行长", "你好 世界", "银行行长很长", "$1,000", "一点儿", "行"};
    std::vector<std::string> expected;
    for (const auto& input : inputs) expected.push_back(g2p.phonemize(input));
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 25; ++round) {
                const std::size_t k = static_cast<std::size_t>(t + round) % inputs.size();
                if (g2p.phonemize(inputs[k]) != expected[k]) ++mismatches;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(MandarinG2PTest, UndecodableG2pwLabelsKeepTheDictionaryPick) {
    ScriptedG2pw g2pw("行\tㄝ\n行\tㄏㄤˊ\n");  // labels: ㄏㄤˊ (0), ㄝ (1)
    g2pw.scores = {0.1f, 0.9f};
    const MandarinG2P g2p(testDict(), std::nullopt, g2pw.model);
    testsupport::ScopedLogCapture log;
    EXPECT_EQ(g2p.phonemize("行"), "ㄒ应2");
    EXPECT_EQ(log->messages("MandarinG2P"), (std::vector<std::string>{"g2pW label 'ㄝ' for '行' is not a known syllable — keeping dict pick"}));
}

TEST(MandarinG2PTest, AG2pwErCanBecomeAnErhuaSuffix) {
    ScriptedG2pw g2pw("儿\tㄦˊ\n儿\tㄖㄣˊ\n");  // labels: ㄖㄣˊ (0), ㄦˊ (1)
    g2pw.scores = {0.1f, 0.9f};
    MandarinPinyinDict::Singles singles = testDict().singles();
    singles[0x513F] = {"ér", "rén"};
    const MandarinG2P g2p(MandarinPinyinDict(testDict().phrases(), singles), std::nullopt, g2pw.model);
    EXPECT_EQ(g2p.phonemize("好玩儿"), "ㄏㄠ3万ㄦ2");
    EXPECT_EQ(g2p.phonemize("好,儿"), "ㄏㄠ3,ㄦ2");  // after punctuation the context is empty again
}

}  // namespace mandarin_g2p_tests
