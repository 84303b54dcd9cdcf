// The LuxTTS English G2P on a small lexicon deflated here: resource loading and its errors, word forms
// in context, fallbacks for unknown words, and the sentence pipeline's clauses and punctuation.
#include "Murmel/TTS/LuxTts/G2p/LuxTtsG2p.hpp"
#include "Murmel/TTS/LuxTts/G2p/LuxTtsG2pResources.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsError.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/FileContents.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

namespace luxtts_g2p_tests {

using namespace murmel;
namespace fs = std::filesystem;

// Raw DEFLATE (no header or trailer), as the bundle's lexicon is stored.
std::string luxG2pDeflate(const std::string& text) {
    z_stream stream{};
    // Negative window bits select raw DEFLATE at level 9 with memory level 8.
    deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case compressed size, so the single deflate call with Z_FINISH
    // below consumes all input before the string is trimmed to total_out.
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Each row is a word and then its forms, tab-separated, in the order mid, final, unstressed,
// vowel, pause, start, r-variant (see zab). An empty field leaves that form absent, as are's final
// does. Some rows are odd on purpose: an empty mid form, a row with no tab, a repeated word, two
// spellings that differ only in case, and a CR LF ending.
const char* const luxG2pLexicon =
    "hello\thəlˈoʊ\n"
    "world\twˈɜːld\n"
    "how\thˈaʊ\n"
    "are\tɑːɹ\t\tɚ\n"
    "you\tjˈuː\n"
    "wait\twˈeɪt\n"
    "what\twˈʌt\n"
    "example\tɪɡzˈæmpəl\n"
    "com\tkˈɑːm\n"
    "one\twˈʌn\n"
    "two\ttˈuː\n"
    "three\tθɹˈiː\t\t\t\tθɹˈiːP\n"
    "four\tfˈɔːɹ\n"
    "and\tænd\n"
    "cat\tkˈæt\n"
    "dog\tdˈɔɡ\n"
    "bus\tbˈʌs\n"
    "kid\tkˈɪd\n"
    "phone\tfˈoʊn\n"
    "parser\tpˈɑːɹsɚ\n"
    "donald\tdˈɑːnəld\n"
    "fbi\tfˈɪbi\n"
    "nasa\tnˈæsə\n"
    "read\tɹˈiːd\n"
    "they\tðˈeɪ\n"
    "have\thæv\n"
    "to\ttuː\n"
    "of\tʌv\n"
    "course\tkˈɔːɹs\n"
    "zab\tmə\tfinal\txə\tməɹ\tpause\tstart\trvar\n"
    "zcd\tmət\t\txət\tməɾ\n"
    "zef\tmə\t\txə\tqq\n"
    "mother-in-law\tmˈʌðɚɹɪnlˌɔː\n"
    "well\twˈɛl\n"
    "Polish\tpˈoʊlɪʃ\n"
    "polish\tpˈɑːlɪʃ\n"
    "don't\tdˈoʊnt\n"
    "empty\t\n"
    "no tab line\n"
    "dup\tfirst\n"
    "dup\tsecond\n"
    "crlf\tkɹˈʌlf\r\n";

// Phrases map clause text to forms and flags, and the numeric mid of "one two three" is accepted
// as no form. Homographs map a tag to a form. Flag sets are word lists, and fbi sits in both
// allcaps and abbrev. Only 14 letters have names.
nlohmann::json luxG2pAux() {
    return {
        {"phrases", {{"of course", {{"mid", "əvkˈɔːɹs"}, {"final", "əvkˈɔːɹsF"}}},
                     {"how are they", {{"start", "hˌaʊɚðˈeɪS"}, {"flags", {"$atend"}}}},
                     {"one two three", {{"mid", 5}}}}},
        {"homographs", {{"read", {{"past", "ɹˈɛd"}, {"verb", "ɹˈiːdV"}}}}},
        {"flag_sets", {{"pastf", {"have"}}, {"verbf", {"to"}}, {"pause", {"and"}}, {"allcaps", {"nasa", "fbi"}}, {"abbrev", {"fbi"}}}},
        {"letters", {{"a", "ˈeɪ"}, {"b", "bˈiː"}, {"f", "ˈɛf"}, {"i", "ˈaɪ"}, {"m", "ˈɛm"}, {"x", "ˈɛks"}, {"l", "ˈɛl"},
                     {"c", "sˈiː"}, {"d", "dˈiː"}, {"n", "ˈɛn"}, {"v", "vˈiː"}, {"e", "ˈiː"}, {"z", "zˈiː"}, {"q", "kjˈuː"}}},
    };
}

// lexicon and aux are declared after folder, so member initialization order lets their defaults be
// built from it. The constructor writes both files, and each g2p() call builds a fresh LuxTtsG2p
// from them.
struct LuxG2pFixture {
    testsupport::TemporaryDirectory folder;
    fs::path lexicon = folder / "lexicon.zz";
    fs::path aux = folder / "aux.json";
    LuxG2pFixture(const std::string& lexiconText = luxG2pLexicon, const nlohmann::json& auxJson = luxG2pAux()) {
        testsupport::writeFile(lexicon, luxG2pDeflate(lexiconText));
        testsupport::writeFile(aux, auxJson.dump());
    }
    LuxTtsG2p g2p() const { return LuxTtsG2p(lexicon, aux); }
};

TEST(LuxTtsG2p, LoadsLexiconRowsAndAuxTables) {
    const auto g2p = LuxG2pFixture().g2p();
    const auto* zab = g2p.lookup("zab");
    ASSERT_NE(zab, nullptr);
    EXPECT_EQ(zab->mid, "mə");
    EXPECT_EQ(zab->final, "final");
    EXPECT_EQ(zab->unstr, "xə");
    EXPECT_EQ(zab->vowel, "məɹ");
    EXPECT_EQ(zab->pause, "pause");
    EXPECT_EQ(zab->start, "start");
    EXPECT_EQ(zab->rvar, "rvar");
    const auto* are = g2p.lookup("are");
    ASSERT_NE(are, nullptr);
    // The empty final field reads as an absent optional, not as an empty string.
    EXPECT_FALSE(are->final);
    EXPECT_EQ(are->unstr, "ɚ");
    ASSERT_NE(g2p.lookup("empty"), nullptr);
    EXPECT_EQ(g2p.lookup("empty")->mid, "");
    EXPECT_EQ(g2p.lookup("no tab line"), nullptr);
    // When a word is repeated, the later row replaces the earlier one.
    EXPECT_EQ(g2p.lookup("dup")->mid, "second");
    // Case-distinct rows are kept apart. "POLISH" has no row of its own and reads as lowercase
    // "polish".
    EXPECT_EQ(g2p.lookup("Polish")->mid, "pˈoʊlɪʃ");
    EXPECT_EQ(g2p.lookup("POLISH")->mid, "pˈɑːlɪʃ");
    // The right single quotation mark U+2019 finds the row spelled with an ASCII apostrophe.
    EXPECT_EQ(g2p.lookup("don\u2019t")->mid, "dˈoʊnt");
    // A CR LF line is read without its CR.
    ASSERT_NE(g2p.lookup("crlf"), nullptr);
    EXPECT_EQ(g2p.lookup("crlf")->mid, "kɹˈʌlf");

    const auto& t = g2p.tables();
    // Three is the word count of the longest phrase keys, "one two three" and "how are they".
    EXPECT_EQ(t.maxPhraseLength, 3);
    EXPECT_FALSE(t.phrases.at("one two three").mid);
    // The "$atend" flag turns into atEndOnly.
    EXPECT_TRUE(t.phrases.at("how are they").atEndOnly);
    // fbi is in the allcaps list but is not kept in allcapsWords; only nasa is.
    EXPECT_EQ(t.allcapsWords, (std::unordered_set<std::string>{"nasa"}));
    EXPECT_EQ(t.pauseWords.count("and"), 1u);
}

TEST(LuxTtsG2p, CrlfLexiconIsReadWholeNotAsOneLine) {
    // Every line here ends in CR LF, and both rows must load, so the file is not treated as one
    // long line.
    const auto g2p = LuxG2pFixture("hello\thəlˈoʊ\r\nworld\twˈɜːld\r\n").g2p();
    ASSERT_NE(g2p.lookup("world"), nullptr);
    EXPECT_EQ(g2p.lookup("hello")->mid, "həlˈoʊ");
    EXPECT_EQ(g2p.phonemize("hello world"), "həlˈoʊ wˈɜːld");
}

TEST(LuxTtsG2p, ResourceErrors) {
    // Passes only when build throws LuxTtsError with code tokenizerFailed and a message that
    // begins with text. Returning without a throw is reported as a failure.
    const auto expectFailure = [](const std::function<void()>& build, const std::string& text) {
        try {
            build();
            ADD_FAILURE() << "accepted; expected " << text;
        } catch (const LuxTtsError& error) {
            EXPECT_EQ(error.code(), LuxTtsError::Code::tokenizerFailed);
            EXPECT_EQ(error.text().substr(0, text.size()), text);
        }
    };
    LuxG2pFixture fixture;
    testsupport::writeFile(fixture.folder / "plain.txt", "hello\thəlˈoʊ\n");
    // Uncompressed text does not inflate.
    expectFailure([&] { LuxTtsG2p(fixture.folder / "plain.txt", fixture.aux); }, "cannot decompress lexicon: ");
    testsupport::writeFile(fixture.folder / "latin1.zz", luxG2pDeflate("caf\xe9\tkæfeɪ\n"));
    // The lone byte 0xE9 is not valid UTF-8 once the text is inflated.
    expectFailure([&] { LuxTtsG2p(fixture.folder / "latin1.zz", fixture.aux); }, "lexicon is not UTF-8");
    // Each variant is malformed in one way: letters missing, a number inside a flag set, a number
    // as a homograph form, and a top-level array instead of an object.
    for (const auto& broken : {[] { auto a = luxG2pAux(); a.erase("letters"); return a; }(),
                               [] { auto a = luxG2pAux(); a["flag_sets"]["pause"] = {"and", 3}; return a; }(),
                               [] { auto a = luxG2pAux(); a["homographs"]["read"]["past"] = 1; return a; }(),
                               nlohmann::json::array()}) {
        testsupport::writeFile(fixture.folder / "broken.json", broken.dump());
        expectFailure([&] { LuxTtsG2p(fixture.lexicon, fixture.folder / "broken.json"); }, "malformed G2P aux JSON");
    }
    testsupport::writeFile(fixture.folder / "syntax.json", "{\"phrases\": ");
    // Bad JSON syntax and a missing lexicon file come out as library exceptions, not as
    // LuxTtsError.
    EXPECT_THROW(LuxTtsG2p(fixture.lexicon, fixture.folder / "syntax.json"), nlohmann::json::parse_error);
    EXPECT_THROW(LuxTtsG2p(fixture.folder / "missing.zz", fixture.aux), std::filesystem::filesystem_error);

    // No bundle anywhere: an error the caller can handle, never the end of the process.
    LuxTtsG2pResources::setSearchFoldersForTesting({fixture.folder.path()});
    // The search folder exists but holds no bundle folder.
    expectFailure([] { LuxTtsG2p(); }, "bundled G2P resources missing");
    fs::create_directories(fixture.folder / std::string(LuxTtsG2pResources::bundleName));
    fs::copy_file(fixture.lexicon, fixture.folder / std::string(LuxTtsG2pResources::bundleName) / "luxtts_en_us_lexicon.tsv.zz");
    LuxTtsG2pResources::setSearchFoldersForTesting({fixture.folder.path()});
    // A bundle holding only the lexicon still counts as missing; both files are needed.
    expectFailure([] { LuxTtsG2p(); }, "bundled G2P resources missing");
    fs::copy_file(fixture.aux, fixture.folder / std::string(LuxTtsG2pResources::bundleName) / "luxtts_en_us_g2p_aux.json");
    LuxTtsG2pResources::setSearchFoldersForTesting({fixture.folder.path()});
    EXPECT_EQ(LuxTtsG2p().phonemize("hello"), "həlˈoʊ");
    // An empty list restores the default search folders for later tests.
    LuxTtsG2pResources::setSearchFoldersForTesting({});
}

TEST(LuxTtsG2p, WordFormsInContext) {
    const auto g2p = LuxG2pFixture().g2p();
    // none stands for no following phone.
    const LuxTtsG2p::Phone none;
    const LuxTtsG2p::Phone vowel = std::string("ə"), r = std::string("ɹ"), consonant = std::string("t");
    struct Case {
        const char* word;
        LuxTtsG2p::Phone next;
        bool atEnd, atStart, nextIsBreak, stressedAfter;
        const char* expected;
    };
    // Zab traces the choice. At clause end the final form wins. A following break gives the pause
    // form. With no stress after, the unstressed form is used, and before a vowel it takes the
    // ending of the vowel form: məɹ adds ɹ, məɾ adds ɾ, qq adds nothing. With stress after, an
    // r-initial next word gives rvar, a vowel gives the vowel form, a clause start gives start,
    // and otherwise mid applies. Zcd has no pause form, so a break gives its mid form.
    const Case cases[] = {
        {"zab", none, true, false, false, false, "final"},
        {"zab", vowel, false, false, true, false, "pause"},
        {"zab", consonant, false, false, false, false, "xə"},
        {"zab", vowel, false, false, false, false, "xəɹ"},
        {"zcd", vowel, false, false, false, false, "xəɾ"},
        {"zef", vowel, false, false, false, false, "xə"},
        {"zab", r, false, false, false, true, "rvar"},
        {"zab", vowel, false, false, false, true, "məɹ"},
        {"zab", consonant, false, true, false, true, "start"},
        {"zab", consonant, false, false, false, true, "mə"},
        {"zab", consonant, false, false, true, true, "pause"},
        {"zcd", consonant, false, false, true, false, "mət"},
        {"FBI", none, false, false, false, false, "ˌɛfbˌiːˈaɪ"},
        {"NASA", none, false, false, false, false, "nˈæsə"},
        {"I", none, false, false, false, false, "ˈaɪ"},
        {"cats", none, false, false, false, false, "kˈæts"},
        {"dogs", none, false, false, false, false, "dˈɔɡz"},
        {"bus's", none, false, false, false, false, "bˈʌsɪz"},
        {"kids'", none, false, false, false, false, "kˈɪdz"},
        {"zzq", none, false, false, false, false, "zˌiːzˌiːkjˈuː"},
        {"iPhone", none, false, false, false, false, "ˈaɪ fˈoʊn"},
        {"XMLParser", none, false, false, false, false, "ˌɛksˌɛmˈɛl pˈɑːɹsɚ"},
        {"McDonald", none, false, false, false, false, "ˌɛmsˈiː dˈɑːnəld"},
    };
    // Unknown words are spelled letter by letter, with secondary stress on each letter but the
    // last (FBI, zzq). Allcaps words are read as words (NASA). Camel-case parts are read
    // separately, and s, 's and s' endings are inflected from the stem.
    for (const auto& c : cases) {
        EXPECT_EQ(g2p.selectWord(c.word, std::nullopt, c.atEnd, c.atStart, c.next, c.nextIsBreak, c.stressedAfter), c.expected)
            << c.word << " next " << c.next.value_or("-");
    }
    // A known homograph tag picks its form; an unknown tag such as noun falls back to the lexicon
    // row.
    EXPECT_EQ(g2p.selectWord("read", std::string("past"), false, false, none, false, false), "ɹˈɛd");
    EXPECT_EQ(g2p.selectWord("read", std::string("noun"), false, false, none, false, false), "ɹˈiːd");

    EXPECT_EQ(LuxTtsG2p::camelParts("iPhone"), (std::vector<std::string>{"i", "Phone"}));
    EXPECT_EQ(LuxTtsG2p::camelParts("XMLParser"), (std::vector<std::string>{"XML", "Parser"}));
    EXPECT_EQ(LuxTtsG2p::camelParts("McDonald"), (std::vector<std::string>{"Mc", "Donald"}));
    EXPECT_EQ(LuxTtsG2p::camelParts("hello"), (std::vector<std::string>{"hello"}));
    EXPECT_EQ(LuxTtsG2p::camelParts("ABC"), (std::vector<std::string>{"ABC"}));
    // The stress mark replaces any leading stress mark or is prepended when there is none; an
    // empty name becomes the bare mark.
    EXPECT_EQ(LuxTtsG2p::letterNameWithStress("ˈɛf", "ˌ"), "ˌɛf");
    EXPECT_EQ(LuxTtsG2p::letterNameWithStress("ŋ", "ˈ"), "ˈŋ");
    EXPECT_EQ(LuxTtsG2p::letterNameWithStress("", "ˈ"), "ˈ");
    // After s, z, ʃ or ʒ the suffix is ɪz, after t, k, p, f or θ it is s, and otherwise it is z;
    // empty input stays empty.
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"bʌs", "bʌsɪz"}, {"bʌz", "bʌzɪz"}, {"ɹʌʃ", "ɹʌʃɪz"}, {"ɡaɹɑʒ", "ɡaɹɑʒɪz"}, {"kæt", "kæts"}, {"bʊk", "bʊks"},
             {"kʌp", "kʌps"}, {"laɪf", "laɪfs"}, {"mʌnθ", "mʌnθs"}, {"dɔɡ", "dɔɡz"}, {"liː", "liːz"}, {"", ""}}) {
        EXPECT_EQ(LuxTtsG2p::suffixS(in), out) << in;
    }
    // Leading stress marks are skipped, and an input holding only marks, or nothing, has no first
    // phone.
    EXPECT_EQ(LuxTtsG2p::firstPhone("ˈˌab"), "a");
    EXPECT_FALSE(LuxTtsG2p::firstPhone("ˈˌ"));
    EXPECT_FALSE(LuxTtsG2p::firstPhone(""));

    // A compound missing as a whole joins its parts, only the last seeing the context.
    EXPECT_EQ(g2p.selectHyph({"zab", "zab"}, std::nullopt, true, false, none, false, false), "məfinal");
    EXPECT_EQ(g2p.selectHyph({"mother", "in", "law"}, std::nullopt, false, false, none, false, false), "mˈʌðɚɹɪnlˌɔː");
    // A phrase with only a mid form is read word by word at the end of its clause.
    LuxTtsG2p::PhraseEntry midOnly;
    midOnly.mid = "MID";
    // At clause end a phrase with no final form falls back to its words, each chosen in context.
    EXPECT_EQ(g2p.selectPhrase(midOnly, {"zab", "zab"}, true, false, none, false), "mə final");
    EXPECT_EQ(g2p.selectPhrase(midOnly, {"zab", "zab"}, false, false, none, false), "MID");
}

