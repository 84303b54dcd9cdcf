// The custom vocabulary file readers (CustomVocabularyContext::loadVocabularyFile): the JSON form and
// the simple line format, chosen by the first non-blank byte.
//
// Property: a file either loads or is refused with a decoding error (JSONDecodingError) or a file
// error (not UTF-8); a loaded vocabulary holds only non-empty, valid UTF-8 terms with no alias empty
// and every per-term similarity in [0, 1]; writing the JSON form of its terms and reading it back gives
// the same terms.
#include "FuzzSupport.hpp"

#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Murmel/Shared/JSONDecodingError.hpp"

using namespace murmel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = fuzz::freshFolder("custom-vocabulary") / "words.txt";
    fuzz::writeFile(file, std::string_view(reinterpret_cast<const char*>(data), size));
    std::optional<CustomVocabularyContext> context;
    try {
        context = CustomVocabularyContext::loadVocabularyFile(file);
    } catch (const JSONDecodingError&) {
        return 0;
    } catch (const std::filesystem::filesystem_error& error) {
        FUZZ_EXPECT(error.code() == std::errc::illegal_byte_sequence, std::string("unexpected file error: ") + error.what());
        return 0;
    }
    CustomVocabularyConfig config;
    for (const auto& term : context->terms) {
        FUZZ_EXPECT(!term.text.empty(), "an empty term was kept");
        FUZZ_EXPECT(fuzz::isValidUTF8(term.text), "a term is not valid UTF-8");
        if (term.aliases) {
            FUZZ_EXPECT(!term.aliases->empty(), "an empty alias list is stored instead of none");
            for (const auto& alias : *term.aliases) FUZZ_EXPECT(!alias.empty(), "an empty alias was kept");
        }
        if (term.minSimilarity) FUZZ_EXPECT(*term.minSimilarity >= 0 && *term.minSimilarity <= 1, "a similarity outside [0, 1]");
        config.terms.push_back(term);
    }
    const auto back = CustomVocabularyConfig::fromJSON(config.toJSON());
    FUZZ_EXPECT(back.terms.size() == config.terms.size(), "the JSON form lost terms");
    for (std::size_t i = 0; i < back.terms.size(); ++i) {
        // NaN weights are the one value JSON cannot carry.
        const auto& a = back.terms[i];
        const auto& b = config.terms[i];
        FUZZ_EXPECT(a.text == b.text && a.aliases == b.aliases && a.tokenIds == b.tokenIds && a.ctcTokenIds == b.ctcTokenIds &&
                        a.minSimilarity == b.minSimilarity,
                    "the JSON form does not read back as the same term");
    }
    return 0;
}
