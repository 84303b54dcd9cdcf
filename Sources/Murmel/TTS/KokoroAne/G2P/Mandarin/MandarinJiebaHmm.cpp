/*
 * Cuts a run of characters into words by Viterbi decoding over four position states, using the
 * start, transition and emission log-probabilities held in the tables. The text overload splits
 * text into characters and hands them to the vector overload. That overload fills, for each
 * position, the best score per state and the state it came from, letting each state follow only
 * the two states given by allowedPredecessors. It then traces back from the last position and
 * closes a word at each end or single state.
 */
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.hpp"

#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"

#include <limits>

namespace murmel {

// Rows are indexed by the raw value of the following state. The first entry of a row wins a tie,
// because a candidate must be strictly greater to replace it.
const std::array<std::array<JiebaHmmState, 2>, 4>& MandarinJiebaHmm::allowedPredecessors() {
    using S = JiebaHmmState;
    static const std::array<std::array<JiebaHmmState, 2>, 4> table{{
        {S::end, S::single},     // before begin
        {S::middle, S::begin},   // before middle
        {S::begin, S::middle},   // before end
        {S::single, S::end},     // before single
    }};
    return table;
}

std::vector<std::string> MandarinJiebaHmm::segment(std::string_view text) const {
    if (text.empty()) return {};
    return segment(mandarintext::characters(text));
}

std::vector<std::string> MandarinJiebaHmm::segment(const std::vector<std::string>& characters) const {
    const std::size_t n = characters.size();
    if (n == 0) return {};
    // A lone character is its own word; the tables are not consulted.
    if (n == 1) return {characters[0]};
    constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
    constexpr double u = MandarinJiebaHmmTables::unknownCharLogProb;
    // Shared by every character that is not one scalar or has no emission record. Its value is
    // equal in all states, so the choice for such a character rests on start and transition scores
    // alone.
    static const MandarinJiebaHmmTables::Row unknown{u, u, u, u};
    const auto emission = [&](std::size_t t) -> const MandarinJiebaHmmTables::Row& {
        const std::string& character = characters[t];
        if (!mandarintext::isSingleScalar(character)) return unknown;
        const auto found = tables_.emit().find(mandarintext::firstScalar(character));
        return found == tables_.emit().end() ? unknown : found->second;
    };
    const auto& start = tables_.start();
    const auto& trans = tables_.trans();
    const auto& predecessors = allowedPredecessors();

    std::vector<std::array<double, 4>> score(n);
    std::vector<std::array<std::uint8_t, 4>> back(n);
    const auto& first = emission(0);
    // Only begin and single may open a run; middle and end start at −∞ and can never be chosen at
    // position 0.
    score[0] = {start[0] + first[0], minusInfinity, minusInfinity, start[3] + first[3]};
    back[0] = {0, 1, 2, 3};
    for (std::size_t t = 1; t < n; ++t) {
        const auto& e = emission(t);
        for (std::size_t s = 0; s < 4; ++s) {
            double best = minusInfinity;
            // Defaults to the first predecessor, so the back pointer is still a permitted state
            // when both candidates are −∞.
            auto arg = static_cast<std::uint8_t>(predecessors[s][0]);
            for (const JiebaHmmState p : predecessors[s]) {
                const auto from = static_cast<std::size_t>(p);
                // The log-probabilities add: the emission of `s` at t, the best score of `from` at
                // t−1, and the transition from→s.
                const double candidate = e[s] + (score[t - 1][from] + trans[from][s]);
                if (candidate > best) {
                    best = candidate;
                    arg = static_cast<std::uint8_t>(from);
                }
            }
            score[t][s] = best;
            back[t][s] = arg;
        }
    }
    std::vector<std::uint8_t> states(n);
    // A run must finish a word, so the last state is end or single; a tie goes to end.
    states[n - 1] = score[n - 1][2] >= score[n - 1][3] ? 2 : 3;
    // Follows the back pointers from the last position down to position 0; n ≥ 2 here, so the
    // unsigned counter never wraps.
    for (std::size_t t = n - 1; t >= 1; --t) states[t - 1] = back[t][states[t]];

    std::vector<std::string> words;
    std::size_t b = 0;
    std::string word;
    for (std::size_t k = 0; k < n; ++k) {
        const auto state = static_cast<JiebaHmmState>(states[k]);
        // A word closes at end or single. For example, states single, single, begin, end over four
        // characters give words of one, one and two characters.
        if (state == JiebaHmmState::end || state == JiebaHmmState::single) {
            word.clear();
            for (std::size_t j = (state == JiebaHmmState::single ? k : b); j <= k; ++j) word += characters[j];
            words.push_back(word);
            b = k + 1;
        }
    }
    if (b < n) {
        word.clear();
        for (std::size_t j = b; j < n; ++j) word += characters[j];
        words.push_back(word);
    }
    return words;
}

}  // namespace murmel
