// The online diarizer's chunk loop: a conversation of two espeak voices (alternating, with silence and
// overlap) through scripted models that report the true speakers in rotating local slots and constructed
// embeddings, so speaker ids must stay stable across chunks and calls; the configuration errors of the
// chunking; chunk sizes, padding, progress, optional result parts and the minimum segment length; rate
// conversion; and the embedding of a whole clip longer than the model's window against NumPy.
#include "ConstructedEmbeddings.hpp"
#include "Murmel/Diarizer/DiarizerError.hpp"
#include "Murmel/Diarizer/DiarizerManager.hpp"
#include "ScriptedDiarizer.hpp"
#include "Support/GeneratedAudio.hpp"
#include "TinyDiarizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <utility>

namespace diarizer_manager_tests {

using murmel::DiarizationResult;
using murmel::DiarizerConfig;
using murmel::DiarizerError;
using murmel::DiarizerManager;
using scripteddiarizer::classOfSlots;
using scripteddiarizer::ScriptedDiarizer;

// All sample counts below assume 16 kHz: 160000 samples are the 10 s model window and 270 samples
// one frame of 0.016875 s.
constexpr int rate = 16000;

// A stretch of the conversation holding one clip of one voice. `end` is exclusive.
struct Piece {
    int voice;       // 0 or 1
    std::int64_t start, end;  // samples
};

struct Conversation {
    std::vector<float> samples;
    std::vector<Piece> pieces;
    // Scans every piece, so both voices can be active at one sample where turns overlap.
    bool active(int voice, std::int64_t sample) const {
        for (const auto& p : pieces) {
            if (p.voice == voice && sample >= p.start && sample < p.end) return true;
        }
        return false;
    }
};

// Two espeak voices taking turns for about 36 s: gaps of silence between some turns, overlapping
// starts at others.
Conversation conversation() {
    const std::vector<std::string> voices{"en-us+m3 -p 20 -s 165", "en-gb+f4 -p 85 -s 175"};
    const std::vector<std::vector<std::string>> lines{
        {"Good morning, I wanted to talk about the quarterly numbers before the meeting starts.",
         "That is good news, but the costs went up as well, so the margin is smaller."},
        {"Of course, the figures look better than last year, especially in the northern region.",
         "We can look at the costs together after lunch if you have time today."}};
    std::vector<std::filesystem::path> files;
    for (int voice = 0; voice < 2; ++voice) {
        for (std::size_t line = 0; line < 2; ++line) {
            files.push_back(testsupport::SharedAudio::make(
                "diarizer-voice" + std::to_string(voice) + "-" + std::to_string(line) + ".wav",
                "espeak-ng -v " + voices[voice] + " -w {out} '" + lines[voice][line] + "'"));
        }
    }
    auto decoded = testsupport::SharedAudio::decodeAllWithFfmpeg(files, rate);
    std::vector<std::vector<std::vector<float>>> clips(2);
    for (std::size_t k = 0; k < decoded.size(); ++k) clips[k / 2].push_back(std::move(decoded[k]));
    Conversation result;
    // A positive gap is silence after a clip. A negative one starts the next turn before the clip
    // ends, for example −0.8 s, which is 12800 samples of overlap. The cursor starts at 3 s, so
    // the conversation opens with silence.
    const std::vector<double> gaps{1.0, -0.8, 0.6, -0.5, 1.2, -0.7, 0.8, -0.6};  // seconds before each next turn
    std::int64_t cursor = 3 * rate;
    // Turns go on while a turn would start before 36 s, so the last clip may run past 36 s and
    // `samples` grows to fit it.
    for (int turn = 0; cursor < 36 * rate; ++turn) {
        const int voice = turn % 2;
        const auto& clip = clips[voice][(turn / 2) % 2];
        result.pieces.push_back({voice, cursor, cursor + static_cast<std::int64_t>(clip.size())});
        // Resizing only grows the buffer and zero-fills it, so silent gaps are zeros.
        if (result.samples.size() < static_cast<std::size_t>(cursor) + clip.size()) result.samples.resize(cursor + clip.size(), 0.0f);
        // Clips are added, not assigned, so overlapping stretches hold both voices.
        for (std::size_t i = 0; i < clip.size(); ++i) result.samples[cursor + i] += 0.6f * clip[i];
        cursor += static_cast<std::int64_t>(clip.size()) + static_cast<std::int64_t>(gaps[turn % gaps.size()] * rate);
    }
    return result;
}

// Scripts the two models from the conversation: voice 0 in local slot (chunk mod 3), voice 1 in the next
// slot, embeddings near one fixed direction per voice. `firstChunkCall` maps the model's call count to
// chunk starts for the current diarization call.
void scriptConversation(ScriptedDiarizer& models, const Conversation& talk, const int& firstChunkCall,
                        std::int64_t stepSamples) {
    // Maps a model call and frame to a conversation sample. The call is counted from
    // `firstChunkCall`, times the step, plus 270 samples per frame and an offset of 495.
    // `firstChunkCall` is captured by reference so the test can move it between diarization calls.
    auto voicesAt = [&talk, &firstChunkCall, stepSamples](int chunk, int frame) {
        const std::int64_t center = (chunk - firstChunkCall) * stepSamples + frame * 270 + 495;
        return std::pair{talk.active(0, center), talk.active(1, center)};
    };
    // The voices rotate through the slots: chunk 0 puts them in slots 0 and 1, chunk 1 in slots 1
    // and 2, and chunk 2 in slots 2 and 0. Slot numbers therefore cannot be used as speaker ids.
    models.script().classOf = [voicesAt](int chunk, int frame) {
        const auto [a, b] = voicesAt(chunk, frame);
        bool slots[3] = {false, false, false};
        slots[chunk % 3] = a;
        slots[(chunk + 1) % 3] = b;
        return classOfSlots(slots[0], slots[1], slots[2]);
    };
    // Only masked frames where exactly one voice speaks vote, so overlapped frames decide nothing.
    // A tie, including no votes at all, goes to voice 0.
    models.script().embeddingOf = [voicesAt](int chunk, const std::vector<float>& mask) {
        int a = 0, b = 0;
        for (int f = 0; f < static_cast<int>(mask.size()); ++f) {
            if (mask[f] <= 0) continue;
            const auto [va, vb] = voicesAt(chunk, f);
            a += va && !vb;
            b += vb && !va;
        }
        // Two orthogonal voice directions, each embedding turned a little towards a direction of its own.
        static const auto first = constructed::direction(101);
        static const auto second = constructed::atDistance(first, 1.0, 202);
        const int voice = a >= b ? 0 : 1;
        // Each embedding lies 0.03 cosine distance from its voice, turned towards a direction
        // unique to chunk and voice. It is scaled by 4, so the speaker logic must normalise before
        // comparing.
        return constructed::atDistance(voice == 0 ? first : second, 0.03, 500 + 2 * chunk + voice, 4.0);
    };
}

// The voice most of a segment's frames belong to (-1 when none).
int voiceOf(const murmel::TimedSpeakerSegment& segment, const Conversation& talk, double atTime) {
    // Steps one frame at a time over the segment and converts each time back to a conversation
    // sample. It subtracts the call's offset `atTime` and adds the 495 that `voicesAt` uses.
    int votes[2] = {0, 0};
    for (double t = segment.startTimeSeconds; t < segment.endTimeSeconds; t += 0.016875) {
        const auto sample = static_cast<std::int64_t>((t - atTime) * rate) + 495;
        votes[0] += talk.active(0, sample);
        votes[1] += talk.active(1, sample);
    }
    if (votes[0] == 0 && votes[1] == 0) return -1;
    return votes[0] >= votes[1] ? 0 : 1;
}

// The interval is half-open, so a time equal to a segment's end is not covered by it.
bool covered(const DiarizationResult& result, const std::string& id, double time) {
    return std::any_of(result.segments.begin(), result.segments.end(), [&](const auto& s) {
        return s.speakerId == id && s.startTimeSeconds <= time && time < s.endTimeSeconds;
    });
}

TEST(DiarizerConversation, SpeakersKeepTheirIdsAcrossChunksSlotsAndCalls) {
    QUILLO_SKIP_WITHOUT_AUDIO_TOOLS();
    const auto talk = conversation();
    ASSERT_GE(talk.samples.size(), 36u * rate);
    ScriptedDiarizer models;
    // The scripted model's call count starts at 0, so the first call's chunk 0 maps to the start
    // of the conversation.
    int firstChunkCall = 0;
    // A step of 160000 samples matches the default 10 s chunks with no overlap.
    scriptConversation(models, talk, firstChunkCall, 160000);
    DiarizerConfig config;
    // With debugMode on, the result carries the speaker database checked below. The chunking test
    // shows that without it the database is absent.
    config.debugMode = true;
    DiarizerManager manager(config);
    manager.initialize(models.models());
    std::vector<double> progress;
    const auto result = manager.performCompleteDiarization(talk.samples, rate, 0, [&](double p) { progress.push_back(p); });

    // Rounds up: a partial last chunk still costs one model call.
    const auto chunks = (talk.samples.size() + 159999) / 160000;
    ASSERT_EQ(models.script().segmentationCalls, static_cast<int>(chunks));
    // One progress report comes per chunk, plus a final 1.0.
    ASSERT_EQ(progress.size(), chunks + 1);
    EXPECT_EQ(progress.back(), 1.0);

    // One id per voice, the same in every chunk although the voices move between local slots.
    std::map<int, std::set<std::string>> idsOfVoice;
    for (const auto& segment : result.segments) {
        const int voice = voiceOf(segment, talk, 0);
        // Every segment must lie mostly over speech. A segment placed over silence fails here.
        ASSERT_GE(voice, 0) << "a segment over silence at " << segment.startTimeSeconds;
        idsOfVoice[voice].insert(segment.speakerId);
    }
    ASSERT_EQ(idsOfVoice[0].size(), 1u);
    ASSERT_EQ(idsOfVoice[1].size(), 1u);
    const std::string a = *idsOfVoice[0].begin(), b = *idsOfVoice[1].begin();
    EXPECT_NE(a, b);
    EXPECT_EQ(manager.speakerManager().speakerCount(), 2);
    ASSERT_TRUE(result.speakerDatabase);
    EXPECT_EQ(result.speakerDatabase->size(), 2u);

    // Nearly all of each voice's speech is attributed to it (runs shorter than 1 s at chunk edges drop).
    for (int voice = 0; voice < 2; ++voice) {
        int speaking = 0, found = 0;
        // Walks frame by frame. Activity is judged at the frame's sample + 495, while coverage is
        // checked at a time just after the frame's start.
        for (std::int64_t sample = 0; sample + 991 < static_cast<std::int64_t>(talk.samples.size()); sample += 270) {
            if (!talk.active(voice, sample + 495)) continue;
            ++speaking;
            found += covered(result, voice == 0 ? a : b, (sample + 1) / double(rate));
        }
        // More than 90% of the voice's speaking frames must be covered by its own id.
        EXPECT_GT(found, speaking * 9 / 10) << "voice " << voice;
    }
    // Silence belongs to nobody; overlapped speech to both (away from chunk edges, where runs shorter
    // than 1 s are dropped).
    const auto& pieces = talk.pieces;
    int overlapsChecked = 0;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        // For a silent gap this midpoint lies in the silence. For an overlap it lies inside the
        // stretch where both voices speak.
        const double middle = (pieces[i].end + pieces[i + 1].start) / 2.0 / rate;
        // Position inside the 10 s chunk. Only midpoints between 1.5 and 8.5 s are judged.
        const double inChunk = std::fmod(middle, 10.0);
        if (inChunk < 1.5 || inChunk > 8.5) continue;
        // Only gaps or overlaps longer than 0.25 s are checked. Anything closer to a plain
        // hand-over is skipped.
        if (pieces[i + 1].start > pieces[i].end + rate / 4) {
            EXPECT_FALSE(covered(result, a, middle) || covered(result, b, middle)) << "silence at " << middle;
        } else if (pieces[i + 1].start + rate / 4 < pieces[i].end) {
            EXPECT_TRUE(covered(result, a, middle) && covered(result, b, middle)) << "overlap at " << middle;
            ++overlapsChecked;
        }
    }
    // Makes sure the overlap branch actually ran at least once.
    EXPECT_GE(overlapsChecked, 1);

