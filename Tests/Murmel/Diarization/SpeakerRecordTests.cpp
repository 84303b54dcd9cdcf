// One speaker record's rules: construction defaults, the 50-entry history, the moving-average update,
// removal and merging of histories, the flat copy with its integer id, and the JSON form.
#include "ConstructedEmbeddings.hpp"
#include "Murmel/Shared/JSONDecodingError.hpp"
#include "Murmel/Speaker/Speaker.hpp"
#include "Support/ManualClock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace speaker_record_tests {

using constructed::direction;
using murmel::RawEmbedding;
using murmel::SendableSpeaker;
using murmel::Speaker;

// Builds the reference the history test checks against: it sums every history entry element by
// element in double precision, normalises the sum to unit length and converts it back to float.
// The history must not be empty, because the vector length is read from the first entry.
std::vector<float> meanOfHistory(const Speaker& speaker) {
    std::vector<double> sum(speaker.rawEmbeddings.front().embedding.size(), 0.0);
    for (const auto& entry : speaker.rawEmbeddings) {
        for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += entry.embedding[i];
    }
    const auto unit = constructed::normalised(sum);
    return std::vector<float>(unit.begin(), unit.end());
}

// A record made without an id gets a generated one, and without a name it takes the id as its
// name. The embedding passed in is stored at unit length: it is scaled by 4 here, yet it ends at
// distance 0 from direction(1).
TEST(SpeakerRecord, StartsWithAnIdANameAUnitEmbeddingAndOneUpdate) {
    const Speaker anonymous(std::nullopt, std::nullopt, constructed::scaled(direction(1), 4.0f));
    // The generated id is expected to be 36 characters long and to contain no lowercase letters.
    EXPECT_EQ(anonymous.id.size(), 36u);
    EXPECT_TRUE(std::none_of(anonymous.id.begin(), anonymous.id.end(), [](char c) { return std::islower(c); }));
    EXPECT_EQ(anonymous.name, anonymous.id);
    EXPECT_EQ(anonymous.updateCount, 1);
    EXPECT_TRUE(anonymous.rawEmbeddings.empty());
    EXPECT_FALSE(anonymous.isPermanent);
    EXPECT_NEAR(constructed::cosineDistance(anonymous.currentEmbedding, direction(1)), 0, 1e-6);
    // A given id also serves as the name. An all-zero vector cannot be normalised, so the test
    // expects it to be stored exactly as passed.
    const Speaker three("3", std::nullopt, std::vector<float>(8, 0.0f));
    EXPECT_EQ(three.name, "3");
    EXPECT_EQ(three.currentEmbedding, std::vector<float>(8, 0.0f));
    // Equality and hashing go by the id alone.
    const Speaker otherThree("3", "Someone", direction(5));
    EXPECT_EQ(three, otherThree);
    EXPECT_EQ(std::hash<Speaker>{}(three), std::hash<Speaker>{}(otherThree));
}

TEST(SpeakerRecord, TheHistoryHoldsFiftyEntriesAndTheMainEmbeddingIsTheirMean) {
    Speaker speaker("1", std::nullopt, direction(1));
    // A zero embedding is refused before it reaches the history, so the history stays empty and
    // the 50 valid entries below fill it from nothing.
    speaker.addRawEmbedding(RawEmbedding("zero", std::vector<float>(256, 0.0f), {}));
    EXPECT_TRUE(speaker.rawEmbeddings.empty());
    // Fifty different directions (10 through 59) fill the history exactly to its limit.
    for (int i = 0; i < 50; ++i) speaker.addRawEmbedding(RawEmbedding("s" + std::to_string(i), direction(10 + i), {}));
    ASSERT_EQ(speaker.rawEmbeddings.size(), 50u);
    // The 51st entry pushes out the oldest one, s0. The size stays 50 and s1 becomes the first
    // entry.
    speaker.addRawEmbedding(RawEmbedding("last", direction(99), {}));
    EXPECT_EQ(speaker.rawEmbeddings.size(), 50u);
    EXPECT_EQ(speaker.rawEmbeddings.front().segmentId, "s1");
    // After each add, currentEmbedding should equal the normalised mean of the 50 remaining
    // entries. The 1e-5 tolerance covers float rounding.
    const auto mean = meanOfHistory(speaker);
    for (std::size_t i = 0; i < mean.size(); ++i) EXPECT_NEAR(speaker.currentEmbedding[i], mean[i], 1e-5);

    // Removing the only entry keeps the main embedding; an unknown id removes nothing.
    Speaker single("2", std::nullopt, direction(2));
    single.addRawEmbedding(RawEmbedding("only", direction(3), {}));
    const auto before = single.currentEmbedding;
    // The removal returns the removed entry. Removing the same id a second time finds nothing and
    // returns an empty value.
    EXPECT_EQ(single.removeRawEmbedding("only")->segmentId, "only");
    EXPECT_EQ(single.currentEmbedding, before);
    EXPECT_FALSE(single.removeRawEmbedding("only"));
}

