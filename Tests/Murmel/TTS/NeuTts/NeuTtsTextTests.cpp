// The NeuTTS tokenizer, prompt and sampler: tokenizer.json reading (pattern extraction, merge forms,
// added tokens), the pieces of the default pattern, the prompt for neutral and other emotions, its
// errors, code extraction, the top-k sampler; and a real tokenizer.json against the pure-JavaScript
// implementation of the same model under Node.
#include "Murmel/Shared/JSONDecodingError.hpp"
#include "Murmel/TTS/Shared/ByteLevelBpe.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsBpeTokenizer.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsConstants.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsSampler.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/ML/Float16.hpp"
#include "Support/FileContents.hpp"
#include "Support/RunCommand.hpp"
#include "Support/SileroVadPackage.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TtsBytePairPeer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <span>
#include <sstream>

namespace neutts_text_tests {

using namespace murmel;
using nlohmann::json;
using Ids = std::vector<std::int64_t>;
const std::string space = "\xC4\xA0";

// Byte symbols have their byte's id; a few merged tokens; the special tokens in added_tokens, except
// <|SAD|> which only the vocabulary knows and <|HAPPY|> which both know (with different ids).
json neuTtsFile() {
    json vocab = json::object();
    for (int byte = 0; byte < 256; ++byte) vocab[ByteLevelBpe::byteChars()[byte]] = byte;
    vocab["it"] = 300;
    vocab["'s"] = 301;
    vocab[space + "w"] = 302;
    vocab["<|SAD|>"] = 303;
    vocab["<|HAPPY|>"] = 304;
    vocab["bad"] = "x";
    json added = json::array();
    const std::pair<const char*, int> specials[] = {{"<|TEXT_PROMPT_START|>", 1000}, {"<|TEXT_PROMPT_END|>", 1001},
                                                    {"<|SPEECH_GENERATION_START|>", 1002}, {"<|SPEECH_GENERATION_END|>", 1003},
                                                    {"<|HAPPY|>", 1004}, {"<|speech_0|>", 2000}};
    for (const auto& [content, id] : specials) added.push_back({{"content", content}, {"id", id}, {"special", true}});
    added.push_back({{"content", "no id"}});
    return {{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", json::array({"i t", json::array({"'", "s"}), space + " w", 7})}}},
            {"added_tokens", added}};
}

class NeuTtsTextTest : public ::testing::Test {
protected:
    NeuTtsBpeTokenizer make(const json& file) {
        const auto path = directory_ / "tokenizer.json";
        std::ofstream(path) << file.dump();
        return NeuTtsBpeTokenizer(path);
    }
    testsupport::TemporaryDirectory directory_;
};

TEST_F(NeuTtsTextTest, ReadsTheFileAndSplitsWithTheDefaultPattern) {
    const auto tokenizer = make(neuTtsFile());
    EXPECT_EQ(tokenizer.splitPattern(), NeuTtsBpeTokenizer::defaultPattern());
    // Both merge forms give ranks by position; a non-merge element still uses its position.
    EXPECT_EQ(tokenizer.mergeRank().at("i t"), 0);
    EXPECT_EQ(tokenizer.mergeRank().at("' s"), 1);
    EXPECT_EQ(tokenizer.mergeRank().at(space + " w"), 2);
    EXPECT_FALSE(tokenizer.vocab().contains("bad"));
    EXPECT_FALSE(tokenizer.addedTokens().contains("no id"));
    EXPECT_TRUE(tokenizer.encode("").empty());
    EXPECT_EQ(tokenizer.encode("it's"), (Ids{300, 301}));
    EXPECT_EQ(tokenizer.encode("IT'S"), (Ids{'I', 'T', '\'', 'S'}));  // pieces IT and 'S: contractions in any case
    EXPECT_EQ(tokenizer.encode("2024"), (Ids{'2', '0', '2', '4'}));
    EXPECT_EQ(tokenizer.encode("a w"), (Ids{'a', 302}));
    // Special-token texts are ordinary characters here.
    EXPECT_EQ(tokenizer.encode("<|speech_0|>").size(), 12u);
}

TEST_F(NeuTtsTextTest, SplitPatternIsTakenFromTheFile) {
    const json split = {{"type", "Split"}, {"pattern", {{"Regex", "\\p{L}+"}}}, {"behavior", "Isolated"}};
    const json noRegex = {{"type", "Split"}, {"pattern", {{"String", " "}}}};
    const std::pair<json, std::string> cases[] = {
        {split, "\\p{L}+"},
        {{{"type", "Sequence"}, {"pretokenizers", json::array({{{"type", "ByteLevel"}}, split})}}, "\\p{L}+"},
        {{{"type", "Sequence"}, {"pretokenizers", json::array({noRegex, {{"type", "ByteLevel"}}})}}, NeuTtsBpeTokenizer::defaultPattern()},
        {{{"type", "ByteLevel"}}, NeuTtsBpeTokenizer::defaultPattern()},
    };
    for (const auto& [pre, expected] : cases) {
        auto file = neuTtsFile();
        file["pre_tokenizer"] = pre;
        EXPECT_EQ(make(file).splitPattern(), expected) << pre.dump();
    }
    auto file = neuTtsFile();
    file["pre_tokenizer"] = split;
    EXPECT_EQ(make(file).encode("ab, c"), (Ids{'a', 'b', 'c'}));  // text between matches is left out
    file.erase("added_tokens");
    EXPECT_TRUE(make(file).addedTokens().empty());
}

TEST_F(NeuTtsTextTest, MalformedFilesAreReported) {
    const std::pair<json, std::string> cases[] = {
        {json::array(), "Malformed tokenizer.json: root is not an object"},
        {{{"model", {{"merges", json::array()}}}}, "Malformed tokenizer.json: missing model.vocab"},
        {{{"model", {{"vocab", json::array()}, {"merges", json::array()}}}}, "Malformed tokenizer.json: missing model.vocab"},
        {{{"model", {{"vocab", json::object()}}}}, "Malformed tokenizer.json: missing model.merges"},
        {{{"model", {{"vocab", json::object()}, {"merges", "a b"}}}}, "Malformed tokenizer.json: missing model.merges"},
    };
    for (const auto& [file, message] : cases) {
        try {
            make(file);
            ADD_FAILURE() << "accepted " << file.dump();
        } catch (const NeuTtsBpeTokenizer::TokenizerError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
    auto badPattern = neuTtsFile();
    badPattern["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"Regex", "(open"}}}};
    EXPECT_THROW(make(badPattern), ByteLevelBpeError);
    std::ofstream(directory_ / "broken.json") << "{";
    EXPECT_THROW(NeuTtsBpeTokenizer(directory_ / "broken.json"), JSONDecodingError);
    EXPECT_THROW(NeuTtsBpeTokenizer(directory_ / "none.json"), std::filesystem::filesystem_error);
}

TEST_F(NeuTtsTextTest, PromptsForNeutralAndOtherEmotions) {
    const auto tokenizer = make(neuTtsFile());
    const NeuTtsPrompt::SpeakerReference reference{{0, 5, 65535}, "it"};
    // neutral: one string "it" + " " + "it's"
    EXPECT_EQ(NeuTtsPrompt::buildIds(tokenizer, "it's", reference, "neutral"), (Ids{1000, 300, 32, 300, 301, 1001, 1002, 2000, 2005, 67535}));
    // happy: the tag's added-token id (not its vocabulary id) between the two encodings, no blank
    EXPECT_EQ(NeuTtsPrompt::buildIds(tokenizer, "it's", reference, "happy"), (Ids{1000, 300, 1004, 300, 301, 1001, 1002, 2000, 2005, 67535}));
    // sad: only the vocabulary knows the tag
    EXPECT_EQ(NeuTtsPrompt::buildIds(tokenizer, "it", {{}, "it"}, "sad"), (Ids{1000, 300, 303, 300, 1001, 1002}));
    // curly quotes and compatibility forms reach the tokenizer normalised
    EXPECT_EQ(NeuTtsPrompt::buildIds(tokenizer, "it\u2019s \uFF21\uFB01", {{}, "\u201Cit\u201D"}, "neutral"),
              (Ids{1000, '"', 300, '"', 32, 300, 301, 32, 'A', 'f', 'i', 1001, 1002}));
    EXPECT_EQ(NeuTtsPrompt::normalize("\u2018a\u2019 \u201Cb\u201D \uFF21\uFB01"), "'a' \"b\" Afi");
}

TEST_F(NeuTtsTextTest, PromptErrorsInTheirOrder) {
    const auto tokenizer = make(neuTtsFile());
    const auto message = [&](const std::string& text, const std::vector<std::int64_t>& codes, const std::string& emotion,
                             const NeuTtsBpeTokenizer* other = nullptr) {
        try {
            NeuTtsPrompt::buildIds(other ? *other : tokenizer, text, {codes, "it"}, emotion);
        } catch (const NeuTtsPrompt::PromptError& error) {
            return std::string(error.what());
        }
        return std::string("(built)");
    };
    EXPECT_EQ(message("x", {}, "Happy"),
              "Unknown emotion 'Happy'. Available: angry, disgusted, fearful, happy, neutral, sad, surprised");
    EXPECT_EQ(message("x", {}, "angry"), "Special token <|ANGRY|> missing from tokenizer vocabulary");
    // 3 markers + "it" + " " + "x" = 6 ids; the codes fill the rest
    EXPECT_EQ(message("x", std::vector<std::int64_t>(762, 1), "neutral"), "(built)");
    EXPECT_EQ(message("x", std::vector<std::int64_t>(763, 1), "neutral"), "Prompt is 769 tokens; prefill window is 768. Use shorter text.");
    auto withoutStart = neuTtsFile();
    withoutStart["added_tokens"].erase(0);
    const auto other = make(withoutStart);
    EXPECT_EQ(message("x", {}, "neutral", &other), "Special token <|TEXT_PROMPT_START|> missing from tokenizer vocabulary");
    EXPECT_STREQ(NeuTtsPrompt::PromptError::unknownSpeaker("narrator").what(),
                 "Unknown speaker 'narrator'. Available: emily, paul, sophie, steven");
}

TEST_F(NeuTtsTextTest, CodeExtractionAndSpeakerFiles) {
    const auto tokenizer = make(neuTtsFile());
    EXPECT_EQ(NeuTtsPrompt::extractCodes(tokenizer, {1999, 2000, 2000 + 65535, 2000 + 65536, 1003}), (Ids{0, 65535}));
    EXPECT_TRUE(NeuTtsPrompt::extractCodes(tokenizer, {1003}).empty());
    auto noBase = neuTtsFile();
    noBase["added_tokens"].erase(5);
    EXPECT_THROW(NeuTtsPrompt::extractCodes(make(noBase), {1}), NeuTtsPrompt::PromptError);

    const auto reference = NeuTtsPrompt::SpeakerReference::fromJSON(R"({"codes":[1,2,65535],"text":"Hi.","other":true})", "emily.json");
    EXPECT_EQ(reference.codes, (Ids{1, 2, 65535}));
    EXPECT_EQ(reference.text, "Hi.");
    EXPECT_EQ(NeuTtsPrompt::SpeakerReference::fromJSON(reference.toJSON(), "x").codes, reference.codes);
    for (const char* bad : {R"({"text":"a"})", R"({"codes":[1]})", R"({"codes":["1"],"text":"a"})", R"({"codes":[],"text":1})", "[", "[]"}) {
        EXPECT_THROW(NeuTtsPrompt::SpeakerReference::fromJSON(bad, "x.json"), JSONDecodingError) << bad;
    }
    // A code outside the codebook would speak another token (2^40 cut to 32 bits is code 0) or overflow
    // the sum with the base id: the speaker file is refused, naming it and the code.
    const std::pair<const char*, const char*> outside[] = {
        {R"({"codes":[1,1099511627776],"text":"a"})", "1099511627776 at 1"},
        {R"({"codes":[-1],"text":"a"})", "-1 at 0"},
        {R"({"codes":[65536],"text":"a"})", "65536 at 0"},
        {R"({"codes":[18446744073709551615],"text":"a"})", "18446744073709551615 at 0"},
        {R"({"codes":[9223372036854775807],"text":"a"})", "9223372036854775807 at 0"},
    };
    for (const auto& [file, code] : outside) {
        try {
            NeuTtsPrompt::SpeakerReference::fromJSON(file, "paul.json");
            ADD_FAILURE() << "accepted " << file;
        } catch (const JSONDecodingError& error) {
            EXPECT_NE(std::string(error.what()).find(std::string("paul.json: code ") + code + " is outside 0...65535"), std::string::npos)
                << error.what();
        }
    }
}

TEST_F(NeuTtsTextTest, TextThatCannotFitTheWindowIsTokenizedOnlyAsFarAsTheWindow) {
    const auto tokenizer = make(neuTtsFile());
    // No token is longer than 9 bytes ("<|HAPPY|>"): each piece gives an id at the fewest, so 3000 pieces
    // cannot fit 2000 ids and are refused before any merging, with that count.
    std::string pieces;
    for (int i = 0; i < 3000; ++i) pieces += " it";
    std::size_t atLeast = 0;
    EXPECT_TRUE(tokenizer.encode(pieces, {}, 2000, &atLeast).empty());
    EXPECT_EQ(atLeast, 3000u);
    // With room for 2 ids a piece they are merged; with less, merging stops once the ids so far and the
    // fewest of the pieces left are more (2 ids a piece merged, 1 a piece left).
    EXPECT_EQ(tokenizer.encode(pieces, {}, 6000, &atLeast).size(), 6000u);
    EXPECT_EQ(atLeast, 0u);
    EXPECT_TRUE(tokenizer.encode(pieces, {}, 3000, &atLeast).empty());
    EXPECT_EQ(atLeast, 3001u);
    // A short text is merged whole whatever the limit, and all its ids come back (the caller sees how many).
    EXPECT_EQ(tokenizer.encode("it it it it", {}, 2, &atLeast), (Ids{300, 32, 300, 32, 300, 32, 300}));
    EXPECT_EQ(atLeast, 0u);
    // A megabyte of text is refused before it is merged, with a lower bound of its prompt's length.
    std::string huge;
    while (huge.size() < (1u << 20)) huge += "it is what it is. ";
    try {
        NeuTtsPrompt::buildIds(tokenizer, huge, {{1, 2}, "it"}, "neutral");
        ADD_FAILURE() << "a megabyte of text fit the window";
    } catch (const NeuTtsPrompt::PromptError& error) {
        EXPECT_EQ(error.code(), NeuTtsPrompt::PromptError::Code::promptTooLong);
        EXPECT_TRUE(std::string(error.what()).starts_with("Prompt is at least ")) << error.what();
        EXPECT_GT(error.count(), NeuTtsConstants::prefillLength);
        const std::string some = huge.substr(0, 1 << 14);
        std::size_t bound = 0;
        tokenizer.encode("it " + some, {}, 0, &bound);
        EXPECT_LE(bound, tokenizer.encode("it " + some).size()) << "a bound above the ids themselves";
    }
    // Another emotion: the reference alone may already fill the window; the text is then not tokenized.
    try {
        NeuTtsPrompt::buildIds(tokenizer, "it", {{}, huge}, "happy");
        ADD_FAILURE() << "a megabyte of reference fit the window";
    } catch (const NeuTtsPrompt::PromptError& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("Prompt is at least ")) << error.what();
    }
    const platform::CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(NeuTtsPrompt::buildIds(tokenizer, "it", {{}, "it"}, "neutral", cancelled), platform::CancellationError);
}

// A single word of a megabyte is refused before it is merged (merging it whole took 2 s and 142 MB): the
// count reported is the fewest ids it can give ("at least"), far below the million ids it gives.
TEST_F(NeuTtsTextTest, AWordOfAMegabyteIsRefusedBeforeItIsMerged) {
    const auto tokenizer = make(neuTtsFile());
    const std::string word(1 << 20, 'x');
    for (const char* emotion : {"neutral", "happy"}) {
        SCOPED_TRACE(emotion);
        try {
            NeuTtsPrompt::buildIds(tokenizer, word, {{1, 2}, "it"}, emotion);
            ADD_FAILURE() << "a megabyte fit the window";
        } catch (const NeuTtsPrompt::PromptError& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with("Prompt is at least ")) << error.what();
            EXPECT_GT(error.count(), NeuTtsConstants::prefillLength);
            EXPECT_LT(error.count(), (1 << 20) / 8) << "the word was merged";
        }
    }
}

// The window's edge, with and without an emotion (whose tag is one of the prompt's ids): a prompt of exactly
// 768 ids is built; one of 769 is refused as 769, by one id more of the codes or of the text. A short text
// too long is refused with its prompt's length; a long one (beyond 8 KiB) with the fewest ids its prompt can
// have, its tag counted once: digits are one id each, so that count is the prompt's length itself.
TEST_F(NeuTtsTextTest, PromptsAtTheWindowsEdge) {
    // A vocabulary without "!": the last piece of "x x!" gives no id (an emptied piece at the end).
    auto file = neuTtsFile();
    file["model"]["vocab"].erase("!");
    const auto tokenizer = make(file);
    const auto build = [&](const std::string& text, std::size_t codes, const char* emotion) {
        return NeuTtsPrompt::buildIds(tokenizer, text, {std::vector<std::int64_t>(codes, 7), "it"}, emotion);
    };
    const auto refusal = [&](const std::string& text, std::size_t codes, const char* emotion) -> std::string {
        try {
            return "built " + std::to_string(build(text, codes, emotion).size());
        } catch (const NeuTtsPrompt::PromptError& error) {
            return error.what();
        }
    };
    const std::string tooLong769 = "Prompt is 769 tokens; prefill window is 768. Use shorter text.";
    for (const char* emotion : {"neutral", "happy"}) {
        SCOPED_TRACE(emotion);
        // Markers 3, "it" 1, the blank between the texts or the tag 1, "x x!": x, blank, x and nothing for "!".
        const std::size_t fixedIds = 3 + 1 + 1 + 3;
        EXPECT_EQ(refusal("x x!", 768 - fixedIds, emotion), "built 768");
        EXPECT_EQ(refusal("x x!", 769 - fixedIds, emotion), tooLong769);
        EXPECT_EQ(refusal("xx x!", 768 - fixedIds, emotion), tooLong769);
        EXPECT_EQ(refusal("x x", 768 - fixedIds, emotion), "built 768");
        EXPECT_EQ(refusal(std::string(2000, '7'), 10, emotion), "Prompt is 2015 tokens; prefill window is 768. Use shorter text.");
        try {
            build(std::string(10000, '7'), 10, emotion);
            ADD_FAILURE() << "10000 digits fit the window";
        } catch (const NeuTtsPrompt::PromptError& error) {
            EXPECT_EQ(std::string(error.what()), "Prompt is at least 10015 tokens; prefill window is 768. Use shorter text.");
            EXPECT_EQ(error.count(), 3 + 1 + 1 + 10000 + 10);
        }
    }
}

TEST_F(NeuTtsTextTest, ASplitPatternBeyondItsTimeLimitFailsTheEncoding) {
    // A downloaded pattern that backtracks exponentially on a sentence without the digit it wants.
    auto file = neuTtsFile();
    file["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"Regex", "(\\p{L}|\\p{L}\\p{L}|\\s)+\\d"}}}};
    const auto tokenizer = make(file);
    try {
        tokenizer.encode("the quick brown fox jumps over the lazy dog and runs far away");
        ADD_FAILURE() << "the search ran to its end";
    } catch (const NeuTtsBpeTokenizer::TokenizerError& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("Malformed tokenizer.json: pre-tokenizer pattern exceeded its time limit"))
            << error.what();
    }
}

TEST(NeuTtsSamplerTest, TopKSlotsTemperatureAndExclusion) {
    // k = 1 takes the lowest index among equal maxima, and still draws once.
    SplitMix64 rng(9);
    const auto before = rng.state;
    EXPECT_EQ(NeuTtsSampler::sampleTopK({1, 7, 3, 7}, 1, 1.0f, std::nullopt, rng), 1);
    EXPECT_NE(rng.state, before);
    // The excluded id never comes out, even when it is the largest.
    for (int i = 0; i < 100; ++i) EXPECT_NE(NeuTtsSampler::sampleTopK({0, 0, 50, 0}, 2, 1.0f, 2, rng), 2);
    // Temperature 0 acts as 1e-6: the largest always wins.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(NeuTtsSampler::sampleTopK({1, 2, 1.5f}, 3, 0.0f, std::nullopt, rng), 1);
    // A k beyond the number of scores keeps them all (it needs no slot beyond them: 10^8 slots were 1.2 GB
    // written per token, 2^31 an allocation failure).
    for (const std::int64_t k : {std::int64_t{3}, std::int64_t{100000000}, std::int64_t{1} << 31, std::numeric_limits<std::int64_t>::max()}) {
        SplitMix64 a(77);
        SplitMix64 b(77);
        EXPECT_EQ(NeuTtsSampler::sampleTopK({0.5f, 1.0f, 0.25f}, k, 1.0f, std::nullopt, a),
                  NeuTtsSampler::sampleTopK({0.5f, 1.0f, 0.25f}, 3, 1.0f, std::nullopt, b))
            << k;
    }

    // Slots fill in order and the smallest is replaced only by a larger value. Logits {2, 0, 3, 1, 3},
    // k = 2: [2@0, 0@1], then 3 replaces 0@1 -> [2@0, 3@2], 1 is not larger, 3 replaces 2@0 -> [3@4, 3@2].
    const std::vector<float> logits = {2, 0, 3, 1, 3};
    for (const std::uint64_t seed : {1ULL, 2ULL, 3ULL, 99ULL}) {
        for (const float temperature : {0.7f, 1.3f}) {
            SplitMix64 draw(seed);
            SplitMix64 reference(seed);
            const double u = static_cast<float>(reference.nextUnit());
            const std::int64_t expected = u <= 0.5 ? 4 : 2;  // two equal weights of one half, slot order 4 then 2
            EXPECT_EQ(NeuTtsSampler::sampleTopK(logits, 2, temperature, std::nullopt, draw), expected) << seed;
        }
    }
    // Unequal weights: k covering all, weights softmax(v / T).
    const std::vector<float> three = {0.0f, 1.0f, 2.0f};
    int counts[3] = {0, 0, 0};
    SplitMix64 many(31);
    for (int i = 0; i < 20000; ++i) ++counts[NeuTtsSampler::sampleTopK(three, 3, 2.0f, std::nullopt, many)];
    const double total = 1 + std::exp(0.5) + std::exp(1.0);
    for (int id = 0; id < 3; ++id) EXPECT_NEAR(counts[id] / 20000.0, std::exp(id / 2.0) / total, 0.015) << id;
}

// The slot rule walked one logit at a time, as written: the reference for many slots and many ties, where
// which slot a value lands in decides which id a draw picks.
std::int64_t neuTtsSlotRuleDraw(const std::vector<float>& logits, std::int64_t k, float temperature, std::optional<std::int64_t> excluding,
                                SplitMix64& rng) {
    std::vector<float> values(static_cast<std::size_t>(k), -std::numeric_limits<float>::infinity());
    std::vector<std::int64_t> ids(static_cast<std::size_t>(k), -1);
    std::size_t minSlot = 0;
    for (std::size_t c = 0; c < logits.size(); ++c) {
        if (excluding && static_cast<std::size_t>(*excluding) == c) continue;
        if (!(values[minSlot] < logits[c])) continue;
        values[minSlot] = logits[c];
        ids[minSlot] = static_cast<std::int64_t>(c);
        minSlot = 0;
        for (std::size_t s = 1; s < values.size(); ++s) {
            if (values[s] < values[minSlot]) minSlot = s;
        }
    }
    const float inverse = 1.0f / std::max(temperature, 1e-6f);
    const float largest = *std::max_element(values.begin(), values.end());
    float sum = 0;
    for (std::size_t s = 0; s < values.size(); ++s) {
        values[s] = ids[s] < 0 ? 0.0f : std::exp(inverse * (values[s] - largest));
        sum += values[s];
    }
    float u = static_cast<float>(rng.nextUnit());
    for (std::size_t s = 0; s < values.size(); ++s) {
        u -= values[s] / sum;
        if (u <= 0.0f) return ids[s];
    }
    return ids.back();
}

TEST(NeuTtsSamplerTest, ManySlotsWithTiesFollowTheSlotRule) {
    // Few distinct values (signed zeros among them), so that equal values compete for the smallest slot all
    // the time; a high temperature weighs the slots nearly alike, so the id drawn shows the slots' order.
    std::vector<float> logits(3001);
    SplitMix64 values(77);
    const float levels[] = {-1.0f, -0.0f, 0.0f, 0.5f, 1.0f, 2.0f, 2.0f, 3.0f, -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
    for (float& logit : logits) logit = levels[values.next() % std::size(levels)];
    for (const std::int64_t k : {2, 7, 8, 9, 13, 50, 64, 301}) {
        for (const std::optional<std::int64_t> excluding : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{17}}) {
            for (std::uint64_t seed = 1; seed <= 40; ++seed) {
                SplitMix64 ours(seed);
                SplitMix64 reference(seed);
                ASSERT_EQ(NeuTtsSampler::sampleTopK(logits, k, 1e4f, excluding, ours),
                          neuTtsSlotRuleDraw(logits, k, 1e4f, excluding, reference))
                    << "k " << k << ", seed " << seed;
            }
        }
    }
}

// A half's value from its bits, by the format: sign, five exponent bits (bias 15), ten fraction bits;
// exponent 0 is subnormal (fraction x 2^-24), exponent 31 infinity or NaN.
float neuTtsHalfValue(std::uint16_t bits) {
    const bool negative = (bits & 0x8000u) != 0;
    const int exponent = (bits >> 10) & 0x1F;
    const int fraction = bits & 0x3FF;
    float magnitude = 0;
    if (exponent == 31) {
        magnitude = fraction != 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    } else if (exponent == 0) {
        magnitude = std::ldexp(static_cast<float>(fraction), -24);
    } else {
        magnitude = std::ldexp(static_cast<float>(1024 + fraction), exponent - 25);
    }
    return negative ? -magnitude : magnitude;
}

TEST(NeuTtsSamplerTest, HalfPrecisionScoresDrawWhatTheirValuesDraw) {
    // Raw halves straight from a model: every draw must be the slot rule's over the halves' values. The
    // few-values table makes ties, both zeros, minus infinity, NaNs (quiet, signalling, negative), subnormals
    // and neighbours one unit apart compete; the wide table has the spread of real scores, where the
    // smallest slot rises inside a block. Lengths cover whole blocks of 32, a tail, and fewer than a block.
    const std::uint16_t levels[] = {0x0000, 0x8000, 0x3C00, 0x3C01, 0xBC00, 0x4000, 0x4000, 0x0001, 0x8001, 0xFC00,
                                    0x7E00, 0x7D00, 0xFE00, 0x7BFF, 0xFBFF, 0x3800, 0x37FF};
    struct Case {
        const char* name;
        std::size_t count;
        bool wide;
    };
    const Case cases[] = {{"ties, tail", 3001, false}, {"ties, two blocks", 64, false}, {"ties, under a block", 31, false},
                          {"one score", 1, false}, {"wide, tail", 7013, true}, {"wide, blocks", 4096, true}};
    for (const auto& c : cases) {
        SplitMix64 source(c.count * 31 + (c.wide ? 7 : 0));
        std::vector<std::uint16_t> halves(c.count);
        for (auto& h : halves) {
            // Wide: finite halves of either sign with exponents spread over the whole range.
            h = c.wide ? static_cast<std::uint16_t>(source.next() % 0x7C00u) | (source.next() % 2 == 0 ? 0x8000u : 0u)
                       : levels[source.next() % std::size(levels)];
        }
        std::vector<float> values(c.count);
        for (std::size_t i = 0; i < c.count; ++i) values[i] = neuTtsHalfValue(halves[i]);
        for (const std::int64_t k : {1, 2, 7, 8, 9, 13, 50, 64, 301, 9000}) {
            // More slots than scores only on the short lengths: every score then takes a slot, each a scan.
            if (k > static_cast<std::int64_t>(c.count) && c.count > 100) continue;
            for (const std::optional<std::int64_t> excluding : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{0},
                                                                std::optional<std::int64_t>{17}}) {
                for (const float temperature : {1e4f, 0.7f}) {
                    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
                        SplitMix64 ours(seed);
                        SplitMix64 reference(seed);
                        const auto clamped = std::min<std::int64_t>(k, static_cast<std::int64_t>(c.count));
                        ASSERT_EQ(NeuTtsSampler::sampleTopK(std::span<const std::uint16_t>(halves), k, temperature, excluding, ours),
                                  neuTtsSlotRuleDraw(values, clamped, temperature, excluding, reference))
                            << c.name << ", k " << k << ", seed " << seed << ", temperature " << temperature;
                    }
                }
            }
        }
    }
}

// Against the rule written out one score at a time with NumPy (Tests/Fixtures/neutts/top_k_reference.py),
// for k below, at and beyond the number of scores, on rows full of ties and on rows of the real width (70,000
// scores): the ids drawn for many seeds, from float scores and from the same scores as halves. A high
// temperature weighs the slots nearly alike, so the id drawn shows the slots' order. The last seed rounds its
// unit to 1.0f, so that walks may run past the last weight.
TEST(NeuTtsSamplerTest, EveryKDrawsWhatTheRuleDraws) {
    if (testsupport::runCommand({"/usr/bin/python3", "-c", "import numpy"}).status != 0) {
        GTEST_SKIP() << "Debian's /usr/bin/python3 with numpy is needed for the sampler's reference";
    }
    // Rows of half-precision values, so that both forms of the sampler see the same scores.
    SplitMix64 source(4242);
    const float levels[] = {-1.0f, -0.0f, 0.0f, 0.5f, 1.0f, 2.0f, 2.0f, 3.0f, -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
    std::vector<std::vector<float>> rows(4);
    for (int i = 0; i < 3001; ++i) rows[0].push_back(levels[source.next() % std::size(levels)]);
    // Rising scores: every one beats the smallest slot, the most replacements a row can make.
    for (int i = 0; i < 3001; ++i) rows[1].push_back(i % 500 == 7 ? -std::numeric_limits<float>::infinity() : static_cast<float>(i) * 0.25f - 300.0f);
    // The real width, spread as a language model's scores are, with ties among them.
    for (int i = 0; i < 70000; ++i) {
        const double u1 = std::max(source.nextUnit(), 1e-12), u2 = source.nextUnit();
        rows[2].push_back(static_cast<float>(std::round(std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2) * 3.0 * 16) / 16));
    }
    // Equal scores whose normalised weights add up to less than 1: a unit of 1.0f walks past them all.
    rows[3] = {1, 1, 1, 1, 1, 1};
    std::vector<std::vector<std::uint16_t>> halves;
    for (auto& row : rows) {
        halves.emplace_back();
        for (float& v : row) {
            halves.back().push_back(platform::Float16::fromFloat(v));
            v = platform::Float16::toFloat(halves.back().back());
        }
    }
    std::vector<std::uint64_t> seeds;
    for (std::uint64_t s = 0; s < 24; ++s) seeds.push_back(s * 104729 + 3);
    seeds.push_back(63433462);
    ASSERT_EQ(static_cast<float>(SplitMix64(63433462).nextUnit()), 1.0f);

    struct Case {
        int row;
        std::int64_t k;
        float temperature;
        std::optional<std::int64_t> excluding;
    };
    std::vector<Case> cases;
    for (const int row : {0, 1}) {
        for (const std::int64_t k : {1, 2, 7, 50, 1000, 3000, 3001, 3006}) {
            for (const std::optional<std::int64_t> excluding : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{17}}) {
                for (const float temperature : {1.0f, 1e4f}) cases.push_back({row, k, temperature, excluding});
            }
        }
    }
    for (const std::int64_t k : {50, 1000}) {
        for (const float temperature : {1.0f, 1e4f}) cases.push_back({2, k, temperature, 3999});
    }
    for (const float temperature : {1.0f, 1e4f}) {
        cases.push_back({2, 70000, temperature, 3999});  // the excluded score leaves the last slot empty
        cases.push_back({2, 70005, temperature, std::nullopt});
    }
    cases.push_back({3, 6, 1.0f, 5});
    cases.push_back({3, 5, 1.0f, 5});

    nlohmann::json plan = {{"rows", json::array()}, {"seeds", seeds}, {"cases", json::array()}};
    std::string bytes;
    for (const auto& row : rows) {
        plan["rows"].push_back(row.size());
        bytes.append(reinterpret_cast<const char*>(row.data()), row.size() * sizeof(float));
    }
    for (const auto& c : cases) {
        plan["cases"].push_back({{"row", c.row}, {"k", c.k}, {"temperature", c.temperature}, {"excluding", c.excluding ? json(*c.excluding) : json()}});
    }
    testsupport::TemporaryDirectory scratch;
    testsupport::writeFile(scratch.path() / "cases.json", plan.dump());
    testsupport::writeFile(scratch.path() / "rows.f32", bytes);
    const auto script = testsupport::SileroVadPackage::fixturesFolder() / "neutts" / "top_k_reference.py";
    ASSERT_EQ(testsupport::runCommand({"/usr/bin/python3", script.string(), (scratch.path() / "cases.json").string(),
                                       (scratch.path() / "rows.f32").string(), (scratch.path() / "draws.json").string()})
                  .status,
              0);
    const json draws = json::parse(testsupport::readFile(scratch.path() / "draws.json"));
    ASSERT_EQ(draws.size(), cases.size());

    for (std::size_t c = 0; c < cases.size(); ++c) {
        const auto& [row, k, temperature, excluding] = cases[c];
        SCOPED_TRACE("row " + std::to_string(row) + ", k " + std::to_string(k) + ", temperature " + std::to_string(temperature) +
                     ", excluding " + (excluding ? std::to_string(*excluding) : "none"));
        // Beyond the number of scores every k is the same: the slots past the scores are never filled.
        std::vector<std::int64_t> ks = {k};
        if (k > static_cast<std::int64_t>(rows[static_cast<std::size_t>(row)].size())) ks.push_back(std::numeric_limits<std::int64_t>::max());
        for (const std::int64_t slots : ks) {
            for (std::size_t s = 0; s < seeds.size(); ++s) {
                const auto expected = draws[c][s].get<std::int64_t>();
                SplitMix64 fromFloats(seeds[s]);
                SplitMix64 fromHalves(seeds[s]);
                EXPECT_EQ(NeuTtsSampler::sampleTopK(rows[static_cast<std::size_t>(row)], slots, temperature, excluding, fromFloats), expected)
                    << "k " << slots << ", seed " << seeds[s];
                EXPECT_EQ(NeuTtsSampler::sampleTopK(std::span<const std::uint16_t>(halves[static_cast<std::size_t>(row)]), slots, temperature,
                                                    excluding, fromHalves),
                          expected)
                    << "halves, k " << slots << ", seed " << seeds[s];
            }
        }
    }
    // The walk past every weight ends at the last filled slot (id 4), not at the empty last slot.
    EXPECT_EQ(draws[cases.size() - 2][seeds.size() - 1].get<std::int64_t>(), 4);
}

TEST(NeuTtsTokenizerPeerTest, RealTokenizerJsonGivesThePeersIds) {
    std::string whyNot;
    const auto peer = testsupport::ttsBytePairPeer(whyNot);
    if (!peer) GTEST_SKIP() << whyNot;
    NeuTtsBpeTokenizer tokenizer(*peer / "tokenizer.json");
    EXPECT_EQ(tokenizer.splitPattern(), NeuTtsBpeTokenizer::defaultPattern());
    std::ifstream in(*peer / "peer.json");
    std::stringstream text;
    text << in.rdbuf();
    const json results = platform::parseJSON(text.str());
    const auto& texts = results["digit"]["texts"];
    const auto& expected = results["digit"]["ids"];
    ASSERT_GE(texts.size(), 300u);
    int mismatches = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto ids = tokenizer.encode(texts[i].get<std::string>());
        if (ids != expected[i].get<Ids>() && ++mismatches <= 5) {
            ADD_FAILURE() << "text " << i << " \"" << texts[i].get<std::string>() << "\": " << ::testing::PrintToString(ids)
                          << " != " << expected[i].dump();
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace neutts_text_tests