    // The next piece of the stream, given 100 s later, is matched against the same database.
    firstChunkCall = models.script().segmentationCalls;
    const std::vector<float> head(talk.samples.begin(), talk.samples.begin() + 20 * rate);
    // The first 20 s are played again at an offset of 100 s.
    const auto later = manager.performCompleteDiarization(head, rate, 100);
    ASSERT_FALSE(later.segments.empty());
    for (const auto& segment : later.segments) {
        EXPECT_GE(segment.startTimeSeconds, 100);
        // The ids must be the ones from the first call, so the voices are matched against stored
        // speakers instead of being registered anew.
        EXPECT_EQ(segment.speakerId, voiceOf(segment, talk, 100) == 0 ? a : b);
    }
    EXPECT_EQ(manager.speakerManager().speakerCount(), 2);
}

TEST(DiarizerOnnx, ChunkEmbeddingsOfTheConversationEqualTheNumPyPipeline) {
    QUILLO_SKIP_WITHOUT_AUDIO_TOOLS();
    if (const auto why = tinydiarizer::missingTools(); !why.empty()) GTEST_SKIP() << why;
    const auto talk = conversation();
    // 30 s is exactly three 10 s chunks.
    const std::vector<float> audio(talk.samples.begin(), talk.samples.begin() + 30 * rate);
    testsupport::TemporaryDirectory directory;
    tinydiarizer::writeDiarizerModels(directory.path());
    DiarizerConfig config;
    config.exposeChunkEmbeddings = true;
    DiarizerManager manager(config);
    manager.initialize(murmel::DiarizerModels::load(directory / murmel::ModelNames::Diarizer::segmentationFile,
                                                    directory / murmel::ModelNames::Diarizer::embeddingFile));
    const auto result = manager.performCompleteDiarization(audio);
    // Per chunk, the reference holds 589 frames × 3 slot flags, frame-major, followed by three
    // 256-value embeddings: 1767 + 768 = 2535 values.
    const auto reference = tinydiarizer::reference(directory.path(), "pipeline", {audio});
    constexpr std::size_t perChunk = 589 * 3 + 3 * 256;
    ASSERT_EQ(reference.size(), 3 * perChunk);
    ASSERT_TRUE(result.chunkEmbeddings);

    std::size_t expectedCount = 0;
    for (std::size_t chunk = 0; chunk < 3; ++chunk) {
        const float* flags = &reference[chunk * perChunk];
        const float* embeddings = flags + 589 * 3;
        for (std::size_t slot = 0; slot < 3; ++slot) {
            float activity = 0, squares = 0;
            int first = -1, last = -1;
            for (int f = 0; f < 589; ++f) {
                activity += flags[f * 3 + slot];
                if (flags[f * 3 + slot] > 0) {
                    if (first < 0) first = f;
                    last = f;
                }
            }
            for (std::size_t i = 0; i < 256; ++i) squares += embeddings[slot * 256 + i] * embeddings[slot * 256 + i];
            // Enough activity for a new speaker, so the slot is attributed whether or not it matches one.
            const bool attributed = activity > 10 && activity * 0.016875f >= 1.0f && std::sqrt(squares) > 0.1f;
            const auto found = std::find_if(result.chunkEmbeddings->begin(), result.chunkEmbeddings->end(), [&](const auto& c) {
                return c.chunkIndex == static_cast<std::int64_t>(chunk) && c.speakerIndex == static_cast<std::int64_t>(slot);
            });
            if (!attributed) continue;
            ++expectedCount;
            ASSERT_NE(found, result.chunkEmbeddings->end()) << "chunk " << chunk << " slot " << slot;
            // The span runs from the chunk's start (index × 10 s) plus its first active frame to
            // the end of its last active frame. The tolerance is about one frame.
            EXPECT_NEAR(found->startTimeSeconds, chunk * 10 + first * 0.016875, 0.017);
            EXPECT_NEAR(found->endTimeSeconds, chunk * 10 + (last + 1) * 0.016875, 0.017);
            for (std::size_t i = 0; i < 256; ++i) {
                // The relative tolerance grows with the reference value's size.
                EXPECT_NEAR(found->embedding256[i], embeddings[slot * 256 + i], 1e-3 * (1 + std::fabs(embeddings[slot * 256 + i])));
            }
        }
    }
    EXPECT_GE(expectedCount, 3u) << "the tiny models should find speech in every chunk";
    EXPECT_GE(result.chunkEmbeddings->size(), expectedCount);
    for (const auto& segment : result.segments) {
        // Every segment reported is at least the 1 s minimum long and carries a 256-value
        // embedding.
        EXPECT_GE(segment.durationSeconds(), 1.0f);
        EXPECT_EQ(segment.embedding.size(), 256u);
    }
}

