#pragma once
// The Kokoro engine's constants, shared by all five language variants: the output sample rate, the
// sequence and frame limits of one model run, the voice-pack geometry, the default voices and voice
// catalogues, and the names of the grapheme-to-phoneme assets in the model repository.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace murmel {

struct KokoroAneConstants {
    KokoroAneConstants() = delete;

    // Sample rate of all synthesized audio, in Hz.
    static constexpr std::int64_t sampleRate = 24000;
    // Longest token-id sequence of one model run: maxPhonemeLength phonemes plus the start and end tokens.
    static constexpr std::int64_t maxInputTokens = 512;
    // Most phonemes (counted as Unicode scalars) in one model run; the synthesis chain chunks at this length.
    static constexpr std::int64_t maxPhonemeLength = 510;
    // Token ids placed before and after the phoneme ids.
    static constexpr std::int32_t bosTokenId = 0;
    static constexpr std::int32_t eosTokenId = 0;
    // A voice pack: one row per phoneme count 1 to 510, of 256 32-bit floats.
    static constexpr std::int64_t voicePackRows = 510;
    static constexpr std::int64_t voicePackCols = 256;
    // Largest acoustic frame count the seven-model chain accepts in one run.
    static constexpr std::int64_t maxAcousticFrames = 2000;
    // The neutral speaking rate.
    static constexpr float defaultSpeed = 1.0f;

    static constexpr const char* defaultVoice = "af_heart";
    static constexpr const char* defaultVoiceMandarin = "zf_001";
    static constexpr const char* defaultVoiceJapanese = "jf_alpha";
    static constexpr const char* defaultVoiceSpanish = "ef_dora";
    static constexpr const char* defaultVoiceFrench = "ff_siwis";

    // Voice catalogues, each in ascending text order and built once. The English catalogue also names
    // voices of the other language prefixes (British English, Spanish, French, Hindi, Italian,
    // Japanese, Brazilian Portuguese and Mandarin).
    static const std::vector<std::string>& englishVoices();   // 54 names
    static const std::vector<std::string>& mandarinVoices();  // 103 names
    static const std::vector<std::string>& japaneseVoices();  // 5 names
    static const std::vector<std::string>& spanishVoices();   // 3 names
    static const std::vector<std::string>& frenchVoices();    // 1 name

    // The grapheme-to-phoneme assets: the hub repository that holds them all, their remote folders, the
    // local sub-folders that receive them, and their file names (an asset keeps its name when fetched).
    static constexpr const char* g2pRemoteRepo = "Tidewell/kokoro-82m-coreml";
    static constexpr const char* g2pRemoteSubdir = "ANE-zh/assets";
    static constexpr const char* g2pSubdir = "g2p";
    static constexpr const char* g2pPinyinSingleFile = "pinyin_single.bin";
    static constexpr const char* g2pPinyinSingleRemoteFile = "pinyin_single.bin";
    static constexpr const char* g2pPinyinPhrasesFile = "pinyin_phrases.bin";
    static constexpr const char* g2pPinyinPhrasesRemoteFile = "pinyin_phrases.bin";
    static constexpr const char* jiebaHmmStartFile = "jieba_hmm_start.bin";
    static constexpr const char* jiebaHmmStartRemoteFile = "jieba_hmm_start.bin";
    static constexpr const char* jiebaHmmTransFile = "jieba_hmm_trans.bin";
    static constexpr const char* jiebaHmmTransRemoteFile = "jieba_hmm_trans.bin";
    static constexpr const char* jiebaHmmEmitFile = "jieba_hmm_emit.bin";
    static constexpr const char* jiebaHmmEmitRemoteFile = "jieba_hmm_emit.bin";
    static constexpr const char* g2pwRemoteSubdir = "ANE-zh/g2pw";
    static constexpr const char* g2pwSubdir = "g2pw";
    static constexpr const char* g2pwModelBundle = "g2pw.mlmodelc";
    static constexpr const char* g2pwVocabFile = "vocab.txt";
    static constexpr const char* g2pwVocabRemoteFile = "vocab.txt";
    static constexpr const char* g2pwPolyphonicCharsFile = "POLYPHONIC_CHARS.txt";
    static constexpr const char* g2pwPolyphonicCharsRemoteFile = "POLYPHONIC_CHARS.txt";
    static constexpr const char* japaneseG2PRemoteSubdir = "ANE-ja/assets";
    static constexpr const char* japaneseSystemDictionaryFile = "sys.dic";
    static constexpr const char* japaneseUnknownDictionaryFile = "unk.dic";
    static constexpr const char* japaneseCharCategoryFile = "char.bin";
    static constexpr const char* japaneseConnectionMatrixFile = "matrix.bin";
    static constexpr const char* japaneseWordListFile = "ja_words.txt";
    // The five Japanese files in fetch order.
    static constexpr std::array<const char*, 5> japaneseG2PFiles{"sys.dic", "unk.dic", "char.bin", "matrix.bin",
                                                                 "ja_words.txt"};
    static constexpr const char* frenchLexiconCacheFile = "fr_lexicon_cache.json";
    static constexpr const char* spanishLexiconCacheFile = "es_lexicon_cache.json";
};

}  // namespace murmel
