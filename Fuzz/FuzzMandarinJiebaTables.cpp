// The jieba HMM tables of the Mandarin segmenter ("jieba_hmm_start.bin", "jieba_hmm_trans.bin",
// "jieba_hmm_emit.bin": little-endian floats, 20-byte emission records) and a segmentation with them.
//
// Property: the files are either refused with the tables' LoadError or read; read tables encode to bytes
// that read back to the same encoding; any text segmented with them gives words that join back to its
// characters (the text itself, but for invalid UTF-8 beside joining scalars, which reads as U+FFFD).
#include "FuzzSupport.hpp"

#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"

using namespace murmel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteReader reader(data, size);
    const std::string start = reader.string();
    const std::string trans = reader.string();
    const std::string emit = reader.string(1 << 14);
    const std::string text = reader.rest();
    try {
        const MandarinJiebaHmmTables tables(start, trans, emit);
        const auto [s, t, e] = tables.encoded();
        FUZZ_EXPECT(MandarinJiebaHmmTables(s, t, e).encoded() == tables.encoded(), "encoded tables read back differently");
        std::string joined;
        for (const auto& word : MandarinJiebaHmm(tables).segment(text)) {
            FUZZ_EXPECT(!word.empty(), "an empty word");
            joined += word;
        }
        std::string characters;
        for (const auto& character : mandarintext::characters(text)) characters += character;
        FUZZ_EXPECT(joined == characters, "the words do not join back to the text's characters");
    } catch (const MandarinJiebaHmmTables::LoadError&) {
    }
    return 0;
}
