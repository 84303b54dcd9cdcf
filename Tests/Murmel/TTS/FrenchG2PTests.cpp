// The French front end: the word-level rules (stress, acronyms, liaison consonants, the espeak mapping),
// the sentence pipeline (phrases, elision, stress classes, compounds, liaison, output) and the cached
// fallback for words the lexicon lacks.
#include "Murmel/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "Murmel/TTS/KokoroAne/G2P/French/FrenchPhonology.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace french_g2p_tests {

using namespace murmel;
using F = FrenchPhonology;
using Stress = FrenchPhonology::Stress;

// The entry for "un" is never heard: as the lookup test shows, lookup returns its built-in form
// instead. "Paris" exists only in the case-sensitive table. "héros" is marked h aspiré, so no
// liaison reaches it.
KokoroAneLexicon fixtureLexicon() {
    KokoroAneLexicon lexicon;
    lexicon.lower = {{"homme", "ɔm"}, {"monde", "mɔ̃d"}, {"ami", "ami"},  {"amis", "ami"},   {"les", "le"},
                     {"le", "lə"},    {"chat", "ʃa"},   {"c'est", "sɛ"}, {"un", "IGNORED"}, {"a", "a"},
                     {"il", "il"},    {"grand", "ɡʁɑ̃"}, {"héros", "eʁo"}, {"parce", "paʁs"}, {"onu", "ɔny"},
                     {"tu", "ty"},    {"hui", "ɥi"},    {"bonjour", "bɔ̃ʒˈuʁ"}, {"vous", "vu"}, {"avez", "ave"}};
    lexicon.caseSensitive = {{"Paris", "paʁi"}};
    lexicon.hAspireWords = {"héros"};
    return lexicon;
}

// Runs the static pipeline with the lexicon as both of its callbacks: the membership test and the
// pronunciation source.
std::string phonemize(const std::string& text, const KokoroAneLexicon& lexicon) {
    return F::phonemize(text, [&](const std::string& w) { return lexicon.contains(w); },
                        [&](const std::string& w) { return F::lookup(w, lexicon); });
}

// Indices count code points of the UTF-32 string. In pətitə the final ə at 5 is skipped and the i
// at 3 is chosen, yet a lone ə is still a vowel at 0. With no vowel (-1), addStress returns its
// input unchanged. Otherwise the mark goes before the vowel's base letter, so mɔ̃d becomes mˈɔ̃d.
TEST(FrenchPhonologyRules, StressGoesBeforeTheLastVowelThatIsNotAFinalSchwa) {
    EXPECT_EQ(F::lastVowelIndex(U"pətitə"), 3);
    EXPECT_EQ(F::lastVowelIndex(U"ə"), 0);
    EXPECT_EQ(F::lastVowelIndex(U"pst"), -1);
    EXPECT_EQ(F::addStress("ə", Stress::primary), "ˈə");
    EXPECT_EQ(F::addStress("pst", Stress::primary), "pst");
    EXPECT_EQ(F::addStress("mɔ̃d", Stress::primary), "mˈɔ̃d");
    EXPECT_EQ(F::addStress("pətitə", Stress::secondary), "pətˌitə");
    EXPECT_EQ(F::addStress("ami", Stress::none), "ami");
    EXPECT_EQ(F::stripStress("ˌɛsˌɛnsˌeˈɛf"), "ɛsɛnseɛf");
    // startsWithVowel skips a leading stress mark and counts the glides j and w as vowel onsets,
    // but not ɥ. An empty string or a bare mark has no vowel.
    EXPECT_TRUE(F::startsWithVowel("ˈɔ̃"));
    EXPECT_TRUE(F::startsWithVowel("jø"));
    EXPECT_TRUE(F::startsWithVowel("wazo"));
    EXPECT_FALSE(F::startsWithVowel("ɥit"));
    EXPECT_FALSE(F::startsWithVowel(""));
    EXPECT_FALSE(F::startsWithVowel("ˈ"));
}

