#pragma once
// The interface of the staged language-model backbone: prepare call widths ahead of time, start a new
// context, and feed rows after those already fed, getting back the next token or the last hidden row.
// Implementations serialise their calls (one call at a time).
#include "Murmel/LFM3Audio/LFM3AudioRows.hpp"

#include <cstdint>
#include <set>
#include <vector>

namespace murmel {

// What a feed returns: the best token outside `suppress` (token), or the last hidden row (hidden).
struct LFM3AudioWant {
    enum class Kind { token, hidden };
    Kind kind = Kind::token;
    std::set<std::int32_t> suppress;

    static LFM3AudioWant token(std::set<std::int32_t> suppress) { return {Kind::token, std::move(suppress)}; }
    static LFM3AudioWant hidden() { return {Kind::hidden, {}}; }
};

struct LFM3AudioFeedResult {
    std::int32_t token = -1;             // the chosen id; −1 when the hidden row was asked for
    std::vector<std::uint16_t> hidden;   // hiddenSize half-precision values; empty when a token was asked for
};

class LFM3AudioLanguageModel {
public:
    virtual ~LFM3AudioLanguageModel() = default;
    // Loads every deferred function of query width `rows`.
    virtual void prepare(int rows) = 0;
    // Starts a new context: fresh cache states, write position 0.
    virtual void reset() = 0;
    // Writes `rows` after the rows already fed, runs the backbone and returns what `want` asks for.
    virtual LFM3AudioFeedResult feed(const LFM3AudioRows& rows, const LFM3AudioWant& want) = 0;
};

}  // namespace murmel
