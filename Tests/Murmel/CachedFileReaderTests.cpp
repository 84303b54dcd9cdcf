// What the readers of the files kept in the model caches make of a FIFO that nothing writes to, standing
// where a cached table, vocabulary, tokenizer, configuration or voice belongs: the reader's own error at
// once, naming what stands there, never a wait for a writer that never comes.
#include "Murmel/ASR/AsrModels.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "Murmel/ASR/ParakeetLanguageModels.hpp"
#include "Murmel/ASR/RecognizerModelFiles.hpp"
#include "Murmel/ASR/Streaming/NemotronStreamingConfig.hpp"
#include "Murmel/ASR/Streaming/Tokenizer.hpp"
#include "Murmel/Diarizer/Offline/OfflineDiarizerModels.hpp"
#include "Murmel/LFM3Audio/LFM3AudioPackConfig.hpp"
#include "Murmel/LFM3Audio/LFM3AudioTables.hpp"
#include "Murmel/LFM3Audio/LFM3AudioTokenizer.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/FbankCmvn.hpp"
#include "Murmel/TTS/Chatterbox/Assets/SafetensorsFile.hpp"
#include "Murmel/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoTokenizer.hpp"
#include "Murmel/TTS/G2P/G2PModel.hpp"
#include "Murmel/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "Murmel/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinBertTokenizer.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmmTables.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"
#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3NativeSource.hpp"
#include "Murmel/TTS/LuxTts/G2p/LuxTtsG2p.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsTokenizer.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsBpeTokenizer.hpp"
#include "Murmel/TTS/PocketTts/Assets/PocketTtsConstantsLoader.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsVoiceCloner.hpp"
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallArch.hpp"
#include "Murmel/TTS/Shared/LexiconAssetCache.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3ResourceDownloader.hpp"
#include "Support/FileContents.hpp"
#include "Support/OddFiles.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace cached_file_reader_tests {

using namespace murmel;
namespace fs = std::filesystem;

