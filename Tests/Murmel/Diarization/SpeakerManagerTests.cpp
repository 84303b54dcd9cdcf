// The speaker database's rules on constructed embeddings: the assignment decision table (match, learn,
// new speaker, too short, wrong size) with the update weights checked against an independent blend;
// ids that never overwrite a stored speaker; loading, merging, removal, upsert, reassignment and
// statistics; and the database surviving a round trip through the records' JSON form.
#include "ConstructedEmbeddings.hpp"
#include "Murmel/Shared/VDSPOperations.hpp"
#include "Murmel/Speaker/SpeakerManager.hpp"
#include "Murmel/Speaker/SpeakerUtilities.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ManualClock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace speaker_manager_tests {

using constructed::atDistance;
using constructed::direction;
using murmel::RawEmbedding;
using murmel::Speaker;
using murmel::SpeakerInitializationMode;
using murmel::SpeakerManager;

// Two constructed embeddings used as distinct voices; bob assigned after alice becomes a new
// speaker in the tests below, so they lie beyond the match distance.
const std::vector<float> alice = direction(1);
const std::vector<float> bob = direction(2);

// Log lines are compared whole, not by substring.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A manager holding speaker "1" at `alice` (created by a first assignment).
SpeakerManager managerWithAlice() {
    // The same four construction arguments are used throughout; the tests below show a match at
    // distance 0.4 but not 0.7, learning at 0.1 but not 0.4, and 1.0 s or more as enough speech
    // for a new speaker while 0.5 s is not.
    SpeakerManager manager(0.5f, 0.3f, 1.0f, 2.0f);
    // The empty manager creates speaker "1" from alice with 1.5 s of speech.
    manager.assignSpeaker(alice, 1.5f);
    return manager;
}

TEST(SpeakerManagerAssignment, TheFirstEmbeddingCreatesSpeakerOne) {
    testsupport::ScopedLogCapture log;
    SpeakerManager manager(0.5f, 0.3f, 1.0f, 2.0f);
    // Scaled by 3; matching uses cosine distance, so the scale must not matter.
    const auto speaker = manager.assignSpeaker(constructed::scaled(alice, 3.0f), 1.5f);
    ASSERT_TRUE(speaker);
    EXPECT_EQ(speaker->id, "1");
    EXPECT_EQ(speaker->name, "Speaker 1");
    EXPECT_EQ(speaker->rawEmbeddings.size(), 1u);
    EXPECT_EQ(speaker->updateCount, 1);
    EXPECT_FLOAT_EQ(speaker->duration, 1.5f);
    // Cosine distance to alice of about zero: the stored direction is alice's despite the scale.
    EXPECT_NEAR(constructed::cosineDistance(speaker->currentEmbedding, alice), 0, 1e-6);
    EXPECT_EQ(manager.nextSpeakerId(), 2);
    EXPECT_EQ(manager.highestSpeakerId(), 1);
    // With no speakers yet, the distance to the closest is infinite and logged as inf.
    EXPECT_TRUE(contains(log->messages("SpeakerManager"), "Created new speaker 1 (distance to closest: inf)"));
}

TEST(SpeakerManagerAssignment, FollowsTheDecisionTable) {
    struct Row {
        const char* name;
        double distance;       // from alice
        float speech;          // seconds
        const char* result;    // id returned, "" for none
        bool learns;           // alice's embedding and history take the new embedding in
        float aliceDuration;   // afterwards
    };
    // Traced from alice at 1.5 s: a match adds the new speech, 1.5 + 0.2 = 1.7; a new speaker or
    // no result leaves alice at 1.5.
    const std::vector<Row> rows{
        {"close: match and learn", 0.1, 0.2f, "1", true, 1.7f},
        {"within the speaker threshold, beyond the update threshold: match only", 0.4, 0.2f, "1", false, 1.7f},
        {"far with enough speech: a new speaker", 0.7, 1.5f, "2", false, 1.5f},
        {"far with too little speech: nothing", 0.7, 0.5f, "", false, 1.5f},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::ScopedLogCapture log;
        auto manager = managerWithAlice();
        const auto before = *manager.getSpeaker("1");
        // Constructed at the row's distance from alice; the other arguments stay fixed across
        // rows.
        const auto embedding = atDistance(alice, row.distance, 9, 2.5);
        const auto result = manager.assignSpeaker(embedding, row.speech);
        // A missing result compares as the empty string.
        EXPECT_EQ(result ? result->id : "", row.result);
        const auto after = *manager.getSpeaker("1");
        EXPECT_FLOAT_EQ(after.duration, row.aliceDuration);
        EXPECT_EQ(after.rawEmbeddings.size(), row.learns ? 2u : 1u);
        EXPECT_EQ(after.updateCount, row.learns ? 2 : 1);
        if (!row.learns) {
            // Without learning, the stored embedding stays bit for bit the same.
            EXPECT_EQ(after.currentEmbedding, before.currentEmbedding);
        }
        // An empty expected id marks the too-short row.
        if (!*row.result) {
            EXPECT_EQ(manager.speakerCount(), 1);
            EXPECT_TRUE(contains(log->messages("SpeakerManager"), "Audio segment too short (0.5s) to create new speaker"));
        }
    }
}