TEST(LuxTtsG2p, SentencePipeline) {
    const auto g2p = LuxG2pFixture().g2p();
    // The cases show how punctuation behaves. A comma, semicolon or colon is kept, and a dash
    // between spaces becomes a semicolon. After . ! ? the next clause follows with no space. An
    // ellipsis and a spaced hyphen vanish, and a dot inside a word is read as dˈɑːt. Phrases match
    // only whole and unquoted: "how are they" only when it closes its clause, and "of course"
    // takes final at the end and mid elsewhere. Have and to set the read homograph, and a word
    // before and, or before a quote, takes its pause form.
    const struct { const char* text; const char* phonemes; } cases[] = {
        {"", ""},
        {"   ", ""},
        {".", "."},
        {"Hello, world! How are you?", "həlˈoʊ, wˈɜːld!hˈaʊ ɑːɹ jˈuː?"},
        {"example.com", "ɪɡzˈæmpəl dˈɑːt kˈɑːm"},
        {"Wait... what", "wˈeɪtwˈʌt"},
        {"one; two: three", "wˈʌn; tˈuː: θɹˈiː"},
        {"one \u2014 two \u2013 three", "wˈʌn; tˈuː; θɹˈiː"},
        {"one. two", "wˈʌn.tˈuː"},
        {"one,two", "wˈʌn tˈuː"},
        {"one?two", "wˈʌntˈuː"},
        {"one!two", "wˈʌn ˈɛkskləmˌeɪʃən tˈuː"},
        {"one - two", "wˈʌn tˈuː"},
        {"mother-in-law", "mˈʌðɚɹɪnlˌɔː"},
        {"how are they", "hˌaʊɚðˈeɪS"},
        {"how are they one", "hˈaʊ ɑːɹ ðˈeɪ wˈʌn"},
        {"How are they, one", "hˌaʊɚðˈeɪS, wˈʌn"},
        {"well how are they", "wˈɛl hˈaʊ ɑːɹ ðˈeɪ"},
        {"of course", "əvkˈɔːɹsF"},
        {"of course two", "əvkˈɔːɹs tˈuː"},
        {"of \"course\"", "ʌv kˈɔːɹs"},
        {"one two three", "wˈʌn tˈuː θɹˈiː"},
        {"they have read", "ðˈeɪ hæv ɹˈɛd"},
        {"to read", "tuː ɹˈiːdV"},
        {"one two three and four", "wˈʌn tˈuː θɹˈiːP ænd fˈɔːɹ"},
        {"one two \"three\" four", "wˈʌn tˈuː θɹˈiːP fˈɔːɹ"},
        {"one \"two\" four", "wˈʌn tˈuː fˈɔːɹ"},
    };
    for (const auto& c : cases) EXPECT_EQ(g2p.phonemize(c.text), c.phonemes) << c.text;
}

