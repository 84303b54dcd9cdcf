// Every block that a language's classification grammar writes is read by its verbalisation grammar: a
// block the verbaliser rejected would drop its words from the spoken text. Checked over single pieces of
// written text of every kind the grammars know and over a fixed set of combinations of them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fst/Driver.hpp"
#include "fst/Embedded.hpp"
#include "fst/Engine.hpp"

namespace grammar_coverage_tests {

std::unique_ptr<tp::fst::Grammar> member(const std::string& name) {
    for (size_t i = 0; i < tp::fst::kEmbeddedMemberCount; ++i) {
        const auto& m = tp::fst::kEmbeddedMembers[i];
        if (name == m.name) return std::make_unique<tp::fst::Grammar>(tp::fst::load_gz(m.data, m.size));
    }
    return nullptr;
}

const std::vector<std::string> kPieces = {
    "1", "22", "333", "4444", "55555", "0", "007", "1,000", "1.000", "1 000", "1,2,3", "12,34,567", "3.14", "3,14", ".5",
    "5.", "-", "-5", "--5", "5-", "$", "$5", "$5.50", "€", "5 €", "5,50 €", "5€", "£0.01", "₹5.50", "¥500", "%", "50%",
    "°C", "-3 °C", "km", "5 km", "1 km", "2,5 kg", "1/2", "2 1/2", "/", "1st", "2nd", "11th", "21th", "1er", "2e", "1º",
    "Jan", "January 5", "5 Jan", "3. Oktober", "3 de octubre de 2020", "2020", "1990s", "'80s", "03/10/2020",
    "2020-01-05", "2024年1月5日", "10:30", "14:30 Uhr", "14h30", "25:99", "10:30am", "5 pm", "p.m.", "(555) 123-4567",
    "555-1234", "+1", "@", "a@b.com", "www.x.com", "https://x.org/a.html", "Dr.", "U.S.A.", "IV", "Chapter IV",
    "Henry VIII", "B52", "A380", "😀", "日本", "２３", "१२३", "।", "hello", "don't", "well-known", "e.g.", "...", "¿",
    "«", "\"hi\"", "a 8", "No. 5", "Größe", "à", "ça", "24. Juli 2013", "3. Platz", "der 3. Platz", "3te", "80er",
    "1/100", "2½", "+49 30 1234567", "030 1234567", "+33 (0)1 23 45 67 89", "01.23.45.67.89", "abc@gmail.com",
    "https://www.beispiel.de/seite", "z. B.", "3 Mio. €", "1 h", "21 min", "1º", "3ª", "3er piso", "2:30 p.m.", "3.14",
    "2,5 millones", "€2 millones", "123 Main St.", "Austin, TX 78701", "C.P. 28014", "siglo XXI", "Felipe VI",
    "XXe siècle", "Louis XIV", "14 h 30", "14.30 Uhr", "2013-07-24", "Juli 2013", "6,0", "0,50 €", "1 000 000 €", "1ᵉʳ",
    "123e", "Sr.", "Mme",
    "5-10", "5–10", "2+3=5", "x = -5", "3 × 4", "2x4", "5'10\"",
    "1/2 kg", "9.8 m/s²", "abc@gmail.com", "http://x.io:80/a?b=c", "COVID-19", "123 Main St", "IL 62704", "62704-1234",
    "2个", "第2名", "3:30pm", "¥12.50", "½", "5kg", "10-20%", "13812345678", "2^3",
    "between 1939-1945", "~50", "2 < x < 5", "+44 20 7946 0958", "123-45-6789", "ext. 123", "PO Box 123", "6 ft 2 in",
    "19th-century", "50 USD", "Rs. 500", "10\u00a2", "2024年第1季度", "2019-2020年", "2-3个", "9点-10点", "-3%", "120㎡",
    "400-800-8888", "+86 138 1234 5678", "π≈3.14", "80后", "1:2.5", "100元/月", "12:30分", "Jan 2020", "\u00bd", "2\u00bd",
    "2.2 lbs.", "5 lbs. of", "$5/month", "24:00", "3月1日-3月5日", "邮编100080", "1990s", "the 90's", "#12345",
    "admin@localhost", "noreply@github.com", "x \u2208 A", "\u2200x", "\u0394x", "P/N 123-456", "#A-123", "1970s-80s", "2008-09",
    "FY2023-24", "c. 1850", "1990s-era", "\u00a7 5", "C#", "10/10", "@user", "10:30 a.m. ET", "5 p.m. UTC-5", "12:00 noon",
    "0700 hours", "5 KG", "9.8 m/s2", "5\u203210\u2033", "2024年01月05日", "24年1月5日", "1/5/2024", "2024/01/05-2024/01/10",
    "1月3日放假", "3pm", "12 PM", "PM 3:30", "上午9点-下午5点", "$1.5 million", "$500 million", "100.00元", "A$100", "50\u00a2",
    "1st", "No.1", "第1、2名", "3F"};

std::vector<std::string> texts() {
    std::vector<std::string> out = kPieces;
    uint32_t state = 12345;
    auto next = [&]() {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % kPieces.size();
    };
    for (int i = 0; i < 240; ++i) {
        std::string text;
        for (int k = 0, n = 2 + i % 4; k < n; ++k) text += (k && i % 3 ? " " : "") + kPieces[next()];
        out.push_back(text);
    }
    return out;
}

// Every block the classifier of each language writes for the texts is accepted by its verbaliser.
void expectEveryBlockVerbalised(const std::vector<std::string>& all,
                                const std::vector<const char*>& codes = {"de", "en", "es", "fr", "hi", "ja", "zh"}) {
    for (const char* code : codes) {
        auto classify = member(std::string(code) + "_classify.fst");
        auto verbalize = member(std::string(code) + "_verbalize.fst");
        ASSERT_TRUE(classify && verbalize) << code;
        for (const std::string& text : all) {
            auto tagged = tp::fst::engine::apply(*classify, text);
            EXPECT_TRUE(tagged.has_value()) << code << ": " << text << " is not classified";
            if (!tagged) continue;
            for (const auto& field : tp::fst::driver::TagParser(*tagged).fields()) {
                bool read = tp::fst::driver::forEachSerialization(
                    {field}, tp::fst::driver::kMaxVerbalizerAttempts,
                    [&](const std::string& serialized) { return tp::fst::engine::apply(*verbalize, serialized).has_value(); });
                EXPECT_TRUE(read) << code << ": " << text << " gives a block no verbaliser path reads in " << *tagged;
            }
        }
    }
}

TEST(GrammarCoverage, EveryBlockTheClassifierWritesIsVerbalised) {
    const std::vector<std::string> all = texts();
    expectEveryBlockVerbalised(all);
}

// The written forms of Hindi and Japanese text (Devanagari digits and endings, rupee amounts, Indian telephone
// numbers and PIN codes, wave-dash ranges, block addresses, era dates), alone and run together, in every
// language.
const std::vector<std::string> kScriptPieces = {
    "5वीं", "1ला", "३.१४", "₹5 करोड़", "₹1,500/-", "₹0.50", "+91 98765 43210", "9876543210", "011-23456789",
    "पिन कोड 110001", "दिल्ली-110001", "A-45", "सेक्टर-15", "डॉ.", "2 + 3 = 5", "10 - 4 = 6", "1 1/2", "½",
    "एलिज़ाबेथ II", "अध्याय IV", "XII", "15 अगस्त, 1947", "August 15, 1947", "1947 में", "5:30 बजे", "10:15:30",
    "5 PM", "60 km/h", "abc@gmail.com", "https://www.india.gov.in/hi/", "१५/०८/१९४७", "1947-08-15", "10〜20",
    "9:00-17:00", "Ⅱ", "03-1234-5678", "+81 3-1234-5678", "〒100-0001", "1-2-3", "1丁目2-3", "㈱", "vs", "5kgの",
    "30℃", "A4", "SH-01A", "$1.50", "¥1,000-", "1st", "No.1", "5日(金)", "R6.1.5", "2024.1.5", "1/5(金)",
    "COVID-19", "メールはa@b.jpです", "10-20 km", "२०-३०", "१९९०-२०००", "5-6kg", "10-20%", "¥100-200", "¥100〜¥200",
    "3:30 PM", "AM9:00", "9am-5pm", "12B", "D-12/3", "सी-45", "टावर-B", "H.No. 12", "AED 100", "₹10.5", "₹5 लाख 50 हज़ार",
    "5 > 3", "x ≥ 5", "5²", "√16", "±5", "⅐", "3/4th", "¹⁄₂", "1/2 kg", "192.168.0.1", "file.pdf", "abc@gmail.com।", "+2.5",
    "1.5 million", "1.5x", "1.5-2.5", "(iv)", "XIX सदी", "भाग-II", "15/08/47", "5th January 2024", "5-10 जनवरी",
    "जनवरी-मार्च 2024", "5 KG", "5'10\"", "100 km/hr", "1ST", "21st सदी", "5 वीं", "abc＠example.com", "資料.pdf",
    "03 1234 5678", "内線123", "HDMI2.1", "IPv6", "５ｋｇ", "1,013hPa", "USD 100", "¥10億", "#1", "①", "ナンバー1", "▲5",
    "Co., Ltd.", "×"};

// The pieces alone and 160 texts of two to four of them, picked by a fixed sequence from `seed`, run together
// or with spaces between.
std::vector<std::string> piecesAloneAndRunTogether(const std::vector<std::string>& pieces, uint32_t seed) {
    std::vector<std::string> all = pieces;
    uint32_t state = seed;
    for (int i = 0; i < 160; ++i) {
        std::string text;
        for (int k = 0, n = 2 + i % 3; k < n; ++k) {
            state = state * 1103515245u + 12345u;
            text += (k && i % 3 ? " " : "") + pieces[(state >> 16) % pieces.size()];
        }
        all.push_back(text);
    }
    return all;
}

TEST(GrammarCoverage, HindiAndJapaneseFormsAreVerbalisedInEveryLanguage) {
    expectEveryBlockVerbalised(piecesAloneAndRunTogether(kScriptPieces, 2024));
}

// The forms German, Spanish and French text writes in other ways (zones after times, two days before a month,
// queries and ports in addresses, telephone numbers after a word, currencies of many countries, decimals after
// "±", abbreviated scales), alone and run together, in those languages.
const std::vector<std::string> kEuropeanPieces = {
    "14:30 Uhr MEZ", "12:00 GMT+2", "6:00 UTC+05:30", "9–17 Uhr", "9:00-17:00", "24:00", "14:30 h", "vom 1. bis 3. Mai",
    "1.–3. Mai 2020", "ab 1.1.2021", "bis 31.12.2020", "01/2020", "2020/1/5", "14/07", "1.Januar", "3. OKT. 2020",
    "www.example.de/suche?q=test#top", "http://localhost:8080", "192.168.0.1", "mailto:a@b.de", "www.müller.de",
    "−3,5", "±0,5", "1 234,56", "1'234,50", "3.14", "1,5-2,5 %", "3,5 Mio", "2:30 P. M.", "14:30 hrs", "a las 14.30",
    "12:00 m.", "9:00 a.m. EST", "1 £", "₹500", "ARS 1.500", "$1,500.50", "S/. 20", "5 Kg", "25 ºC", "33 rpm", "1 %",
    "2.5 kg", "2.240 m.s.n.m.", "91 234 56 78", "Tel. 912 345 678", "ext. 123", "+34912345678", "(55) 12345678",
    "marzo 15, 2021", "15-mar-2021", "1ero de mayo", "3'5", "1,234.56", "Cap. Díaz", "No. 5", "s. XX", "2ième", "1ere",
    "xixe siècle", "XXe s.", "1 000e", "2ⁿᵈ", "1 000 000 000 000", "1 petite maison", "1 demi-heure", "3,141 592",
    "2,5 Md€", "1,2 M€", "10 k€", "Me Dupont", "St-Étienne", "P.-S.", "100 € HT", "Mo., 1. Januar 2024", "2021/22",
    "mar. 3 mai", "Juli '69", "USD 1,000.00", "Tel: 91 234 56 78"};

TEST(GrammarCoverage, GermanSpanishAndFrenchFormsAreVerbalised) {
    expectEveryBlockVerbalised(piecesAloneAndRunTogether(kEuropeanPieces, 83), {"de", "es", "fr"});
}

}  // namespace grammar_coverage_tests
