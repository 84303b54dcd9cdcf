#pragma once
// The settings of the greedy token-and-duration transducer decoder.
#include <vector>

namespace murmel {

struct TdtConfig {
    bool includeTokenDuration = true;              // carried along; the greedy decoder does not read it
    int maxSymbolsPerStep = 10;                    // tokens at one encoder frame before time is forced on; also the final flush's steps
    std::vector<int> durationBins{0, 1, 2, 3, 4};  // frames advanced for duration class 0, 1, 2, ...
    int blankId = 8192;                            // id of the blank token
    int boundarySearchFrames = 20;                 // start positions the seam duplicate search tries (not read by the decoder)
    int maxTokensPerChunk = 150;                   // tokens one window may emit before the decoder warns (it decodes on)
    int consecutiveBlankLimit = 5;                 // blanks in a row that end the final flush

    // The preset: true, 10, [0, 1, 2, 3, 4], 8192, 20, 150, 5; built once.
    static const TdtConfig& defaultConfig();

    bool operator==(const TdtConfig&) const = default;
};

}  // namespace murmel
