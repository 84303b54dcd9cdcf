#pragma once
// Viterbi segmentation of one run of Chinese characters into words with the jieba HMM.
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmmTables.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murmel {

class MandarinJiebaHmm {
public:
    explicit MandarinJiebaHmm(MandarinJiebaHmmTables tables) : tables_(std::move(tables)) {}

    // The states that may precede each state, in the order that decides ties.
    static const std::array<std::array<JiebaHmmState, 2>, 4>& allowedPredecessors();

    // The words of `text`; joined they give back the text. Never fails.
    std::vector<std::string> segment(std::string_view text) const;
    // The same cut over characters already split (`characters` joined is the run).
    std::vector<std::string> segment(const std::vector<std::string>& characters) const;

    const MandarinJiebaHmmTables& tables() const noexcept { return tables_; }

private:
    MandarinJiebaHmmTables tables_;
};

}  // namespace murmel