// Only all-capital, all-consonant words are spelled. A single vowel, mixed case, an accented vowel
// and digits all fail, and BCDFGH is refused although every letter is a consonant. spell names
// each letter, with secondary stress on all but the last, which takes primary stress. é has no
// letter name and yields nothing.
TEST(FrenchPhonologyRules, AllConsonantCapitalsAreSpelled) {
    for (const char* word : {"SNCF", "B", "TGV", "ÇB"}) EXPECT_TRUE(F::isSpelledAcronym(word)) << word;
    for (const char* word : {"A", "Y", "Paris", "ONU", "BCDFGH", "Sncf", "ÉTÉ", "12"}) EXPECT_FALSE(F::isSpelledAcronym(word)) << word;
    EXPECT_EQ(F::spell("sncf"), "ˌɛsˌɛnsˌeˈɛf");
    EXPECT_EQ(F::spell("e"), "ˈə");
    EXPECT_EQ(F::spell("é"), "");
    EXPECT_EQ(F::spell("wy"), "dubləvˌeiɡʁˈɛk");
}

// Liaison depends on the word, not on its last letter alone. les, vous and deux gain z, grand
// gains t, and -ent or -t endings add t. amis, gros, coup, lapin and chat stay unchanged. A string
// with no vowel, such as a lone stress mark, is returned as is.
TEST(FrenchPhonologyRules, LiaisonConsonants) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"six", "sis", "siz"},     {"les", "le", "lez"},     {"amis", "ami", "ami"},   {"vous", "vu", "vuz"},
        {"grand", "ɡʁɑ̃", "ɡʁɑ̃t"},  {"un", "œ̃", "œ̃n"},        {"neuf", "nœf", "nœv"},   {"trop", "tʁo", "tʁop"},
        {"l'un", "lœ̃", "lœ̃n"},     {"parlent", "paʁl", "paʁlt"}, {"deux", "dø", "døz"}, {"anglaises", "ɑ̃ɡlɛz", "ɑ̃ɡlɛzz"},
        {"gros", "ɡʁos", "ɡʁos"},  {"était", "etɛ", "etɛt"},  {"faisaient", "fəzɛ", "fəzɛt"}, {"sept", "sɛt", "sɛt"},
        {"beaucoup", "bokˈu", "bokˈup"}, {"coup", "ku", "ku"}, {"bien", "bjɛ̃", "bjɛ̃n"}, {"lapin", "lapɛ̃", "lapɛ̃"},
        {"chat", "ʃa", "ʃa"},      {"'", "a", "a"},           {"les", "ˈ", "ˈ"},
    };
    for (const auto& [word, phonemes, expected] : cases) EXPECT_EQ(F::applyLiaison(word, phonemes), expected) << word;
}

// The second argument is the spelling, used to restore what the phonemes lost: b in absent, the
// schwa of petit, the long vowel of côte. With an empty spelling only phoneme context decides, so
// dɔne becomes done, but it keeps ɔ when paired with donner. ASCII g becomes ɡ. ɲ becomes nj
// except at the word's end. The ‿ and ʼ markers are dropped.
TEST(FrenchPhonologyRules, OtherIPAConventionsAreMappedToTheEspeakStyle) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"pɥisk", "", "pyisk"},           {"gaʁ‿ʼz", "", "ɡaʁz"},
        {"apsɑ̃", "absent", "absɑ̃"},       {"ɔptəniʁ", "obtenir", "ɔbtəniʁ"},   // voiced b; ɔ before two consonants stays
        {"pti", "petit", "pəti"},          {"smɛn", "semaine", "səmɛn"},       {"ʁva", "revoir", "ʁəva"},
        {"bel", "belle", "bɛl"},           {"tɛʁe", "terre", "tɛʁe"},          {"pʁɔmnad", "", "pʁɔmnad"},        {"pʁɔɡʁɛ", "", "pʁoɡʁɛ"},
        {"kɔm", "comme", "kɔm"},           {"dɔne", "donner", "dɔne"},         {"dɔne", "", "done"},
        {"pɔʁt", "", "pɔʁt"},              {"ɔpʁa", "", "opʁa"},               {"ɔstʁa", "", "ɔstʁa"},
        {"œʁø", "", "øʁø"},                {"nœf", "neuf", "nœf"},             {"œf", "", "œf"},
        {"nœv", "", "nøv"},                {"œ̃di", "", "œ̃di"},
        {"samədi", "samedi", "samdi"},     {"aɲo", "agneau", "anjo"},          {"liɲ", "ligne", "liɲ"},
        {"mɔ̃taɲ", "montagne", "mɔ̃tanj"},   {"ublije", "oublier", "ublie"},     {"kot", "côte", "koːt"},
        {"syʁ", "sûr", "syːʁ"},           {"kotə", "côtes", "koːtə"},         {"ɡu", "goût", "ɡu"},               {"ʁol", "rôle", "ʁoːl"},
    };
    for (const auto& [phonemes, word, expected] : cases) {
        EXPECT_EQ(F::mapToEspeak(phonemes, word), expected) << phonemes << " / " << word;
    }
}

