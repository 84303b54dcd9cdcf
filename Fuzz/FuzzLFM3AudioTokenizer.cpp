// The audio language model's byte-level BPE tokenizer (LFM3AudioTokenizer) over the fuzzer's bytes as
// "tokenizer.json".
//
// Properties: a file is read or refused with JSONDecodingError or LFM3AudioError (invalidModel) only; a
// tokenizer that was made encodes the empty text into no ids, encodes any text (valid UTF-8 or not,
// with added-token look-alikes), and decodes any ids, known or not, into valid UTF-8.
#include "FuzzSupport.hpp"

#include "Murmel/LFM3Audio/LFM3AudioError.hpp"
#include "Murmel/LFM3Audio/LFM3AudioTokenizer.hpp"
#include "Murmel/Shared/JSONDecodingError.hpp"

#include <memory>

using namespace murmel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto folder = fuzz::freshFolder("lfm3-tokenizer");
    fuzz::writeFile(folder / "tokenizer.json", bytes);
    std::unique_ptr<LFM3AudioTokenizer> tokenizer;
    try {
        tokenizer = std::make_unique<LFM3AudioTokenizer>(folder / "tokenizer.json");
    } catch (const JSONDecodingError&) {
        return 0;
    } catch (const LFM3AudioError& error) {
        FUZZ_EXPECT(error.code() == LFM3AudioError::Code::invalidModel, std::string("unexpected refusal: ") + error.what());
        return 0;
    }
    FUZZ_EXPECT(tokenizer->encode("").empty(), "the empty text gives ids");
    for (const std::string_view text : {std::string_view("<|im_start|>Hello, world's 123 \n\n  x<|im_end|>"),
                                        std::string_view("  пример 🙂\t"), std::string_view("a\xff\xfe b\xc3"),
                                        std::string_view("<|<|im_start|im_end|>>")}) {
        const auto ids = tokenizer->encode(text);
        FUZZ_EXPECT(fuzz::isValidUTF8(tokenizer->decode(ids, false)), "decoding gave invalid UTF-8");
        FUZZ_EXPECT(fuzz::isValidUTF8(tokenizer->decode(ids, true)), "decoding gave invalid UTF-8");
    }
    std::vector<std::int32_t> ids;
    for (std::int32_t id = -3; id < 400; id += 7) ids.push_back(id);
    FUZZ_EXPECT(fuzz::isValidUTF8(tokenizer->decode(ids, false)), "decoding unknown ids gave invalid UTF-8");
    return 0;
}