TEST(SpeakerManagerAssignment, ALearningMatchBlendsNinetyPercentOfTheHistoryMeanWithTheNewEmbedding) {
    auto manager = managerWithAlice();
    // Both lie within the learning distance, so alice's history grows to three entries.
    const auto first = atDistance(alice, 0.05, 11);
    const auto second = atDistance(alice, 0.08, 12);
    manager.assignSpeaker(first, 2.0f);
    manager.assignSpeaker(second, 2.0f);
    const auto speaker = *manager.getSpeaker("1");
    ASSERT_EQ(speaker.rawEmbeddings.size(), 3u);

    // Independent computation in double precision: the mean of the three unit embeddings, then
    // normalise(0.9 × normalise(mean) + 0.1 × second).
    std::vector<double> mean(256, 0.0);
    // Each entry is normalised before averaging, so all three weigh equally in the mean.
    for (const auto* e : {&alice, &first, &second}) {
        const auto unit = constructed::normalised(std::vector<double>(e->begin(), e->end()));
        for (std::size_t i = 0; i < 256; ++i) mean[i] += unit[i] / 3;
    }
    const auto meanUnit = constructed::normalised(mean);
    const auto secondUnit = constructed::normalised(std::vector<double>(second.begin(), second.end()));
    std::vector<double> blend(256);
    // The history mean enters with 0.9 and the newest embedding with 0.1.
    for (std::size_t i = 0; i < 256; ++i) blend[i] = 0.9 * meanUnit[i] + 0.1 * secondUnit[i];
    const auto expected = constructed::normalised(blend);
    // 2e-6 allows for the manager's single-precision arithmetic against this double computation.
    for (std::size_t i = 0; i < 256; ++i) EXPECT_NEAR(speaker.currentEmbedding[i], expected[i], 2e-6) << i;
    EXPECT_EQ(speaker.updateCount, 3);
    // 1.5 + 2.0 + 2.0 seconds.
    EXPECT_FLOAT_EQ(speaker.duration, 5.5f);
}

TEST(SpeakerManagerAssignment, ThresholdsAreStrictForAssignmentAndInclusiveForSearch) {
    auto manager = managerWithAlice();
    const auto embedding = atDistance(alice, 0.4, 13);
    // The distance as the manager measures it, normalised embedding against the stored current
    // embedding, so it can serve as an exact threshold.
    const float distance = murmel::SpeakerUtilities::cosineDistance(
        murmel::VDSPOperations::l2Normalize(embedding), manager.getSpeaker("1")->currentEmbedding);
    // Exactly at the speaker threshold: no match for assignment, a match for the searches.
    EXPECT_EQ(manager.findSpeaker(embedding, distance).id, std::optional<std::string>("1"));
    EXPECT_EQ(manager.findMatchingSpeakers(embedding, distance).size(), 1u);
    // A threshold 1% lower leaves no match.
    EXPECT_FALSE(manager.findSpeaker(embedding, distance * 0.99f).id);
    // Assignment needs a distance strictly below the threshold, so the equal distance creates
    // speaker "2" from 1.5 s.
    EXPECT_EQ(manager.assignSpeaker(embedding, 1.5f, 1.0f, distance)->id, "2");

    // Exactly at the embedding threshold: duration grows, the embedding does not learn.
    auto other = managerWithAlice();
    // Only the learning threshold is set to the exact distance; the match threshold stays as
    // constructed, and 0.4 still matches.
    other.embeddingThreshold = distance;
    other.assignSpeaker(embedding, 0.5f);
    // Learning needs a distance strictly below embeddingThreshold, so the count stays 1 while the
    // duration grows 1.5 + 0.5 = 2.0.
    EXPECT_EQ(other.getSpeaker("1")->updateCount, 1);
    EXPECT_FLOAT_EQ(other.getSpeaker("1")->duration, 2.0f);
}