TEST(SpeakerRecord, UpdatesIgnoreWeakEmbeddingsAndBlendTheRest) {
    // The manual clock lets the test move time forward by hand and then compare updatedAt exactly
    // with clock->now().
    auto clock = std::make_shared<testsupport::ManualClock>();
    platform::Clock::Scoped scoped(clock);
    // The fourth argument is the starting duration of 2.0 s, which the next checks rely on.
    Speaker speaker("1", std::nullopt, direction(1), 2.0f);
    auto weak = direction(2);
    // Scaling a unit direction by sqrt(0.005) leaves a sum of squares of 0.005. The update is
    // expected to ignore it completely, so the duration stays 2.0 and updateCount stays 1.
    for (float& value : weak) value *= std::sqrt(0.005f);  // sum of squares 0.005
    speaker.updateMainEmbedding(3.0f, weak, "w", 0.9f);
    EXPECT_FLOAT_EQ(speaker.duration, 2.0f);
    EXPECT_EQ(speaker.updateCount, 1);

    // With an empty history the mean is the new embedding itself, and so is the blend.
    clock->advance(5);
    const auto e = direction(3);
    // The history held one entry, so its mean is e. Blending e with e gives e whatever the weight
    // of 0.9. The duration grows from 2.0 by 1.5 to 3.5, and updateCount goes from 1 to 2.
    speaker.updateMainEmbedding(1.5f, constructed::scaled(e, 2.0f), "e", 0.9f);
    ASSERT_EQ(speaker.rawEmbeddings.size(), 1u);
    for (std::size_t i = 0; i < e.size(); ++i) EXPECT_NEAR(speaker.currentEmbedding[i], e[i], 1e-6);
    EXPECT_FLOAT_EQ(speaker.duration, 3.5f);
    EXPECT_EQ(speaker.updateCount, 2);
    EXPECT_EQ(speaker.updatedAt, clock->now());
}

TEST(SpeakerRecord, MergingKeepsTheFiftyNewestOnlyWhenBothHoldMore) {
    // Both histories share a fixed starting instant, so their entries are ordered only by their
    // offsets in seconds.
    const auto start = std::chrono::system_clock::from_time_t(1704067200);
    // Adds count entries named prefix+i, each with its own direction and stamped at start + offset
    // + i seconds. a's entries cover 0–29 s and b's cover 15–44 s.
    auto history = [&](Speaker& speaker, const std::string& prefix, int count, int offset) {
        for (int i = 0; i < count; ++i) {
            speaker.addRawEmbedding(RawEmbedding(prefix + std::to_string(i), direction(300 + offset + i),
                                                 start + std::chrono::seconds(offset + i)));
        }
    };
    Speaker a("a", "A", direction(1), 1.0f, start, start, true), b("b", "B", direction(2), 2.0f);
    history(a, "a", 30, 0);
    history(b, "b", 30, 15);  // b's entries are newer
    b.updateCount = 4;
    // 30 + 30 = 60 entries exceeds 50, so they are sorted newest first and cut to 50. The 44–30 s
    // range holds 15 entries, all from b. The 29–15 s range holds 30 entries, from both a and b.
    // That makes 45 so far. The 14–10 s range then adds a14 down to a10, for a total of 50.
    a.mergeWith(b);
    ASSERT_EQ(a.rawEmbeddings.size(), 50u);
    EXPECT_EQ(a.rawEmbeddings.front().segmentId, "b29");  // newest first
    // Entries of equal time keep their order (own first): the 50th newest is a10.
    EXPECT_EQ(a.rawEmbeddings.back().segmentId, "a10");
    // a's identity, name, permanence and creation time stay as they were. The durations add up to
    // 1 + 2 = 3. The counts add up to 1 (a's count from construction) + 4 = 5.
    EXPECT_EQ(a.id, "a");
    EXPECT_EQ(a.name, "A");
    EXPECT_TRUE(a.isPermanent);
    EXPECT_EQ(a.createdAt, start);
    EXPECT_FLOAT_EQ(a.duration, 3.0f);
    EXPECT_EQ(a.updateCount, 5);

    Speaker c("c", "C", direction(3)), d("d", "D", direction(4));
    // 20 + 20 = 40 entries is within the limit, so nothing is sorted or trimmed. c's entries stay
    // first in their own order even though they are newer, and d's entries follow them.
    history(c, "c", 20, 40);
    history(d, "d", 20, 0);
    // The optional name argument replaces c's name.
    c.mergeWith(d, std::string("Merged"));
    ASSERT_EQ(c.rawEmbeddings.size(), 40u);
    EXPECT_EQ(c.rawEmbeddings.front().segmentId, "c0");  // own entries then the other's, unsorted
    EXPECT_EQ(c.rawEmbeddings[20].segmentId, "d0");
    EXPECT_EQ(c.name, "Merged");
}

