// The synthesis engines' BPE tokenizers (Chatterbox multilingual, Chatterbox Nano, NeuTTS) hear their
// request's cancellation in every pass over the text: cancelled right after any look at the token, the
// next look hears it (none goes on without it: a look at another token would), and a call ends with a
// look after its last pass, so no request cancelled while a pass ran hands back ids, however little work
// was left after the pass's last look. Looks are counted, never timed; the time from a cancellation to the
// end of the call is measured in Benchmarks/TokenizerCancellationBenchmark.
#include "Murmel/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoTokenizer.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsBpeTokenizer.hpp"
#include "Murmel/TTS/Shared/ByteLevelBpe.hpp"
#include "Support/FileContents.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tokenizer_cancellation_tests {

using namespace murmel;

// Ends the observation of looks with the scope.
struct TokenizerLooksObserved {
    explicit TokenizerLooksObserved(std::function<void(bool withinPass)> observer) {
        ByteLevelBpe::CancellationPoll::observeLooks(std::move(observer));
    }
    ~TokenizerLooksObserved() { ByteLevelBpe::CancellationPoll::observeLooks({}); }
    TokenizerLooksObserved(const TokenizerLooksObserved&) = delete;
    TokenizerLooksObserved& operator=(const TokenizerLooksObserved&) = delete;
};

struct TokenizerUnderCancellation {
    const char* name;
    std::function<std::size_t(const std::string& text, const platform::CancellationToken& cancellation)> encode;
};

class TokenizerCancellation : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory directory;
    const std::vector<std::string> merges{"t h", "th e", "e r", "o v", "ov er", "q u", "i c", "o w", "o x", "a z", "d o", "do g"};
    std::unique_ptr<ChatterboxTokenizer> multilingual;
    std::unique_ptr<ChatterboxNanoTokenizer> nano;
    std::unique_ptr<NeuTtsBpeTokenizer> neutts;

    void SetUp() override {
        // Letters, and every merge's result.
        std::string vocab;
        int next = 3;
        const auto add = [&](const std::string& symbol) { vocab += (vocab.empty() ? "\"" : ", \"") + symbol + "\": " + std::to_string(next++); };
        for (char c = 'a'; c <= 'z'; ++c) add(std::string(1, c));
        std::string mergeList;
        for (const auto& merge : merges) {
            add(merge.substr(0, merge.find(' ')) + merge.substr(merge.find(' ') + 1));
            mergeList += (mergeList.empty() ? "\"" : ", \"") + merge + "\"";
        }
        const auto& folder = directory.path();
        testsupport::writeFile(folder / "multilingual.json",
                               R"({"added_tokens": [{"id": 0, "content": "[UNK]"}, {"id": 1, "content": "[SPACE]"}, {"id": 2, "content": "[en]"}],
                                   "model": {"vocab": {)" + vocab + "}, \"merges\": [" + mergeList + "]}}");
        multilingual = std::make_unique<ChatterboxTokenizer>(folder / "multilingual.json");
        testsupport::writeFile(folder / "vocab.json", "{" + vocab + "}");
        std::string mergesText = "#version: 0.2\n";
        for (const auto& merge : merges) mergesText += merge + "\n";
        testsupport::writeFile(folder / "merges.txt", mergesText);
        testsupport::writeFile(folder / "added_tokens.json", "{}");
        nano = std::make_unique<ChatterboxNanoTokenizer>(folder / "vocab.json", folder / "merges.txt", folder / "added_tokens.json");
        testsupport::writeFile(folder / "tokenizer.json",
                               "{\"model\": {\"type\": \"BPE\", \"vocab\": {" + vocab + "}, \"merges\": [" + mergeList + "]}}");
        neutts = std::make_unique<NeuTtsBpeTokenizer>(folder / "tokenizer.json");
    }

    std::vector<TokenizerUnderCancellation> tokenizers() const {
        return {
            {"Chatterbox multilingual",
             [this](const std::string& text, const platform::CancellationToken& c) { return multilingual->encode(text, "en", c).size(); }},
            {"Chatterbox Nano", [this](const std::string& text, const platform::CancellationToken& c) { return nano->encode(text, c).size(); }},
            {"NeuTTS", [this](const std::string& text, const platform::CancellationToken& c) { return neutts->encode(text, c).size(); }},
        };
    }
};

TEST_F(TokenizerCancellation, TheNextLookHearsACancellationAndNoCancelledRequestReturnsIds) {
    // One long word (a single piece, merged whole) and ordinary words, each long enough for several looks
    // in every pass.
    std::string word;
    while (word.size() < 16 * 1024) word += "thequickbrownfoxjumpsoverthelazydog";
    std::string words;
    while (words.size() < 16 * 1024) words += "the quick brown fox jumps over the lazy dog ";
    for (const auto& tokenizer : tokenizers()) {
        for (const std::string* text : {&word, &words}) {
            SCOPED_TRACE(std::string(tokenizer.name) + (text == &word ? ", one word" : ", words"));
            std::size_t looks = 0;
            bool lastWithinPass = true;
            std::size_t ids = 0;
            {
                const TokenizerLooksObserved observed([&](bool withinPass) {
                    ++looks;
                    lastWithinPass = withinPass;
                });
                ids = tokenizer.encode(*text, {});
            }
            EXPECT_GT(ids, 0u);
            EXPECT_GE(looks, 4u) << "the text is long enough for several looks in every pass";
            EXPECT_FALSE(lastWithinPass) << "the call ends in a pass, after its last look";
            // Cancelled after the last look, the call has no work left: it may hand back its ids.
            for (std::size_t cancelAt = 1; cancelAt < looks; ++cancelAt) {
                const platform::CancellationToken cancellation;
                std::size_t seen = 0;
                std::size_t unheard = 0;  // looks after the cancellation that went on without it
                std::string ended = "(ids)";
                {
                    const TokenizerLooksObserved observed([&](bool) {
                        if (cancellation.isCancelled()) ++unheard;
                        if (++seen == cancelAt) cancellation.cancel();
                    });
                    try {
                        tokenizer.encode(*text, cancellation);
                    } catch (const platform::CancellationError&) {
                        ended = "(cancelled)";
                    }
                }
                EXPECT_EQ(ended, "(cancelled)") << "cancelled after look " << cancelAt << " of " << looks;
                EXPECT_EQ(unheard, 0u) << "cancelled after look " << cancelAt << " of " << looks;
            }
        }
    }
}

}  // namespace tokenizer_cancellation_tests
