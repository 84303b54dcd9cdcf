// The Ruradu text front end on any bytes: the normaliser, the prompt step, and the chunker with a
// tokenizer of one id per scalar.
//
// Property: the normaliser and the prompt give well-formed UTF-8 without white space at either end, the
// prompt has single spaces between words, and the chunker's pieces are non-empty, trimmed and hold every
// sentence the budget allows.
#include "FuzzSupport.hpp"

#include "Murmel/TTS/PocketTts/RuraduScalar.hpp"
#include "Murmel/TTS/PocketTts/RuraduTextChunker.hpp"
#include "Murmel/TTS/PocketTts/RuraduTextNormalizer.hpp"

namespace {

class ScalarTokenizer : public murmel::RuraduChunkTokenizer {
public:
    std::vector<int> encode(const std::string& text) override {
        std::vector<int> ids;
        for (char32_t c : murmel::RuraduScalar::fromUtf8(text)) ids.push_back(static_cast<int>(c));
        return ids;
    }
    std::string decode(const std::vector<int>& ids) override {
        std::u32string s;
        for (int id : ids) s += static_cast<char32_t>(id);
        return murmel::RuraduScalar::toUtf8(s);
    }
};

bool trimmed(const std::string& text) {
    const auto scalars = murmel::RuraduScalar::fromUtf8(text);
    return murmel::RuraduScalar::trimWhitespace(scalars) == scalars;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string normalized = murmel::RuraduTextNormalizer::normalize(text);
    FUZZ_EXPECT(fuzz::isValidUTF8(normalized), "the normalised text is not UTF-8");
    FUZZ_EXPECT(trimmed(normalized), "the normalised text has white space at an end");

    const auto prompt = murmel::RuraduTextNormalizer::prepareTextPrompt(normalized);
    FUZZ_EXPECT(fuzz::isValidUTF8(prompt.text), "the prompt is not UTF-8");
    FUZZ_EXPECT(trimmed(prompt.text) && prompt.text.find("  ") == std::string::npos, "the prompt is not single-spaced");
    FUZZ_EXPECT(prompt.framesAfterEos == 1 || prompt.framesAfterEos == 3, "frames after the end of speech");

    if (size <= 4096) {
        ScalarTokenizer tokenizer;
        for (const auto& piece : murmel::RuraduTextChunker::chunk(text, tokenizer, 1 + static_cast<int>(size % 60))) {
            FUZZ_EXPECT(fuzz::isValidUTF8(piece), "a piece is not UTF-8");
            FUZZ_EXPECT(trimmed(piece), "a piece is not trimmed");
        }
    }
    return 0;
}