TEST(SpeakerManagerAssignment, RefusesEmbeddingsOfAnotherSizeAndKeepsZeroEmbeddingsOutOfTheHistory) {
    testsupport::ScopedLogCapture log;
    auto manager = managerWithAlice();
    // One size short, one long and one far off; each is refused and logged with its size.
    for (const std::size_t size : {255u, 257u, 192u}) {
        EXPECT_FALSE(manager.assignSpeaker(std::vector<float>(size, 0.1f), 5.0f));
        EXPECT_TRUE(contains(log->messages("SpeakerManager"), "Invalid embedding size: " + std::to_string(size)));
    }
    EXPECT_EQ(manager.speakerCount(), 1);
    // All zeros: infinitely far from everyone, so a new speaker with an empty history.
    const auto zero = manager.assignSpeaker(std::vector<float>(256, 0.0f), 2.0f);
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->id, "2");
    // The zero vector is not added to the new speaker's history.
    EXPECT_TRUE(zero->rawEmbeddings.empty());
}

// An embedding with NaN or infinity would become a speaker that nothing ever matches again: assignment,
// loading and upsert refuse it, leaving the database as it was.
TEST(SpeakerManagerAssignment, RefusesEmbeddingsWithValuesThatAreNotFinite) {
    testsupport::ScopedLogCapture log;
    // NaN and both infinities, each against a fresh manager.
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(bad);
        auto manager = managerWithAlice();
        auto embedding = bob;
        // A single bad element in an otherwise valid embedding.
        embedding[17] = bad;
        EXPECT_FALSE(manager.assignSpeaker(embedding, 5.0f));
        EXPECT_TRUE(contains(log->messages("SpeakerManager"), "Invalid embedding: it holds values that are not finite"));
        // Loading in overwrite mode skips the record and logs it.
        manager.initializeKnownSpeakers({Speaker("7", "Seven", embedding)}, SpeakerInitializationMode::overwrite);
        EXPECT_TRUE(contains(log->messages("SpeakerManager"), "Skipping speaker 7 - embedding holds values that are not finite"));
        // Upsert onto the existing "1" leaves alice untouched; upsert of the new "8" adds nothing.
        manager.upsertSpeaker("1", std::nullopt, embedding, 1.0f, {}, 1, std::nullopt, std::nullopt, false);
        manager.upsertSpeaker("8", std::nullopt, embedding, 1.0f, {}, 1, std::nullopt, std::nullopt, false);
        EXPECT_TRUE(contains(log->messages("SpeakerManager"), "Refusing speaker 8 - embedding holds values that are not finite"));
        EXPECT_EQ(manager.speakerIds(), std::vector<std::string>{"1"});
        // Alice is still there, unchanged and matching.
        EXPECT_NEAR(constructed::cosineDistance(manager.getSpeaker("1")->currentEmbedding, alice), 0, 1e-6);
        // The untouched alice still matches herself.
        EXPECT_EQ(manager.assignSpeaker(alice, 1.0f)->id, "1");
    }
}

TEST(SpeakerManagerAssignment, ANewSpeakerTakesTheGivenNameAndAMatchedOneKeepsItsOwn) {
    auto manager = managerWithAlice();
    // bob is a new speaker, so the given name replaces "Speaker 2".
    EXPECT_EQ(manager.assignSpeaker(bob, 2.0f, 1.0f, std::nullopt, std::string("Bob"))->name, "Bob");
    // alice matches "1", whose name stays; the passed name is ignored.
    EXPECT_EQ(manager.assignSpeaker(alice, 2.0f, 1.0f, std::nullopt, std::string("Carol"))->name, "Speaker 1");
}

