#pragma once
// What the BPE tokenizers of the synthesis engines share: the byte-to-character map, pair merging by rank
// one occurrence at a time (over byte characters or Unicode scalars alike), the fewest tokens a text can
// become, and splitting text into pieces with a pre-tokenizer pattern. Each tokenizer keeps its own file
// format, vocabulary and added-token rules on top of this.
#include "Platform/Net/CancellationToken.hpp"
#include "Platform/PrintableError.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace murmel {

// A byte-level tokenizer file that cannot be used; what() names the file and the fault.
class ByteLevelBpeError : public platform::RuntimeError {
public:
    explicit ByteLevelBpeError(const std::string& message) : platform::RuntimeError(message) {}
};

namespace ByteLevelBpe {

// Counts the steps of a loop whose length grows with the text (a byte mapped, a pair ranked, a merge, a
// token looked up) and looks at the caller's token once every `interval` of them: every pass over a long
// word hears a cancellation within a bounded amount of work, at a cost no loop notices.
class CancellationPoll {
public:
    static constexpr std::size_t interval = 4096;
    static_assert((interval & (interval - 1)) == 0, "a power of two: the count is masked");
    explicit CancellationPoll(const platform::CancellationToken& cancellation) : cancellation_(cancellation) {}
    // Counts one step; throws platform::CancellationError on every interval-th once the token is cancelled.
    void step() {
        if ((++steps_ & (interval - 1)) == 0) cancellation_.throwIfCancelled();
    }

private:
    const platform::CancellationToken& cancellation_;
    std::size_t steps_ = 0;
};

// The one-character UTF-8 text that stands for each byte: bytes 33-126, 161-172 and 174-255 stand for
// the code point of the same number, the other 68 bytes in ascending order for U+0100, U+0101, ...
const std::array<std::string, 256>& byteChars();

// The byte characters of every UTF-8 byte of `piece`, one entry per byte. Throws
// platform::CancellationError once `cancellation` is cancelled.
std::vector<std::string> mapBytes(std::string_view piece, const platform::CancellationToken& cancellation = {});

// Merges adjacent symbols: of all adjacent pairs whose "left right" has a rank in `ranks`, joins the one
// with the smallest rank (the leftmost among equal ranks, only that one occurrence), and repeats until no
// pair has a rank. O(n log n) in the number of symbols (a queue of the pairs' ranks), so one long word
// costs no more than ordinary text of its length. Throws platform::CancellationError once `cancellation`
// is cancelled, in every pass over the symbols (CancellationPoll).
std::vector<std::string> merge(std::vector<std::string> symbols, const std::unordered_map<std::string, std::int64_t>& ranks,
                               const platform::CancellationToken& cancellation = {});

// The fewest tokens `length` units of text (bytes, or scalars) can become when no token covers more than
// `longestToken` of them: a text that cannot fit a window even so is refused before any merging.
std::size_t fewestTokens(std::size_t length, std::size_t longestToken);

// Splits a merge entry "left right" at its only blank; false when it is not of that form (no blank,
// more than one, or an empty side).
bool splitMergeKey(std::string_view key, std::string& left, std::string& right);

}  // namespace ByteLevelBpe

// What a byte-level vocabulary and its merges guarantee about the ids a text can give, so that a text that
// cannot fit a window is refused before any merging (a single word of a megabyte is otherwise merged whole,
// seconds and a hundred megabytes, before its length is known). Every id stands for one token of at most
// `longest()` bytes. A token that merging makes has an id when the result of every merge is in the
// vocabulary; then the only bytes that can give no id are bytes left alone whose character lacks one. A
// vocabulary that lacks the result of a merge guarantees nothing: the bound is then 0.
class ByteLevelIdBound {
public:
    // Guarantees nothing.
    ByteLevelIdBound() = default;
    // `vocab`: token (in byte characters) -> id; `ranks`: "left right" -> rank. Merges that can never apply
    // (not of that form, or a side that is not all byte characters) are left out.
    ByteLevelIdBound(const std::unordered_map<std::string, std::int64_t>& vocab, const std::unordered_map<std::string, std::int64_t>& ranks);

    // A token matched in the text as it stands (an added token, one id for all its bytes) of `bytes` bytes.
    void addLiteral(std::size_t bytes);

    // The fewest ids the UTF-8 `text` can give when its bytes are merged (as one piece or in several): 0 when
    // nothing is guaranteed.
    std::size_t fewestIds(std::string_view text) const;
    bool guaranteed() const noexcept { return guaranteed_; }
    std::size_t longest() const noexcept { return longest_; }

private:
    bool guaranteed_ = false;
    std::size_t longest_ = 1;
    std::array<bool, 256> silent_{};  // bytes whose byte character has no id
};

// A compiled pre-tokenizer pattern (ICU syntax). Safe to share between threads: every split makes its
// own matcher.
class ByteLevelSplitter {
public:
    // Throws ByteLevelBpeError("invalid pre-tokenizer pattern: <ICU status>") when it does not compile.
    // `timeLimit`: the work one search for the next piece may take, in the regular-expression engine's
    // steps (each about a millisecond); a downloaded pattern could otherwise backtrack for hours.
    explicit ByteLevelSplitter(const std::string& pattern, std::int32_t timeLimit = defaultTimeLimit);
    ~ByteLevelSplitter();
    ByteLevelSplitter(ByteLevelSplitter&&) noexcept;
    ByteLevelSplitter& operator=(ByteLevelSplitter&&) noexcept;

    // Every match of the pattern over the whole text, in order, as UTF-8; text between matches is left
    // out and empty matches are skipped. Invalid UTF-8 is read as U+FFFD. Throws ByteLevelBpeError
    // ("pre-tokenizer pattern exceeded its time limit…") when one search takes longer than the time
    // limit, and platform::CancellationError once `cancellation` is cancelled (also within a search).
    std::vector<std::string> split(std::string_view text, const platform::CancellationToken& cancellation = {}) const;

    static constexpr std::int32_t defaultTimeLimit = 2000;

private:
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
};

}  // namespace murmel
