// The neural English G2P model and the byte-level multilingual G2P model: greedy decoding against a
// NumPy reference on tiny real graphs fetched from a local hub, exact decoding traces with scripted
// models, vocabulary and file failures, the CI behaviour and the process-wide registries.
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/TTS/G2P/G2PModel.hpp"
#include "Murmel/TTS/G2P/MultilingualG2PModel.hpp"
#include "Murmel/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"
#include "Murmel/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "Murmel/TTS/TinyG2P.hpp"
#include "Platform/Environment.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

namespace neural_g2p_tests {

using namespace murmel;
namespace fs = std::filesystem;
using platform::MLFeatureDescription;
using platform::MLMultiArrayDataType;
using Tokens = std::optional<std::vector<std::string>>;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Creates the parent folders first, so a fixture can be written into a folder that does not exist
// yet; an existing file is replaced.
void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The tiny ONNX graphs are generated once for the whole suite; if that fails, every test is
// skipped with the reason.
class NeuralG2POnnxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string whyNot;
        if (const auto folder = tinyg2p::graphs(whyNot)) {
            graphs_ = *folder;
        } else {
            whyNot_ = whyNot;
        }
    }
    void SetUp() override {
        if (graphs_.empty()) GTEST_SKIP() << whyNot_;
    }
    static inline fs::path graphs_;
    static inline std::string whyNot_;
    testsupport::TemporaryDirectory directory;
    // Unsets CI for each test, so a load failure throws; the tests that check CI behaviour set it
    // again in their own scope.
    platform::Environment::Scoped ci{"CI", std::nullopt};
};

