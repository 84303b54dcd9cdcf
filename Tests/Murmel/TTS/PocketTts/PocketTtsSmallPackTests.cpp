// The small family's pack catalogue, descriptors, constants and voices: name lookup, "arch.json" and
// "pocket_state.json" with their checks, the fade-in ramp against NumPy, the tables, and both voice
// forms written here byte by byte.
#include "Murmel/Shared/JSONDecodingError.hpp"
#include "Murmel/Shared/SentencePieceProto.hpp"
#include "Murmel/TTS/PocketTts/Assets/PocketTtsConstantsLoader.hpp"
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallConstants.hpp"
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallModel.hpp"
#include "Murmel/TTS/PocketTts/TinyPocketTtsSmall.hpp"
#include "Murmel/SentencePieceModels.hpp"
#include "Support/FileContents.hpp"
#include "Support/RunCommand.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>

using namespace murmel;
using SmallLoadError = PocketTtsConstantsLoader::LoadError;

namespace {

namespace fs = std::filesystem;

// A complete arch.json for a model 8 wide with 2 layers and every required key present. The
// optional keys, such as eos_tail_extra, text_rank and the fade-in settings, are left out.
// unknown_key shows that extra keys do not fail decoding.
nlohmann::json smallPackArch() {
    return {{"model_id", "m"},         {"d_model", 8},          {"num_layers", 2},       {"num_heads", 2},         {"num_kv_heads", 2},
            {"head_dim", 2},           {"attn_dim", 4},         {"kv_dim", 4},           {"ff_dim", 16},           {"z_dim", 4},
            {"ldim", 4},               {"flow_type", "lsd"},    {"rope_max_period", 1e4}, {"eos_threshold", -4.0}, {"temperature", 0.6},
            {"min_frames_before_eos", 2}, {"text_vocab", 5},    {"insert_bos_before_voice", true}, {"sample_rate", 24000},
            {"frame_size", 1920},      {"upsample_stride", 16}, {"mimi_decoder_dim", 8}, {"mimi_decoder_layers", 1},
            {"mimi_decoder_heads", 1}, {"mimi_decoder_head_dim", 8}, {"mimi_decoder_context", 8}, {"unknown_key", 1}};
}

// A pocket_state.json built from the five numbers the consistency check reads: mimi capacity,
// tokens per frame, phase count, KV cache length and the prefill window. It lists prefill and
// generate but not generate_decode, and has one mimi state entry with an empty shape.
nlohmann::json smallPackState(std::int64_t capacity, std::int64_t perFrame, std::int64_t phases, std::int64_t kv, std::int64_t window = 3) {
    return {{"functions", {"prefill", "generate"}}, {"kv_cache_len", kv}, {"cond_prefill_t_max", window}, {"mimi_phases", phases},
            {"mimi_capacity", capacity}, {"mimi_tokens_per_frame", perFrame}, {"mimi_conv_io", {{"a", {1, 2}}}},
            {"mimi_state", {{"s", nlohmann::json::array()}}}};
}

// A safetensors file: the 8-byte header length, the JSON header, the tensors' bytes in order.
struct SmallTensor {
    std::string name, dtype;
    std::vector<std::int64_t> shape;
    std::string bytes;
};

// Each tensor's data_offsets are relative to the start of the data block and follow one another.
// Two tensors of 8 and 4 bytes, for example, get [0, 8] and [8, 12]. The header length is copied
// into the first eight bytes ahead of the JSON text.
std::string smallSafetensors(const std::vector<SmallTensor>& tensors) {
    nlohmann::json header = nlohmann::json::object();
    std::string data;
    for (const auto& tensor : tensors) {
        header[tensor.name] = {{"dtype", tensor.dtype}, {"shape", tensor.shape}, {"data_offsets", {data.size(), data.size() + tensor.bytes.size()}}};
        data += tensor.bytes;
    }
    const std::string text = header.dump();
    std::string file(8, '\0');
    const std::uint64_t length = text.size();
    std::memcpy(file.data(), &length, 8);
    return file + text + data;
}

// The floats' raw bytes in host order, four per value, used for both table files and tensor data.
std::string smallFloatBytes(const std::vector<float>& values) {
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}

// One int64 as eight raw bytes, used for the offset tensors.
std::string smallInt64Bytes(std::int64_t value) { return std::string(reinterpret_cast<const char*>(&value), 8); }

// Each test gets a fresh temporary folder as the pack folder that loaders read.
class PocketTtsSmallPackTest : public ::testing::Test {
protected:
    fs::path folder() const { return directory_.path(); }
    void writeJson(const std::string& name, const nlohmann::json& value) { testsupport::writeFile(folder() / name, value.dump()); }

