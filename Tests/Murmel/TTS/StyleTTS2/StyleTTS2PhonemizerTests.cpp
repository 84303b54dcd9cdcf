// The StyleTTS2 phonemizer on the tiny American lexicon (filtered to the symbol table as the manager loads
// it) and the tiny neural G2P model: lexicon first, letter names, the G2P model for the rest (against the
// G2P script's NumPy greedy decoding), graphemes when nothing resolves, and the one failure it reports.
#include "Murmel/TTS/G2P/G2PModel.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2Phonemizer.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2TextCleaner.hpp"
#include "Murmel/TTS/StyleTTS2/TinyStyleTTS2.hpp"
#include "Platform/Environment.hpp"
#include "Support/CapturingLogSink.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace styletts2_phonemizer_tests {

using namespace murmel;
namespace fs = std::filesystem;

class StyleTTS2PhonemizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        const auto folder = tinystyletts2::generated(whyNot);
        if (!folder) GTEST_SKIP() << whyNot;
        std::unordered_set<std::string> allowed(StyleTTS2TextCleaner::symbols().begin(), StyleTTS2TextCleaner::symbols().end());
        LexiconAssetCache cache;
        cache.ensureLoaded(*folder, allowed, "us_lexicon_cache.json");
        lexicons = cache.lexicons();
    }

    // A phonemizer over `root`'s G2P files (none there: every G2P request fails to load).
    StyleTTS2Phonemizer make(const fs::path& root, bool withLexicon = true) const {
        return StyleTTS2Phonemizer(AppLogger("StyleTTS2Phonemizer"), withLexicon ? lexicons.word : LexiconAssetCache::Lexicon{},
                                   withLexicon ? lexicons.caseSensitive : LexiconAssetCache::Lexicon{},
                                   std::make_shared<G2PModel>(root));
    }

    bool logged(const std::string& text) const {
        const auto messages = log->messages("StyleTTS2Phonemizer");
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    }

    platform::Environment::Scoped ci{"CI", std::nullopt};
    testsupport::ScopedLogCapture log;
    testsupport::TemporaryDirectory noG2P;
    LexiconAssetCache::Lexicons lexicons;
};

TEST_F(StyleTTS2PhonemizerTest, LexiconLetterNamesAndPunctuationMakeSpaceSeparatedPieces) {
    const auto phonemizer = make(noG2P.path());
    struct Case {
        std::string text;
        std::string phonemes;
    };
    const std::vector<Case> cases{
        {" \n\t ", ""},
        {"Hello, world.", "həlˈoʊ , wˈɜɹld ."},
        {"  the voice speaks quietly now  ", "ðə vˈɔɪs spˈiks kwˈaɪətli nˈaʊ"},
        {"AI", "ˈeɪ ˈaɪ"},                      // letter names win over the lexicon's own "AI"
        {"US today", "jˈu ˈɛs tədˈeɪ"},
        {"SAI is blue", "ˈɛs ˈeɪ ˈaɪ ˈɪz blˈu"},  // an initialism the lexicon lacks is spelled
        {"BLUE sky", "blˈu skˈaɪ"},              // one it knows is not
        {"Bob test", "bˈɑb tˈɛst"},            // the exact case-sensitive entry
        {"?!", "? !"},
        {"«now»", "« nˈaʊ »"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(phonemizer.phonemize(c.text), c.phonemes);
    }
}

TEST_F(StyleTTS2PhonemizerTest, UnresolvedWordsPassAsGraphemesAndOnlyAllUnresolvedFails) {
    const auto phonemizer = make(noG2P.path());
    // The G2P model cannot load here (no files, no CI): each unknown word passes as its letters.
    EXPECT_EQ(phonemizer.phonemize("hello zzzq"), "həlˈoʊ zzzq");
    const auto messages = log->messages("StyleTTS2Phonemizer");
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
        return m.rfind("G2P failed for 'zzzq': Failed to load G2P g2p_vocab.json", 0) == 0 && m.ends_with("; passing graphemes");
    }));
    // A lone hyphen is a word token: no key, no entry, so it passes as itself.
    EXPECT_EQ(phonemizer.phonemize("one - two"), "wˈʌn - tˈu");
    // An entry left without a symbol of the table counts as unknown.
    EXPECT_EQ(phonemizer.phonemize("unknownmark now"), "unknownmark nˈaʊ");

    const std::string text = "zzzq qqxz zzzq qqxz zzzq qqxz zzzq qqxz zzzq qqxz";
    try {
        phonemizer.phonemize(text);
        ADD_FAILURE() << "nothing resolved, yet no failure";
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.code(), StyleTTS2Error::Code::phonemizationFailed);
        EXPECT_EQ(std::string(error.what()),
                  "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P (input='" + text.substr(0, 40) + "')");
    }

    // With CI set the model answers nothing instead of failing.
    platform::Environment::Scoped inCI("CI", "true");
    const auto quiet = make(noG2P.path());
    EXPECT_EQ(quiet.phonemize("grass qqxz"), "ɡɹˈæs qqxz");
    EXPECT_TRUE(logged("G2P returned nil for 'qqxz'; passing graphemes"));
}

