#pragma once
// The configuration of the Nemotron 3 diarizer: eight speaker slots, the chunk geometry of its model
// (core, left and right context), the FIFO and speaker-cache capacities, the cache-compression values,
// and the compiled model that implements it. Lengths are in encoder frames (8 mel frames, 80 ms) unless
// a name says mel frames. The named presets each match one model file of the model repository.
#include <optional>
#include <string>
#include <string_view>

namespace murmel {

struct Nemotron3Config {
    // Fixed by the model family.
    int numSpeakers = 8;         // speaker slots of every probability output
    int preEncoderDims = 512;    // floats per pre-encoded frame (cache, FIFO and chunk rows)
    int subsamplingFactor = 8;   // mel frames per encoder frame
    int melFeatures = 128;       // mel bands per mel frame
    int sampleRate = 16000;      // Hz
    int upsampleFactor = 8;      // 10 ms output frames per encoder frame
    // The model's geometry.
    int chunkLen = 0;            // core encoder frames per call
    int chunkLeftContext = 0;    // encoder frames of left context
    int chunkRightContext = 0;   // encoder frames of right (look-ahead) context
    int fifoLen = 0;             // FIFO capacity, encoder frames
    int spkcacheLen = 0;         // speaker-cache capacity, encoder frames
    int spkcacheUpdatePeriod = 0;  // fewest frames moved from the FIFO into the cache at once
    // The speaker-cache compression.
    float silenceThreshold = 0.2f;
    float predScoreThreshold = 0.25f;  // floor of the probabilities in the cache scores
    float scoresBoostLatest = 0.05f;   // score bonus of frames new to the cache
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPosScoresRate = 0.5f;
    int spkcacheSilFramesPerSpk = 1;   // silence slots at the end of every speaker's block
    int maxIndex = 99999;              // index of unused cache slots; above every frame × speaker index
    bool debugMode = false;
    std::string modelFileName;         // the compiled model's folder name (".mlmodelc")
    bool splitGraph = false;           // the model leaves its first layer (a projection) to the caller

    Nemotron3Config() = default;
    Nemotron3Config(int chunkLen, int chunkLeftContext, int chunkRightContext, int fifoLen, int spkcacheLen,
                    int spkcacheUpdatePeriod, std::string modelFileName, bool splitGraph);

    // The presets of the released models.
    static Nemotron3Config offline();
    static Nemotron3Config low();
    static Nemotron3Config veryLow();
    static Nemotron3Config ultraLow();
    static Nemotron3Config fast();
    static Nemotron3Config efficient();
    static Nemotron3Config fast24();
    static Nemotron3Config fast32();
    static Nemotron3Config fast128();
    // The preset of that name ("offline", "low", "verylow", "ultra", "fast", "fast24", "fast32",
    // "fast128", "efficient", and the split graphs "fast32-split", "fast32-split-w8a8", "c128-split",
    // "c128-split-w8a8", "c192-split", "c256-split"); "-int8" after any of them names its int8 model file.
    // Case-sensitive; nothing for any other name.
    static std::optional<Nemotron3Config> preset(std::string_view name);

    int chunkEncFrames() const { return chunkLen + chunkLeftContext + chunkRightContext; }
    int chunkMelFrames() const { return chunkEncFrames() * subsamplingFactor; }
    int packedFrames() const { return fifoLen + spkcacheLen + chunkEncFrames(); }
    // "split" for split graphs, "monolithic/v2" otherwise: the model's folder in the repository.
    std::string hubSubdirectory() const { return splitGraph ? "split" : "monolithic/v2"; }
    float outputFrameSeconds() const { return 0.01f; }
    double chunkSeconds() const { return chunkLen * subsamplingFactor * 0.01; }
    double latencySeconds() const { return (chunkLen + chunkRightContext) * subsamplingFactor * 0.01; }

    bool operator==(const Nemotron3Config&) const = default;
};

}  // namespace murmel
