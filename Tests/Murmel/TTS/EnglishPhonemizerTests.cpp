// The English lexicon phonemiser: tokenising, punctuation, the order of the word sources (custom
// lexicon, letter-name overrides, lexicon tables, initialisms, compounds, possessives, fallback), its
// messages, and a run over a real pronunciation dictionary converted at test time.
#include "Murmel/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/CmuLexicon.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>


namespace english_phonemizer_tests {

using namespace murmel;
namespace fs = std::filesystem;
using Tokens = std::optional<std::vector<std::string>>;

fs::path fixtures() { return fs::path(__FILE__).parent_path().parent_path().parent_path() / "Fixtures" / "g2p"; }

KokoroAneEnglishPhonemizer fixturePhonemizer(bool british = false) {
    const auto [lower, caseSensitive] = testsupport::CmuLexicon::tables(fixtures() / "us_lexicon_fixture.json");
    return {lower, caseSensitive, {}, {",", ".", "!", "“", "”"}, british};
}

// A fallback that records the keys it is asked and answers from `answers` (nothing for other keys).
struct RecordingFallback {
    std::map<std::string, std::vector<std::string>> answers;
    std::vector<std::string> asked;
    KokoroAneEnglishPhonemizer::Fallback function() {
        return [this](const std::string& key) -> Tokens {
            asked.push_back(key);
            if (const auto found = answers.find(key); found != answers.end()) return found->second;
            return std::nullopt;
        };
    }
};

void expectFailure(const KokoroAneEnglishPhonemizer& phonemizer, const std::string& text, const std::string& message) {
    RecordingFallback fallback;
    try {
        (void)phonemizer.phonemize(text, fallback.function());
        ADD_FAILURE() << "no error for '" << text << "'";
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.code(), KokoroAneError::Code::inputProcessingFailed);
        EXPECT_EQ(std::string(error.what()), "KokoroAne input processing failed: " + message);
    }
}

TEST(EnglishPhonemizer, WordsAndKeptPunctuationFormTheString) {
    const auto phonemizer = fixturePhonemizer();
    struct Case {
        std::string text, expected;
    };
    const std::vector<Case> cases{
        {"Hello, world.", "həlˈO, wˈɜɹld."},
        {"  Hello   world!  ", "həlˈO wˈɜɹld!"},
        {"“Hello”", "“ həlˈO”"},                  // leading punctuation is a piece of its own
        {", .", ",."},                            // only punctuation: one piece
        {"Hello; world?", "həlˈO wˈɜɹld"},        // marks that are not kept vanish
        {"don’t ‘twas ʼem", "dˈOnt twˈʌz əm"},   // curly apostrophes are the ASCII one
        {"'Twas 'em", "twˈʌz əm"},                // known words keep their leading apostrophe
        {"'hello dogs'", "həlˈO dˈɔɡz"},          // other apostrophes are tokens of their own
        {"state-of-the-art", "stˈAt ʌv ðə ˈɑɹt"}, // unknown compound: part by part
        {"mother-in-law", "mˈʌðəɹɪnlˌɔ"},          // a known compound whole
        {"mother-in-law's", "mˈʌðəɹɪnlˌɔz"},
        {"Paris café", "pˈæɹɪs kæfˈA"},
        {"hello \xff\xfe world", "həlˈO wˈɜɹld"},  // invalid UTF-8 is dropped like unkept punctuation
        {"hello --", "həlˈO"},                    // a word of hyphens only yields nothing
    };
    for (const auto& c : cases) {
        RecordingFallback fallback;
        EXPECT_EQ(phonemizer.phonemize(c.text, fallback.function()), c.expected) << c.text;
        EXPECT_TRUE(fallback.asked.empty()) << c.text;
    }
    expectFailure(phonemizer, " \n\t ", "(empty input)");
    expectFailure(phonemizer, "?;", "produced no phonemes for input '?;'");
    expectFailure(phonemizer, "--", "produced no phonemes for input '--'");
}