    testsupport::TemporaryDirectory directory_;
};

// The cases show lookup ignores case, accepts short forms such as "18M", "2m-refl" and "RURADU",
// and accepts "ruradu-31m-en". The full english name with hyphens instead of underscores is
// rejected, and so are the empty name and the bare "english".
TEST(PocketTtsSmallCatalogTest, PackNamesResolveAsUsersWriteThem) {
    using Model = PocketTtsSmallModel;
    struct Case {
        const char* name;
        std::optional<Model> model;
    };
    const std::vector<Case> cases = {
        {"English_7M", Model::english7m},         {"english_18m_2026-10", Model::english18m},   {"english-18m-2026-10", std::nullopt},
        {"RURADU", Model::ruradu31m},             {"ruradu_31m", Model::ruradu31m},            {"ruradu-31m-en", Model::ruradu31m},
        {"english_18m_refl", Model::english18mRefl}, {"2m-refl", Model::english2mRefl},        {"18M", Model::english18m},
        {"", std::nullopt},                       {"english", std::nullopt},                   {"english_2m_refl_2026-10", Model::english2mRefl},
    };
    for (const auto& item : cases) EXPECT_EQ(PocketTtsSmallCatalog::modelFromName(item.name), item.model) << item.name;

    // Raw values match only exactly, so the raw name in capitals is not found.
    EXPECT_EQ(PocketTtsSmallCatalog::modelFromRawValue("ENGLISH_7M_2026-10"), std::nullopt);
    // For every model, the raw value maps back to the same model. Every english pack lives under
    // "v4/<raw>", while ruradu31m has its own folder and its own default voice.
    for (const auto model : PocketTtsSmallCatalog::allModels) {
        const auto raw = PocketTtsSmallCatalog::rawValue(model);
        EXPECT_EQ(PocketTtsSmallCatalog::modelFromRawValue(raw), model);
        EXPECT_EQ(PocketTtsSmallCatalog::repoSubdirectory(model), model == Model::ruradu31m ? "ruradu/ruradu-31m-en" : "v4/" + raw);
        EXPECT_EQ(PocketTtsSmallCatalog::defaultVoice(model), model == Model::ruradu31m ? "default" : "alba");
    }
    EXPECT_EQ(PocketTtsSmallCatalog::rawValue(Model::english7mRefl), "english_7m_refl_2026-10");
    // Precision raw values are also exact strings, so the camel-case spelling is refused.
    EXPECT_EQ(PocketTtsSmallCatalog::precisionFromRawValue("fp16-fused"), PocketTtsSmallMimiPrecision::fp16Fused);
    EXPECT_EQ(PocketTtsSmallCatalog::precisionFromRawValue("fp32"), PocketTtsSmallMimiPrecision::fp32);
    EXPECT_EQ(PocketTtsSmallCatalog::precisionFromRawValue("fp16Fused"), std::nullopt);
}

TEST_F(PocketTtsSmallPackTest, ArchJsonIsReadKeptAndWrittenBack) {
    try {
        PocketTtsSmallArch::load(folder());
        ADD_FAILURE() << "loaded without arch.json";
    } catch (const PocketTTSError& error) {
        // The missing-file message names arch.json and the folder searched.
        EXPECT_EQ(std::string(error.what()), "Model arch.json missing in " + folder().string() + " not found");
    }
    auto json = smallPackArch();
    writeJson("arch.json", json);
    auto arch = PocketTtsSmallArch::load(folder());
    EXPECT_EQ(arch.dModel, 8);
    EXPECT_EQ(arch.eosThreshold, -4.0f);
    // With the optional keys absent, there is no text rank, the extra frames after EOS fall back
    // to 2, and no fade-in ramp is built.
    EXPECT_FALSE(arch.textRank);
    EXPECT_EQ(arch.framesAfterEosExtra(), 2);
    EXPECT_TRUE(arch.fadeInRamp().empty());
    // Encoding and then decoding gives an equal descriptor, so every field read from the file is
    // written back.
    EXPECT_EQ(PocketTtsSmallArch::decode(arch.encode()), arch);

    // The optional fields: absent and null give nothing, 0 is kept.
    for (const auto& [value, extra] : std::vector<std::pair<nlohmann::json, std::int64_t>>{{nullptr, 2}, {0, 0}, {5, 5}}) {
        json["eos_tail_extra"] = value;
        json["text_rank"] = value;
        const auto decoded = PocketTtsSmallArch::decode(json.dump());
        EXPECT_EQ(decoded.framesAfterEosExtra(), extra);
        EXPECT_EQ(PocketTtsSmallArch::decode(decoded.encode()), decoded);
    }

    // A missing required key and a value of another type fail the decoding.
    auto missing = smallPackArch();
    missing.erase("frame_size");
    EXPECT_THROW(PocketTtsSmallArch::decode(missing.dump()), JSONDecodingError);
    // A value of the wrong JSON type fails with typeMismatch, and key() names the offending field,
    // for an integer, a string and a boolean key alike.
    for (const char* key : {"d_model", "flow_type", "insert_bos_before_voice"}) {
        auto wrong = smallPackArch();
        wrong[key] = nlohmann::json::array();
        try {
            PocketTtsSmallArch::decode(wrong.dump());
            ADD_FAILURE() << key;
        } catch (const JSONDecodingError& error) {
            EXPECT_EQ(error.code(), JSONDecodingError::Code::typeMismatch);
            EXPECT_EQ(error.key(), key);
        }
    }

    // A width below one row would let every table and voice through unchecked.
    for (const int width : {0, -3}) {
        // decode alone does not refuse this width. The check belongs to load, which reports
        // processingFailed with the width and folder in its message.
        json = smallPackArch();
        json["d_model"] = width;
        writeJson("arch.json", json);
        try {
            PocketTtsSmallArch::load(folder());
            ADD_FAILURE() << "d_model " << width << " loaded";
        } catch (const PocketTTSError& error) {
            EXPECT_EQ(error.code(), PocketTTSError::Code::processingFailed);
            EXPECT_EQ(error.message(), "arch.json is inconsistent: d_model " + std::to_string(width) + " in " + folder().string());
        }
    }
}

TEST(PocketTtsSmallRampTest, FadeInRampFollowsTheFormula) {
    struct Case {
        std::optional<bool> fadeIn;
        std::optional<double> ms;
        std::optional<std::string> shape;
        std::int64_t frameSize;
    };
    // With 24000 Hz, the first case gives trunc(5 x 24) = 120 gains, and the 100 ms case gives
    // 2400, capped at the frame's 1920. Zero, negative, NaN or absent ms, or fade-in false or
    // absent, give no ramp. 0.5 ms with a 16-sample frame gives 12 gains. 0.01 ms truncates to 0,
    // so no ramp. "Cosine" in capitals or no shape falls back to the linear t.
    const std::vector<Case> cases = {
        {true, 5.0, "cosine", 1920},   {true, 5.0, std::nullopt, 1920}, {true, 5.0, "Cosine", 1920}, {true, 100.0, "cosine", 1920},
        {true, 0.0, "cosine", 1920},   {true, -2.0, "cosine", 1920},    {false, 5.0, "cosine", 1920}, {std::nullopt, 5.0, "cosine", 1920},
        {true, std::nullopt, "cosine", 1920}, {true, std::nan(""), "cosine", 1920}, {true, 0.5, "cosine", 16}, {true, 0.01, "linear", 16},
    };
    // NumPy from the formula: n = trunc(ms x rate / 1000), count = min(frame, n), t = i / count in float32,
    // raised cosine with pi as the float 0x40490FDA only for exactly "cosine".
    nlohmann::json request = nlohmann::json::array();
    for (const auto& item : cases) {
        // JSON has no NaN, so it is sent as the string "nan". Python's float() turns that back
        // into NaN, which then fails "ms > 0" and gives an empty ramp.
        request.push_back({{"fade_in", item.fadeIn ? nlohmann::json(*item.fadeIn) : nlohmann::json()},
                           {"ms", item.ms ? (std::isnan(*item.ms) ? nlohmann::json("nan") : nlohmann::json(*item.ms)) : nlohmann::json()},
                           {"shape", item.shape ? nlohmann::json(*item.shape) : nlohmann::json()},
                           {"frame", item.frameSize}});
    }
    const std::string program = R"(
import json, struct, sys, numpy as np
out = []
for c in json.loads(sys.argv[1]):
    ms = float(c["ms"]) if c["ms"] is not None else None
    if not c["fade_in"] or ms is None or not ms > 0:
        out.append([]); continue
    count = min(c["frame"], int(ms * 24000 / 1000))
    if count <= 0:
        out.append([]); continue
    t = np.arange(count, dtype=np.float32) / np.float32(count)
    pi = np.frombuffer(struct.pack("<I", 0x40490FDA), np.float32)[0]
    g = ((np.float32(1) - np.cos(t * pi)) * np.float32(0.5)) if c["shape"] == "cosine" else t
    out.append([float(x) for x in g.astype(np.float32)])
print(json.dumps(out))
)";
    // The cases go to the interpreter as a single JSON argument, and the program prints one list
    // of gains per case, in the same order.
    const auto result = testsupport::runCommand({"/usr/bin/python3", "-c", program, request.dump()});
    // A missing interpreter or NumPy makes the run fail, and the test is skipped rather than
    // failed.
    if (result.status != 0) GTEST_SKIP() << "Debian's /usr/bin/python3 with NumPy is needed";
    const auto expected = nlohmann::json::parse(result.output);
    for (std::size_t c = 0; c < cases.size(); ++c) {
        // Each case is set straight on a default descriptor, with only the fields the ramp reads
        // filled in.
        PocketTtsSmallArch arch;
        arch.fadeIn = cases[c].fadeIn;
        arch.fadeInMs = cases[c].ms;
        arch.fadeInShape = cases[c].shape;
        arch.sampleRate = 24000;
        arch.frameSize = cases[c].frameSize;
        const auto ramp = arch.fadeInRamp();
        const auto reference = expected[c].get<std::vector<double>>();
        ASSERT_EQ(ramp.size(), reference.size()) << "case " << c;
        // Gains are compared one by one within 1e-7, so both the float32 t and the cosine constant
        // have to match the reference.
        for (std::size_t i = 0; i < ramp.size(); ++i) EXPECT_NEAR(ramp[i], reference[i], 1e-7) << "case " << c << " gain " << i;
        if (!ramp.empty()) {
            // Both shapes start at t = 0, so a nonempty ramp always begins at exactly 0.
            EXPECT_EQ(ramp.front(), 0.0f);
        }
    }
    // This checks the reference itself: 120 gains for 5 ms, and 1920 for 100 ms once capped at the
    // frame.
    EXPECT_EQ(expected[0].size(), 120u);
    EXPECT_EQ(expected[3].size(), 1920u);
}