TEST(SpeakerRecord, UpdateCountsReadFromAFileStayAtTheEndsOfTheirRange) {
    // A stored record may carry any 64-bit count: an update or a merge holds it at the end of the range
    // instead of overflowing.
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    constexpr auto least = std::numeric_limits<std::int64_t>::min();
    Speaker full("1", std::nullopt, direction(1));
    full.updateCount = most;
    // most + 1 would overflow, so the count is expected to stay at most.
    full.updateMainEmbedding(1.0f, direction(2), "u", 0.9f);
    EXPECT_EQ(full.updateCount, most);
    Speaker other("2", std::nullopt, direction(3));
    other.updateCount = most;
    // Adding two maximal counts is also held at most.
    full.mergeWith(other);
    EXPECT_EQ(full.updateCount, most);
    Speaker low("3", std::nullopt, direction(4)), lower("4", std::nullopt, direction(5));
    low.updateCount = least;
    lower.updateCount = -1;
    // least + (−1) would go below the range, so the result is held at least.
    low.mergeWith(lower);
    EXPECT_EQ(low.updateCount, least);
}

TEST(SpeakerRecord, AFlatCopyTakesANumericIdOrAHash) {
    // numericId accepts an optional sign followed by decimal digits that fit in int64. It refuses
    // 2^63, a trailing letter, empty text, a leading space and a sign on its own.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> ids{
        {"7", 7}, {"+7", 7}, {"-3", -3}, {"9223372036854775807", INT64_MAX}, {"9223372036854775808", std::nullopt},
        {"7a", std::nullopt}, {"", std::nullopt}, {" 7", std::nullopt}, {"-", std::nullopt}};
    for (const auto& [text, value] : ids) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Speaker::numericId(text), value);
        // When the id is not numeric, the flat copy gets some other integer id. The test only
        // checks that this id is not negative.
        const SendableSpeaker flat(Speaker(text, "", direction(1)));
        if (value) {
            EXPECT_EQ(flat.id, *value);
        } else {
            EXPECT_GE(flat.id, 0);
        }
    }
    const SendableSpeaker seven(Speaker("7", "", direction(1)));
    // With an empty name, the label falls back to "Speaker #" followed by the numeric id.
    // Otherwise the label is the name.
    EXPECT_EQ(seven.label(), "Speaker #7");
    EXPECT_EQ(SendableSpeaker(Speaker("7", "Ann", direction(1))).label(), "Ann");
    // Flat copies that share an id but have different names compare unequal, unlike Speaker, whose
    // equality goes by the id alone.
    EXPECT_FALSE(seven == SendableSpeaker(Speaker("7", "Ann", direction(1))));
}

TEST(SpeakerRecord, TheJSONFormNeedsEveryKey) {
    // Giving the record a history entry and setting the permanent flag means every key carries a
    // value that was set on purpose.
    Speaker speaker("4", "Dora", direction(1), 2.5f);
    speaker.addRawEmbedding(RawEmbedding("seg", direction(2), speaker.createdAt));
    speaker.isPermanent = true;
    const std::string text = speaker.toJSON();
    // Position 1 is the spot right after the opening brace.
    EXPECT_EQ(text.find("\"id\""), 1u);  // keys in field order, "id" first
    EXPECT_LT(text.find("\"rawEmbeddings\""), text.find("\"isPermanent\""));
    // After a round trip, the name, the embedding, the flag and the history's embeddings all come
    // back equal.
    const auto back = Speaker::fromJSON(text);
    EXPECT_EQ(back.name, "Dora");
    EXPECT_EQ(back.currentEmbedding, speaker.currentEmbedding);
    EXPECT_TRUE(back.isPermanent);
    EXPECT_EQ(back.rawEmbeddings.at(0).embedding, speaker.rawEmbeddings.at(0).embedding);

    std::string withoutFlag = text;
    // isPermanent comes after rawEmbeddings, so removing it means removing its leading comma as
    // well. Decoding must then fail with keyNotFound and name that key.
    withoutFlag.replace(withoutFlag.find(",\"isPermanent\":true"), std::string(",\"isPermanent\":true").size(), "");
    try {
        Speaker::fromJSON(withoutFlag);
        ADD_FAILURE() << "decoded without isPermanent";
    } catch (const murmel::JSONDecodingError& error) {
        EXPECT_EQ(error.code(), murmel::JSONDecodingError::Code::keyNotFound);
        EXPECT_EQ(error.key(), "isPermanent");
    }
    // A time the clock cannot hold is refused, not converted.
    std::string farFuture = text;
    // Finds the value of createdAt by its key and replaces everything up to the next comma with
    // 1e300.
    const auto at = farFuture.find("\"createdAt\":") + std::string("\"createdAt\":").size();
    farFuture.replace(at, farFuture.find(',', at) - at, "1e300");
    try {
        Speaker::fromJSON(farFuture);
        ADD_FAILURE() << "decoded a time of 1e300 s";
    } catch (const murmel::JSONDecodingError& error) {
        EXPECT_EQ(error.key(), "createdAt");
    }
    // A top level that is not an object and text that stops partway through are both refused.
    EXPECT_THROW(Speaker::fromJSON("[1]"), murmel::JSONDecodingError);
    EXPECT_THROW(Speaker::fromJSON("{\"id\":"), murmel::JSONDecodingError);
}

}  // namespace speaker_record_tests
