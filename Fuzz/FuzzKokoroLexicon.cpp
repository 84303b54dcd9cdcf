// The lexicon-cache JSON of the French and Spanish front ends (KokoroAneLexicon) and the phoneme
// vocabulary (KokoroAneVocab), as the engine reads downloaded files.
//
// Property: a text either loads or is refused with the lexicon's error (KokoroAneError
// inputProcessingFailed naming the file) or, for the vocabulary, a JSON parse error or vocabParseFailed;
// a loaded lexicon contains every case-sensitive key and every lower-case key already in lower case, and
// its entries run through the Spanish and French pipelines; every vocabulary key is one character and a
// key of one scalar encodes as [0, id, 0].
#include "FuzzSupport.hpp"

#include "Murmel/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "Murmel/TTS/KokoroAne/G2P/French/FrenchPhonology.hpp"
#include "Murmel/TTS/KokoroAne/G2P/G2PText.hpp"
#include "Murmel/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"

#include <nlohmann/json.hpp>

using namespace murmel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const auto lexicon = KokoroAneLexicon::fromJSON(bytes, "fr_lexicon_cache.json");
        for (const auto& [word, phonemes] : lexicon.caseSensitive) FUZZ_EXPECT(lexicon.contains(word), "case-sensitive key " + word);
        int checked = 0;
        for (const auto& [word, phonemes] : lexicon.lower) {
            if (g2ptext::lowerUTF8(word) == word) FUZZ_EXPECT(lexicon.contains(word), "lower-case key " + word);
            if (++checked > 8) continue;
            (void)SpanishG2P::phonemize(word + " " + phonemes, lexicon);
            (void)FrenchPhonology::phonemize(
                word + " " + phonemes, [&](const std::string& w) { return lexicon.contains(w); },
                [&](const std::string& w) { return FrenchPhonology::lookup(w, lexicon); });
            (void)FrenchPhonology::mapToEspeak(phonemes, word);
        }
    } catch (const KokoroAneError& error) {
        FUZZ_EXPECT(error.code() == KokoroAneError::Code::inputProcessingFailed, error.what());
        FUZZ_EXPECT(std::string(error.what()).find("Failed to load lexicon cache fr_lexicon_cache.json: ") != std::string::npos,
                    error.what());
    }
    try {
        const auto vocab = KokoroAneVocab::fromJSON(bytes, "vocab.json");
        for (const auto& [key, id] : vocab.map) {
            const auto scalars = g2ptext::decode(key);
            FUZZ_EXPECT(g2ptext::characterCount(scalars) == 1, "vocabulary key " + key);
            if (scalars.size() == 1) FUZZ_EXPECT(vocab.encode(key) == (std::vector<std::int32_t>{0, id, 0}), "encoding of " + key);
        }
    } catch (const nlohmann::json::exception&) {
    } catch (const KokoroAneError& error) {
        FUZZ_EXPECT(error.code() == KokoroAneError::Code::vocabParseFailed, error.what());
    }
    return 0;
}
