#pragma once
// Grammars: weighted finite-state transducers over UTF-8 bytes, loaded from gzip-compressed OpenFST binary
// files, and their application to a text by our own best-path search.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tp::fst {

// A grammar member that cannot be read. what() is "bundled grammar is valid gzip" for a member that does
// not decompress and "bundled grammar is valid OpenFST binary" for one that does not parse.
class GrammarError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A loaded grammar; immutable, shared read-only by any number of threads.
class Grammar {
public:
    struct Impl;
    explicit Grammar(std::unique_ptr<Impl> impl);
    ~Grammar();
    Grammar(Grammar&&) noexcept;
    Grammar& operator=(Grammar&&) noexcept;

    int64_t numStates() const;
    int64_t start() const;  // -1 for none
    // A number no other grammar of the process has, for caches of what a grammar gives.
    uint64_t id() const;
    const Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// Decompresses one complete gzip member (header, deflate stream, CRC-32 and length checked; trailing bytes
// refused) and parses the OpenFST "vector"/"standard" binary it holds. Throws GrammarError.
Grammar load_gz(const unsigned char* data, size_t length);

// Parses an uncompressed OpenFST binary. Throws GrammarError.
Grammar parse_binary(std::string_view bytes);

namespace engine {

// The output of the lightest path of the grammar over the text's bytes, invalid UTF-8 replaced by U+FFFD;
// nothing when the grammar rejects the text or the output is empty.
// The composition with the text is searched directly; a grammar with arcs that read and write nothing goes
// the general way of applyByComposition instead.
// The composition is made position by position, and a text of kilobytes is searched in pieces between
// places that every path passes through in the same state; the result is the whole search's, ties included.
std::optional<std::string> apply(const Grammar& grammar, std::string_view text);

// The same search over the composition with the whole text at once: what apply gives, at a memory cost that
// grows with the text (about a kilobyte a byte of running text with the English classifier).
std::optional<std::string> applyWhole(const Grammar& grammar, std::string_view text);

// The same result through the transducer library: composition expanded into a new machine, trimming, the
// refusal of negative cycles of arcs that read and write nothing, and epsilon removal. Used for grammars
// that have such arcs, and as the reference the direct search is checked against.
std::optional<std::string> applyByComposition(const Grammar& grammar, std::string_view text);

}  // namespace engine

}  // namespace tp::fst
