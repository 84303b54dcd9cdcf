#pragma once
// Wall-clock milliseconds spent in each model of one synthesis. The seven-model chain fills the first
// seven fields; the bucketed pipeline maps its own stages onto all ten.
namespace murmel {

struct KokoroAneStageTimings {
    double albert = 0;
    double postAlbert = 0;
    double alignment = 0;
    double prosody = 0;
    double noise = 0;
    double vocoder = 0;
    double tail = 0;
    double nativeSource = 0;
    double decoder = 0;
    double generator = 0;

    // The ten fields added in declaration order, starting from `albert`.
    double totalMs() const {
        return albert + postAlbert + alignment + prosody + noise + vocoder + tail + nativeSource + decoder + generator;
    }
    // Equal when all ten fields compare equal as floating-point numbers.
    bool operator==(const KokoroAneStageTimings&) const = default;
};

}  // namespace murmel