TEST(SpeakerManagerIds, ANewSpeakerNeverOverwritesOneLoadedWithAnIdAtOrAboveTheCounter) {
    testsupport::ScopedLogCapture log;
    SpeakerManager manager(0.5f, 0.3f, 1.0f, 2.0f);
    // Three distinct directions give ids 1, 2 and 3.
    for (std::uint32_t seed = 1; seed <= 3; ++seed) manager.assignSpeaker(direction(seed), 2.0f);
    ASSERT_EQ(manager.speakerIds(), (std::vector<std::string>{"1", "2", "3"}));
    const auto original = manager.getAllSpeakers();

    // Skip mode: "2" is already there and skipped, "guest" is new; the counters are set from the loaded
    // records alone, so they fall back to 0 and 1.
    manager.initializeKnownSpeakers({Speaker("2", "Other", direction(20)), Speaker("guest", std::nullopt, direction(21))},
                                    SpeakerInitializationMode::skip, true);
    // Three assigned plus "guest"; the loaded "2" did not replace the stored one.
    EXPECT_EQ(manager.speakerCount(), 4);
    // "guest" is not numeric and "2" was skipped, so no loaded id lifts the counters.
    EXPECT_EQ(manager.highestSpeakerId(), 0);
    EXPECT_EQ(manager.nextSpeakerId(), 1);
    EXPECT_TRUE(contains(log->messages("SpeakerManager"), "Speaker 2 is already initialized. Skipping new speaker."));
    EXPECT_TRUE(contains(log->messages("SpeakerManager"), "Initialized with 4 known speakers, next ID will be: 1"));

    // A new voice takes the first free id, 4; speakers 1 to 3 are untouched.
    const auto created = manager.assignSpeaker(direction(30), 2.0f);
    ASSERT_TRUE(created);
    // Ids 1 to 3 are taken, so the new speaker skips past them to 4 although the next id was 1.
    EXPECT_EQ(created->id, "4");
    for (const auto& id : {"1", "2", "3"}) {
        // The stored records keep their embedding and name, so nothing was overwritten.
        EXPECT_EQ(manager.getSpeaker(id)->currentEmbedding, original.at(id).currentEmbedding) << id;
        EXPECT_EQ(manager.getSpeaker(id)->name, original.at(id).name) << id;
    }
    // The counters then follow the created id.
    EXPECT_EQ(manager.nextSpeakerId(), 5);
    EXPECT_EQ(manager.highestSpeakerId(), 4);
}

TEST(SpeakerManagerIds, IdsSortAsTextAndUpsertRaisesTheCounters) {
    SpeakerManager manager(0.5f, 0.3f, 1.0f, 2.0f);
    for (std::uint32_t seed = 1; seed <= 12; ++seed) manager.assignSpeaker(direction(seed), 2.0f);
    const auto ids = manager.speakerIds();
    // Ids are ordered as strings, so "10" to "12" come before "2".
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 5), (std::vector<std::string>{"1", "10", "11", "12", "2"}));

    SpeakerManager fresh(0.5f, 0.3f, 1.0f, 2.0f);
    fresh.assignSpeaker(alice, 2.0f);
    fresh.assignSpeaker(bob, 2.0f);
    // Upserting "12" lifts the counters: highest 12, next 13.
    fresh.upsertSpeaker("12", std::nullopt, direction(5), 1.0f, {}, 4, std::nullopt, std::nullopt, false);
    EXPECT_EQ(fresh.highestSpeakerId(), 12);
    EXPECT_EQ(fresh.nextSpeakerId(), 13);
    // Without a name, the upserted record takes its id as its name.
    EXPECT_EQ(fresh.getSpeaker("12")->name, "12");
    // updateCount is taken as passed.
    EXPECT_EQ(fresh.getSpeaker("12")->updateCount, 4);
    // A non-numeric id moves no counter.
    fresh.upsertSpeaker("guest", std::nullopt, direction(6), 1.0f, {}, 1, std::nullopt, std::nullopt, false);
    EXPECT_EQ(fresh.nextSpeakerId(), 13);
    EXPECT_EQ(fresh.getSpeaker("guest")->name, "guest");

    // Updating a permanent record never clears its permanence, keeps its name without one and its
    // creation time whatever is passed.
    fresh.makeSpeakerPermanent("1");
    // The creation time before the update, compared below.
    const auto created = fresh.getSpeaker("1")->createdAt;
    // A later creation time, false for permanence and no name: none of these apply to the
    // permanent record.
    fresh.upsertSpeaker("1", std::nullopt, direction(7), 9.0f, {}, 3, created + std::chrono::hours(5), std::nullopt, false);
    const auto updated = *fresh.getSpeaker("1");
    EXPECT_TRUE(updated.isPermanent);
    EXPECT_EQ(updated.name, "Speaker 1");
    EXPECT_EQ(updated.createdAt, created);
    // The duration is replaced by the passed 9.0, not added.
    EXPECT_FLOAT_EQ(updated.duration, 9.0f);
}