DiarizerConfig chunking(float duration, float overlap) {
    DiarizerConfig config;
    config.chunkDuration = duration;
    config.chunkOverlap = overlap;
    return config;
}

TEST(DiarizerConfiguration, ChunkingThatTheModelCannotServeIsAClearError) {
    ScriptedDiarizer models;
    const std::vector<float> audio(5 * rate, 0.1f);
    const float nan = std::nanf("");
    struct Row {
        const char* name;
        DiarizerConfig config;
        std::int64_t sampleRate;
        std::string message;
        double atTime = 0;
    };
    // Durations are shown with one decimal. 10.5 s rounds up to 11 s, over the 10 s window, and
    // 0.4 s rounds to 0. An overlap of 3 s on 3 s chunks leaves a step of 0, and 4.6 s rounds to 5
    // s, past the chunk.
    const std::vector<Row> rows{
        {"chunks longer than the model's 10 s window", chunking(12, 0), rate,
         "Processing failed: Chunk duration 12.0 s must round to 1 to 10 s, the segmentation model's window"},
        {"10.5 s rounds to 11 s", chunking(10.5f, 0), rate,
         "Processing failed: Chunk duration 10.5 s must round to 1 to 10 s, the segmentation model's window"},
        {"chunks that round to nothing", chunking(0.4f, 0), rate,
         "Processing failed: Chunk duration 0.4 s must round to 1 to 10 s, the segmentation model's window"},
        {"a chunk duration that is not a number", chunking(nan, 0), rate,
         "Processing failed: Chunk duration nan s must round to 1 to 10 s, the segmentation model's window"},
        {"an overlap as long as the chunk (a step of 0)", chunking(3, 3), rate,
         "Processing failed: Chunk overlap 3.0 s must round to 0 or more and less than the chunk duration"},
        {"an overlap longer than the chunk", chunking(3, 4.6f), rate,
         "Processing failed: Chunk overlap 4.6 s must round to 0 or more and less than the chunk duration"},
        {"a negative overlap", chunking(3, -1), rate,
         "Processing failed: Chunk overlap -1.0 s must round to 0 or more and less than the chunk duration"},
        {"a sample rate of 0", chunking(10, 0), 0, "Processing failed: Sample rate must be positive, got 0"},
        {"an infinite time offset", chunking(10, 0), rate, "Processing failed: Time offset must be finite",
         std::numeric_limits<double>::infinity()},
    };
    // Each row gets a fresh manager on the same scripted models, so the call counter below sums
    // over all rows.
    for (const auto& [name, config, sampleRate, message, atTime] : rows) {
        SCOPED_TRACE(name);
        DiarizerManager manager(config);
        manager.initialize(models.models());
        try {
            manager.performCompleteDiarization(audio, sampleRate, atTime);
            ADD_FAILURE() << "accepted";
        } catch (const DiarizerError& error) {
            EXPECT_EQ(error.code(), DiarizerError::Code::processingFailed);
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
    // No row reached the segmentation model, so every check runs before the first chunk.
    EXPECT_EQ(models.script().segmentationCalls, 0);
}

TEST(DiarizerChunking, ChunksStepPadAndReportProgressAsConfigured) {
    struct Row {
        const char* name;
        DiarizerConfig config;
        std::size_t samples;
        std::vector<double> progress;
        std::vector<std::size_t> nonZeroInput;  // samples of real audio each model call saw
    };
    const std::vector<Row> rows{
        {"25 s in 10 s chunks", chunking(10, 0), 25 * rate, {0.4, 0.8, 1.0, 1.0}, {160000, 160000, 80000}},
        {"2.5 s rounds to 3 s chunks", chunking(2.5f, 0), 7 * rate, {3 / 7.0, 6 / 7.0, 1.0, 1.0}, {48000, 48000, 16000}},
        {"2.4 s rounds to 2 s, 0.5 s overlap to 1 s", chunking(2.4f, 0.5f), 4 * rate, {0.25, 0.5, 0.75, 1.0, 1.0},
         {32000, 32000, 32000, 16000}},
        {"no audio", chunking(10, 0), 0, {1.0}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedDiarizer models;
        DiarizerManager manager(row.config);
        manager.initialize(models.models());
        std::vector<double> progress;
        const std::vector<float> audio(row.samples, 0.25f);
        const auto result = manager.performCompleteDiarization(audio, rate, 0, [&](double p) { progress.push_back(p); });
        ASSERT_EQ(progress.size(), row.progress.size());
        for (std::size_t i = 0; i < progress.size(); ++i) EXPECT_NEAR(progress[i], row.progress[i], 1e-12);
        const auto& seen = models.script().audioSeen;
        ASSERT_EQ(seen.size(), row.nonZeroInput.size());
        for (std::size_t call = 0; call < seen.size(); ++call) {
            // Every call sees the full 10 s model input whatever the chunk duration. Real audio
            // comes first and the rest is zero padding.
            ASSERT_EQ(seen[call].size(), 160000u);
            // The audio is constant 0.25, so counting that value measures how many samples of real
            // audio the call received.
            const auto real = std::count(seen[call].begin(), seen[call].end(), 0.25f);
            EXPECT_EQ(static_cast<std::size_t>(real), row.nonZeroInput[call]) << "call " << call;
            EXPECT_TRUE(std::all_of(seen[call].begin() + real, seen[call].end(), [](float v) { return v == 0; }));
        }
        EXPECT_TRUE(result.segments.empty());
        // debugMode and exposeChunkEmbeddings are off here, so the database, timings and chunk
        // embeddings must all be absent.
        EXPECT_FALSE(result.speakerDatabase);
        EXPECT_FALSE(result.timings);
        EXPECT_FALSE(result.chunkEmbeddings);
    }
}

TEST(DiarizerChunking, OtherSampleRatesAreConvertedBeforeChunking) {
    ScriptedDiarizer models;
    DiarizerManager manager;
    manager.initialize(models.models());
    std::vector<float> audio(8000 * 15);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.5f * std::sin(float(i) * 0.3f);
    manager.performCompleteDiarization(audio, 8000);
    // 15 s at 8 kHz are 15 s at 16 kHz: two chunks, the second holding 5 s.
    ASSERT_EQ(models.script().audioSeen.size(), 2u);
    const auto& second = models.script().audioSeen[1];
    // Signal 100 samples before the 5 s mark and zeros from 50 samples after it. The margins leave
    // the exact edge unchecked.
    EXPECT_NE(second[5 * rate - 100], 0.0f);
    EXPECT_TRUE(std::all_of(second.begin() + 5 * rate + 50, second.end(), [](float v) { return v == 0; }));
}

// Slot 0 speaks `frames` frames from frame 100 on, with a constant embedding.
void scriptOneRun(ScriptedDiarizer& models, int runFrames) {
    // Class 1 for frames 100 to 100 + runFrames − 1 and class 0 elsewhere, in every chunk.
    models.script().classOf = [runFrames](int, int f) { return f >= 100 && f < 100 + runFrames ? 1 : 0; };
    // Always the same direction scaled to norm 3. It matches the known speaker built from
    // direction(7), whatever the scale.
    models.script().embeddingOf = [](int, const std::vector<float>&) { return constructed::scaled(constructed::direction(7), 3); };
}

TEST(DiarizerSegments, KeepRunsOfAtLeastTheMinimumSpeechAndReportOptionalParts) {
    // At 0.016875 s per frame, 59 frames are 0.9956 s, under the 1 s minimum, and 60 frames are
    // 1.0125 s.
    for (const auto& [runFrames, kept] : std::vector<std::pair<int, bool>>{{59, false}, {60, true}}) {
        SCOPED_TRACE(runFrames);
        ScriptedDiarizer models;
        scriptOneRun(models, runFrames);
        DiarizerConfig config;
        config.debugMode = true;
        config.exposeChunkEmbeddings = true;
        DiarizerManager manager(config);
        manager.initialize(models.models(0.75));
        // Known beforehand, so even a run shorter than a new speaker needs is attributed.
        manager.initializeKnownSpeakers({murmel::Speaker("1", std::nullopt, constructed::direction(7))});
        // With a 30 s offset, all reported times start at 30.
        const auto result = manager.performCompleteDiarization(std::vector<float>(rate * 10, 0.1f), rate, 30);
        ASSERT_EQ(result.segments.size(), kept ? 1u : 0u);
        ASSERT_TRUE(result.chunkEmbeddings);
        ASSERT_EQ(result.chunkEmbeddings->size(), 1u);  // the speaker is known even when its run is short
        const auto& chunk = result.chunkEmbeddings->front();
        // The chunk embedding spans the run even at 59 frames, when no segment is kept.
        EXPECT_DOUBLE_EQ(chunk.startTimeSeconds, 30 + 100 * 0.016875);
        EXPECT_DOUBLE_EQ(chunk.endTimeSeconds, 30 + (100 + runFrames) * 0.016875);
        EXPECT_TRUE(chunk.rho128.empty());
        if (kept) {
            const auto& segment = result.segments.front();
            EXPECT_FLOAT_EQ(segment.startTimeSeconds, float(30 + 100 * 0.016875));
            EXPECT_NEAR(segment.durationSeconds(), 60 * 0.016875, 1e-5);
            // Every frame of the run active (1) times the embedding's norm 3 over 10.
            EXPECT_NEAR(segment.qualityScore, 0.3, 1e-6);
        }
        ASSERT_TRUE(result.timings);
        EXPECT_EQ(result.timings->audioLoadingSeconds, 0);
        EXPECT_EQ(result.timings->modelCompilationSeconds, 0.75);
        ASSERT_TRUE(result.speakerDatabase);
        EXPECT_EQ(result.speakerDatabase->size(), 1u);
    }

    // Activity equal to the minimum frame count is not enough for an id.
    ScriptedDiarizer models;
    // 10 active frames equal the minimum count, which is not more than it, and no speaker is known
    // beforehand.
    scriptOneRun(models, 10);
    DiarizerManager manager;
    manager.initialize(models.models());
    EXPECT_TRUE(manager.performCompleteDiarization(std::vector<float>(rate * 10, 0.1f)).segments.empty());
    EXPECT_EQ(manager.speakerManager().speakerCount(), 0);
}

TEST(DiarizerLifecycle, NeedsModelsAndKeepsItsSpeakersAfterCleanup) {
    DiarizerManager manager;
    EXPECT_FALSE(manager.isAvailable());
    const std::vector<float> audio(rate, 0.1f);
    // Both entry points refuse to run before `initialize`.
    EXPECT_THROW(manager.performCompleteDiarization(audio), DiarizerError);
    EXPECT_THROW(manager.extractSpeakerEmbedding(audio), DiarizerError);

    ScriptedDiarizer models;
    scriptOneRun(models, 200);
    manager.initialize(models.models());
    EXPECT_TRUE(manager.isAvailable());
    manager.performCompleteDiarization(std::vector<float>(rate * 10, 0.1f));
    EXPECT_EQ(manager.speakerManager().speakerCount(), 1);
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    try {
        manager.performCompleteDiarization(audio);
        ADD_FAILURE();
    } catch (const DiarizerError& error) {
        EXPECT_EQ(std::string(error.what()), "Diarization system not initialized. Call initialize() first.");
    }
    // The speaker registered by the 200-frame run got the first id, "1".
    EXPECT_EQ(manager.speakerManager().speakerIds(), (std::vector<std::string>{"1"}));

    // Known speakers are loaded in skip mode.
    manager.initializeKnownSpeakers({murmel::Speaker("1", "Other", constructed::direction(9)),
                                     murmel::Speaker("guest", std::nullopt, constructed::direction(10))});
    // "1" already existed, so it keeps its name "Speaker 1" instead of taking "Other". "guest" was
    // new and is added.
    EXPECT_EQ(manager.speakerManager().getSpeaker("1")->name, "Speaker 1");
    EXPECT_TRUE(manager.speakerManager().hasSpeaker("guest"));
}

TEST(DiarizerWholeClip, AClipLongerThanTheWindowIsEmbeddedWindowByWindowAndAveraged) {
    if (const auto why = tinydiarizer::missingTools(); !why.empty()) GTEST_SKIP() << why;
    testsupport::TemporaryDirectory directory;
    tinydiarizer::writeDiarizerModels(directory.path());
    DiarizerManager manager;
    manager.initialize(murmel::DiarizerModels::load(directory / murmel::ModelNames::Diarizer::segmentationFile,
                                                    directory / murmel::ModelNames::Diarizer::embeddingFile));
    std::vector<float> clip(25 * rate);
    // The frequency changes every 40000 samples (2.5 s), so the three windows give different
    // embeddings.
    for (std::size_t i = 0; i < clip.size(); ++i) clip[i] = 0.3f * std::sin(float(i) * (0.01f + float(i / 40000) * 0.004f));
    const auto got = manager.extractSpeakerEmbedding(clip);

    // NumPy: windows of 10, 10 and 5 s (the last tiled), all frames weighted; weights 0.4, 0.4, 0.2.
    std::vector<double> expected(256, 0.0);
    // The windows are 0–10 s, 10–20 s and 20–25 s, as start and length in samples.
    for (const auto& [start, length] : std::vector<std::pair<std::size_t, std::size_t>>{{0, 160000}, {160000, 160000}, {320000, 80000}}) {
        std::vector<float> wave(3 * 160000, 0.0f);
        // Only the first of three 160000-sample slots carries audio. The 5 s window is repeated
        // twice to fill it, through i % length.
        for (std::size_t i = 0; i < 160000; ++i) wave[i] = clip[start + i % length];
        std::vector<float> mask(3 * 589, 0.0f);
        // Only the first slot's mask is set, with all 589 frames active.
        std::fill(mask.begin(), mask.begin() + 589, 1.0f);
        const auto window = tinydiarizer::reference(directory.path(), "embedding", {wave, mask});
        ASSERT_EQ(window.size(), 3u * 256);
        // Only slot 0's embedding counts. Each window is weighted by its share of the clip:
        // 160000/400000 = 0.4, 0.4, and 80000/400000 = 0.2.
        for (std::size_t i = 0; i < 256; ++i) expected[i] += double(length) / double(clip.size()) * window[i];
    }
    ASSERT_EQ(got.size(), 256u);
    // The tolerance is relative to each expected value's size.
    for (std::size_t i = 0; i < 256; ++i) EXPECT_NEAR(got[i], expected[i], 2e-4 * (1 + std::fabs(expected[i])));
}

}  // namespace diarizer_manager_tests