// Each row puts a FIFO where one reader expects its file, runs that reader under
// returnsWithoutAWriter and expects a thrown error containing the row's text. Rows are grouped by
// area, and every row goes through the same steps.
TEST(CachedFileReaders, AFifoInACachedFilesPlaceGivesTheReadersErrorAtOnce) {
    testsupport::TemporaryDirectory directory;
    const fs::path root = directory.path();
    struct Row {
        const char* label;
        fs::path file;                // where the FIFO stands
        std::function<void()> read;   // the reader, on the folder that holds it
        std::string error;            // what the reader's error says (a part of its text)
    };
    // The wording most expected texts share; each row builds its own text around it.
    const std::string fifo = "not a regular file but a FIFO";
    // Expected texts differ by reader: most contain the FIFO wording, the ARPA row names the
    // file's path instead, and the LuxTTS tokens row names both. The lambdas capture root by
    // reference and run only inside this test, while root exists.
    const std::vector<Row> rows{
        // Speech synthesis.
        {"English lexicon cache", root / "en" / "us_lexicon_cache.json",
         [&] { LexiconAssetCache().ensureLoaded(root / "en", {"a"}, "us_lexicon_cache.json"); },
         "Failed to load lexicon cache: The file \"us_lexicon_cache.json\" couldn’t be read (" + fifo + ")."},
        {"Kokoro lexicon cache", root / "kokoro" / "es_lexicon.json", [&] { KokoroAneLexicon(root / "kokoro" / "es_lexicon.json"); },
         "Failed to load lexicon cache es_lexicon.json: The file couldn’t be opened because it is " + fifo + "."},
        {"Kokoro phoneme vocabulary", root / "ane" / "vocab.json", [&] { KokoroAneVocab::load(root / "ane" / "vocab.json"); },
         "cannot read the vocabulary: " + fifo},
        {"Kokoro voice pack", root / "ane" / "af_heart.bin", [&] { KokoroAneVoicePack::load(root / "ane" / "af_heart.bin"); },
         "Cannot read the voice pack: " + fifo},
        {"Mandarin pinyin dictionary", root / "zh" / "pinyin_single.bin",
         [&] {
             // The phrase file is an ordinary empty file, so the single-character file, the FIFO,
             // is the one odd file the loader meets.
             testsupport::writeFile(root / "zh" / "pinyin_phrases.bin", "");
             MandarinPinyinDict::load(root / "zh" / "pinyin_single.bin", root / "zh" / "pinyin_phrases.bin");
         },
         fifo},
        {"jieba tables", root / "jieba" / "jieba_hmm_start.bin", [&] { MandarinJiebaHmmTables::load(root / "jieba"); }, fifo},
        {"g2pW vocabulary", root / "g2pw" / "vocab.txt", [&] { MandarinBertTokenizer::load(root / "g2pw" / "vocab.txt"); }, fifo},
        {"polyphonic characters", root / "g2pw" / "POLYPHONIC_CHARS.txt",
         [&] { MandarinPolyphoneCatalog::load(root / "g2pw" / "POLYPHONIC_CHARS.txt"); }, fifo},
        {"V3 native source", root / "v3" / "native-source.json", [&] { KokoroAneV3NativeSource(root / "v3" / "native-source.json"); },
         "cannot read native source parameters: " + fifo},
        {"neural G2P vocabulary", G2PModel(root / "g2p").kokoroDirectory() / "g2p_vocab.json", [&] { G2PModel(root / "g2p").loadIfNeeded(); },
         "cannot read the vocabulary: " + fifo},
        {"Nano tokenizer", root / "nano" / "vocab.json",
         [&] {
             // The merges and added-tokens files are ordinary, so the vocabulary FIFO is the only
             // odd file the tokenizer meets.
             testsupport::writeFile(root / "nano" / "merges.txt", "");
             testsupport::writeFile(root / "nano" / "added_tokens.json", "{}");
             ChatterboxNanoTokenizer(root / "nano" / "vocab.json", root / "nano" / "merges.txt", root / "nano" / "added_tokens.json");
         },
         "cannot read the tokenizer file: " + fifo},
        {"Chatterbox tokenizer", root / "cb" / "tokenizer.json", [&] { ChatterboxTokenizer(root / "cb" / "tokenizer.json"); },
         "cannot open the tokenizer file: " + fifo},
        {"Chatterbox tensors", root / "cb" / "conds.safetensors", [&] { SafetensorsFile(root / "cb" / "conds.safetensors"); },
         "cannot read the file: " + fifo},
        {"Supertonic-3 character table", root / "st3" / "unicode_indexer.json",
         [&] { Supertonic3ResourceDownloader::readUnicodeIndexer(root / "st3" / "unicode_indexer.json"); },
         "Supertonic3 unicode_indexer.json load failed: unicode_indexer.json: " + fifo},
        {"PocketTts voice", root / "pocket" / "alba.safetensors",
         [&] { PocketTtsConstantsLoader::loadVoiceSnapshot(root / "pocket" / "alba.safetensors", "alba"); }, "cannot read file: " + fifo},
        {"PocketTts small family's architecture", root / "small" / "arch.json", [&] { PocketTtsSmallArch::load(root / "small"); },
         "cannot read arch.json: " + fifo},
        {"NeuTTS tokenizer", root / "neutts" / "tokenizer.json", [&] { NeuTtsBpeTokenizer(root / "neutts" / "tokenizer.json"); },
         "cannot read the tokenizer: " + fifo},
        {"LuxTTS tokens", root / "lux" / "tokens.txt", [&] { LuxTtsTokenizer(root / "lux" / "tokens.txt"); },
         "LuxTTS tokenizer failure: cannot read " + (root / "lux" / "tokens.txt").string() + ": " + fifo},
        // Speech recognition, diarisation and the audio model.
        {"recogniser vocabulary", root / "asr" / "vocab.json", [&] { RecognizerModelFiles::loadVocabulary(root / "asr"); },
         "Cannot read the vocabulary: " + fifo},
        {"batch recogniser vocabulary", root / "batch" / "parakeet_vocab.json",
         [&] { AsrModels::parseVocabulary(root / "batch" / "parakeet_vocab.json"); },
         "Vocabulary parsing failed: the file cannot be read: " + fifo},
        {"language model vocabulary", root / "lm" / "vocab.json",
         [&] { ParakeetLanguageModelSupport::loadVocabulary(root / "lm" / "vocab.json", "test", AppLogger("CachedFileReaders")); },
         "Cannot read the vocabulary: " + fifo},
        {"streaming metadata", root / "nemotron" / "metadata.json", [&] { NemotronMetadata::readDocument(root / "nemotron" / "metadata.json"); },
         "Cannot read metadata: " + fifo},
        {"streaming vocabulary", root / "nemotron" / "tokenizer.json", [&] { Tokenizer(root / "nemotron" / "tokenizer.json"); },
         "cannot be read: " + fifo},
        {"word-spotting tokenizer", root / "spot" / "tokenizer.json", [&] { BpeTokenizer::load(root / "spot"); },
         "The file couldn’t be read: " + fifo},
        {"CTC vocabulary", root / "ctc" / "vocab.json", [&] { CtcModels::loadVocabulary(root / "ctc"); }, "The file couldn’t be read: " + fifo},
        {"PLDA parameters", root / "diar" / "plda-parameters.json", [&] { OfflineDiarizerModels::loadPLDAPsi(root / "diar"); },
         "cannot read the PLDA parameters: " + fifo},
        {"CMVN statistics", root / "fbank" / "am.mvn", [&] { FbankCmvn::read(root / "fbank" / "am.mvn"); }, fifo},
        {"audio model table", root / "lfm" / "table.bin", [&] { LFM3AudioTables::mapped(root / "lfm" / "table.bin", 4); },
         "cannot open the table: " + fifo},
        {"audio model configuration", root / "lfm" / "config.json", [&] { LFM3AudioPackConfig::load(root / "lfm" / "config.json"); },
         "cannot read the pack configuration: " + fifo},
        {"audio model tokenizer", root / "lfm" / "tokenizer.json", [&] { LFM3AudioTokenizer(root / "lfm" / "tokenizer.json"); },
         "cannot read the tokenizer: " + fifo},
        // Files a user names, read with the same care.
        {"custom vocabulary", root / "user" / "custom.json", [&] { CustomVocabularyContext::load(root / "user" / "custom.json"); },
         "The file couldn’t be read: " + fifo},
        {"ARPA language model", root / "user" / "words.arpa", [&] { ARPALanguageModel::load(root / "user" / "words.arpa"); },
         "Cannot open ARPA file: " + (root / "user" / "words.arpa").string()},
        {"Mandarin custom lexicon", root / "user" / "lexicon.txt", [&] { MandarinCustomLexicon::load(root / "user" / "lexicon.txt"); },
         "Cannot read the file: " + fifo},
        {"PocketTts cloned voice", root / "user" / "voice.bin", [&] { PocketTtsVoiceCloner::loadVoice(root / "user" / "voice.bin"); },
         "Cannot read the voice file: " + fifo},
        {"LuxTTS G2P lexicon", root / "user" / "lexicon.bin",
         [&] {
             // aux.json is an ordinary empty object, so the lexicon FIFO is the only odd file the
             // constructor meets.
             testsupport::writeFile(root / "user" / "aux.json", "{}");
             LuxTtsG2p(root / "user" / "lexicon.bin", root / "user" / "aux.json");
         },
         "cannot read file: " + fifo},
    };
    for (const auto& row : rows) {
        // Failures in this iteration carry the row's label.
        SCOPED_TRACE(row.label);
        // Each row creates its own parent folder, because most rows use a folder no earlier row
        // made.
        fs::create_directories(row.file.parent_path());
        testsupport::replaceWithFifo(row.file);
        // If the reader returns without throwing, error stays "(read)", which holds no row's
        // expected text, so the check below fails for that row.
        std::string error = "(read)";
        // Any std::exception from the reader is caught inside, so only its text leaves the block;
        // the helper's result says whether the reader returned at all.
        const bool returned = testsupport::returnsWithoutAWriter(row.file, [&] {
            try {
                row.read();
            } catch (const std::exception& failure) {
                error = failure.what();
            }
        });
        EXPECT_TRUE(returned) << "the reader waited for a writer of the FIFO";
        if (returned) {
            // Checked only after a return, since otherwise error holds nothing the reader
            // produced; a substring is enough because prefixes and paths around it differ.
            EXPECT_NE(error.find(row.error), std::string::npos) << error;
        }
        // symlink_status looks at the entry itself, so this sees the FIFO still in place rather
        // than anything it might point to.
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(row.file))) << "what stood there is left as it is";
    }
}

}  // namespace cached_file_reader_tests