TEST_F(StyleTTS2PhonemizerTest, LetterNameOverridesThatCannotBeSpelledFallBackToTheLexicon) {
    auto noLetters = lexicons;
    noLetters.caseSensitive.erase("U");
    const StyleTTS2Phonemizer phonemizer(AppLogger("StyleTTS2Phonemizer"), noLetters.word, noLetters.caseSensitive,
                                         std::make_shared<G2PModel>(noG2P.path()));
    EXPECT_EQ(phonemizer.phonemize("US"), "ˈʌs");
    EXPECT_TRUE(logged("Letter-name override 'US' unspellable (missing per-letter lexicon entries); falling back to the "
                       "bundled pronunciation"));
}

TEST_F(StyleTTS2PhonemizerTest, WithoutALexiconEveryWordGoesToTheG2PModel) {
    std::string whyNot;
    const auto g2pGraphs = tinyg2p::graphs(whyNot);
    if (!g2pGraphs) GTEST_SKIP() << whyNot;
    testsupport::TemporaryDirectory root;
    tinyg2p::install(*g2pGraphs, root / "kokoro", true, false);
    const auto phonemizer = make(root.path(), false);

    const std::vector<std::string> words{"blue", "Bob", "AI", "sky"};
    const auto expected = tinyg2p::referenceEnglish(root / "kokoro", words);
    ASSERT_EQ(expected.size(), words.size());
    std::string joined;
    for (std::size_t k = 0; k < words.size(); ++k) {
        ASSERT_TRUE(expected[k]) << words[k] << ": the tiny model resolves every test word";
        std::string pronunciation;
        for (const auto& token : *expected[k]) pronunciation += token;
        joined += (k ? " " : "") + StyleTTS2Phonemizer::expandMisakiShorthand(pronunciation);
    }
    EXPECT_EQ(phonemizer.phonemize("blue Bob AI sky"), joined);
    EXPECT_TRUE(logged("Letter-name override 'AI' unspellable (missing per-letter lexicon entries); falling back to the "
                       "bundled pronunciation"));
    EXPECT_EQ(phonemizer.encode("blue Bob AI sky"), StyleTTS2TextCleaner::encode(joined, true));
}

TEST_F(StyleTTS2PhonemizerTest, WordsKeysAndShorthands) {
    struct Split {
        std::string text;
        std::vector<std::string> tokens;
    };
    for (const auto& c : std::vector<Split>{{"don't stop—now!", {"don't", "stop", "—", "now", "!"}},
                                            {"well-known", {"well-known"}},
                                            {"3.5 kg", {"3", ".", "5", "kg"}},
                                            {"  a\tb\n", {"a", "b"}},
                                            {"café's", {"café's"}}}) {
        EXPECT_EQ(StyleTTS2Phonemizer::splitWords(c.text), c.tokens) << c.text;
    }
    for (const auto& [word, key] : std::vector<std::pair<std::string, std::string>>{
             {"Bob's", "bob's"}, {"well-known", "wellknown"}, {"R2-D2", "r2d2"}, {"-", ""}, {"Cafe\u0301", "cafe\u0301"}}) {
        EXPECT_EQ(StyleTTS2Phonemizer::normalizeKey(word), key) << word;
    }
    EXPECT_EQ(StyleTTS2Phonemizer::expandMisakiShorthand("AOIYW"), "e\u026Ao\u028Aa\u026A\u0254\u026Aa\u028A");
    EXPECT_EQ(StyleTTS2Phonemizer::expandMisakiShorthand("hˈɛlO"), "hˈɛloʊ");
    EXPECT_EQ(StyleTTS2Phonemizer::expandMisakiShorthand(""), "");
}

TEST_F(StyleTTS2PhonemizerTest, CancellationStopsBetweenWords) {
    const auto phonemizer = make(noG2P.path());
    const platform::CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(phonemizer.phonemize("hello world", cancelled), platform::CancellationError);
    EXPECT_EQ(phonemizer.phonemize("", cancelled), "");
}

}  // namespace styletts2_phonemizer_tests
