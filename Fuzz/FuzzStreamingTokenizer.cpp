// The streaming recognisers' vocabulary reader (Tokenizer, "vocab.json" / "tokenizer.json").
//
// Property: a file is either refused with std::runtime_error or read; a read vocabulary decodes every
// id it holds (and ids it does not) without failing, and its text never begins or ends with a space.
#include "FuzzSupport.hpp"

#include "Murmel/ASR/Streaming/Tokenizer.hpp"

#include <optional>
#include <stdexcept>

using namespace murmel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = fuzz::freshFolder("streaming-tokenizer") / "vocab.json";
    fuzz::writeFile(file, std::string_view(reinterpret_cast<const char*>(data), size));
    std::optional<Tokenizer> tokenizer;
    try {
        tokenizer.emplace(file);
    } catch (const std::runtime_error&) {
        return 0;
    }
    std::vector<std::int64_t> ids;
    for (const auto& [id, piece] : tokenizer->vocabulary()) {
        ids.push_back(id);
        FUZZ_EXPECT(tokenizer->piece(id) == piece, "a stored id does not look up its own piece");
    }
    ids.push_back(-1);
    ids.push_back(1 << 30);
    const std::string text = tokenizer->decode(ids);
    FUZZ_EXPECT(!text.starts_with(' ') && !text.ends_with(' '), "decoded text keeps a space at an end");
    return 0;
}