// Text without letters yields nothing. A function word is stressed only before punctuation or at
// the end. parce que and tout le monde come out fused, with one primary stress each. A mixed-case
// Sncf is neither spelled nor found, so it vanishes.
TEST(FrenchPipeline, PhrasesElisionStressClassesCompoundsAndLiaison) {
    const auto lexicon = fixtureLexicon();
    struct Case {
        std::string text, expected;
    };
    const std::vector<Case> cases{
        {"", ""},
        {" \n ", ""},
        {"123 _", ""},
        {"Parce que le chat", "paʁskˌə lə ʃˈa"},
        {"parce", "pˈaʁs"},
        {"L'homme", "lˈɔm"},                        // the prefix's l glued to homme
        {"L’homme", "lˈɔm"},
        {"jusqu'", "ʒysk"},
        {"le chat", "lə ʃˈa"},                      // a function word is unstressed inside a sentence
        {"le, chat", "lˈə, ʃˈa"},                   // and stressed before a pause
        {"chat le", "ʃˈa lˈə"},                     // and at the end
        {"a-t-il", "atil"},
        {"SNCF ONU Sncf", "ˌɛsˌɛnsˌeˈɛf ɔnˈy"},
        {"les amis", "lez amˈi"},
        {"les héros", "le eʁˈo"},                   // h aspiré: no liaison
        {"les, amis", "lˈe, amˈi"},                 // nor across a comma
        {"un ami", "œ̃n amˈi"},                      // the citation override, then liaison
        {"grand ami", "ɡʁˈɑ̃t amˈi"},
        {"six amis", "sˈiz amˈi"},
        {"tout le monde", "tulmˈɔ̃d"},
        {"est-ce que tu", "ɛs kə tˈy"},
        {"etc.", "ɛtseteʁˈa."},
        {"chat .", "ʃˈa ."},
        {"« chat »", "“ ʃˈa ”"},
        {"chat», chat", "ʃˈa”, ʃˈa"},
        {"Paris bonjour", "bɔ̃ʒˈuʁ"},                // words are looked up lower-cased; an entry keeps its own primary stress
        {"vous avez", "vuz avˈe"},
        {"aujourd'hui", "ɥˈi"},                     // unknown pieces say nothing
        {"c'est", "sˈɛ"},                           // an elided form listed whole keeps its pronunciation
        {"c'est un ami", "sɛt œ̃n amˈi"},            // ... with the stress class and liaison of est
    };
    for (const auto& c : cases) EXPECT_EQ(phonemize(c.text, lexicon), c.expected) << c.text;

    using T = F::Token;
    // In each token the second field marks a word, and the third is true where the token follows
    // whitespace. aujourd'hui opens the text, and both the comma and y follow text directly.
    // Apostrophes and hyphens inside a word keep it whole, while a lone - or ' becomes a non-word
    // token. The digit in x2y splits it into two words and is dropped.
    EXPECT_EQ(F::tokenize("aujourd'hui, l'homme peut-être a-t-il c'est-à-dire l' - ' x2y"),
              (std::vector<T>{{"aujourd'hui", true, false}, {",", false, false}, {"l'homme", true, true}, {"peut-être", true, true},
                              {"a-t-il", true, true}, {"c'est-à-dire", true, true}, {"l'", true, true}, {"-", false, true},
                              {"'", false, true}, {"x", true, true}, {"y", true, false}}));
}

TEST(FrenchPipeline, LookupPrefersOverridesThenCaseSensitiveThenLowerEntries) {
    auto lexicon = fixtureLexicon();
    using P = F::Pronunciation;
    // The built-in form wins over the lexicon's "un" entry and carries no h-aspiré flag. The
    // case-sensitive table answers for the capitalised Paris. An unknown word gives nullopt.
    EXPECT_EQ(F::lookup("un", lexicon), P::unmapped("œ̃"));
    EXPECT_EQ(F::lookup("Paris", lexicon), P::fromLexicon("paʁi", false));
    EXPECT_EQ(F::lookup("héros", lexicon), P::fromLexicon("eʁo", true));
    EXPECT_EQ(F::lookup("zut", lexicon), std::nullopt);
    // plus is absent from the fixture lexicon, so its plˈy can only come from the overrides that
    // lookup consults first.
    const auto word = F::wordPhonemes("plus", Stress::primary, [&](const std::string& w) { return F::lookup(w, lexicon); });
    EXPECT_EQ(word.phonemes, "plˈy");
}

