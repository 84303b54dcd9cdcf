/*
 * Reads the Chatterbox embedding tables and a voice's conditioning from safetensors files and
 * checks their sizes against the model dimensions. load and loadVoice only read. validate is a
 * separate step, and both of its overloads end in the same voice check.
 */
#include "Murmel/TTS/Chatterbox/Assets/ChatterboxTables.hpp"

#include "Murmel/TTS/Chatterbox/Assets/SafetensorsFile.hpp"
#include "Murmel/TTS/Chatterbox/ChatterboxError.hpp"

namespace murmel {

namespace {

// These two widths do not vary with ChatterboxModelDimensions.
constexpr int chatterboxTablesPromptFeatureBands = 80;
constexpr int chatterboxTablesSpeakerEmbedding = 192;

// A voice needs two feature rows per prompt token: 3 prompt tokens need exactly 6 rows of
// prompt_feat, and never more than the mel frame bucket of 1000.
void chatterboxTablesCheckVoice(const ChatterboxTables::Voice& voice, int width) {
    const auto& feat = voice.promptFeat;
    if (voice.condEmb.cols != width || feat.cols != chatterboxTablesPromptFeatureBands ||
        feat.rows > ChatterboxConstants::melFrameBucket ||
        static_cast<std::size_t>(feat.rows) != 2 * voice.promptTokens.size() ||
        voice.embedding.size() != static_cast<std::size_t>(chatterboxTablesSpeakerEmbedding)) {
        throw ChatterboxError::malformedAsset("voice dimensions mismatch");
    }
}

}  // namespace

ChatterboxTables ChatterboxTables::load(const std::filesystem::path& tablesURL) {
    const SafetensorsFile file(tablesURL);
    ChatterboxTables tables;
    // Any missing tensor, bad shape or non-finite value throws from table(), so a returned object
    // has all four tables.
    tables.textEmb = file.table("text_emb");
    tables.speechEmb = file.table("speech_emb");
    tables.textPos = file.table("text_pos_emb");
    tables.speechPos = file.table("speech_pos_emb");
    return tables;
}

ChatterboxTables::Voice ChatterboxTables::loadVoice(const std::filesystem::path& voiceURL) {
    const SafetensorsFile file(voiceURL);
    Voice voice;
    voice.condEmb = file.table("t3_cond_emb");
    voice.promptFeat = file.table("prompt_feat");
    voice.promptTokens = file.int32Values("prompt_token");
    // Read through table() for its finite check, but only the flat values are kept, so just their
    // count is validated later.
    voice.embedding = file.table("embedding").values;
    return voice;
}

void ChatterboxTables::validate(const ChatterboxTables& tables, const Voice& voice, const ChatterboxModelDimensions& dimensions) {
    const int width = dimensions.hiddenSize;
    // Rows are a lower bound only: a table with more rows than the dimensions ask for passes.
    if (tables.textEmb.cols != width || tables.speechEmb.cols != width || tables.textPos.cols != width ||
        tables.speechPos.cols != width || tables.textEmb.rows < dimensions.textEmbRows ||
        tables.speechEmb.rows < dimensions.speechEmbRows || tables.textPos.rows < dimensions.textPosRows ||
        tables.speechPos.rows < dimensions.speechPosRows) {
        throw ChatterboxError::malformedAsset("tables dimensions mismatch");
    }
    chatterboxTablesCheckVoice(voice, width);
}

void ChatterboxTables::validate(const Nano& tables, const Voice& voice, int hiddenSize, int textEmbRows, int speechEmbRows) {
    if (tables.textEmb.cols != hiddenSize || tables.speechEmb.cols != hiddenSize || tables.textEmb.rows < textEmbRows ||
        tables.speechEmb.rows < speechEmbRows) {
        throw ChatterboxError::malformedAsset("tables dimensions mismatch");
    }
    chatterboxTablesCheckVoice(voice, hiddenSize);
}

}  // namespace murmel