TEST(EnglishPhonemizer, TheTokeniserKeepsInnerApostrophesAndHyphens) {
    using V = std::vector<std::string>;
    EXPECT_EQ(KokoroAneEnglishPhonemizer::splitWords("rock'n'roll o'clock don't"), (V{"rock'n'roll", "o'clock", "don't"}));
    EXPECT_EQ(KokoroAneEnglishPhonemizer::splitWords("'twas 'hello dogs' x-ray"), (V{"'twas", "'", "hello", "dogs", "'", "x-ray"}));
    EXPECT_EQ(KokoroAneEnglishPhonemizer::splitWords("a,b.c 3D"), (V{"a", ",", "b", ".", "c", "3D"}));
    EXPECT_EQ(KokoroAneEnglishPhonemizer::splitWords("cafe\u0301!"), (V{"cafe\u0301", "!"}));
    EXPECT_EQ(KokoroAneEnglishPhonemizer::normalizeApostrophes("a’b‘cʼd"), "a'b'c'd");
    EXPECT_EQ(KokoroAneEnglishPhonemizer::normalizeKey("State-of-the-Art's."), "stateoftheart's");
    EXPECT_EQ(KokoroAneEnglishPhonemizer::normalizeKey("Cafe\u0301 42"), "cafe\u030142");
}

TEST(EnglishPhonemizer, InitialismsAreSpelledAndAIAndUSAlwaysAre) {
    const auto phonemizer = fixturePhonemizer();
    RecordingFallback fallback;
    fallback.answers = {{"bcdfsn", {"X"}}, {"ns2", {"Y"}}};
    EXPECT_EQ(phonemizer.phonemize("NSF", fallback.function()), "ˈɛn ˈɛs ˈɛf");
    EXPECT_EQ(phonemizer.phonemize("BCDFS", fallback.function()), "bˈi sˈi dˈi ˈɛf ˈɛs");  // five capitals
    EXPECT_EQ(phonemizer.phonemize("BCDFSN NS2", fallback.function()), "X Y");            // six, or a digit: not spelled
    EXPECT_EQ(fallback.asked, (std::vector<std::string>{"bcdfsn", "ns2"}));
    // "AI" and "US" are spelled although the lexicon has "ai" and "us".
    EXPECT_EQ(phonemizer.phonemize("AI US us", fallback.function()), "ˈA ˈI jˈu ˈɛs ˈʌs");

    // Without per-letter entries the override warns and the lexicon's pronunciation is used.
    auto noLetters = phonemizer;
    noLetters.caseSensitiveWordToPhonemes.erase("U");
    testsupport::ScopedLogCapture log;
    EXPECT_EQ(noLetters.phonemize("US", fallback.function()), "ˈʌs");
    EXPECT_EQ(log->messages("KokoroAneEnglishPhonemizer"),
              (std::vector<std::string>{"Letter-name override 'US' unspellable (missing per-letter lexicon entries); "
                                        "falling back to the bundled pronunciation"}));
}

TEST(EnglishPhonemizer, PossessivesTakeTheCliticOfTheirStem) {
    for (const bool british : {false, true}) {
        const auto phonemizer = fixturePhonemizer(british);
        RecordingFallback fallback;
        fallback.answers = {{"zork's", {"z", "ˈɔ", "ɹ", "k", "s"}}};
        const std::string sibilant = british ? "ɪz" : "ᵻz";
        EXPECT_EQ(phonemizer.phonemize("cat's bus's bee's James's judge's", fallback.function()),
                  "kˈæts bˈʌs" + sibilant + " bˈiz ʤˈAmz" + sibilant + " ʤˈʌʤ" + sibilant);
        // An unknown stem: the whole word, apostrophe included, goes to the fallback; the stem never does.
        EXPECT_EQ(phonemizer.phonemize("zork's", fallback.function()), "zˈɔɹks");
        EXPECT_EQ(fallback.asked, (std::vector<std::string>{"zork's"}));
    }
    using P = KokoroAneEnglishPhonemizer;
    EXPECT_EQ(P::clitic("", false), "z");
    for (const char* voiceless : {"kˈæt", "stˈɑp", "bˈʊk", "lˈæf", "bˈæθ"}) EXPECT_EQ(P::clitic(voiceless, false), "s");
    for (const char* sibilant : {"bˈʌs", "bˈʌz", "fˈɪʃ", "ɡaɹˈɑʒ", "wˈɪʧ", "ʤˈʌʤ"}) {
        EXPECT_EQ(P::clitic(sibilant, false), "ᵻz");
        EXPECT_EQ(P::clitic(sibilant, true), "ɪz");
    }
    for (const char* other : {"bˈi", "dˈɔɡ", "kˈAm"}) EXPECT_EQ(P::clitic(other, true), "z");
}

