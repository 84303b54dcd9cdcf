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
    "123e", "Sr.", "Mme"};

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

TEST(GrammarCoverage, EveryBlockTheClassifierWritesIsVerbalised) {
    const std::vector<std::string> all = texts();
    for (const char* code : {"de", "en", "es", "fr", "hi", "ja", "zh"}) {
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

}  // namespace grammar_coverage_tests