TEST(SpeakerManagerLoading, ResetMergeAndOverwriteModesTreatStoredAndPermanentRecordsAsTheySay) {
    testsupport::ScopedLogCapture log;
    SpeakerManager manager(0.5f, 0.3f, 1.0f, 2.0f);
    // "5" is permanent, "6" is not.
    manager.upsertSpeaker("5", std::nullopt, alice, 1.0f, {}, 1, std::nullopt, std::nullopt, true);
    manager.upsertSpeaker("6", std::nullopt, bob, 1.0f, {}, 1, std::nullopt, std::nullopt, false);
    // Reset drops the non-permanent "6", keeps the permanent "5" instead of the loaded one, and
    // adds "7".
    manager.initializeKnownSpeakers({Speaker("5", "New five", direction(3)), Speaker("7", std::nullopt, direction(4))},
                                    SpeakerInitializationMode::reset, true);
    EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"5", "7"}));
    // The permanent record keeps the name it took from its id, not "New five".
    EXPECT_EQ(manager.getSpeaker("5")->name, "5");
    EXPECT_TRUE(contains(log->messages("SpeakerManager"), "Failed to overwrite Speaker 5 because it is permanent. Skipping"));
    // The counters come from the highest numeric id, 7.
    EXPECT_EQ(manager.highestSpeakerId(), 7);
    EXPECT_EQ(manager.nextSpeakerId(), 8);

    // Merge onto a stored non-permanent record: one record, the loaded name, both histories, sums.
    Speaker stored("7", std::nullopt, direction(4), 2.0f);
    Speaker loaded("7", "Seven", direction(8), 3.0f);
    // Each entry has its own segment id, s0 to s29 stored and l0 to l29 loaded, the loaded ones
    // one second newer.
    for (int i = 0; i < 30; ++i) {
        stored.addRawEmbedding(RawEmbedding("s" + std::to_string(i), direction(100 + i), stored.createdAt));
        loaded.addRawEmbedding(RawEmbedding("l" + std::to_string(i), direction(200 + i), stored.createdAt + std::chrono::seconds(1)));
    }
    SpeakerManager merging(0.5f, 0.3f, 1.0f, 2.0f);
    // Skip mode into an empty manager stores the record as given.
    merging.initializeKnownSpeakers({stored}, SpeakerInitializationMode::skip, true);
    // Merge mode joins the loaded record onto the stored one.
    merging.initializeKnownSpeakers({loaded}, SpeakerInitializationMode::merge, true);
    const auto merged = *merging.getSpeaker("7");
    EXPECT_EQ(merging.speakerCount(), 1);
    EXPECT_EQ(merged.name, "Seven");
    // 2 + 3 seconds.
    EXPECT_FLOAT_EQ(merged.duration, 5.0f);
    // One update from each record.
    EXPECT_EQ(merged.updateCount, 2);
    // 60 entries go in and 50 are kept.
    ASSERT_EQ(merged.rawEmbeddings.size(), 50u);
    EXPECT_EQ(merged.rawEmbeddings.front().segmentId, "l0");  // the newest (the loaded ones) first

    // Wrong-sized records are skipped and move no counter; an empty list sets the counters to 0 and 1.
    merging.initializeKnownSpeakers({Speaker("9", std::nullopt, direction(9, 192))}, SpeakerInitializationMode::overwrite, true);
    EXPECT_FALSE(merging.hasSpeaker("9"));
    EXPECT_TRUE(contains(log->messages("SpeakerManager"), "Skipping speaker 9 - invalid embedding size: 192"));
    // The list's only record was skipped, so the counters are set as for an empty list.
    EXPECT_EQ(merging.nextSpeakerId(), 1);
}

