// The Spanish front end: word phonology (folding, segments, syllables, stress, -mente, open e), the
// context allophones, and the sentence pipeline (function words, lexicon exceptions, acronyms,
// cross-word assimilation, punctuation).
#include "Murmel/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"

#include <gtest/gtest.h>

namespace spanish_g2p_tests {

using namespace murmel;
using Stress = SpanishG2P::Stress;

TEST(SpanishWordPhonology, WordsAreSyllabifiedAndStressedByRule) {
    struct Case {
        std::string word;
        Stress stress;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"casa", Stress::primary, "kˈasa"},
        {"canción", Stress::primary, "kanθjˈon"},      // the written accent decides
        {"reloj", Stress::primary, "relˈox"},          // ends in a consonant other than n, s: last syllable
        {"universidad", Stress::primary, "ˌunibˌeɾsidˈad"},  // five syllables stressed on the last; marks before the vowel
        {"telefonista", Stress::primary, "tˌelefonˈista"},   // stressed on the fourth: only the first is marked
        {"telefonista", Stress::secondary, "telefonˌista"},
        {"telefonista", Stress::none, "telefonista"},
        {"tienda", Stress::primary, "tjˈɛnda"},        // e before n and a following onset opens
        {"tren", Stress::primary, "tɾˈen"},
        {"aire", Stress::primary, "ˈIɾe"},             // falling diphthong as one symbol
        {"muy", Stress::primary, "mˈuj"},
        {"hombre", Stress::primary, "ˈombɾe"},
        {"instante", Stress::primary, "instˈante"},
        {"prohibir", Stress::primary, "pɾˌoibˈiɾ"},    // the medial h keeps o and i apart
        {"pst", Stress::primary, "pst"},               // no vowel: the phones unmarked
        {"rápidamente", Stress::primary, "rˈapidamˈente"},
        {"rápidamente", Stress::secondary, "rˌapidamente"},
        {"mente", Stress::primary, "mˈɛnte"},          // too short for the adverb rule: open e before n
        {"ciudad", Stress::primary, "θjudˈad"},        // the second of two glides is a vowel
        {"ruido", Stress::primary, "rwˈido"},
        {"cliente", Stress::primary, "kliˈɛnte"},      // hiatus after a liquid
        {"guerra", Stress::primary, "ɡˈera"},
        {"pingüino", Stress::primary, "pinɡwˈino"},    // n before ɡ changes only in context
        {"chico", Stress::primary, "ʧˈiko"},
        {"queso", Stress::primary, "kˈeso"},
        {"llave", Stress::primary, "ʎˈabe"},
        {"niño", Stress::primary, "nˈiɲo"},
        {"taxi", Stress::primary, "tˈaksi"},
        {"yate", Stress::primary, "ʝˈate"},
        {"hoy", Stress::primary, "ˈoɪ"},
        {"honrar", Stress::primary, "onrˈaɾ"},         // r after n is trilled
        {"ping", Stress::primary, "pˈiŋ"},
        {"Ágora", Stress::primary, "ˈaɡoɾa"},
        {"façade", Stress::primary, "fakˈade"},        // foreign letters fold: ç is c
        {"straße", Stress::primary, "stɾˈae"},
        {"ateneo", Stress::primary, "ˌatenˈeo"},
        {"europa", Stress::primary, "eʊɾˈopa"},
    };
    for (const auto& c : cases) EXPECT_EQ(SpanishG2P::phonemizeWord(c.word, c.stress), c.expected) << c.word;
    EXPECT_EQ(SpanishG2P::foldForeign("àçœß"), "ac");
}

TEST(SpanishWordPhonology, SegmentsAndSyllables) {
    using Kind = SpanishG2P::SegmentKind;
    auto segments = SpanishG2P::segment(U"hombre");
    ASSERT_EQ(segments.size(), 5u);  // the initial h adds nothing
    const auto syllables = SpanishG2P::syllabify(segments);
    ASSERT_TRUE(syllables);
    ASSERT_EQ(syllables->size(), 2u);
    EXPECT_EQ((*syllables)[0], (SpanishG2P::Syllable{{}, {0}, {1}}));      // om
    EXPECT_EQ((*syllables)[1], (SpanishG2P::Syllable{{2, 3}, {4}, {}}));   // bɾe

    auto medial = SpanishG2P::segment(U"prohibir");
    EXPECT_EQ(medial[3], (SpanishG2P::Segment{U"", Kind::consonant, false}));
    EXPECT_EQ(SpanishG2P::syllabify(medial)->size(), 3u);

    auto instante = SpanishG2P::segment(U"instante");
    const auto three = SpanishG2P::syllabify(instante);
    EXPECT_EQ((*three)[0].coda, (std::vector<std::size_t>{1, 2}));  // ins.tan.te
    EXPECT_EQ((*three)[1].onset, (std::vector<std::size_t>{3}));

    auto none = SpanishG2P::segment(U"pst");
    EXPECT_FALSE(SpanishG2P::syllabify(none));
    EXPECT_EQ(SpanishG2P::segment(U"ú")[0], (SpanishG2P::Segment{U"u", Kind::vowel, true}));
}

