/*
 * Creates random job identifiers, names the error codes, and checks each token update against a
 * job's lineage before it is published. next validates the counts, ranges and token timings
 * against the state of the last accepted update and only then records the new state and builds the
 * revision. Every check precedes the first field assignment, so a rejected update leaves the
 * cursor unchanged.
 */
#include "Murmel/ASR/Streaming/SlidingWindowTokenCursor.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

namespace murmel {

JobID JobID::random() {
    // Each thread has its own generator, seeded once from random_device on first use.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    JobID id;
    id.bits = {generator(), generator()};
    // Version 4, variant 1.
    id.bits[0] = (id.bits[0] & ~0xF000ull) | 0x4000ull;
    id.bits[1] = (id.bits[1] & ~(0xC000000000000000ull)) | 0x8000000000000000ull;
    return id;
}

std::string JobID::uuidString() const {
    char text[37];
    // 8-4-4-4-12 uppercase hex digits take 36 characters plus the terminator, which fits the
    // 37-byte buffer exactly.
    std::snprintf(text, sizeof text, "%08llX-%04llX-%04llX-%04llX-%012llX",
                  static_cast<unsigned long long>(bits[0] >> 32), static_cast<unsigned long long>((bits[0] >> 16) & 0xFFFF),
                  static_cast<unsigned long long>(bits[0] & 0xFFFF), static_cast<unsigned long long>(bits[1] >> 48),
                  static_cast<unsigned long long>(bits[1] & 0xFFFFFFFFFFFFull));
    return text;
}

const char* SlidingWindowTokenStreamError::what() const noexcept {
    switch (code_) {
    case Code::multipleSubscribers: return "multipleSubscribers";
    case Code::unavailableJob: return "unavailableJob";
    case Code::invalidNativeUpdate: return "invalidNativeUpdate";
    case Code::invalidLineage: return "invalidLineage";
    }
    // Reached only for a code value outside the enumeration.
    return "invalidLineage";
}

SlidingWindowTokenUpdate SlidingWindowTokenCursor::next(const std::vector<TokenTiming>& tokens, std::int64_t previous,
                                                        std::int64_t retained, std::int64_t stable, SampleRange window,
                                                        SampleRange center, bool terminal, bool isConfirmed) {
    const auto reject = [] { return SlidingWindowTokenStreamError(SlidingWindowTokenStreamError::Code::invalidLineage); };
    constexpr auto maximum = std::numeric_limits<std::int64_t>::max();
    if (isTerminal_) throw reject();
    const auto added = static_cast<std::int64_t>(tokens.size());
    // Rejects when retained plus the new token count would overflow int64_t.
    if (retained > maximum - added || retained < std::numeric_limits<std::int64_t>::min() + 0) throw reject();
    const std::int64_t newCount = retained + added;
    // Guarding the maximum keeps ordinal_ + 1 below in range.
    if (ordinal_ == maximum) throw reject();
    // `previous` must equal the length the cursor last published, so cursor and subscriber agree
    // on the list being edited.
    if (previous != count_) throw reject();
    // Stable tokens cannot be withdrawn, and no more can be retained than existed. With count 10
    // and stable 6, retained may be 6 to 10; retaining 7 and adding 3 gives 10, so stable may then
    // be 6 to 10.
    if (!(stable_ <= retained && retained <= previous)) throw reject();
    if (!(stable_ <= stable && stable <= newCount)) throw reject();
    // A terminal update must leave every token stable.
    if (terminal && stable != newCount) throw reject();
    if (window.lowerBound < 0) throw reject();
    if (!(window.lowerBound <= center.lowerBound && center.upperBound <= window.upperBound)) throw reject();
    // The center may not move backwards at either end, though the window only has to start at or
    // after zero.
    if (center.lowerBound < center_.lowerBound || center.upperBound < center_.upperBound) throw reject();
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto& t = tokens[i];
        if (!std::isfinite(t.startTime) || !std::isfinite(t.endTime) || t.startTime < 0 || t.startTime > t.endTime) {
            throw reject();
        }
        // The negated test also rejects a NaN confidence.
        if (!(t.confidence >= 0.0f && t.confidence <= 1.0f)) throw reject();
        // Start times may only stay level or rise within one update; they are not compared with
        // earlier updates.
        if (i > 0 && t.startTime < tokens[i - 1].startTime) throw reject();
    }

    // The revision takes ordinal_ + 1 before the counter advances, so a job's first update carries
    // ordinal 1.
    SlidingWindowTokenRevision revision{jobID_, ordinal_ + 1, previous, retained, stable, window, center, terminal};
    ordinal_ += 1;
    count_ = newCount;
    stable_ = stable;
    window_ = window;
    center_ = center;
    isTerminal_ = terminal;
    return SlidingWindowTokenUpdate{tokens, revision, isConfirmed};
}

}  // namespace murmel