TEST_F(PocketTtsSmallPackTest, StateJsonIsCheckedAndGivesThePhases) {
    try {
        PocketTtsSmallStateInfo::load(folder());
        ADD_FAILURE();
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.message(), "pocket_state.json missing in " + folder().string());
    }
    struct Case {
        std::int64_t capacity, perFrame, phases, kv, window;
        bool passes;
    };
    // Every passing case has phases equal to capacity, with positive tokens per frame, KV length
    // and window. A phase count of half or less than capacity, capacity 9 against 8 phases, and a
    // zero in any other field all fail.
    const std::vector<Case> cases = {
        {250, 2, 250, 512, 3, true}, {250, 2, 125, 512, 3, false}, {250, 2, 200, 512, 3, false}, {8, 2, 8, 16, 3, true},
        {8, 0, 8, 16, 3, false},     {9, 2, 8, 16, 3, false},      {8, 2, 8, 0, 3, false},      {8, 2, 8, 16, 0, false},
        // A capacity below one frame's tokens leaves no phase at all (every phase would be taken mod 0).
        {0, 2, 0, 16, 3, false},     {-2, 2, -2, 16, 3, false},
    };
    for (const auto& item : cases) {
        writeJson("pocket_state.json", smallPackState(item.capacity, item.perFrame, item.phases, item.kv, item.window));
        if (item.passes) {
            EXPECT_NO_THROW(PocketTtsSmallStateInfo::load(folder())) << item.capacity << "/" << item.perFrame;
            continue;
        }
        try {
            PocketTtsSmallStateInfo::load(folder());
            ADD_FAILURE() << item.capacity << "/" << item.perFrame << "/" << item.phases << " passed";
        } catch (const PocketTTSError& error) {
            // The message reports capacity, tokens per frame, phases and KV length but not the
            // window, so the case with window 0 produces the same text form.
            EXPECT_EQ(error.message(), "pocket_state.json is inconsistent: capacity " + std::to_string(item.capacity) + ", tokens/frame " +
                                           std::to_string(item.perFrame) + ", phases " + std::to_string(item.phases) + ", L " +
                                           std::to_string(item.kv));
        }
    }
    writeJson("pocket_state.json", smallPackState(8, 2, 8, 16));
    // Capacity 8 at 2 tokens per frame. Frames below 8 keep their own number, and later frames
    // cycle over 4 to 7, so frame 8 gives 4 and frame 9 gives 5.
    const auto four = PocketTtsSmallStateInfo::load(folder());
    EXPECT_EQ(four.mimiState.at("s"), std::vector<std::int64_t>{});
    EXPECT_FALSE(four.hasFusedGenerateDecode());
    // Each entry is the phase expected for frame 0 through 9.
    const std::vector<std::int64_t> expectedFour = {0, 1, 2, 3, 4, 5, 6, 7, 4, 5};
    for (std::int64_t frame = 0; frame < 10; ++frame) EXPECT_EQ(four.mimiPhase(frame), expectedFour[static_cast<std::size_t>(frame)]);
    writeJson("pocket_state.json", smallPackState(250, 2, 250, 512));
    const auto large = PocketTtsSmallStateInfo::load(folder());
    // With capacity 250 the cycle is 125 to 249, so frames 124, 125 and 249 keep their number,
    // while frame 250 wraps back to 125.
    for (const auto& [frame, phase] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {124, 124}, {125, 125}, {249, 249}, {250, 125}}) {
        EXPECT_EQ(large.mimiPhase(frame), phase) << frame;
    }
    auto fused = smallPackState(8, 2, 8, 16);
    fused["functions"].push_back("generate_decode");
    // hasFusedGenerateDecode is true only when the functions list names generate_decode.
    EXPECT_TRUE(PocketTtsSmallStateInfo::decode(fused.dump()).hasFusedGenerateDecode());
}

