// The English synthesis text tools on any bytes: the fallback passes of the English normaliser, the
// say-as interpreter with every kind, and the phoneme chunker in both counting modes.
//
// Property: every result is well-formed UTF-8; text without an ASCII digit or a roman list marker comes
// out of the normaliser as it went in; chunker pieces are non-empty and within the limit.
#include "FuzzSupport.hpp"

#include "Murmel/ITN/TextNormalizer.hpp"
#include "Murmel/TTS/Text/EnglishTextNormalizer.hpp"
#include "Murmel/TTS/Text/PhonemeChunker.hpp"
#include "Murmel/TTS/Text/SayAsInterpreter.hpp"
#include "Platform/Text/UTF8.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The grammar library is not opened here: its own targets fuzz it.
    static const murmel::TextNormalizer noGrammar("/nonexistent/libtext_processing.so.0");
    const std::string spoken = murmel::EnglishTextNormalizer::normalizeForFrontend(text, noGrammar);
    FUZZ_EXPECT(fuzz::isValidUTF8(spoken), "the normalised text is not UTF-8");
    const bool digits = text.find_first_of("0123456789") != std::string_view::npos;
    const bool roman = text.find_first_of("ivxIVX") != std::string_view::npos;
    if (!digits && !roman && fuzz::isValidUTF8(text)) FUZZ_EXPECT(spoken == text, "text without numbers was changed");

    if (size <= 4096) {
        static const char* kinds[] = {"characters", "cardinal", "ordinal", "year", "digits", "date",
                                      "time", "telephone", "fraction", "other"};
        for (const char* kind : kinds) {
            const std::string words = murmel::SayAsInterpreter::interpret(text, kind, std::string_view("dmy"));
            FUZZ_EXPECT(fuzz::isValidUTF8(words), std::string("say-as is not UTF-8 for ") + kind);
        }
        const int limit = 1 + static_cast<int>(size % 97);
        for (bool scalars : {false, true}) {
            for (const auto& piece : murmel::PhonemeChunker::chunk(
                     text, limit, murmel::PhonemeChunker::defaultBoundaryPunctuation(), scalars)) {
                FUZZ_EXPECT(!piece.empty() && fuzz::isValidUTF8(piece), "an empty or broken piece");
                if (scalars) {
                    std::u32string decoded;
                    platform::utf8::decode(piece, true, decoded);
                    FUZZ_EXPECT(decoded.size() <= static_cast<std::size_t>(limit), "a piece longer than the limit");
                }
            }
        }
    }
    return 0;
}