TEST(SpeakerManagerMaintenance, MergesProposedPairsAndProtectsPermanentSpeakers) {
    SpeakerManager manager(0.5f, 0.3f, 1.0f, 2.0f);
    // Three speakers near alice: b at distance 0.1, c at 0.15.
    manager.upsertSpeaker("a", std::nullopt, alice, 1.0f, {}, 1, std::nullopt, std::nullopt, false);
    manager.upsertSpeaker("b", std::nullopt, atDistance(alice, 0.1, 40), 2.0f, {}, 2, std::nullopt, std::nullopt, false);
    manager.upsertSpeaker("c", std::nullopt, atDistance(alice, 0.15, 41), 3.0f, {}, 3, std::nullopt, std::nullopt, false);
    // Pairs are expected in list order, so that order is read rather than assumed.
    const auto order = manager.getSpeakerList();
    const auto pairs = manager.findMergeablePairs();
    ASSERT_EQ(pairs.size(), 3u);
    // Each pair names a later speaker in the list to merge into an earlier one.
    EXPECT_EQ(pairs[0], (SpeakerManager::MergeProposal{order[1].id, order[0].id}));
    EXPECT_EQ(pairs[1], (SpeakerManager::MergeProposal{order[2].id, order[0].id}));
    EXPECT_EQ(pairs[2], (SpeakerManager::MergeProposal{order[2].id, order[1].id}));
    // Merged in the proposed order, leaving one speaker.
    for (const auto& pair : pairs) manager.mergeSpeaker(pair.speakerToMerge, pair.destination);
    EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{order[0].id}));
    // Durations 1 + 2 + 3 and update counts 1 + 2 + 3 add up.
    EXPECT_FLOAT_EQ(manager.getSpeaker(order[0].id)->duration, 6.0f);
    EXPECT_EQ(manager.getSpeaker(order[0].id)->updateCount, 6);

    // A permanent speaker is the destination; two permanent ones are no pair; a permanent source stays.
    SpeakerManager guarded(0.5f, 0.3f, 1.0f, 2.0f);
    guarded.upsertSpeaker("p", std::nullopt, alice, 1.0f, {}, 1, std::nullopt, std::nullopt, true);
    guarded.upsertSpeaker("q", std::nullopt, atDistance(alice, 0.1, 42), 1.0f, {}, 1, std::nullopt, std::nullopt, false);
    // With one permanent member, the proposal merges the other, q, into the permanent p.
    EXPECT_EQ(guarded.findMergeablePairs(), (std::vector<SpeakerManager::MergeProposal>{{"q", "p"}}));
    // A permanent source is refused, so both speakers stay.
    guarded.mergeSpeaker("p", "q");
    EXPECT_EQ(guarded.speakerCount(), 2);
    guarded.makeSpeakerPermanent("q");
    // Two permanent speakers make no pair by default.
    EXPECT_TRUE(guarded.findMergeablePairs().empty());
    // false as the second argument lets the permanent pair be proposed.
    EXPECT_EQ(guarded.findMergeablePairs(std::nullopt, false).size(), 1u);
    // With false, the permanent p is merged into q, which is renamed Pat.
    guarded.mergeSpeaker("p", "q", std::string("Pat"), false);
    EXPECT_EQ(guarded.speakerIds(), (std::vector<std::string>{"q"}));
    EXPECT_EQ(guarded.getSpeaker("q")->name, "Pat");
    // q keeps its own permanence.
    EXPECT_TRUE(guarded.getSpeaker("q")->isPermanent);
}