// The fallback records each word it is asked for. Its answers, including absent ones, are cached
// inside the FrenchG2P instance.
TEST(FrenchG2P, UnknownWordsAskTheFallbackOnceAndItsAnswersAreKept) {
    std::vector<std::string> asked;
    std::map<std::string, std::string> answers{{"zorglub", "zɔʁɡlyb"}, {"hache", "ʼaʃ"}, {"arbre", "aʁbʁ"}};
    FrenchG2P g2p(fixtureLexicon(), [&](const std::string& word) -> std::optional<std::string> {
        asked.push_back(word);
        if (const auto found = answers.find(word); found != answers.end()) return found->second;
        return std::nullopt;
    });
    // The second zorglub in this call and the one in the next call are both served from the cache,
    // so the fallback hears zorglub once.
    EXPECT_EQ(g2p.phonemize("zorglub zorglub"), "zɔʁɡlˈyb zɔʁɡlˈyb");
    EXPECT_EQ(g2p.phonemize("le zorglub"), "lə zɔʁɡlˈyb");
    EXPECT_EQ(asked, (std::vector<std::string>{"zorglub"}));
    // A fallback phoneme string beginning with ʼ marks an h-aspiré word: no liaison before it.
    EXPECT_EQ(g2p.phonemize("les hache les arbre"), "le ˈaʃ lez ˈaʁbʁ");
    // Hyphenated and apostrophised unknown words are never sent; their pieces are.
    EXPECT_EQ(g2p.phonemize("zorg-blub qu'aujourd"), "k");
    // None of zorg, blub or aujourd has an answer, so only the k of qu' remains. asked lists words
    // in the order they first appear across the texts.
    EXPECT_EQ(asked, (std::vector<std::string>{"zorglub", "hache", "arbre", "zorg", "blub", "aujourd"}));
    // An absent answer is remembered as such and never asked again.
    EXPECT_EQ(g2p.fallbackCache().at("zorg"), "");
    // Cached as an empty string, zorg produces no phonemes and triggers no new question.
    EXPECT_EQ(g2p.phonemize("zorg"), "");
    EXPECT_EQ(asked.size(), 6u);

    // When the fallback throws for one word, the exception escapes phonemize.
    FrenchG2P failing(fixtureLexicon(), [](const std::string& word) -> std::optional<std::string> {
        if (word == "boum") throw std::runtime_error("model gone");
        return "ok";
    });
    // bim is answered and cached before boum throws. boum gets no cache entry at all.
    EXPECT_THROW((void)failing.phonemize("bim boum"), std::runtime_error);
    EXPECT_EQ(failing.fallbackCache().at("bim"), "ok");  // answers before the error stay
    EXPECT_EQ(failing.fallbackCache().count("boum"), 0u);
}

// Four threads each make 20 calls, cycling through the texts with (t + round) % 4, so the threads
// start on different texts and the same words are requested concurrently. The fallback guards its
// multiset with its own mutex because several threads call it at once.
TEST(FrenchG2P, CallsFromSeveralThreadsShareTheCacheAndNeverAskTwiceForAWordAlreadyAnswered) {
    std::mutex mutex;
    std::multiset<std::string> asked;
    FrenchG2P g2p(fixtureLexicon(), [&](const std::string& word) -> std::optional<std::string> {
        std::lock_guard lock(mutex);
        asked.insert(word);
        return "zut";
    });
    const std::vector<std::string> texts{"zorglub le chat", "bim bam boum", "zorglub bim", "le chat"};
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                const auto out = g2p.phonemize(texts[static_cast<std::size_t>((t + round) % 4)]);
                // Every text contains a word the lexicon or the fallback answers, so an empty
                // result counts as a failure.
                if (out.empty()) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // While one call waits for the fallback another may ask for the same word; after that, never again.
    const auto answered = asked.size();
    // All four words were cached during the threaded run, so each becomes zˈut without a new
    // question.
    EXPECT_EQ(g2p.phonemize("zorglub bim bam boum"), "zˈut zˈut zˈut zˈut");
    EXPECT_EQ(asked.size(), answered);
    // Only the four unknown words zorglub, bim, bam and boum enter the cache; lexicon words never
    // do.
    EXPECT_EQ(g2p.fallbackCache().size(), 4u);
}

}  // namespace french_g2p_tests
