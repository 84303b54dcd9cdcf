#pragma once
// The Chatterbox engines' embedding tables and voice conditioning, read from safetensors files, with the
// checks of their dimensions.
#include "Murmel/TTS/Chatterbox/ChatterboxConstants.hpp"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace murmel {

// rows x cols 32-bit floats, row-major: row r at values[r * cols ... (r + 1) * cols - 1].
struct ChatterboxTable {
    int rows = 0;
    int cols = 0;
    std::vector<float> values;

    const float* row(int r) const noexcept { return values.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(cols); }
};

struct ChatterboxTables {
    using Table = ChatterboxTable;

    // A voice's conditioning.
    struct Voice {
        Table condEmb;                          // "t3_cond_emb": conditioning rows of the language model
        std::vector<std::int32_t> promptTokens; // "prompt_token" (I32): speech tokens of the reference prompt
        Table promptFeat;                       // "prompt_feat": 80 columns, 2 rows per prompt token, at most 1000 rows
        std::vector<float> embedding;           // "embedding": 192 speaker-embedding values
    };

    // The Nano engine's two tables.
    struct Nano {
        Table textEmb;
        Table speechEmb;
    };

    Table textEmb;    // "text_emb"
    Table speechEmb;  // "speech_emb"
    Table textPos;    // "text_pos_emb"
    Table speechPos;  // "speech_pos_emb"

    // Reads the four tables in that order; the first error is thrown (SafetensorsFile's).
    static ChatterboxTables load(const std::filesystem::path& tablesURL);
    // Reads "t3_cond_emb", "prompt_feat", "prompt_token" and "embedding", in that order.
    static Voice loadVoice(const std::filesystem::path& voiceURL);
    // Throws malformedAsset "tables dimensions mismatch" unless all four tables have dimensions.hiddenSize
    // columns and at least the dimensions' rows, then "voice dimensions mismatch" unless condEmb has
    // hiddenSize columns, promptFeat 80 columns, at most 1000 rows and two per prompt token, and the
    // embedding 192 values.
    static void validate(const ChatterboxTables& tables, const Voice& voice, const ChatterboxModelDimensions& dimensions = {});
    // The Nano overload: both tables `hiddenSize` columns wide (768 for the shipped models), at least
    // `textEmbRows` text rows (50276) and `speechEmbRows` speech rows (6563); a voice of that width.
    static void validate(const Nano& tables, const Voice& voice, int hiddenSize = 768, int textEmbRows = 50276, int speechEmbRows = 6563);
};

}  // namespace murmel
