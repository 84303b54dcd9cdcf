// The LuxTTS English normaliser: its reading table, written from English reading rules, with grouped
// numbers, money, very long digit runs and title abbreviations read as a careful reader would.
#include "Murmel/TTS/LuxTts/G2p/LuxTtsEnglishNormalizer.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <sstream>

namespace luxtts_normalizer_tests {

using namespace murmel;

// The words of a text with runs of spaces collapsed, as the G2P sees them.
std::string luxNormWords(const std::string& text) {
    // Splits on white space as the stream's default locale defines it, so spaces, tabs and
    // newlines collapse, but U+202F and U+3000 stay inside a word; that is why some expected
    // readings below still hold those characters.
    std::istringstream in(text);
    // Joins the words with single spaces; an input with no words returns an empty string.
    std::string word, out;
    while (in >> word) out += (out.empty() ? "" : " ") + word;
    return out;
}

// Each input is read as a careful reader would: "1,2,3" drops its commas to 123, and "1984" is
// split into the pairs 19 and 84 as a year, while "2000" and "1000" stay whole thousands.
TEST(LuxTtsNormalizer, ReadingTable) {
    // Expected readings are compared after white space is collapsed, so the spaces the normaliser
    // pads around expanded numbers (see expandNumber below) never decide a case.
    const struct { const char* input; const char* reads; } cases[] = {
        {"plain words, nothing else.", "plain words, nothing else."},
        {"1,234,567", "one million, two hundred thirty-four thousand, five hundred sixty-seven"},
        {"1,2,3", "one hundred twenty-three"},
        {"2000 2001 2010 3000 1000", "two thousand two thousand one twenty ten three thousand one thousand"},
        {"1984 1905 1900 2100 1001 1234", "nineteen eighty-four nineteen oh five nineteen hundred twenty-one hundred ten oh one twelve thirty-four"},
        {"0", "zero"},
        {"$1 $0.01 $.50 $0 $5.50", "one dollar one cent fifty cents zero dollars five dollars, fifty cents"},
        {"$1.2.3", "one point two . three dollars"},
        {"£1,000", "one thousand pounds"},
        {"50% 2.5% 3.14", "fifty percent two point five percent three point fourteen"},
        {"1/2 3/4 2/3 12/25 3/5 1/4 5/2", "one half three quarters two third twelve twenty-fifth three fifth one quarter five halves"},
        {"21st 102nd 90th 3rd 11th 1th", "twenty-first one hundred second ninetieth third eleventh first"},
        {"Mr Smith, MR SMITH", "mister Smith, mister SMITH"},
        {"Street btw etc", "Street by the way et cetera"},
        {"5000000000000000", "five thousand trillion"},
        // Mended readings.
        {"1,234", "one thousand, two hundred thirty-four"},
        {"1,500 people paid $1,500 or £2,000 for 1,999th place, 1,234.5%",
         "one thousand, five hundred people paid one thousand, five hundred dollars or two thousand pounds for one thousand, "
         "nine hundred ninety-ninth place, one thousand, two hundred thirty-four point five percent"},
        {"$1.5", "one dollar, fifty cents"},
        {"$2.505", "two point five hundred five dollars"},
        {"99999999999999999999", "nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine"},
        {"Dr. Smith and Mrs. Jones met St. Louis", "doctor Smith and misess Jones met saint Louis"},
        // A title's full stop ends the sentence when the title is a noun there: before a word that opens
        // a sentence rather than names someone. After a determiner a title before a name is still a title.
        {"I saw the Dr. He left. Apples etc. Then", "I saw the doctor. He left. Apples et cetera. Then"},
        {"Ask Dr. Smith. Call my Dr. Then wait. Ask Dr. Who's there", "Ask doctor Smith. Call my doctor. Then wait. Ask doctor Who's there"},
        {"We met Dr. She said hi", "We met doctor. She said hi"},
        {"call the dr. now", "call the doctor. now"},
        {"We crossed the St. Lawrence river.", "We crossed the saint Lawrence river."},
        {"a St. Bernard barked", "a saint Bernard barked"},
        {"Ask the Dr. Smith clinic. Visit our Ft. Worth office", "Ask the doctor Smith clinic. Visit our fort Worth office"},
        {"I saw the Dr. He left. This is my Dr. Now wait", "I saw the doctor. He left. This is my doctor. Now wait"},
    };
    // Every case runs through the same three checks, so each new row is tested against all three.
    for (const auto& c : cases) {
        // The raw output is kept so the last two checks see it before any spaces are collapsed.
        const std::string out = LuxTtsEnglishNormalizer::normalize(c.input);
        // The input is streamed into the failure message so a failing row names itself.
        EXPECT_EQ(luxNormWords(out), c.reads) << c.input;
        // No digit may survive, so every number must come out spelled: 5000000000000000 (5 ×
        // 10^15) becomes "five thousand trillion", and the twenty-nine run becomes twenty single
        // digit words.
        EXPECT_EQ(out.find_first_of("0123456789"), std::string::npos) << c.input;
        // This holds for every row, including rows whose input lacks these bytes, so it checks
        // that the normaliser never adds them to its output.
        EXPECT_EQ(out.find("\xEE\x80\x80"), std::string::npos) << c.input;
    }
}

// A title's full stop stays where the next word opens a sentence, of whatever kind and in whatever case,
// and goes before a name, whatever its script and whatever white space stands between.
TEST(LuxTtsNormalizer, ATitleKeepsItsStopBeforeASentenceOpenerAndDropsItBeforeAName) {
    // The kind label names the sentence-opener class each row covers and is printed when that row
    // fails.
    const struct { const char* kind; const char* input; const char* reads; } cases[] = {
        {"pronoun", "We paged the Dr. Someone came at last.", "We paged the doctor. Someone came at last."},
        {"pronoun, possessive", "Thank the Capt. Our trip went well.", "Thank the captain. Our trip went well."},
        {"determiner", "Write to the Col. Every letter counts.", "Write to the colonel. Every letter counts."},
        {"determiner, an article", "They woke the Sgt. A siren wailed.", "They woke the sergeant. A siren wailed."},
        {"preposition", "She texted her Dr. On Monday she felt better.", "She texted her doctor. On Monday she felt better."},
        {"conjunction", "Find a Dr. Although it is late, try.", "Find a doctor. Although it is late, try."},
        {"adverb", "We thanked the Rev. Afterwards we ate.", "We thanked the reverend. Afterwards we ate."},
        {"interjection", "Tell the Maj. Oh, he knows.", "Tell the major. Oh, he knows."},
        {"auxiliary", "You saw the Gen. Did he smile?", "You saw the general. Did he smile?"},
        {"contraction", "Ask the Lt. They're all gone.", "Ask the lieutenant. They're all gone."},
        {"negation", "Call the Dr. Don't wait.", "Call the doctor. Don't wait."},
        {"upper case", "CALL THE DR. NOTHING HELPS.", "CALL THE doctor. NOTHING HELPS."},
        {"Latin name", "Mrs. Øster and Mr. Ångström met", "misess Øster and mister Ångström met"},
        {"Greek name", "Dr. Παπαδόπουλος spoke", "doctor Παπαδόπουλος spoke"},
        {"Cyrillic name", "Dr. Чехов wrote", "doctor Чехов wrote"},
        {"name after a narrow no-break space", "Mr.\u202FÖzil scored", "mister\u202FÖzil scored"},
        {"name after an ideographic space", "Dr.\u3000Tanaka waved", "doctor\u3000Tanaka waved"},
        {"name on the next line", "Ask Capt.\nJones now", "Ask captain Jones now"},
        {"name after a tab", "Lt.\tDan sailed", "lieutenant Dan sailed"},
        {"initials", "Dr. A. Jones and Capt. I. Brown", "doctor A. Jones and captain I. Brown"},
        {"a name that is no opener", "Ask Dr. O'Brien or Dr. Who", "Ask doctor O'Brien or doctor Who"},
        {"a blank line ends the paragraph", "Ring the Dr.\n\nMarkets fell.", "Ring the doctor. Markets fell."},
        {"an opener that may be a name keeps the stop", "Ask Dr. Will Hart", "Ask doctor. Will Hart"},
        // Openers are known by their kind, not from a list of them: adverbs in -ly, time adverbs and number
        // words (cardinal, ordinal, hyphenated); names of the shapes those words take (Kelly, Emily, Molly)
        // still follow their title. A quote mark between the title and the next word does not hide that word.
        {"adverb in -ly", "We paged the Dr. Slowly the ward woke.", "We paged the doctor. Slowly the ward woke."},
        {"adverb in -ily", "Ring the Capt. Happily nobody was hurt.", "Ring the captain. Happily nobody was hurt."},
        {"adverb in -ally", "Call the Sgt. Eventually he came.", "Call the sergeant. Eventually he came."},
        {"adverb in -fully", "Thank the Rev. Gratefully we left.", "Thank the reverend. Gratefully we left."},
        {"time adverb", "Ask the Dr. Later we ate.", "Ask the doctor. Later we ate."},
        {"time adverb, a day", "Ask the Dr. Yesterday we ate.", "Ask the doctor. Yesterday we ate."},
        {"time adverb, a weekday", "Ask the Dr. Monday will do.", "Ask the doctor. Monday will do."},
        {"time adverb, recently", "Ask the Dr. Recently we ate.", "Ask the doctor. Recently we ate."},
        {"cardinal", "Ask the Dr. Nine patients waited.", "Ask the doctor. Nine patients waited."},
        {"cardinal, hyphenated", "Ask the Dr. Twenty-five patients waited.", "Ask the doctor. Twenty-five patients waited."},
        {"cardinal, large", "Ask the Dr. Hundreds waited.", "Ask the doctor. Hundreds waited."},
        {"ordinal", "Ask the Dr. Third in line was Ann.", "Ask the doctor. Third in line was Ann."},
        {"ordinal, hyphenated", "Ask the Dr. Twenty-first in line was Ann.", "Ask the doctor. Twenty-first in line was Ann."},
        {"upper case", "ASK THE DR. SLOWLY WE WOKE.", "ASK THE doctor. SLOWLY WE WOKE."},
        {"a name in -lly", "Ask Dr. Kelly or Dr. Molly Brown", "Ask doctor Kelly or doctor Molly Brown"},
        {"a name in -ily", "Ask Dr. Emily Hart or Dr. Lily Ng", "Ask doctor Emily Hart or doctor Lily Ng"},
        {"a quote mark before a name", "Ask Dr. \"Bones\" McCoy", "Ask doctor \"Bones\" McCoy"},
        {"a quote mark before an opener", "Call the Dr. \"Slowly,\" she said.", "Call the doctor. \"Slowly,\" she said."},
        {"a curly quote mark before a name", "Ask Dr. \u201CBones\u201D McCoy", "Ask doctor \"Bones\" McCoy"},
        {"a quote mark closing after the title", "She said \"Call the Dr.\" Then left.", "She said \"Call the doctor.\" Then left."},
    };
    // Only the word sequence is checked here; the digit and byte checks of the reading table do
    // not apply.
    for (const auto& c : cases) {
        EXPECT_EQ(luxNormWords(LuxTtsEnglishNormalizer::normalize(c.input)), c.reads) << c.kind << ": " << c.input;
    }
}

// The caller's U+E000 sits right before a year, so it must neither hide the year nor be taken for
// the grouping of "1,999".
TEST(LuxTtsNormalizer, APrivateUseCharacterIsTheCallersTextAndNoMark) {
    // The grouping of "1,999" is remembered beside the text, not by a character in it: the caller's own
    // U+E000 before a year stays, and the year is read as a year.
    const std::string out = LuxTtsEnglishNormalizer::normalize("\uE0001999 and 1,999 and $1,500");
    // Only "1,999" and "$1,500" are read as grouped thousands; the bare 1999 after the private-use
    // character still reads as a year.
    EXPECT_EQ(luxNormWords(out),
              "\uE000 nineteen ninety-nine and one thousand, nine hundred ninety-nine and one thousand, five hundred dollars");
}

// mapPunctuations is called directly, so these cases check punctuation folding alone, without any
// number or title reading.
TEST(LuxTtsNormalizer, PunctuationFolding) {
    // Full-width and ideographic marks fold to their ASCII forms, and both U+FF0C and U+3001
    // become a comma.
    EXPECT_EQ(LuxTtsEnglishNormalizer::mapPunctuations("a\uFF0Cb\u3002c\uFF01d\uFF1Fe\uFF1Bf\uFF1Ag\u3001h"), "a,b.c!d?e;f:g,h");
    // Curly single and double quotes fold to straight ones while the letters and the space between
    // them stay.
    EXPECT_EQ(LuxTtsEnglishNormalizer::mapPunctuations("\u2018x\u2019 \u201Cy\u201D"), "'x' \"y\"");
    // Each of the four three-mark spellings of an ellipsis folds to the single character U+2026.
    for (const char* ellipsis : {"\u22EF", "\u00B7\u00B7\u00B7", "\u30FB\u30FB\u30FB", "..."}) {
        EXPECT_EQ(LuxTtsEnglishNormalizer::mapPunctuations(ellipsis), "\u2026") << ellipsis;
    }
    // Four dots fold as one ellipsis plus a leftover full stop, so folding takes three dots and
    // leaves the fourth as it is.
    EXPECT_EQ(LuxTtsEnglishNormalizer::mapPunctuations("...."), "\u2026.");
}

// The helpers are called one at a time here, so their return values, padding included, are checked
// exactly with no word collapsing.
TEST(LuxTtsNormalizer, WordFunctions) {
    // Numbers below one hundred take a hyphen between the tens and the units.
    EXPECT_EQ(LuxTtsEnglishNormalizer::cardinalWords(42), "forty-two");
    // A negative value is read as "minus" followed by the reading of its magnitude.
    EXPECT_EQ(LuxTtsEnglishNormalizer::cardinalWords(-7), "minus seven");
    // A comma follows each scale word that has more words after it.
    EXPECT_EQ(LuxTtsEnglishNormalizer::cardinalWords(123456), "one hundred twenty-three thousand, four hundred fifty-six");
    // An exact million has no trailing comma or zero group.
    EXPECT_EQ(LuxTtsEnglishNormalizer::cardinalWords(1000000), "one million");
    // The int64 minimum has no positive counterpart, yet must still read as minus
    // 9,223,372,036,854,775,808; rfind with position 0 only checks that the reading starts with
    // this prefix.
    EXPECT_EQ(LuxTtsEnglishNormalizer::cardinalWords(std::numeric_limits<std::int64_t>::min()).rfind("minus nine million, two hundred twenty-three thousand, three hundred seventy-two trillion, ", 0), 0u);
    // A word ending in -y changes that ending to -ieth.
    EXPECT_EQ(LuxTtsEnglishNormalizer::ordinalize("twenty"), "twentieth");
    // Only the last word is made ordinal, so "one" becomes "first" while "one thousand," stays as
    // it is.
    EXPECT_EQ(LuxTtsEnglishNormalizer::ordinalize("one thousand, one"), "one thousand, first");
    // Words with no irregular ordinal form take a plain -th.
    EXPECT_EQ(LuxTtsEnglishNormalizer::ordinalize("seven"), "seventh");
    // A bare suffix with no number before it comes back unchanged; in the reading table "1th"
    // still reads "first", so the ordinal comes from the number, not from its suffix.
    EXPECT_EQ(LuxTtsEnglishNormalizer::ordinalWords("th"), "th");
    // expandNumber gives the cardinal reading padded with a space on each side, so 2005 is not
    // read as a year here.
    EXPECT_EQ(LuxTtsEnglishNormalizer::expandNumber(2005), " two thousand five ");
    // The digits are left as they are and only the singular unit word is added, so the number
    // itself is spelled by a later step.
    EXPECT_EQ(LuxTtsEnglishNormalizer::expandDollars("1"), " 1 dollar ");
    // Twenty nines is too large for a 64-bit integer; called directly, expandDollars gives this
    // reading, unlike the digit-by-digit reading the full normaliser gives a bare run of the same
    // length.
    EXPECT_EQ(LuxTtsEnglishNormalizer::expandDollars("99999999999999999999"), " zero dollars ");
}

}  // namespace luxtts_normalizer_tests
