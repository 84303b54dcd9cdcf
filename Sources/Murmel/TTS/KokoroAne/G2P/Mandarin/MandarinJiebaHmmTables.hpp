#pragma once
// The hidden Markov model of the jieba segmenter: four character-position states, start and transition
// log-probabilities and per-character emission log-probabilities, read from three little-endian files
// of 32-bit floats ("jieba_hmm_start.bin" 16 bytes, "jieba_hmm_trans.bin" 64 bytes,
// "jieba_hmm_emit.bin" 20-byte records of code point and four emissions).
#include "Platform/PrintableError.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

namespace murmel {

enum class JiebaHmmState : int { begin = 0, middle = 1, end = 2, single = 3 };
inline constexpr std::array<JiebaHmmState, 4> allJiebaHmmStates{JiebaHmmState::begin, JiebaHmmState::middle,
                                                                 JiebaHmmState::end, JiebaHmmState::single};
// The state of raw value 0-3; nothing otherwise.
std::optional<JiebaHmmState> jiebaHmmState(int rawValue);

class MandarinJiebaHmmTables {
public:
    using Row = std::array<double, 4>;  // one number per state, indexed by raw value
    // Emissions by the code point of a one-scalar character.
    using Emissions = std::unordered_map<char32_t, Row>;

    // The emission used in every state for a character without a record (not −∞, so that sums stay
    // comparable).
    static constexpr double unknownCharLogProb = -3.14e38;

    class LoadError : public platform::RuntimeError {
    public:
        enum class Code { truncated, wrongSize };
        // "Jieba HMM table " + detail + " is truncated"
        static LoadError truncated(std::string detail);
        // "Jieba HMM table " + name + " has size " + actual + " bytes, expected " + expected
        static LoadError wrongSize(std::string name, std::int64_t expected, std::int64_t actual);
        Code code() const noexcept { return code_; }
        const std::string& detail() const noexcept { return detail_; }  // the detail or the table's name
        std::int64_t expected() const noexcept { return expected_; }
        std::int64_t actual() const noexcept { return actual_; }

    private:
        LoadError(Code code, std::string detail, std::int64_t expected, std::int64_t actual, const std::string& description);
        Code code_;
        std::string detail_;
        std::int64_t expected_ = 0;
        std::int64_t actual_ = 0;
    };

    MandarinJiebaHmmTables(Row start, std::array<Row, 4> trans, Emissions emit);
    // Parses the three files' bytes; throws LoadError (start size, trans size, emit size, then each
    // record's code point, in that order).
    MandarinJiebaHmmTables(std::string_view startData, std::string_view transData, std::string_view emitData);
    // Reads the three files from `directory` (start, trans, emit; a read failure throws
    // std::filesystem::filesystem_error before anything is parsed), then parses them.
    static MandarinJiebaHmmTables load(const std::filesystem::path& directory);

    // The three files' bytes, numbers narrowed to 32-bit floats, emission records by ascending code point.
    std::tuple<std::string, std::string, std::string> encoded() const;

    const Row& start() const noexcept { return start_; }
    const std::array<Row, 4>& trans() const noexcept { return trans_; }  // trans[from][to]
    const Emissions& emit() const noexcept { return emit_; }

private:
    Row start_;
    std::array<Row, 4> trans_;
    Emissions emit_;
};

}  // namespace murmel