TEST(SpanishWordPhonology, AllophonesFollowThePreviousPhone) {
    EXPECT_EQ(SpanishG2P::applyAllophones("aboɡado", std::nullopt, false), "aβoɣaðo");
    EXPECT_EQ(SpanishG2P::applyAllophones("bˈoda", std::nullopt, false), "bˈoða");  // after a pause: a stop
    EXPECT_EQ(SpanishG2P::applyAllophones("bˈoda", U'a', false), "βˈoða");
    EXPECT_EQ(SpanishG2P::applyAllophones("bˈoda", U'a', true), "βˈoda");           // only the first phone
    EXPECT_EQ(SpanishG2P::applyAllophones("dˈedo", U'n', false), "dˈeðo");          // after a nasal: a stop
    EXPECT_EQ(SpanishG2P::applyAllophones("ɡˈato", U'l', false), "ɣˈato");
    EXPECT_EQ(SpanishG2P::applyAllophones("ˈumpoko", std::nullopt, false), "ˈumpoko");
    EXPECT_EQ(SpanishG2P::applyAllophones("ˈanpo ˈanɡa ˈanxa ˈanfa", std::nullopt, false), "ˈampo ˈaŋɡa ˈaŋxa ˈamfa");
    EXPECT_EQ(SpanishG2P::applyAllophones("sˈeptimo", U'a', false), "sˈepːtimo");
    EXPECT_EQ(SpanishG2P::applyAllophones("abt ad", U'a', false), "abt ad");       // b before t, final d
    EXPECT_EQ(SpanishG2P::stripStress("ˌuniˌbeɾsidˈad"), "unibeɾsidad");
}

TEST(SpanishG2P, SentencesJoinWordsWithSpanishTypography) {
    KokoroAneLexicon lexicon;
    lexicon.lower = {{"boda", "bˈoda"}, {"de", "DE"}};
    lexicon.caseSensitive = {{"bar", "bˈaɾ"}};
    struct Case {
        std::string text, expected;
    };
    const std::vector<Case> cases{
        {"¿Qué tal?", "¿kˈe tˈal?"},
        {"hola, amigo", "ˈola, amˈiɣo"},
        {"casa de papel", "kˈasa ðe papˈel"},      // a function word: no stress, never the lexicon
        {"la casa de", "la kˈasa DE"},             // at the end it is stressed and looked up
        {"un poco", "ˈum pˈoko"},
        {"ciudad antigua", "θjuðˈað antˈiɣwa"},
        {"ciudad, antigua", "θjuðˈad, antˈiɣwa"},  // a comma stops the assimilation
        {"un, poco", "ˈun, pˈoko"},
        {"pan y vino", "pˈan i βˈino"},
        {"una boda", "ˈuna βˈoda"},                // a lexicon word: only its first phone changes
        {"la bar", "la βˈaɾ"},
        {"hola. dime", "ˈola. dˈime"},             // after a pause mark: a stop
        {"sí ¿dónde?", "sˈi ¿ðˈonde?"},             // ¿ is no pause
        {"TV", "tˌeˈuβe"},
        {"PP", "pˌepˈe"},
        {"ONU USA", "ˈonu ˈusa"},                  // vowel letters: words, not acronyms
        {"«hola» (amigo)", "“ˈola” (amˈiɣo)"},
        {"l'amigo", "l amˈiɣo"},                   // an apostrophe splits the word
        {"1984 _ ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(SpanishG2P::phonemize(c.text, lexicon), c.expected) << c.text;
    EXPECT_TRUE(SpanishG2P::isAcronym("TV"));
    EXPECT_TRUE(SpanishG2P::isAcronym("B"));
    EXPECT_FALSE(SpanishG2P::isAcronym("A"));
    EXPECT_FALSE(SpanishG2P::isAcronym("BCDFGH"));
    EXPECT_FALSE(SpanishG2P::isAcronym("ÑÇ"));
    EXPECT_EQ(SpanishG2P::tokenize("¡Hola-tú!"), (std::vector<SpanishG2P::Token>{
                                                     {"¡", false}, {"Hola", true}, {"-", false}, {"tú", true}, {"!", false}}));
}

}  // namespace spanish_g2p_tests