TEST_F(NeuralG2POnnxTest, ModelsFromTheHubDecodeGreedilyAsTheNumPyReferenceDoes) {
    // Publish both models' files in the "kokoro" repository of a local hub and fetch them as an engine would.
    const fs::path published = directory.path() / "published";
    tinyg2p::install(graphs_, published, true, true);
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment(&hub);
    const std::string remote = Repo(Repo::kokoro).remotePath();
    // Each regular file is published under its path relative to the folder, written with forward
    // slashes, as the hub's remote paths expect.
    for (const auto& entry : fs::recursive_directory_iterator(published)) {
        if (entry.is_regular_file()) hub.addFile(remote, fs::relative(entry.path(), published).generic_string(), fileText(entry.path()));
    }
    const fs::path models = directory.path() / "Models";
    ModelHub::download(Repo::kokoro, models, std::nullopt,
                       {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"});
    ASSERT_TRUE(fs::exists(models / "kokoro" / "g2p_vocab.json"));

    testsupport::ScopedLogCapture log;
    G2PModel english(models);
    // Letters, an apostrophe, a letter of the vocabulary outside ASCII, and characters it lacks (unknown id).
    const std::vector<std::string> words{"hello", "world", "cat", "x'y", "é", "naïve", "zq1", "a"};
    // The NumPy reference reads the same installed vocabulary and graphs, so it gives one token
    // list per word; a shorter result means the script failed, not the model.
    const auto expected = tinyg2p::referenceEnglish(models / "kokoro", words);
    ASSERT_EQ(expected.size(), words.size()) << "the NumPy reference failed";
    for (std::size_t k = 0; k < words.size(); ++k) {
        SCOPED_TRACE(words[k]);
        EXPECT_EQ(english.phonemize(words[k]), expected[k]);
    }
    // Exactly these two messages, once each, shows that the vocabulary and both graphs loaded a
    // single time across all eight words.
    EXPECT_EQ(log->messages("G2PModel"),
              (std::vector<std::string>{"Loaded G2P vocab (28 graphemes, 32 phonemes)", "Loaded G2P CoreML models"}));
    for (const auto& entry : log->entries()) {
        if (entry.category == "G2PModel") {
            EXPECT_EQ(entry.subsystem, "com.murmel.tts");
        }
    }

    // One model answers in both languages: the language is chosen per call, and the reference is
    // keyed by the same three-letter code.
    MultilingualG2PModel multilingual(models);
    for (const auto& [code, language] : {std::pair{"fra", MultilingualG2PLanguage::french}, {"spa", MultilingualG2PLanguage::spanish}}) {
        const std::vector<std::string> mlWords{"bonjour", "été", "chat", "hola"};
        const auto mlExpected = tinyg2p::referenceMultilingual(code, mlWords);
        ASSERT_EQ(mlExpected.size(), mlWords.size()) << "the NumPy reference failed";
        for (std::size_t k = 0; k < mlWords.size(); ++k) {
            SCOPED_TRACE(std::string(code) + " " + mlWords[k]);
            EXPECT_EQ(multilingual.phonemize(mlWords[k], language), mlExpected[k]);
        }
    }
    // A single load message across both languages and all words shows the multilingual models load
    // once and are then reused.
    EXPECT_EQ(log->messages("MultilingualG2PModel"),
              (std::vector<std::string>{"Loaded multilingual G2P CoreML models from " + (models / "kokoro").string()}));
}

TEST_F(NeuralG2POnnxTest, TheVocabularyChoosesTheSpecialIdsAndSkipsUnusableEntries) {
    const fs::path kokoro = directory.path() / "kokoro";
    tinyg2p::install(graphs_, kokoro, true, false);
    {
        G2PModel model(directory.path());
        // Loads without phonemizing, just to read the special ids; the tiny vocabulary gives begin
        // 1, end 2 and unknown 3.
        model.loadIfNeeded();
        EXPECT_EQ(model.bosTokenId(), 1);
        EXPECT_EQ(model.eosTokenId(), 2);
        EXPECT_EQ(model.unkTokenId(), 3);
    }
    // Other begin, end and unknown ids change what is fed and where decoding stops.
    auto vocab = platform::parseJSON(fileText(kokoro / "g2p_vocab.json"));
    vocab["bos_token_id"] = 5;
    vocab["eos_token_id"] = 9;
    vocab["unk_token_id"] = 6;
    writeText(kokoro / "g2p_vocab.json", platform::dumpJSON(vocab));
    G2PModel model(directory.path());
    const std::vector<std::string> words{"hello", "cat", "zq1"};
    // The reference reads the rewritten file too, so it follows the new begin, end and unknown
    // ids.
    const auto expected = tinyg2p::referenceEnglish(kokoro, words);
    ASSERT_EQ(expected.size(), words.size());
    for (std::size_t k = 0; k < words.size(); ++k) EXPECT_EQ(model.phonemize(words[k]), expected[k]) << words[k];
    EXPECT_EQ(model.bosTokenId(), 5);
    EXPECT_EQ(model.eosTokenId(), 9);
    EXPECT_EQ(model.unkTokenId(), 6);
}

// The cases run in order and build on each other's files: each prepare overwrites the vocabulary
// or adds a bundle, so the last case has a valid vocabulary and an encoder but no decoder.
TEST_F(NeuralG2POnnxTest, LoadFailuresNameTheFileAndUnderCIGiveNothingWithAWarning) {
    const fs::path kokoro = directory.path() / "kokoro";
    struct Case {
        std::string name;
        std::function<void()> prepare;
        std::string message;
    };
    const std::vector<Case> cases{
        {"no vocabulary", [] {}, "Failed to load G2P g2p_vocab.json: g2p_vocab.json not found at " + (kokoro / "g2p_vocab.json").string()},
        {"array", [&] { writeText(kokoro / "g2p_vocab.json", "[]"); }, "Failed to load G2P g2p_vocab.json: invalid JSON structure"},
        {"string id", [&] { writeText(kokoro / "g2p_vocab.json", R"({"grapheme_to_id": {"a": "4"}, "id_to_phoneme": {}})"); },
         "Failed to load G2P g2p_vocab.json: invalid JSON structure"},
        {"numeric phoneme", [&] { writeText(kokoro / "g2p_vocab.json", R"({"grapheme_to_id": {"a": 4}, "id_to_phoneme": {"4": 7}})"); },
         "Failed to load G2P g2p_vocab.json: invalid JSON structure"},
        {"no phonemes", [&] { writeText(kokoro / "g2p_vocab.json", R"({"grapheme_to_id": {"a": 4}})"); },
         "Failed to load G2P g2p_vocab.json: invalid JSON structure"},
        {"huge id", [&] { writeText(kokoro / "g2p_vocab.json", R"({"grapheme_to_id": {"a": 4}, "id_to_phoneme": {}, "eos_token_id": 4294967296})"); },
         "Failed to load G2P g2p_vocab.json: token id out of range"},
        {"no encoder", [&] { writeText(kokoro / "g2p_vocab.json", R"({"grapheme_to_id": {"a": 4}, "id_to_phoneme": {"4": "a"}})"); },
         "Failed to load G2P CoreML model: G2PEncoder.mlmodelc not found at " + (kokoro / "G2PEncoder.mlmodelc").string()},
        {"no decoder", [&] { tinyg2p::compile(graphs_ / "en_encoder.onnx", kokoro / "G2PEncoder.mlmodelc"); },
         "Failed to load G2P CoreML model: G2PDecoder.mlmodelc not found at " + (kokoro / "G2PDecoder.mlmodelc").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // A fresh model for each case, so no earlier load result can hide the new failure.
        G2PModel model(directory.path());
        try {
            (void)model.phonemize("cat");
            ADD_FAILURE() << "no error";
        } catch (const G2PModel::G2PModelError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        // With CI set, the same failing model gives no tokens and logs a warning naming the word
        // instead of throwing.
        platform::Environment::Scoped underCI("CI", "");
        testsupport::ScopedLogCapture log;
        EXPECT_EQ(model.phonemize("cat"), std::nullopt);
        EXPECT_EQ(log->messages("G2PModel").back(), "G2P unavailable in CI, returning nil for word: cat");
    }
    // A JSON syntax error is the parser's own.
    writeText(kokoro / "g2p_vocab.json", "{");
    G2PModel broken(directory.path());
    EXPECT_THROW(broken.loadIfNeeded(), std::exception);

    // Multilingual: the bundles are checked before anything loads.
    MultilingualG2PModel multilingual(directory.path() / "empty");
    try {
        multilingual.ensureModelsAvailable();
        ADD_FAILURE() << "no error";
    } catch (const MultilingualG2PError& error) {
        EXPECT_EQ(std::string(error.what()), "Failed to load multilingual G2P CoreML model: MultilingualG2PEncoder.mlmodelc not found at " +
                                                 (directory.path() / "empty" / "kokoro" / "MultilingualG2PEncoder.mlmodelc").string());
    }
    EXPECT_THROW((void)multilingual.phonemize("chat", MultilingualG2PLanguage::french), MultilingualG2PError);
    platform::Environment::Scoped underCI("CI", "1");
    testsupport::ScopedLogCapture log;
    EXPECT_EQ(multilingual.phonemize("chat", MultilingualG2PLanguage::french), std::nullopt);
    EXPECT_EQ(log->messages("MultilingualG2PModel"),
              (std::vector<std::string>{"Multilingual G2P unavailable in CI, returning nil for word: chat"}));
}

// Two installs: `whole` stays intact and is the source of the fresh copy; in `kokoro` the
// encoder's graph is cut in half so it no longer loads.
TEST_F(NeuralG2POnnxTest, ADamagedModelStaysWithoutAFreshCopyAndIsMendedByTheEnginesFetch) {
    // The English files every engine shares: the engine hands in its own fetch, and the rule is the same.
    const fs::path kokoro = directory.path() / "kokoro";
    const fs::path whole = directory.path() / "whole";
    tinyg2p::install(graphs_, whole, true, false);
    tinyg2p::install(graphs_, kokoro, true, false);
    fs::path graph;
    // Finds the .onnx graph inside the compiled encoder bundle, the file to be damaged.
    for (const auto& entry : fs::recursive_directory_iterator(kokoro / "G2PEncoder.mlmodelc")) {
        if (entry.path().extension() == ".onnx") graph = entry.path();
    }
    ASSERT_FALSE(graph.empty());
    const std::string good = fileText(graph);
    const std::string cut = good.substr(0, good.size() / 2);
    writeText(graph, cut);
    // Counts calls to the fetch across both models: one call for each.
    int fetches = 0;
    {
        // No fresh copy can be had: the files stay, and the error is the load's own with the fetch's beside it.
        G2PModel model(directory.path());
        try {
            // The fetch throws, so no fresh copy arrives; the error must start with the load's
            // prefix and also carry the fetch's message.
            model.loadIfNeeded(
                [&](const platform::CancellationToken&) {
                    ++fetches;
                    throw std::runtime_error("the hub cannot be reached");
                },
                {});
            ADD_FAILURE() << "the damaged model loaded";
        } catch (const G2PModel::G2PModelError& error) {
            const std::string text = error.what();
            EXPECT_EQ(text.rfind("Failed to load G2P CoreML model: ", 0), 0u) << text;
            EXPECT_NE(text.find("the hub cannot be reached"), std::string::npos) << text;
        }
        // After a failed fetch nothing is deleted: the cut graph, the vocabulary and the decoder
        // are all still on disk.
        EXPECT_EQ(fileText(graph), cut);
        EXPECT_TRUE(fs::exists(kokoro / "g2p_vocab.json"));
        EXPECT_TRUE(fs::exists(kokoro / "G2PDecoder.mlmodelc"));
    }
    // The engine's fetch brings what is missing: the fresh copy takes the damaged one's place and loads.
    G2PModel model(directory.path());
    // This fetch copies only names that are missing. The graph comes back whole, so the model must
    // have removed the damaged encoder bundle before fetching, and then loads the copy.
    model.loadIfNeeded(
        [&](const platform::CancellationToken&) {
            ++fetches;
            for (const char* name : {"g2p_vocab.json", "G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"}) {
                if (!fs::exists(kokoro / name)) fs::copy(whole / name, kokoro / name, fs::copy_options::recursive);
            }
        },
        {});
    EXPECT_EQ(fetches, 2);
    EXPECT_EQ(fileText(graph), good);
    EXPECT_NE(model.phonemize("cat"), std::nullopt);
}

// The shared instances are the ones the front ends would get from the registry for this root.
TEST_F(NeuralG2POnnxTest, UnknownWordsReachTheModelThroughTheFrontEnds) {
    tinyg2p::install(graphs_, directory.path() / "kokoro", true, true);
    const auto english = G2PModel::shared(directory.path());
    const auto multilingual = MultilingualG2PModel::shared(directory.path());
    const auto expected = tinyg2p::referenceEnglish(directory.path() / "kokoro", {"zork", "blorp"});
    ASSERT_EQ(expected.size(), 2u);
    // A lexicon that knows only "hello"; every other word goes to the callback, which asks the
    // English model.
    const KokoroAneEnglishPhonemizer phonemizer{{{"hello", {"h", "ə", "l", "ˈO"}}}, {}, {}, {","}, false};
    // Concatenates the tokens into one string; no tokens gives an empty string.
    auto join = [](const Tokens& tokens) {
        std::string out;
        for (const auto& token : tokens.value_or(std::vector<std::string>{})) out += token;
        return out;
    };
    // The key of an unknown word ("Zork," → "zork") is what the model sees.
    EXPECT_EQ(phonemizer.phonemize("Hello, Zork blorp", [&](const std::string& key) { return english->phonemize(key); }),
              "həlˈO, " + join(expected[0]) + " " + join(expected[1]));

    // French: the multilingual model answers for words the lexicon lacks, each asked once.
    const auto frenchExpected = tinyg2p::referenceMultilingual("fra", {"chat"});
    ASSERT_EQ(frenchExpected.size(), 1u);
    int asked = 0;
    // An empty lexicon, so every French word falls back to the model; `asked` counts those
    // fallbacks.
    FrenchG2P french(KokoroAneLexicon{}, [&](const std::string& word) -> std::optional<std::string> {
        ++asked;
        const auto tokens = multilingual->phonemize(word, MultilingualG2PLanguage::french);
        if (!tokens) return std::nullopt;
        return join(tokens);
    });
    const auto once = french.phonemize("chat");
    // "chat chat" after "chat" adds no call: the fallback result is cached per word across calls,
    // and the cache keeps the joined string.
    EXPECT_EQ(french.phonemize("chat chat"), once + " " + once);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(french.fallbackCache().at("chat"), join(frenchExpected[0]));
}

// Four threads ask the registry for the model at the same root and phonemize four words three
// times each.
TEST_F(NeuralG2POnnxTest, ConcurrentCallersShareOneModelAndGetTheSameAnswers) {
    tinyg2p::install(graphs_, directory.path() / "kokoro", true, false);
    const std::vector<std::string> words{"hello", "world", "cat", "a"};
    const auto expected = tinyg2p::referenceEnglish(directory.path() / "kokoro", words);
    ASSERT_EQ(expected.size(), words.size());
    std::vector<std::thread> threads;
    // One counter and one slot per thread, so the threads never write to the same element.
    std::vector<int> mismatches(4, 0);
    std::vector<std::shared_ptr<G2PModel>> seen(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            seen[static_cast<std::size_t>(t)] = G2PModel::shared(directory.path());
            for (int round = 0; round < 3; ++round) {
                for (std::size_t k = 0; k < words.size(); ++k) {
                    if (seen[static_cast<std::size_t>(t)]->phonemize(words[k]) != expected[k]) ++mismatches[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0);
        // Every thread got the same instance, so concurrent first calls still create only one
        // model for the root.
        EXPECT_EQ(seen[static_cast<std::size_t>(t)], seen[0]);
    }
}

// Logits [1, n, V] whose row n − 1 picks `id` (others rows zero).
std::shared_ptr<platform::MLMultiArray> logitsPicking(std::int64_t n, std::int64_t vocabulary, std::int64_t id) {
    auto logits = platform::MLMultiArray::make({1, n, vocabulary}, MLMultiArrayDataType::float32);
    logits->data<float>()[(n - 1) * vocabulary + id] = 5.0f;
    return logits;
}

// Flattens every element of the named array, in order, to int32, whatever its shape.
std::vector<std::int32_t> int32Values(const platform::MLFeatureProvider& in, const std::string& name) {
    const auto array = in.featureValue(name)->multiArrayValue();
    std::vector<std::int32_t> values;
    for (std::int64_t k = 0; k < array->count(); ++k) values.push_back(static_cast<std::int32_t>(array->value(k)));
    return values;
}

// Scripted English models in `kokoro`: the encoder records its input ids; the decoder predicts
// `script(n)` for a prefix of n ids (nothing: a logits array without dimensions is impossible, so
// throwing stands for a failed prediction).
struct ScriptedEnglish {
    // Writes compiled scripted encoder and decoder bundles and a vocabulary into `kokoro`. The
    // decoder's logits have 12 columns, so a script must return an id below 12.
    ScriptedEnglish(const fs::path& kokoro, std::function<std::int64_t(const std::vector<std::int32_t>& ids)> script)
        : encoder(platform::MLModelDescription{}
                      .addInput(MLFeatureDescription::multiArray("input_ids", {}, MLMultiArrayDataType::int32))
                      .addOutput(MLFeatureDescription::multiArray("encoder_hidden_states", {}, MLMultiArrayDataType::float32)),
                  [this](const platform::MLFeatureProvider& in, platform::MLState*) {
                      encoderInputs.push_back(int32Values(in, "input_ids"));
                      return platform::MLFeatureDictionary{
                          {"encoder_hidden_states", platform::MLMultiArray::make({1, 1, 2}, MLMultiArrayDataType::float32)}};
                  }),
          decoder(platform::MLModelDescription{}
                      .addInput(MLFeatureDescription::multiArray("decoder_input_ids", {}, MLMultiArrayDataType::int32))
                      .addInput(MLFeatureDescription::multiArray("encoder_hidden_states", {}, MLMultiArrayDataType::float32))
                      .addInput(MLFeatureDescription::multiArray("position_ids", {}, MLMultiArrayDataType::int32))
                      .addInput(MLFeatureDescription::multiArray("causal_mask", {}, MLMultiArrayDataType::float32))
                      .addOutput(MLFeatureDescription::multiArray("logits", {}, MLMultiArrayDataType::float32)),
                  [this, script](const platform::MLFeatureProvider& in, platform::MLState*) {
                      // Keeps the positions, mask and mask shape of the latest decoder run only;
                      // `decoderRuns` counts all runs.
                      const auto ids = int32Values(in, "decoder_input_ids");
                      lastPositions = int32Values(in, "position_ids");
                      const auto mask = in.featureValue("causal_mask")->multiArrayValue();
                      lastMask = mask->floatValues();
                      lastMaskShape = mask->shape();
                      ++decoderRuns;
                      return platform::MLFeatureDictionary{
                          {"logits", logitsPicking(static_cast<std::int64_t>(ids.size()), 12, script(ids))}};
                  }) {
        encoder.writeCompiled(kokoro, "G2PEncoder.mlmodelc");
        decoder.writeCompiled(kokoro, "G2PDecoder.mlmodelc");
        // The vocabulary names no special ids, so the defaults apply (begin 1, end 2, unknown 3).
        // It includes a multi-character grapheme, an empty one and a non-numeric phoneme key; the
        // model still loads with them.
        writeText(kokoro / "g2p_vocab.json",
                  R"({"grapheme_to_id": {"a": 4, "b": 5, "ab": 9, "": 9}, "id_to_phoneme": {"4": "ə", "5": "b", "6": "ˈæ", "1": "BOS", "3": "UNK", "0": "PAD", "x": "?"}})");
    }
    std::vector<std::vector<std::int32_t>> encoderInputs;
    std::vector<std::int32_t> lastPositions;
    std::vector<float> lastMask;
    platform::MLMultiArray::Shape lastMaskShape;
    int decoderRuns = 0;
    testsupport::ScriptedModel encoder;
    testsupport::ScriptedModel decoder;
};

// The script is indexed by prefix length. Every predicted id, special or not, must be appended to
// the prefix, or the second run would see one id again and predict 0 forever.
TEST(G2PModelDecoding, TheGreedyLoopFeedsThePrefixAndFiltersTheSpecialIds) {
    testsupport::TemporaryDirectory directory;
    platform::Environment::Scoped ci("CI", std::nullopt);
    // Predicts 0, 1 (begin), 4, 3 (unknown), 5, 6, then the end id.
    const std::vector<std::int64_t> order{0, 1, 4, 3, 5, 6, 2};
    ScriptedEnglish scripted(directory.path() / "kokoro", [&order](const std::vector<std::int32_t>& ids) { return order[ids.size() - 1]; });
    G2PModel model(directory.path());
    // Ids 0, 1 and 3 are dropped from the result although the vocabulary maps them; only 4, 5 and
    // 6 give phonemes, and 2 stops the loop.
    EXPECT_EQ(model.phonemize("abé"), (Tokens{{"ə", "b", "ˈæ"}}));
    // Begin, the graphemes (é unknown), end.
    EXPECT_EQ(scripted.encoderInputs, (std::vector<std::vector<std::int32_t>>{{1, 4, 5, 3, 2}}));
    EXPECT_EQ(scripted.decoderRuns, 7);
    // The last run saw seven ids: begin plus six predictions. Their positions run from 2 to 8,
    // each index plus 2.
    EXPECT_EQ(scripted.lastPositions, (std::vector<std::int32_t>{2, 3, 4, 5, 6, 7, 8}));
    ASSERT_EQ(scripted.lastMaskShape, (platform::MLMultiArray::Shape{1, 7, 7}));
    for (int row = 0; row < 7; ++row) {
        for (int column = 0; column < 7; ++column) {
            // A causal mask over the prefix: 0 where the column is at or before the row, −10000
            // after it.
            EXPECT_EQ(scripted.lastMask[static_cast<std::size_t>(row * 7 + column)], column <= row ? 0.0f : -10000.0f);
        }
    }
}

TEST(G2PModelDecoding, DecodingStopsAtTheEndIdOrAfterSixtyFourIds) {
    testsupport::TemporaryDirectory directory;
    platform::Environment::Scoped ci("CI", std::nullopt);
    std::int64_t next = 2;
    ScriptedEnglish scripted(directory.path() / "kokoro", [&next](const std::vector<std::int32_t>&) { return next; });
    G2PModel model(directory.path());
    // The end id first yields no tokens and no further run; an empty result is reported as
    // nothing, not as an empty list.
    EXPECT_EQ(model.phonemize("a"), std::nullopt);  // the end id first: nothing
    EXPECT_EQ(scripted.decoderRuns, 1);
    // Without an end id, decoding stops after 64 predictions, so this call adds 64 runs.
    next = 4;  // never the end id
    const auto tokens = model.phonemize("a");
    ASSERT_TRUE(tokens);
    EXPECT_EQ(tokens->size(), 64u);
    EXPECT_EQ(scripted.decoderRuns, 1 + 64);
    next = 7;  // ids without a phoneme are dropped
    // Id 7 has no phoneme, so all 64 predictions are dropped and the result is again nothing.
    EXPECT_EQ(model.phonemize("b"), std::nullopt);
}

TEST(G2PModelDecoding, AFailedModelRunIsReportedAsThePredictionError) {
    testsupport::TemporaryDirectory directory;
    platform::Environment::Scoped ci("CI", std::nullopt);
    ScriptedEnglish scripted(directory.path() / "kokoro", [](const std::vector<std::int32_t>& ids) -> std::int64_t {
        // The second decoder run throws, so the failure comes after a first successful step.
        if (ids.size() == 2) throw std::runtime_error("the graph broke");
        return 4;
    });
    G2PModel model(directory.path());
    try {
        (void)model.phonemize("a");
        ADD_FAILURE() << "no error";
    } catch (const G2PModel::G2PModelError& error) {
        EXPECT_EQ(error.code(), G2PModel::G2PModelError::Code::decoderPredictionFailed);
        EXPECT_STREQ(error.what(), "G2P decoder prediction failed.");
    }
    // An encoder without its output.
    testsupport::ScriptedModel silent(
        platform::MLModelDescription{}
            .addInput(MLFeatureDescription::multiArray("input_ids", {}, MLMultiArrayDataType::int32))
            .addOutput(MLFeatureDescription::multiArray("other", {}, MLMultiArrayDataType::float32)),
        [](const platform::MLFeatureProvider&, platform::MLState*) {
            return platform::MLFeatureDictionary{{"other", platform::MLMultiArray::make({1}, MLMultiArrayDataType::float32)}};
        });
    // The old bundle is removed first so that no file of it stays beside the new one.
    fs::remove_all(directory.path() / "kokoro" / "G2PEncoder.mlmodelc");
    silent.writeCompiled(directory.path() / "kokoro", "G2PEncoder.mlmodelc");
    G2PModel fresh(directory.path());
    // The inner catch checks the message and rethrows, so EXPECT_THROW also checks the error's
    // type.
    EXPECT_THROW(
        {
            try {
                (void)fresh.phonemize("a");
            } catch (const G2PModel::G2PModelError& error) {
                EXPECT_STREQ(error.what(), "G2P encoder prediction failed.");
                throw;
            }
        },
        G2PModel::G2PModelError);
}

// Scripted multilingual models: the decoder predicts `script(generated so far)`.
struct ScriptedMultilingual {
    // Bundles only; the byte-level model reads no vocabulary file. The logits have 262 columns.
    ScriptedMultilingual(const fs::path& kokoro, std::function<std::int64_t(const std::vector<std::int32_t>& input)> script)
        : encoder(platform::MLModelDescription{}
                      .addInput(MLFeatureDescription::multiArray("input_ids", {}, MLMultiArrayDataType::int32))
                      .addInput(MLFeatureDescription::multiArray("attention_mask", {}, MLMultiArrayDataType::int32))
                      .addOutput(MLFeatureDescription::multiArray("last_hidden_state", {}, MLMultiArrayDataType::float32)),
                  [this](const platform::MLFeatureProvider& in, platform::MLState*) {
                      // Keeps the latest encoder ids and mask, and the decoder's encoder mask, so
                      // a test can compare them.
                      inputIds = int32Values(in, "input_ids");
                      mask = int32Values(in, "attention_mask");
                      return platform::MLFeatureDictionary{
                          {"last_hidden_state", platform::MLMultiArray::make({1, 1, 2}, MLMultiArrayDataType::float32)}};
                  }),
          decoder(platform::MLModelDescription{}
                      .addInput(MLFeatureDescription::multiArray("decoder_input_ids", {}, MLMultiArrayDataType::int32))
                      .addInput(MLFeatureDescription::multiArray("encoder_hidden_states", {}, MLMultiArrayDataType::float32))
                      .addInput(MLFeatureDescription::multiArray("encoder_attention_mask", {}, MLMultiArrayDataType::int32))
                      .addOutput(MLFeatureDescription::multiArray("logits", {}, MLMultiArrayDataType::float32)),
                  [this, script](const platform::MLFeatureProvider& in, platform::MLState*) {
                      const auto ids = int32Values(in, "decoder_input_ids");
                      decoderMask = int32Values(in, "encoder_attention_mask");
                      ++decoderRuns;
                      return platform::MLFeatureDictionary{{"logits", logitsPicking(static_cast<std::int64_t>(ids.size()), 262, script(ids))}};
                  }) {
        encoder.writeCompiled(kokoro, "MultilingualG2PEncoder.mlmodelc");
        decoder.writeCompiled(kokoro, "MultilingualG2PDecoder.mlmodelc");
    }
    std::vector<std::int32_t> inputIds, mask, decoderMask;
    int decoderRuns = 0;
    testsupport::ScriptedModel encoder;
    testsupport::ScriptedModel decoder;
};

// A script that emits `ids` in order, then the end id.
std::function<std::int64_t(const std::vector<std::int32_t>&)> emitting(std::vector<std::int64_t> ids) {
    // The first decoder input holds only the start id, so size − 1 is how many ids came before.
    // For ids {10, 11}, prefixes of 1, 2 and 3 give 10, 11 and then 1, the end id: three runs, one
    // more than the ids.
    return [ids](const std::vector<std::int32_t>& input) {
        const std::size_t generated = input.size() - 1;
        return generated < ids.size() ? ids[generated] : std::int64_t{1};
    };
}

std::vector<std::int64_t> bytesOf(const std::string& text) {
    std::vector<std::int64_t> ids;
    // Each UTF-8 byte b becomes id b + 3, so bytes fill ids 3 to 258; ids 0 to 2 and 259 to 261
    // carry no byte.
    for (const char c : text) ids.push_back(static_cast<unsigned char>(c) + 3);
    return ids;
}

TEST(MultilingualG2PDecoding, TheWordGoesInTaggedAsBytesAndComesOutAsCharacters) {
    testsupport::TemporaryDirectory directory;
    platform::Environment::Scoped ci("CI", std::nullopt);
    struct Case {
        std::vector<std::int64_t> emitted;
        Tokens expected;
    };
    auto withSpecials = bytesOf("ʒ");
    withSpecials.insert(withSpecials.begin() + 1, {0, 2, 259, 261});  // no bytes: dropped before decoding
    // Whitespace separates tokens and is not kept; the nasal mark stays with its base as one
    // token; output that is only whitespace gives an empty list, which differs from nothing.
    const std::vector<Case> cases{
        {bytesOf("a b"), Tokens{{"a", "b"}}},
        {bytesOf("bɔ̃ʒuʁ"), Tokens{{"b", "ɔ̃", "ʒ", "u", "ʁ"}}},
        {withSpecials, Tokens{{"ʒ"}}},
        {bytesOf(" \t "), Tokens{std::vector<std::string>{}}},
        {{}, std::nullopt},                      // the end id first
        {{0xC3 + 3}, std::nullopt},              // a lone lead byte is not UTF-8
        {{0, 2}, std::nullopt},                  // no byte at all
    };
    for (const auto& c : cases) {
        // Each case rewrites the bundles and uses a fresh model, so no run or cache carries over.
        ScriptedMultilingual scripted(directory.path() / "kokoro", emitting(c.emitted));
        MultilingualG2PModel model(directory.path());
        EXPECT_EQ(model.phonemize("été", MultilingualG2PLanguage::french), c.expected);
        // "<fra>: été": each byte + 3, two ids for each é; a mask of ones.
        EXPECT_EQ(scripted.inputIds, (std::vector<std::int32_t>{63, 105, 117, 100, 65, 61, 35, 198, 172, 119, 198, 172}));
        EXPECT_EQ(scripted.mask, std::vector<std::int32_t>(12, 1));
        EXPECT_EQ(scripted.decoderMask, scripted.mask);
        // One run per emitted id, plus the run that yields the end id.
        EXPECT_EQ(scripted.decoderRuns, static_cast<int>(c.emitted.size()) + 1);
    }
    // The script never gives the end id, so the cap of 128 predictions ends decoding.
    ScriptedMultilingual endless(directory.path() / "kokoro", [](const std::vector<std::int32_t>&) { return std::int64_t{'o' + 3}; });
    MultilingualG2PModel model(directory.path());
    EXPECT_EQ(model.phonemize("x", MultilingualG2PLanguage::mandarinChinese), Tokens{std::vector<std::string>(128, "o")});
    EXPECT_EQ(endless.decoderRuns, 128);
    // Even for another language the encoder input starts with the prefix's opening bracket, as
    // byte + 3.
    EXPECT_EQ(endless.inputIds.front(), '<' + 3);
}

TEST(MultilingualG2PLanguages, CodesPrefixesAndVoiceNames) {
    EXPECT_EQ(prefix(MultilingualG2PLanguage::french), "<fra>: ");
    // The list follows the order of allMultilingualG2PLanguages, so each index pairs a language
    // with its code both ways.
    const std::vector<std::string> codes{"eng-us", "eng-uk", "spa", "fra", "hin", "ita", "jpn", "por-bz", "cmn"};
    for (std::size_t k = 0; k < codes.size(); ++k) {
        EXPECT_EQ(charsiuCode(allMultilingualG2PLanguages[k]), codes[k]);
        EXPECT_EQ(multilingualG2PLanguageFromRawValue(codes[k]), allMultilingualG2PLanguages[k]);
    }
    EXPECT_EQ(multilingualG2PLanguageFromRawValue("por-bz"), MultilingualG2PLanguage::brazilianPortuguese);
    // Only exact codes match: no case folding, no trimming, no short forms.
    for (const char* other : {"", "FRA", "fr", "eng", " spa"}) EXPECT_EQ(multilingualG2PLanguageFromRawValue(other), std::nullopt);
    // The voice's first letter picks the language and its second letter must be one the mapping
    // accepts; an unknown first letter, an unaccepted second letter, a single letter or an
    // upper-case letter gives nothing.
    EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice("ff_siwis"), MultilingualG2PLanguage::french);
    EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice("zm_yunxi"), MultilingualG2PLanguage::mandarinChinese);
    EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice("bm"), MultilingualG2PLanguage::britishEnglish);
    EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice("pf_dora"), MultilingualG2PLanguage::brazilianPortuguese);
    for (const char* other : {"f", "", "xx_voice", "fx_voice", "Ff_siwis"}) EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice(other), std::nullopt);
}

TEST(NeuralG2PRegistry, OneLiveInstancePerModelsRootHowEverItIsWritten) {
    testsupport::TemporaryDirectory directory;
    // HOME points into the temporary folder, so the default models root is `.cache/murmel/Models`
    // inside it.
    platform::Environment::Scoped home("HOME", directory.path().string());
    const fs::path root = directory.path() / ".cache" / "murmel" / "Models";
    fs::create_directories(root);
    fs::create_directory_symlink(root, directory.path() / "link");

    // The default, an explicit nullopt, the path itself, the path with a trailing slash and a
    // symlink to it all resolve to one instance; another folder gets its own.
    auto first = G2PModel::shared();
    EXPECT_EQ(G2PModel::shared(std::nullopt), first);
    EXPECT_EQ(G2PModel::shared(root), first);
    EXPECT_EQ(G2PModel::shared(fs::path(root.string() + "/")), first);
    EXPECT_EQ(G2PModel::shared(directory.path() / "link"), first);
    EXPECT_NE(G2PModel::shared(directory.path() / "other"), first);
    EXPECT_EQ(first->kokoroDirectory(), root / "kokoro");

    const G2PModel* address = first.get();
    std::weak_ptr<G2PModel> watch = first;
    first.reset();
    EXPECT_TRUE(watch.expired());  // the registry keeps no strong reference
    // With the last owner gone, asking again builds a new model for the same root.
    auto second = G2PModel::shared(root);
    EXPECT_TRUE(second);
    (void)address;

    // The multilingual registry follows the same rules: the symlink gives the same instance, and
    // it holds only weak references.
    auto multilingual = MultilingualG2PModel::shared();
    EXPECT_EQ(MultilingualG2PModel::shared(directory.path() / "link"), multilingual);
    EXPECT_EQ(multilingual->kokoroDirectory(), root / "kokoro");
    std::weak_ptr<MultilingualG2PModel> watchMultilingual = multilingual;
    multilingual.reset();
    EXPECT_TRUE(watchMultilingual.expired());
}

}  // namespace neural_g2p_tests
