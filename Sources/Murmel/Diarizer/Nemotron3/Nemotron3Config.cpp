/*
 * Builds Nemotron 3 configurations from a fixed table of released variants. Each row's geometry
 * and model folder feed the constructor, and every other field keeps its default. The first nine
 * rows back the named factory functions and are built once into a cached array. preset resolves a
 * name to a row and handles an "-int8" suffix by rewriting the model file name of the base preset.
 */
#include "Murmel/Diarizer/Nemotron3/Nemotron3Config.hpp"

#include <array>

namespace murmel {

namespace {

// One variant: its lookup name, chunk core and right context, FIFO and cache capacities, cache
// update period, split-graph flag and compiled model folder.
struct VariantRow {
    const char* name;
    int chunkLen, rightContext, fifoLen, spkcacheLen, updatePeriod;
    bool split;
    const char* file;
};

// The first nine rows must stay in this order, because cached() and the named factories use
// indices 0 to 8 for them.
constexpr std::array<VariantRow, 15> rows = {{
    {"offline", 340, 40, 40, 264, 300, false, "Nemotron3Diarizer_offline.mlmodelc"},
    {"low", 9, 4, 264, 264, 222, false, "Nemotron3Diarizer_low.mlmodelc"},
    {"verylow", 6, 2, 264, 264, 222, false, "Nemotron3Diarizer_verylow.mlmodelc"},
    {"ultra", 3, 1, 264, 264, 222, false, "Nemotron3Diarizer_ultra.mlmodelc"},
    {"fast", 9, 4, 40, 264, 40, false, "Nemotron3Diarizer_fast.mlmodelc"},
    {"fast24", 24, 4, 40, 264, 40, false, "Nemotron3Diarizer_fast24.mlmodelc"},
    {"fast32", 32, 4, 40, 264, 40, false, "Nemotron3Diarizer_fast32.mlmodelc"},
    {"fast128", 128, 4, 40, 264, 40, false, "Nemotron3Diarizer_fast128.mlmodelc"},
    {"efficient", 48, 4, 264, 264, 222, false, "Nemotron3Diarizer_efficient.mlmodelc"},
    {"fast32-split", 32, 4, 40, 264, 40, true, "Nemotron3Diarizer_s32_split.mlmodelc"},
    {"fast32-split-w8a8", 32, 4, 40, 264, 40, true, "Nemotron3Diarizer_s32_split_w8a8.mlmodelc"},
    {"c128-split", 128, 4, 40, 264, 40, true, "Nemotron3Diarizer_c128_split.mlmodelc"},
    {"c128-split-w8a8", 128, 4, 40, 264, 40, true, "Nemotron3Diarizer_c128_split_w8a8.mlmodelc"},
    {"c192-split", 192, 4, 40, 264, 40, true, "Nemotron3Diarizer_c192_split.mlmodelc"},
    {"c256-split", 256, 4, 40, 264, 40, true, "Nemotron3Diarizer_c256_split.mlmodelc"},
}};

// Every row gets a left context of 0.
Nemotron3Config fromRow(const VariantRow& row) {
    return Nemotron3Config(row.chunkLen, 0, row.rightContext, row.fifoLen, row.spkcacheLen, row.updatePeriod, row.file,
                           row.split);
}

// Built once, on first use, as a function-local static. The index must be below 9, which covers
// only the rows without a split graph.
const Nemotron3Config& cached(std::size_t index) {
    static const std::array<Nemotron3Config, 9> presets = {fromRow(rows[0]), fromRow(rows[1]), fromRow(rows[2]),
                                                           fromRow(rows[3]), fromRow(rows[4]), fromRow(rows[5]),
                                                           fromRow(rows[6]), fromRow(rows[7]), fromRow(rows[8])};
    return presets[index];
}

}  // namespace

Nemotron3Config::Nemotron3Config(int chunkLen_, int chunkLeftContext_, int chunkRightContext_, int fifoLen_,
                                 int spkcacheLen_, int spkcacheUpdatePeriod_, std::string modelFileName_,
                                 bool splitGraph_)
    : chunkLen(chunkLen_),
      chunkLeftContext(chunkLeftContext_),
      chunkRightContext(chunkRightContext_),
      fifoLen(fifoLen_),
      spkcacheLen(spkcacheLen_),
      spkcacheUpdatePeriod(spkcacheUpdatePeriod_),
      modelFileName(std::move(modelFileName_)),
      splitGraph(splitGraph_) {}

// Each factory returns a copy of its cached preset, so callers can change their copy without
// touching the cache.
Nemotron3Config Nemotron3Config::offline() { return cached(0); }
Nemotron3Config Nemotron3Config::low() { return cached(1); }
Nemotron3Config Nemotron3Config::veryLow() { return cached(2); }
Nemotron3Config Nemotron3Config::ultraLow() { return cached(3); }
Nemotron3Config Nemotron3Config::fast() { return cached(4); }
Nemotron3Config Nemotron3Config::fast24() { return cached(5); }
Nemotron3Config Nemotron3Config::fast32() { return cached(6); }
Nemotron3Config Nemotron3Config::fast128() { return cached(7); }
Nemotron3Config Nemotron3Config::efficient() { return cached(8); }

// "fast-int8" strips the suffix and looks up "fast" recursively. If the base name is not found,
// the search falls through to the row loop, where no name ends in "-int8", and nothing is
// returned.
std::optional<Nemotron3Config> Nemotron3Config::preset(std::string_view name) {
    constexpr std::string_view int8 = "-int8";
    if (name.size() >= int8.size() && name.substr(name.size() - int8.size()) == int8) {
        if (auto base = preset(name.substr(0, name.size() - int8.size()))) {
            std::string& file = base->modelFileName;
            // Each ".mlmodelc" (9 characters) is replaced by "_int8.mlmodelc" (14 characters), and
            // the search resumes at at + 14. This skips the ".mlmodelc" just inserted, so
            // "Nemotron3Diarizer_fast.mlmodelc" becomes "Nemotron3Diarizer_fast_int8.mlmodelc"
            // exactly once.
            for (std::size_t at = file.find(".mlmodelc"); at != std::string::npos;
                 at = file.find(".mlmodelc", at + 14)) {
                file.replace(at, 9, "_int8.mlmodelc");
            }
            return base;
        }
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The match is exact and case-sensitive. Split rows are not cached and are rebuilt on each
        // call.
        if (name == rows[i].name) return i < 9 ? cached(i) : fromRow(rows[i]);
    }
    return std::nullopt;
}

}  // namespace murmel