TEST(SpeakerManagerMaintenance, RemovesByIdAgeAndPredicateKeepingPermanentSpeakersWhenAsked) {
    // A manual clock installed for this scope, so creation times can be stepped.
    auto clock = std::make_shared<testsupport::ManualClock>();
    platform::Clock::Scoped scoped(clock);
    testsupport::ScopedLogCapture log;
    SpeakerManager manager(0.5f, 0.3f, 1.0f, 2.0f);
    manager.assignSpeaker(direction(1), 2.0f);  // 1, old
    manager.assignSpeaker(direction(2), 2.0f);  // 2, old and permanent
    manager.makeSpeakerPermanent("2");
    // Speakers 3 and 4 are created 600 s after 1 and 2.
    clock->advance(600);
    manager.assignSpeaker(direction(3), 2.0f);  // 3, recent
    manager.assignSpeaker(direction(4), 9.0f);  // 4, recent and long

    // Periods the clock cannot count remove nothing (not a number) or are clamped (far in the past).
    manager.removeSpeakersInactive(std::nan(""), false);
    // With false even the permanent "2" could go, so the unchanged count shows neither period
    // removed anything.
    manager.removeSpeakersInactive(1e300, false);
    EXPECT_EQ(manager.speakerCount(), 4);
    // With the default last argument, 300 s removes "1", 600 s old, but keeps the permanent "2"
    // and the recent 3 and 4.
    manager.removeSpeakersInactive(300.0);
    EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"2", "3", "4"}));
    EXPECT_TRUE(contains(log->messages("SpeakerManager"), "Removing speaker 1 due to inactivity"));
    // Only "4", with 9 s, passes the predicate.
    manager.removeSpeakers([](const Speaker& s) { return s.duration > 5; });
    EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"2", "3"}));
    manager.removeSpeaker("2");
    EXPECT_TRUE(contains(log->messages("SpeakerManager"), "Failed to remove speaker: 2 (Speaker is permanent)"));
    manager.removeSpeaker("nobody");
    EXPECT_TRUE(contains(log->messages("SpeakerManager"), "Failed to remove speaker: nobody (Speaker not found)"));
    // One more second makes the remaining speakers older than a zero period.
    clock->advance(1);
    // false removes the permanent "2" as well.
    manager.removeSpeakersInactive(0.0, false);
    EXPECT_EQ(manager.speakerCount(), 0);
    // Removing frees no id.
    EXPECT_EQ(manager.assignSpeaker(direction(5), 2.0f)->id, "5");

    // reset(false) clears everything and sets the next id back to 1.
    manager.reset(false);
    EXPECT_EQ(manager.nextSpeakerId(), 1);
    // Two permanent records, one with a negative id and one non-numeric, and a non-permanent "8".
    manager.upsertSpeaker("-4", std::nullopt, alice, 1, {}, 1, std::nullopt, std::nullopt, true);
    manager.upsertSpeaker("x", std::nullopt, bob, 1, {}, 1, std::nullopt, std::nullopt, true);
    manager.upsertSpeaker("8", std::nullopt, direction(8), 1, {}, 1, std::nullopt, std::nullopt, false);
    // reset(true) keeps the permanent records; neither "-4" nor "x" lifts the counters.
    manager.reset(true);
    EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"-4", "x"}));
    EXPECT_EQ(manager.highestSpeakerId(), 0);
    EXPECT_EQ(manager.nextSpeakerId(), 1);
}

