// The jieba HMM tables of the Mandarin segmenter ("jieba_hmm_start.bin", "jieba_hmm_trans.bin",
// "jieba_hmm_emit.bin": little-endian floats, 20-byte emission records) and a segmentation with them.
//
// Property: the files are either refused with the tables' LoadError or read; read tables encode to bytes
// that read back to the same encoding; any text segmented with them gives words that join back to it.
#include "FuzzSupport.hpp"

#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.hpp"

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
        FUZZ_EXPECT(joined == text, "the words do not join back to the text");
    } catch (const MandarinJiebaHmmTables::LoadError&) {
    }
    return 0;
}