class PocketTtsSmallConstantsTest : public PocketTtsSmallPackTest {
protected:
    // A real tiny pack with its tokenizer, which the tests then strip of every voice file. Each
    // test writes exactly the voices it uses, and a missing generator turns into a skip.
    void SetUp() override {
        std::string whyNot;
        const auto graphs = tinysmall::generated(whyNot);
        if (!graphs) GTEST_SKIP() << whyNot;
        const auto models = sptest::trainedModels(whyNot);
        if (!models) GTEST_SKIP() << whyNot;
        tinysmall::writePack(*graphs, 16, folder(), *models / "plain.model");
        for (const auto& entry : fs::directory_iterator(folder() / "voices")) fs::remove(entry.path());
        fs::remove(folder() / "constants_bin" / "alba.safetensors");
    }
    fs::path bin() const { return folder() / "constants_bin"; }
    void write(const fs::path& file, const std::string& bytes) { testsupport::writeFile(file, bytes); }

    // A KV-cache voice file with `lengths[i]` positions in layer i (H = D = 2), value k + 0.5 at float k.
    static std::string snapshotFile(const std::vector<std::int64_t>& lengths, std::int64_t offsetDelta = 0) {
        std::vector<SmallTensor> tensors;
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            std::vector<float> values(static_cast<std::size_t>(2 * lengths[i] * 4));
            for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<float>(k) + 0.5f + 100.0f * static_cast<float>(i);
            const std::string base = "transformer.layers." + std::to_string(i) + ".self_attn";
            tensors.push_back({base + "/cache", "F32", {2, 1, lengths[i], 2, 2}, smallFloatBytes(values)});
            tensors.push_back({base + "/offset", "I64", {1}, smallInt64Bytes(lengths[i] + offsetDelta)});
        }
        return smallSafetensors(tensors);
    }
};

