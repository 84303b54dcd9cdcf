// The English lexicon-cache file the Kokoro and StyleTTS2 front ends read from a download
// (LexiconAssetCache): a JSON object mapping words to phoneme-token arrays under "lower" and
// "caseSensitive".
//
// Properties: a file loads or is refused with TTSError::processingFailed, never anything else; a loaded
// cache keeps only allowed tokens; a refused file leaves the cache unloaded and empty, so a later load of
// a good file starts clean.
#include "FuzzSupport.hpp"

#include "Murmel/TTS/Shared/LexiconAssetCache.hpp"
#include "Murmel/TTS/Shared/TTSError.hpp"

#include <unordered_set>

using namespace murmel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::unordered_set<std::string> englishLexiconAllowed{"h", "ə", "l", "ˈO", "w", "ɜ", "ɹ", "d", "ˌ", "A"};
    const auto folder = fuzz::freshFolder("english-lexicon");
    const std::string fileName = "us_lexicon_cache.json";
    fuzz::writeFile(folder / fileName, std::string_view(reinterpret_cast<const char*>(data), size));

    LexiconAssetCache cache;
    try {
        cache.ensureLoaded(folder, englishLexiconAllowed, fileName);
    } catch (const TTSError& error) {
        FUZZ_EXPECT(error.code() == TTSError::Code::processingFailed, std::string("another error case: ") + error.what());
        const auto left = cache.lexicons();
        FUZZ_EXPECT(!cache.isLoaded() && left.word.empty() && left.caseSensitive.empty(), "a refused file left entries behind");
        return 0;
    }
    FUZZ_EXPECT(cache.isLoaded(), "a load that did not throw left the cache unloaded");
    const auto lexicons = cache.lexicons();
    for (const auto* lexicon : {&lexicons.word, &lexicons.caseSensitive}) {
        for (const auto& [word, tokens] : *lexicon) {
            for (const auto& token : tokens) {
                FUZZ_EXPECT(englishLexiconAllowed.count(token) == 1, "a token outside the allowed set was kept for " + word);
            }
        }
    }
    return 0;
}
