#pragma once
// The build-time grammar toolkit: weighted finite-state transducers over UTF-8 bytes as values, with the
// operations grammars are written in. Labels are bytes (1 to 255; 0 is epsilon); a few labels above 255
// serve as private markers while a grammar is being put together and never reach a written grammar.
// Weights are tropical: a path's weight is the sum of its arcs' weights, and lower is preferred.
//
// Every operation returns a new value and leaves its operands unchanged. Nothing here is used at run
// time: the library only reads the binaries that `Fst::binary` writes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tp::grammar {

// Private marker labels, for grammars that tie two machines together by composition: the seam between two
// tokens that touch, and the start of a word (after the start of the text or a space).
constexpr int kMarker = 300;
constexpr int kWordStart = 301;

class Fst {
public:
    // The empty language: no path at all.
    Fst();
    ~Fst();
    Fst(const Fst&);
    Fst& operator=(const Fst&);
    Fst(Fst&&) noexcept;
    Fst& operator=(Fst&&) noexcept;

    // The empty string, read and written.
    static Fst epsilon();
    // Reads `text` and writes it unchanged.
    static Fst accept(std::string_view text);
    // Reads `in` and writes `out` (byte for byte along one path; the shorter side is padded with epsilon).
    static Fst cross(std::string_view in, std::string_view out);
    // Reads nothing and writes `text`.
    static Fst insert(std::string_view text) { return cross("", text); }
    // Reads `text` and writes nothing.
    static Fst remove(std::string_view text) { return cross(text, ""); }
    // One byte of the inclusive range, read and written.
    static Fst byteRange(int first, int last);
    // Reads and writes any one of the given texts.
    static Fst anyOf(const std::vector<std::string>& texts);
    // Reads the first of each pair and writes the second: a union of cross products, built as a trie.
    static Fst stringMap(const std::vector<std::pair<std::string, std::string>>& pairs);
    // One marker label read and written (see kMarker).
    static Fst label(int label);
    // Reads `in` (one label) and writes `out` (one label).
    static Fst labelCross(int in, int out);

    Fst operator+(const Fst& next) const;  // concatenation
    Fst operator|(const Fst& other) const;  // union
    Fst star() const;  // zero or more
    Fst plus() const;  // one or more
    Fst ques() const;  // zero or one
    Fst repeat(int min, int max) const;  // min to max copies in a row

    // This machine's output read by `next`: the composition.
    Fst operator*(const Fst& next) const;
    // The input side (or output side) as an acceptor.
    Fst inputSide() const;
    Fst outputSide() const;
    // Input and output swapped.
    Fst invert() const;
    // Reads what this machine reads and writes nothing.
    Fst deleted() const { return inputSide() * Fst::cross_all_to_nothing(); }
    // The paths of this acceptor whose string `other` (an acceptor) does not accept.
    Fst minus(const Fst& other) const;
    // Every path made `w` heavier.
    Fst weighted(float w) const;

    // The same paths, with the first input byte of each read before anything is written: the output that a
    // path writes before reading its first byte moves onto and after that byte's arc. Composition with a
    // text then follows only the paths that fit the text's next byte, instead of writing out every
    // alternative's opening first. Paths that read nothing stay as they are.
    Fst readFirst() const;

    // Epsilon removal, and determinisation and minimisation of the machine with each arc's labels and
    // weight taken as one symbol, so that any transducer can be determinised. Paths and weights stay.
    Fst optimize() const;

    bool empty() const;  // no path
    int64_t numStates() const;
    int64_t numArcs() const;
    // The OpenFST binary "vector"/"standard" form: version 2, no symbol tables, arcs sorted by input label.
    // Refuses (throws std::runtime_error) a machine with a label above 255.
    std::string binary() const;

    struct Impl;

private:
    static Fst cross_all_to_nothing();
    explicit Fst(std::shared_ptr<const Impl> impl);
    std::shared_ptr<const Impl> impl_;
};

// Byte-level helpers for UTF-8 text.
namespace chars {
// Any one UTF-8 character (a well-formed sequence of one to four bytes), read and written.
Fst anyChar();
// Any one of the characters of `list`, given as UTF-8 text (each character one member).
Fst oneOf(std::string_view list);
// Every character of `list` read and the matching character of `to` written (lists of equal length).
Fst mapEach(std::string_view list, std::string_view to);
}  // namespace chars

}  // namespace tp::grammar