TEST_F(PocketTtsSmallConstantsTest, TablesLoadWithTheirSizesChecked) {
    auto constants = PocketTtsSmallConstants::load(folder());
    EXPECT_EQ(constants.bosEmbedding.size(), 4u);
    // The text table has 512 rows at the pack's width of 8. The two optional tables are absent in
    // the generated pack, so they load as empty.
    EXPECT_EQ(constants.textEmbedTable.size(), 512u * 8u);
    EXPECT_TRUE(constants.bosBeforeVoice.empty());
    EXPECT_TRUE(constants.speakerProjWeight.empty());
    EXPECT_EQ(constants.voicesDirectory, folder() / "voices");

    // Trailing bytes short of a float are ignored; the optional tables are read when present.
    const auto bos = testsupport::readFile(bin() / "bos_emb.bin");
    // Three trailing bytes do not make a whole float, so the embedding keeps its 4 floats.
    write(bin() / "bos_emb.bin", bos + "xyz");
    // Optional tables of the right length, 8 and 16 floats, are now present and must be read.
    write(bin() / "bos_before_voice.bin", smallFloatBytes(std::vector<float>(8, 0.25f)));
    write(bin() / "speaker_proj_weight.bin", smallFloatBytes(std::vector<float>(16, 1.0f)));
    constants = PocketTtsSmallConstants::load(folder());
    EXPECT_EQ(constants.bosEmbedding.size(), 4u);
    EXPECT_EQ(constants.bosBeforeVoice, std::vector<float>(8, 0.25f));
    EXPECT_EQ(constants.speakerProjWeight.size(), 16u);

    struct Refusal {
        std::string file, bytes;
        SmallLoadError::Code code;
        std::string text;
    };
    // Each refusal has a byte count that is not a whole number of floats ("abc") or a float count
    // the width does not allow, such as 12 in place of 16, 7 in place of 8, 5 in place of 4, or 8
    // in place of 4096. Each is reported as invalidSize, naming the file.
    const std::vector<Refusal> refusals = {
        {"speaker_proj_weight.bin", "abc", SmallLoadError::Code::invalidSize, "speaker_proj_weight.bin"},
        {"speaker_proj_weight.bin", smallFloatBytes(std::vector<float>(12, 1.0f)), SmallLoadError::Code::invalidSize, "speaker_proj_weight.bin"},
        {"bos_before_voice.bin", smallFloatBytes(std::vector<float>(7, 1.0f)), SmallLoadError::Code::invalidSize, "bos_before_voice.bin"},
        {"bos_emb.bin", smallFloatBytes(std::vector<float>(5, 1.0f)), SmallLoadError::Code::invalidSize, "bos_emb.bin"},
        {"text_embed_table.bin", smallFloatBytes(std::vector<float>(8, 1.0f)), SmallLoadError::Code::invalidSize, "text_embed_table.bin"},
    };
    for (const auto& refusal : refusals) {
        const auto kept = testsupport::readFile(bin() / refusal.file);
        write(bin() / refusal.file, refusal.bytes);
        try {
            PocketTtsSmallConstants::load(folder());
            ADD_FAILURE() << refusal.file;
        } catch (const SmallLoadError& error) {
            EXPECT_EQ(error.code(), refusal.code);
            EXPECT_EQ(error.text(), refusal.text);
        }
        // The good bytes are restored so that each following refusal sees only its own fault.
        write(bin() / refusal.file, kept);
    }
    // A tokenizer that cannot be parsed fails with the parser's own error.
    const auto tokenizer = testsupport::readFile(bin() / "tokenizer.model");
    // Bytes that do not parse as a tokenizer model fail with the parser's exception, which the
    // loader does not wrap.
    write(bin() / "tokenizer.model", "\x0a\xff\xff");
    EXPECT_THROW(PocketTtsSmallConstants::load(folder()), SentencePieceProto::ParseError);
    write(bin() / "tokenizer.model", tokenizer);
    EXPECT_NO_THROW(PocketTtsSmallConstants::load(folder()));
    // With the tokenizer removed, the loader reports fileNotFound and names the file.
    fs::remove(bin() / "tokenizer.model");
    try {
        PocketTtsSmallConstants::load(folder());
        ADD_FAILURE();
    } catch (const SmallLoadError& error) {
        EXPECT_EQ(error.code(), SmallLoadError::Code::fileNotFound);
        EXPECT_EQ(error.text(), "tokenizer.model");
    }
}