TEST(EnglishPhonemizer, TheFallbackGetsTheKeyOfWhatNoTableKnows) {
    const auto phonemizer = fixturePhonemizer();
    RecordingFallback fallback;
    fallback.answers = {{"stateofthezork", {"z", "ˈɔ", "ɹ", "k"}}, {"42", {"f", "ˈɔ", "ɹ", "t", "i"}}, {"3d", {"θ", "ɹ", "ˈi", "d", "ˈi"}}};
    testsupport::ScopedLogCapture log;
    // A compound with an unresolvable part goes to the fallback whole; digits get no treatment of their own;
    // an empty lexicon entry makes a word unknown; a nil answer drops the word with a warning.
    EXPECT_EQ(phonemizer.phonemize("state-of-the-zork 42 3D silent hello", fallback.function()), "zˈɔɹk fˈɔɹti θɹˈidˈi həlˈO");
    EXPECT_EQ(fallback.asked, (std::vector<std::string>{"zork", "stateofthezork", "42", "3d", "silent"}));
    EXPECT_EQ(log->messages("KokoroAneEnglishPhonemizer"),
              (std::vector<std::string>{"G2P returned nil for word 'zork' — skipping", "G2P returned nil for word 'silent' — skipping"}));
}

TEST(EnglishPhonemizer, ACustomLexiconWinsAndAFallbackErrorEndsTheText) {
    auto phonemizer = fixturePhonemizer();
    phonemizer.customLexicon = {{"hello", "HEH"}, {"AI", "ˈAˈI"}, {"Zork", "ZORK"}};
    RecordingFallback fallback;
    EXPECT_EQ(phonemizer.phonemize("Hello AI Zork", fallback.function()), "HEH ˈAˈI ZORK");
    EXPECT_TRUE(fallback.asked.empty());

    testsupport::ScopedLogCapture log;
    int calls = 0;
    const auto failing = [&calls](const std::string&) -> Tokens {
        ++calls;
        throw std::runtime_error("model gone");
    };
    EXPECT_THROW((void)phonemizer.phonemize("hello blorp world", failing), std::runtime_error);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(log->messages("KokoroAneEnglishPhonemizer"), (std::vector<std::string>{"G2P failed on word 'blorp': model gone"}));
}

TEST(EnglishPhonemizerOnARealDictionary, EveryWordOfASampleReadsAsItsEntry) {
    std::string whyNot;
    const auto folder = testsupport::CmuLexicon::folder(whyNot);
    if (!folder) GTEST_SKIP() << whyNot;
    const auto [lower, caseSensitive] = testsupport::CmuLexicon::tables(*folder / "us_lexicon_cache.json");
    ASSERT_GT(lower.size(), 120000u);
    const KokoroAneEnglishPhonemizer phonemizer{lower, caseSensitive, {}, {",", ".", "?"}, false};
    const auto expected = testsupport::CmuLexicon::expected(*folder);
    ASSERT_GT(expected.size(), 1000u);
    RecordingFallback fallback;
    std::string sentence, sentenceExpected;
    for (const auto& [word, phonemes] : expected) {
        EXPECT_EQ(phonemizer.phonemize(word, fallback.function()), phonemes) << word;
        // Capitalised as at the start of a sentence, the word reads the same (short words could be initialisms,
        // single capitals are letter names).
        std::string capitalised = word;
        capitalised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalised[0])));
        if (capitalised.size() > 5) {
            EXPECT_EQ(phonemizer.phonemize(capitalised, fallback.function()), phonemes) << capitalised;
        }
    }
    EXPECT_TRUE(fallback.asked.empty());
    // The dictionary lists "fox's" itself; "jumps's" it does not, so that one takes the clitic.
    std::string foxs;
    for (const auto& token : lower.at("fox's")) foxs += token;
    EXPECT_EQ(phonemizer.phonemize("Hello, world. Don't the quick brown fox's jumps's?", fallback.function()),
              expected.at("hello") + ", " + expected.at("world") + ". " + expected.at("don't") + " " + expected.at("the") + " " +
                  expected.at("quick") + " " + expected.at("brown") + " " + foxs + " " + expected.at("jumps") + "ᵻz?");
    EXPECT_EQ(phonemizer.phonemize("QXZ", fallback.function()), "kjˈu ˈɛks zˈi");
}

}  // namespace english_phonemizer_tests