TEST(SpeakerManagerMaintenance, ReassignsOneSegmentAndSummarises) {
    testsupport::ScopedLogCapture log;
    auto manager = managerWithAlice();
    // bob becomes "2"; the next call matches alice and learns into "1".
    manager.assignSpeaker(bob, 2.0f);
    manager.assignSpeaker(atDistance(alice, 0.05, 50), 2.0f);
    const auto source = *manager.getSpeaker("1");
    // The newest entry of speaker 1's history, added by the last assignment.
    const auto moved = source.rawEmbeddings.back();
    // An unknown segment is refused and logged.
    EXPECT_FALSE(manager.reassignSegment("no-such-segment", "1", "2"));
    EXPECT_TRUE(contains(log->messages("SpeakerManager"), "Segment no-such-segment not found in speaker 1"));
    // An unknown destination, "9", is refused.
    EXPECT_FALSE(manager.reassignSegment(moved.segmentId, "1", "9"));
    ASSERT_TRUE(manager.reassignSegment(moved.segmentId, "1", "2"));
    EXPECT_EQ(manager.getSpeaker("1")->rawEmbeddings.size(), source.rawEmbeddings.size() - 1);
    EXPECT_EQ(manager.getSpeaker("2")->rawEmbeddings.back().segmentId, moved.segmentId);
    // The source's current embedding is not recomputed after the move.
    EXPECT_EQ(manager.getSpeaker("1")->currentEmbedding, source.currentEmbedding);

    SpeakerManager stats(0.5f, 0.3f, 1.0f, 2.0f);
    EXPECT_EQ(stats.getGlobalSpeakerStats().totalSpeakers, 0);
    // "a" has one history entry, "b" none; update counts 10 and 15.
    stats.upsertSpeaker("a", std::nullopt, alice, 1.25f, {RawEmbedding("s", alice, {})}, 10, std::nullopt, std::nullopt, false);
    stats.upsertSpeaker("b", std::nullopt, bob, 2.0f, {}, 15, std::nullopt, std::nullopt, false);
    const auto summary = stats.getGlobalSpeakerStats();
    EXPECT_EQ(summary.totalSpeakers, 2);
    // 1.25 + 2.0 seconds.
    EXPECT_FLOAT_EQ(summary.totalDuration, 3.25f);
    EXPECT_FLOAT_EQ(summary.averageConfidence, 1.0f);
    // Only "a" has history.
    EXPECT_EQ(summary.speakersWithHistory, 1);
    // The total duration is logged to one decimal.
    EXPECT_TRUE(contains(log->messages("SpeakerManager"),
                         "Global stats - Speakers: 2, Duration: 3.2s, Avg confidence: 1.25, With history: 1"));

    // Counts loaded from files may be as large as 64 bits hold: their sum is no overflow.
    SpeakerManager large(0.5f, 0.3f, 1.0f, 2.0f);
    large.upsertSpeaker("a", std::nullopt, alice, 1.0f, {}, std::numeric_limits<std::int64_t>::max(), std::nullopt,
                        std::nullopt, false);
    large.upsertSpeaker("b", std::nullopt, bob, 1.0f, {}, std::numeric_limits<std::int64_t>::max(), std::nullopt,
                        std::nullopt, false);
    // Averaging two maximal counts still gives 1.0.
    EXPECT_FLOAT_EQ(large.getGlobalSpeakerStats().averageConfidence, 1.0f);
}

TEST(SpeakerManagerPersistence, TheDatabaseSurvivesARoundTripThroughJSONAndKeepsMatching) {
    auto manager = managerWithAlice();
    // bob becomes "2"; the near-alice embedding learns into "1".
    manager.assignSpeaker(bob, 3.0f);
    manager.assignSpeaker(atDistance(alice, 0.05, 60), 2.0f);
    manager.makeSpeakerPermanent("2");

    std::vector<Speaker> restored;
    // Each record goes through toJSON and back through fromJSON.
    for (const auto& speaker : manager.getSpeakerList()) restored.push_back(Speaker::fromJSON(speaker.toJSON()));
    SpeakerManager reloaded(0.5f, 0.3f, 1.0f, 2.0f);
    // Reset mode into an empty manager.
    reloaded.initializeKnownSpeakers(restored, SpeakerInitializationMode::reset, true);
    ASSERT_EQ(reloaded.speakerIds(), manager.speakerIds());
    for (const auto& id : manager.speakerIds()) {
        const auto a = *manager.getSpeaker(id);
        const auto b = *reloaded.getSpeaker(id);
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.currentEmbedding, b.currentEmbedding);
        EXPECT_EQ(a.duration, b.duration);
        EXPECT_EQ(a.updateCount, b.updateCount);
        EXPECT_EQ(a.isPermanent, b.isPermanent);
        // Creation times may differ by up to 1e-5 seconds after the round trip.
        EXPECT_NEAR(std::chrono::duration<double>(a.createdAt - b.createdAt).count(), 0, 1e-5);
        ASSERT_EQ(a.rawEmbeddings.size(), b.rawEmbeddings.size());
        for (std::size_t i = 0; i < a.rawEmbeddings.size(); ++i) {
            EXPECT_EQ(a.rawEmbeddings[i].segmentId, b.rawEmbeddings[i].segmentId);
            EXPECT_EQ(a.rawEmbeddings[i].embedding, b.rawEmbeddings[i].embedding);
        }
    }
    // The highest loaded id, 2, gives next id 3.
    EXPECT_EQ(reloaded.nextSpeakerId(), 3);
    // An embedding near bob still matches the reloaded "2"; a fresh direction becomes "3".
    EXPECT_EQ(reloaded.assignSpeaker(atDistance(bob, 0.1, 61), 1.0f)->id, "2");
    EXPECT_EQ(reloaded.assignSpeaker(direction(62), 1.0f)->id, "3");
}

}  // namespace speaker_manager_tests