TEST_F(PocketTtsSmallConstantsTest, VoicesAreReadInBothFormsAndRefusedWhenMalformed) {
    const auto constants = PocketTtsSmallConstants::load(folder());
    write(bin() / "alba.safetensors", snapshotFile({3, 3}));
    // The two dots are part of the file name here, which lets a lookup of "../alba" be checked as
    // a plain name.
    write(bin() / "..alba.safetensors", snapshotFile({2, 2}));
    write(folder() / "voices" / "alba.safetensors", smallSafetensors({{"emb", "F32", {1, 2, 8}, smallFloatBytes(std::vector<float>(16, 2.0f))}}));
    write(folder() / "voices" / "other.safetensors",
          smallSafetensors({{"anything", "F32", {3, 8}, smallFloatBytes(std::vector<float>(24, -1.0f))}}));
    write(folder() / "voices" / "readme.txt", "not a voice");
    // Names come from both the constants_bin snapshots and the voices folder. alba is listed once,
    // readme.txt is not a voice, and the result is sorted.
    EXPECT_EQ(constants.voiceNames(), (std::vector<std::string>{"..alba", "alba", "other"}));
    // Slashes are dropped when the snapshot file is looked up, so "al/ba" finds alba. other exists
    // only as a conditioning voice.
    EXPECT_TRUE(constants.hasKVSnapshot("al/ba"));
    EXPECT_FALSE(constants.hasKVSnapshot("other"));

    // alba was written with two layers of length 3, so promptLength is 3 and each layer's K part
    // holds 3 x 2 x 2 = 12 floats.
    const auto voice = constants.loadVoice("alba");
    EXPECT_EQ(voice.promptLength, 3);
    ASSERT_EQ(voice.kLayers.size(), 2u);
    ASSERT_EQ(voice.vLayers.size(), 2u);
    EXPECT_EQ(voice.kLayers[1].size(), 12u);
    EXPECT_EQ(voice.kLayers[0][0], 0.5f);
    EXPECT_EQ(voice.vLayers[0][0], 12.5f);
    EXPECT_EQ(voice.vLayers[1][11], 123.5f);
    // The slash in "../alba" is dropped as well, leading to the "..alba" file and its 2 positions.
    const auto dotted = constants.loadVoice("../alba");
    EXPECT_EQ(dotted.name, "..alba");
    EXPECT_EQ(dotted.promptLength, 2);

    // emb shaped [1, 2, 8] gives 2 frames of 8. other's only tensor is accepted under any name and
    // shape [3, 8] gives 3 frames.
    const auto [rows, frames] = constants.loadVoiceConditioning("alba");
    EXPECT_EQ(frames, 2);
    EXPECT_EQ(rows, std::vector<float>(16, 2.0f));
    EXPECT_EQ(constants.loadVoiceConditioning("other").second, 3);

    struct Refusal {
        std::string file;
        std::string bytes;
        bool conditioning;
        std::string text;
    };
    // Each refusal is reported as malformed with a message naming the file and the fault. The
    // faults are unequal layer lengths, a missing layer, an offset against the cache length, a
    // wrong cache shape, a non-I64 offset, two tensors and no emb, and an emb not of width 8 in
    // F32.
    const std::vector<Refusal> refusals = {
        {"bad", snapshotFile({3, 4}), false, "bad.safetensors: layers differ in length"},
        {"bad", snapshotFile({3}), false, "bad.safetensors: missing layer 1"},
        {"bad", snapshotFile({3, 3}, 1), false, "bad.safetensors: layer 0 offset 4 != cache length 3"},
        {"bad",
         smallSafetensors({{"transformer.layers.0.self_attn/cache", "F32", {2, 1, 1, 3, 2}, smallFloatBytes(std::vector<float>(12))},
                           {"transformer.layers.0.self_attn/offset", "I64", {1}, smallInt64Bytes(1)}}),
         false, "bad.safetensors: layer 0 cache shape [2, 1, 1, 3, 2] does not match [2,1,n,2,2] F32"},
        {"bad",
         smallSafetensors({{"transformer.layers.0.self_attn/cache", "F32", {2, 1, 1, 2, 2}, smallFloatBytes(std::vector<float>(8))},
                           {"transformer.layers.0.self_attn/offset", "I32", {1}, std::string(4, '\1')}}),
         false, "bad.safetensors: layer 0 offset is not an I64 scalar"},
        {"bad",
         smallSafetensors({{"a", "F32", {1, 8}, smallFloatBytes(std::vector<float>(8))},
                           {"b", "F32", {1, 8}, smallFloatBytes(std::vector<float>(8))}}),
         true, "voices/bad.safetensors: no emb tensor"},
        {"bad", smallSafetensors({{"emb", "F32", {2, 4}, smallFloatBytes(std::vector<float>(8))}}), true,
         "voices/bad.safetensors: emb [2, 4] F32, expected [..., 8] F32"},
        {"bad", smallSafetensors({{"emb", "F16", {1, 8}, std::string(16, '\0')}}), true,
         "voices/bad.safetensors: emb [1, 8] F16, expected [..., 8] F32"},
    };
    for (const auto& refusal : refusals) {
        // Conditioning cases go into the voices folder and snapshot cases into constants_bin. Each
        // reuses the name bad, so every case replaces the file the one before it wrote.
        write((refusal.conditioning ? folder() / "voices" : bin()) / (refusal.file + ".safetensors"), refusal.bytes);
        try {
            if (refusal.conditioning) {
                constants.loadVoiceConditioning(refusal.file);
            } else {
                constants.loadVoice(refusal.file);
            }
            ADD_FAILURE() << refusal.text;
        } catch (const SmallLoadError& error) {
            EXPECT_EQ(error.code(), SmallLoadError::Code::malformed);
            EXPECT_EQ(error.text(), refusal.text);
        }
    }
    // A layer's bytes that disagree with its shape.
    auto tensors = std::vector<SmallTensor>{{"transformer.layers.0.self_attn/cache", "F32", {2, 1, 2, 2, 2}, smallFloatBytes(std::vector<float>(12))},
                                            {"transformer.layers.0.self_attn/offset", "I64", {1}, smallInt64Bytes(2)}};
    write(bin() / "short.safetensors", smallSafetensors(tensors));
    try {
        constants.loadVoice("short");
        ADD_FAILURE();
    } catch (const SmallLoadError& error) {
        EXPECT_EQ(error.code(), SmallLoadError::Code::invalidSize);
        EXPECT_EQ(error.text(), "short.safetensors layer 0 cache");
        EXPECT_EQ(error.expected(), 64);
        EXPECT_EQ(error.actual(), 48);
    }
    // A voice with no file gives fileNotFound. The snapshot names only its file, while
    // conditioning names the voices folder too.
    for (const auto& [call, text] : std::vector<std::pair<int, std::string>>{{0, "gone.safetensors"}, {1, "voices/gone.safetensors"}}) {
        try {
            if (call == 0) constants.loadVoice("gone");
            else constants.loadVoiceConditioning("gone");
            ADD_FAILURE();
        } catch (const SmallLoadError& error) {
            EXPECT_EQ(error.code(), SmallLoadError::Code::fileNotFound);
            EXPECT_EQ(error.text(), text);
        }
    }
}

TEST_F(PocketTtsSmallConstantsTest, EmbeddingClampsIdsToTheTable) {
    const auto constants = PocketTtsSmallConstants::load(folder());
    // Ids below 0 are clamped to row 0 and ids past the table to row 511. Four ids therefore give
    // four rows of 8, which is 32 floats in order.
    const auto rows = constants.embed({-5, 0, 512 + 10, 3});
    ASSERT_EQ(rows.size(), 32u);
    const auto row = [&](int id) { return std::vector<float>(constants.textEmbedTable.begin() + id * 8, constants.textEmbedTable.begin() + id * 8 + 8); };
    EXPECT_EQ(std::vector<float>(rows.begin(), rows.begin() + 8), row(0));
    EXPECT_EQ(std::vector<float>(rows.begin() + 8, rows.begin() + 16), row(0));
    EXPECT_EQ(std::vector<float>(rows.begin() + 16, rows.begin() + 24), row(511));
    EXPECT_EQ(std::vector<float>(rows.begin() + 24, rows.end()), row(3));
    // No ids give no rows.
    EXPECT_TRUE(constants.embed({}).empty());
}

}  // namespace