TEST(LuxTtsG2p, LatinLettersWithMarksReadAsTheirBaseLettersAndUnsayableLettersAreLeftOut) {
    const auto g2p = LuxG2pFixture().g2p();
    testsupport::ScopedLogCapture log;
    // Composed, decomposed, capital and stroked letters fold to the 26 the lexicon and letter names know.
    const std::pair<const char*, const char*> folded[] = {
        {"na\u00efve", "naive"}, {"Caf\u00e9 d\u00f6g", "Cafe dog"}, {"cafe\u0301 do\u0308g", "cafe dog"},
        {"\u00c9xample", "Example"}, {"\u0141\u00f8n\u0111", "Lond"}, {"h\u1ebdllo w\u00f6rld", "hello world"}};
    // Folding must give exactly the reading of the plain spelling.
    for (const auto& [marked, plain] : folded) EXPECT_EQ(g2p.phonemize(marked), g2p.phonemize(plain)) << marked;
    EXPECT_EQ(g2p.phonemize("h\u1ebdllo w\u00f6rld"), "həlˈoʊ wˈɜːld");
    // Folding a marked letter logs nothing.
    EXPECT_TRUE(log->messages("LuxTtsG2p").empty());

    // Letters of other scripts, and Latin letters that are not marked base letters, have no name here:
    // they are left out with one warning a call, never spoken as a bare stress mark.
    EXPECT_EQ(g2p.phonemize("hello \u043f\u0440\u0438\u0432\u0435\u0442 world"), "həlˈoʊ wˈɜːld");
    // The warning names each dropped letter once, in order.
    EXPECT_EQ(log->messages("LuxTtsG2p"),
              std::vector<std::string>{"LuxTTS cannot say \u043f \u0440 \u0438 \u0432 \u0435 \u0442; left out of the text"});
    // æ and ß are Latin letters but not marked base letters, so they are dropped like Cyrillic and
    // Han letters.
    for (const char* unsayable : {"\u4f60\u597d", "\u00e6\u00df", "\u043f\u0440\u0438\u0432\u0435\u0442."}) {
        const auto phonemes = g2p.phonemize(unsayable);
        // U+02C8 is the primary stress mark, which must not appear when nothing is said.
        EXPECT_EQ(phonemes.find("\u02c8"), std::string::npos) << unsayable << " → " << phonemes;
    }
    // Text with nothing sayable reads as the empty string.
    EXPECT_EQ(g2p.phonemize("\u4f60\u597d"), "");
}

}  // namespace luxtts_g2p_tests
