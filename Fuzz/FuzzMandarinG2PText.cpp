// What the Mandarin front end reads as text: a custom lexicon file, a "POLYPHONIC_CHARS.txt" catalogue,
// and the text to phonemise (numbers, punctuation, Chinese and anything else).
//
// Property: a lexicon is refused with KokoroAneError or holds only non-empty words with tokens, its
// longest key counted right; a catalogue is refused with its LoadError or every candidate index names a
// label and the characters are sorted; phonemising any text with the lexicon returns or fails only
// with KokoroAneError.
#include "FuzzSupport.hpp"

#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"

#include <algorithm>

using namespace murmel;

namespace {

const MandarinG2P& pipeline() {
    static const MandarinG2P g2p = [] {
        MandarinPinyinDict::Singles singles{{0x4F60, {"nǐ"}}, {0x597D, {"hǎo", "hào"}}, {0x4E00, {"yī"}}, {0x513F, {"ér"}},
                                            {0x5341, {"shí"}}, {0x4E8C, {"èr"}}, {0x4E07, {"wàn"}}, {0x96F6, {"líng"}}};
        MandarinPinyinDict::Phrases phrases{{"你好", {"nǐ", "hǎo"}}};
        using Row = MandarinJiebaHmmTables::Row;
        MandarinJiebaHmmTables tables(Row{-0.3, -1e30, -1e30, -1.5}, {Row{-1e30, -0.9, -0.5, -1e30}, Row{-1e30, -1.3, -0.3, -1e30},
                                                                       Row{-0.6, -1e30, -1e30, -0.8}, Row{-0.7, -1e30, -1e30, -0.7}},
                                      {{U'你', Row{-1, -5, -5, -2}}, {U'好', Row{-5, -5, -1, -2}}});
        return MandarinG2P(MandarinPinyinDict(phrases, singles), MandarinJiebaHmm(tables), nullptr);
    }();
    return g2p;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteReader reader(data, size);
    const std::string lexiconText = reader.string(1 << 12);
    const std::string catalogText = reader.string(1 << 12);
    const std::string text = reader.rest();

    MandarinCustomLexicon lexicon;
    try {
        lexicon = MandarinCustomLexicon::parse(lexiconText);
        std::ptrdiff_t longest = 0;
        for (const auto& [word, tokens] : lexicon.entries()) {
            FUZZ_EXPECT(!word.empty() && !tokens.empty(), "a lexicon entry without word or tokens");
            longest = std::max(longest, static_cast<std::ptrdiff_t>(mandarintext::characterCount(word)));
        }
        FUZZ_EXPECT(longest == lexicon.maxKeyCharCount(), "the longest key is counted wrong");
    } catch (const KokoroAneError&) {
    }

    try {
        const MandarinPolyphoneCatalog catalog(catalogText);
        FUZZ_EXPECT(std::is_sorted(catalog.chars().begin(), catalog.chars().end()), "catalogue characters are not sorted");
        for (const auto& [character, indices] : catalog.candidatesByChar())
            for (const auto index : indices)
                FUZZ_EXPECT(catalog.bopomofo(index).has_value(), "a candidate index names no label");
    } catch (const MandarinPolyphoneCatalog::LoadError&) {
    }

    MandarinG2P g2p = pipeline();
    g2p.setCustomLexicon(lexicon);
    try {
        (void)g2p.phonemize(text);
    } catch (const KokoroAneError& error) {
        FUZZ_EXPECT(error.code() == KokoroAneError::Code::inputProcessingFailed, "an unexpected error case");
    }
    return 0;
}
