#include "Murmel/Shared/SentencePieceTokenizer.hpp"

#include "Platform/PrintableError.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Platform/Text/Normalizers.hpp"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace murmel {
namespace {

constexpr char32_t wordStart = 0x2581;  // "▁"
// A search position no segmentation has reached yet.
constexpr std::size_t unreached = std::numeric_limits<std::size_t>::max();

const icu::Normalizer2& nfc() {
    const icu::Normalizer2* instance = platform::unicode::nfcNormalizer();
    if (instance == nullptr) throw platform::RuntimeError("Unicode normalisation data is unavailable.");
    return *instance;
}

// Piece texts are keyed in NFC so that canonically equivalent texts find the same piece.
std::string toNFC(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    std::string result;
    icu::StringByteSink<std::string> sink(&result, static_cast<int32_t>(text.size()));
    nfc().normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr, status);
    return U_SUCCESS(status) ? result : std::string(text);
}

// Whether the scalar neither combines with what precedes it nor changes by itself under NFC. Both count:
// a singleton such as the ohm sign U+2126, the Kelvin sign U+212A, a Devanagari nukta letter (U+0958…) or
// a CJK compatibility ideograph has a boundary before it, yet NFC replaces it, so a window holding it is
// not in NFC and must be normalised before its lookup.
bool computeIsStarter(char32_t scalar) {
    const auto c = static_cast<UChar32>(scalar);
    if (!nfc().hasBoundaryBefore(c)) return false;
    UErrorCode status = U_ZERO_ERROR;
    const bool unchanged = nfc().isNormalized(icu::UnicodeString(c), status);
    return U_SUCCESS(status) && unchanged;
}

// The scalars of the Basic Multilingual Plane that isStarter accepts, as bits.
const std::uint64_t* basicPlaneStarters() {
    static const std::vector<std::uint64_t> bits = [] {
        std::vector<std::uint64_t> table(0x10000 / 64);
        for (char32_t c = 0; c < 0x10000; ++c) {
            if (c < 0x300 || computeIsStarter(c)) table[c / 64] |= std::uint64_t{1} << (c % 64);
        }
        return table;
    }();
    return bits.data();
}

// True when a text made of such scalars is already in NFC whatever its neighbours. Everything below
// U+0300 qualifies; the answers for the Basic Multilingual Plane are tabulated once, as the preparation
// asks for nearly every scalar.
bool isStarter(char32_t scalar) {
    return scalar < 0x10000 ? (basicPlaneStarters()[scalar / 64] >> (scalar % 64) & 1) != 0 : computeIsStarter(scalar);
}

// Makes `buffer` hold at least `size` elements; it does not shrink, so a thread's buffers settle at the
// size of its longest text and later texts allocate nothing.
template <typename Buffer>
auto* atLeast(Buffer& buffer, std::size_t size) {
    if (buffer.size() < size) buffer.resize(size);
    return buffer.data();
}

std::size_t scalarCount(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The length of the well-formed multi-byte UTF-8 sequence at text[i], or 0 when it is not one (overlong
// forms, surrogates, values beyond U+10FFFF and truncated sequences included).
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto at = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    const unsigned lead = at(0);
    const auto continuation = [](unsigned byte) { return (byte & 0xC0) == 0x80; };
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(at(1)) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned second = at(1);
        const bool ok = lead == 0xE0 ? (second >= 0xA0 && second <= 0xBF) : lead == 0xED ? (second >= 0x80 && second <= 0x9F) : continuation(second);
        return ok && continuation(at(2)) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned second = at(1);
        const bool ok = lead == 0xF0 ? (second >= 0x90 && second <= 0xBF) : lead == 0xF4 ? (second >= 0x80 && second <= 0x8F) : continuation(second);
        return ok && continuation(at(2)) && continuation(at(3)) ? 4 : 0;
    }
    return 0;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

SentencePieceTokenizer::SentencePieceTokenizer(std::string_view modelData) {
    using Type = SentencePieceProto::PieceType;
    const SentencePieceProto::Model model = SentencePieceProto::parseModel(modelData);
    byteToId_.fill(-1);
    scores_.reserve(model.pieces.size());
    float lowestNormal = std::numeric_limits<float>::infinity();
    bool anyNormal = false;
    for (std::size_t index = 0; index < model.pieces.size(); ++index) {
        const SentencePieceProto::Piece& piece = model.pieces[index];
        const int id = static_cast<int>(index);
        float score = piece.score;
        switch (piece.type) {
        case Type::normal:
        case Type::userDefined:
            pieceToId_[toNFC(piece.piece)] = id;
            maxPieceLength_ = std::max(maxPieceLength_, static_cast<int>(scalarCount(piece.piece)));
            if (piece.type == Type::normal) {
                lowestNormal = std::min(lowestNormal, piece.score);
                anyNormal = true;
            } else {
                score = 0.1f * (static_cast<float>(piece.piece.size()) - 1.0f);
            }
            break;
        case Type::unknown:
            if (!unknownId_) unknownId_ = id;
            break;
        case Type::byte:
            if (model.byteFallback && piece.piece.size() == 6 && piece.piece.compare(0, 3, "<0x") == 0 && piece.piece[5] == '>') {
                const int high = hexDigit(piece.piece[3]), low = hexDigit(piece.piece[4]);
                if (high >= 0 && low >= 0) {
                    byteToId_[static_cast<std::size_t>(high * 16 + low)] = id;
                    hasBytePieces_ = true;
                }
            }
            break;
        case Type::control:
        case Type::unused: break;
        }
        scores_.push_back(score);
    }
    unknownScore_ = anyNormal ? lowestNormal - 10.0f : -10.0f;
    buildTrie();
}

void SentencePieceTokenizer::buildTrie() {
    // The alphabet: every scalar of the piece texts, numbered from 1 by how many pieces use it (ties in
    // scalar order), so that the children of most nodes have small, close codes and pack densely.
    std::vector<std::pair<std::u32string, int>> keys;
    keys.reserve(pieceToId_.size());
    std::unordered_map<char32_t, std::size_t> uses;
    for (const auto& [text, id] : pieceToId_) {
        std::u32string scalars;
        platform::utf8::decode(text, false, scalars);
        for (const char32_t scalar : scalars) ++uses[scalar];
        keys.emplace_back(std::move(scalars), id);
    }
    std::vector<std::pair<std::size_t, char32_t>> alphabet;
    alphabet.reserve(uses.size());
    for (const auto& [scalar, count] : uses) alphabet.emplace_back(count, scalar);
    std::sort(alphabet.begin(), alphabet.end(), [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
    alphabetSize_ = static_cast<std::uint32_t>(alphabet.size());
    pageOffsets_.assign((0x10FFFF >> 8) + 1, 0);
    codes_.assign(256, 0);
    for (std::size_t index = 0; index < alphabet.size(); ++index) {
        const char32_t scalar = alphabet[index].second;
        std::uint32_t& offset = pageOffsets_[scalar >> 8];
        if (offset == 0) {
            offset = static_cast<std::uint32_t>(codes_.size());
            codes_.resize(codes_.size() + 256, 0);
        }
        codes_[offset + (scalar & 0xFF)] = static_cast<std::uint32_t>(index + 1);
    }
    for (char32_t c = 0; c < 128; ++c) asciiCodes_[c] = codeOf(c == U' ' ? wordStart : c);

    // The trie as code sequences in order: a node's children are then consecutive keys' next codes.
    std::vector<std::pair<std::vector<std::uint32_t>, int>> sequences;
    sequences.reserve(keys.size());
    for (const auto& [scalars, id] : keys) {
        std::vector<std::uint32_t> sequence;
        sequence.reserve(scalars.size());
        for (const char32_t scalar : scalars) sequence.push_back(codeOf(scalar));
        if (!sequence.empty()) sequences.emplace_back(std::move(sequence), id);
    }
    std::sort(sequences.begin(), sequences.end());

    // Laid out breadth first: each node's children go to the first base, from where the search starts,
    // at which all their slots are free. Free slots are found through a "next free slot" forest, so
    // occupied stretches are skipped in one step; where a node needed many tries, later searches start
    // after it, so that a crowded stretch is not searched again for every node (which made large
    // vocabularies take minutes). Slot 0 is the root's; its check matches no node, and as no edge has
    // code 0, a code-0 step (a scalar outside the alphabet, or the end of the text) never finds a child.
    constexpr std::uint32_t freeSlot = TrieNode{}.check;
    nodes_.assign(1, TrieNode{});
    nodes_[0].check = 0xFFFFFFFE;
    std::vector<std::size_t> nextFree = {1, 1};  // nextFree[s] == s: slot s is free
    const auto grow = [&](std::size_t size) {
        if (nodes_.size() >= size) return;
        nodes_.resize(size, TrieNode{});
        for (std::size_t slot = nextFree.size(); slot <= size; ++slot) nextFree.push_back(slot);
    };
    const auto findFree = [&](std::size_t slot) {
        grow(slot + 1);
        while (nextFree[slot] != slot) {
            nextFree[slot] = nextFree[nextFree[slot]];
            slot = nextFree[slot];
            grow(slot + 1);
        }
        return slot;
    };
    std::size_t searchFrom = 1;
    // (first key, end of keys, depth, slot): the keys in [first, end) all pass through the node at `slot`,
    // whose path is `depth` codes long.
    struct Pending {
        std::size_t first, end, depth;
        std::uint32_t slot;
    };
    std::vector<Pending> queue = {{0, sequences.size(), 0, 0}};
    std::vector<std::pair<std::uint32_t, std::size_t>> children;  // (code, first key)
    for (std::size_t next = 0; next < queue.size(); ++next) {
        const Pending node = queue[next];
        children.clear();
        std::size_t k = node.first;
        if (k < node.end && sequences[k].first.size() == node.depth) {
            nodes_[node.slot].pieceId = sequences[k].second;
            nodes_[node.slot].score = scores_[static_cast<std::size_t>(sequences[k].second)];
            ++k;
        }
        for (; k < node.end; ++k) {
            const std::uint32_t code = sequences[k].first[node.depth];
            if (children.empty() || children.back().first != code) children.emplace_back(code, k);
        }
        if (children.empty()) continue;
        const std::uint32_t lowest = children.front().first, highest = children.back().first;
        std::size_t tries = 0;
        std::size_t base = 0;
        for (std::size_t slot = findFree(std::max(searchFrom, std::size_t{lowest} + 1));; slot = findFree(slot + 1), ++tries) {
            base = slot - lowest;
            grow(base + highest + 1);
            const bool fits = std::all_of(children.begin() + 1, children.end(), [&](const auto& child) { return nodes_[base + child.first].check == freeSlot; });
            if (fits) break;
        }
        if (tries > 64) searchFrom = base + lowest;
        nodes_[node.slot].base = static_cast<std::uint32_t>(base);
        for (std::size_t c = 0; c < children.size(); ++c) {
            const std::size_t slot = base + children[c].first;
            nodes_[slot].check = node.slot;
            nextFree[slot] = slot + 1;
            const std::size_t end = c + 1 < children.size() ? children[c + 1].second : node.end;
            queue.push_back({children[c].second, end, node.depth + 1, static_cast<std::uint32_t>(slot)});
        }
    }
    nodes_.resize(nodes_.size() + alphabetSize_ + 1, TrieNode{});  // every base + code stays inside the array
}

std::optional<int> SentencePieceTokenizer::pieceId(std::string_view piece) const {
    const auto found = pieceToId_.find(toNFC(piece));
    if (found == pieceToId_.end()) return std::nullopt;
    return found->second;
}

std::optional<int> SentencePieceTokenizer::byteId(std::uint8_t byte) const {
    if (byteToId_[byte] < 0) return std::nullopt;
    return byteToId_[byte];
}

namespace {

// One position of the search: the best total score of a way to it, and that way's last step (a piece id, or
// -1 for a character no piece covers, and the position where the step starts).
struct Cell {
    float best;
    int id;
    std::size_t start;
};

// Offers `cell` a way whose last step is (id, start); it is taken when strictly better, or when the cell is
// still unreached. Starts and lengths are offered in ascending order, so among equal totals the way whose
// last piece starts earliest wins.
inline void offer(Cell& cell, float candidate, int id, std::size_t start) {
    if (candidate > cell.best || cell.start == unreached) cell = {candidate, id, start};
}

}  // namespace

struct SentencePieceTokenizer::Scratch {
    // The prepared text as scalars and as alphabet codes (one more: a code 0 that ends every trie walk).
    std::vector<char32_t> scalars;
    std::vector<std::uint32_t> codes;
    std::u32string decoded;
    // The search: per position, the best total score reaching it and the last piece of that way.
    std::vector<Cell> cells;
    std::vector<int> reversed;
    // Only for texts that need NFC lookups.
    std::string utf8;
    std::vector<std::size_t> starts;
    std::vector<std::uint32_t> nonStarters;

    // Position 0 scores 0, the others are unreached. Unreached positions are marked, not just scored −∞:
    // a model with infinite or NaN scores must still give every position a way back (through the unknown
    // piece at least), or the way back would follow a previous text's search.
    Cell* startSearch(std::size_t n) {
        Cell* start = atLeast(cells, n + 1);
        start[0] = {0, -1, 0};
        std::fill(start + 1, start + n + 1, Cell{-std::numeric_limits<float>::infinity(), -1, unreached});
        return start;
    }

    // Buffers grown for a very long text are let go after it, as they hold about 40 bytes per character.
    void releaseIfLarge(std::size_t n) {
        if (n > 1 << 16) *this = Scratch{};
    }
};

SentencePieceTokenizer::Scratch& SentencePieceTokenizer::threadScratch() {
    thread_local Scratch buffers;
    return buffers;
}

std::vector<int> SentencePieceTokenizer::encode(std::string_view text) const {
    if (text.empty()) return {};
    Scratch& buffers = threadScratch();
    // The prepared text, in one pass: "▁", then the text's scalars with every space replaced by "▁". A
    // text that is not valid UTF-8 is decoded leniently instead (invalid sequences become U+FFFD).
    char32_t* scalars = atLeast(buffers.scalars, text.size() + 2);
    std::uint32_t* codes = atLeast(buffers.codes, text.size() + 2);
    const std::uint32_t* asciiCodes = asciiCodes_.data();
    const std::uint32_t* pageOffsets = pageOffsets_.data();
    const std::uint32_t* codeTable = codes_.data();
    const std::uint64_t* starters = basicPlaneStarters();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    scalars[0] = wordStart;
    codes[0] = asciiCodes[' '];
    std::size_t n = 1;
    bool allStarters = true;
    for (std::size_t i = 0; i < size;) {
        const unsigned lead = bytes[i];
        if (lead < 0x80) {
            scalars[n] = lead == ' ' ? wordStart : lead;
            codes[n++] = asciiCodes[lead];
            ++i;
            continue;
        }
        char32_t scalar;
        if (lead >= 0xC2 && lead <= 0xDF && i + 1 < size && (bytes[i + 1] & 0xC0) == 0x80) {
            scalar = (lead & 0x1F) << 6 | (bytes[i + 1] & 0x3F);  // most non-ASCII letters
            i += 2;
        } else {
            const std::size_t length = utf8SequenceLength(text, i);
            if (length == 0) {
                n = prepareLeniently(text, buffers, allStarters);
                break;
            }
            scalar = lead & (length == 3 ? 0x0F : 0x07);
            for (std::size_t k = 1; k < length; ++k) scalar = scalar << 6 | (bytes[i + k] & 0x3F);
            i += length;
        }
        if (scalar >= 0x300) allStarters = allStarters && (scalar < 0x10000 ? (starters[scalar / 64] >> (scalar % 64) & 1) != 0 : isStarter(scalar));
        scalars[n] = scalar;
        codes[n++] = codeTable[pageOffsets[scalar >> 8] + (scalar & 0xFF)];
    }
    if (!allStarters) n = replaceChangedStarters(buffers, n, allStarters);
    buffers.codes[n] = 0;
    if (allStarters) search(buffers, n);
    else searchWithLookups(buffers, n);
    std::vector<int> ids = backtrack(buffers, n);
    buffers.releaseIfLarge(n);
    return ids;
}

std::size_t SentencePieceTokenizer::prepareLeniently(std::string_view text, Scratch& buffers, bool& allStarters) const {
    buffers.decoded.clear();
    platform::utf8::decode(text, false, buffers.decoded);
    char32_t* scalars = atLeast(buffers.scalars, buffers.decoded.size() + 2);
    std::uint32_t* codes = atLeast(buffers.codes, buffers.decoded.size() + 2);
    std::size_t n = 0;
    scalars[n] = wordStart;
    codes[n++] = codeOf(wordStart);
    allStarters = true;
    for (const char32_t c : buffers.decoded) {
        const char32_t scalar = c == U' ' ? wordStart : c;
        allStarters = allStarters && isStarter(scalar);
        scalars[n] = scalar;
        codes[n++] = codeOf(scalar);
    }
    return n;
}

std::size_t SentencePieceTokenizer::replaceChangedStarters(Scratch& buffers, std::size_t n, bool& allStarters) const {
    std::u32string& replaced = buffers.decoded;  // the lenient decoding, if any, is done with
    replaced.clear();
    bool changed = false;
    allStarters = true;
    const char32_t* scalars = buffers.scalars.data();
    for (std::size_t k = 0; k < n; ++k) {
        const char32_t scalar = scalars[k];
        if (!isStarter(scalar) && nfc().hasBoundaryBefore(static_cast<UChar32>(scalar))) {
            UErrorCode status = U_ZERO_ERROR;
            const icu::UnicodeString normalised = nfc().normalize(icu::UnicodeString(static_cast<UChar32>(scalar)), status);
            if (U_SUCCESS(status)) {
                for (int32_t i = 0; i < normalised.length();) {
                    const UChar32 c = normalised.char32At(i);
                    replaced.push_back(static_cast<char32_t>(c));
                    allStarters = allStarters && isStarter(static_cast<char32_t>(c));
                    i += U16_LENGTH(c);
                }
                changed = true;
                continue;
            }
        }
        replaced.push_back(scalar);
        allStarters = allStarters && isStarter(scalar);
    }
    if (!changed) return n;
    char32_t* out = atLeast(buffers.scalars, replaced.size() + 1);
    std::uint32_t* codes = atLeast(buffers.codes, replaced.size() + 1);
    for (std::size_t k = 0; k < replaced.size(); ++k) {
        out[k] = replaced[k];
        codes[k] = codeOf(replaced[k]);
    }
    return replaced.size();
}

void SentencePieceTokenizer::search(Scratch& buffers, std::size_t n) const {
    Cell* cells = buffers.startSearch(n);
    const TrieNode* nodes = nodes_.data();
    const std::uint32_t* codes = buffers.codes.data();
    const std::uint32_t rootBase = nodes[0].base;
    for (std::size_t j = 0; j < n; ++j) {
        const float here = cells[j].best;
        // The first scalar: its piece, or (when it has none) the unknown step, always one offer.
        std::uint32_t node = rootBase + codes[j];
        const bool known = nodes[node].check == 0;
        const int single = known ? nodes[node].pieceId : -1;
        offer(cells[j + 1], here + (single >= 0 ? nodes[node].score : unknownScore_), single, j);
        if (!known) continue;
        // Longer pieces. The walk ends at the first scalar without an edge; the code 0 after the text is one.
        for (std::size_t i = j + 1;; ++i) {
            const std::uint32_t slot = nodes[node].base + codes[i];
            if (nodes[slot].check != node) break;
            node = slot;
            const int id = nodes[slot].pieceId;
            if (id >= 0) offer(cells[i + 1], here + nodes[slot].score, id, j);
        }
    }
}

void SentencePieceTokenizer::searchWithLookups(Scratch& buffers, std::size_t n) const {
    // The UTF-8 form, where each scalar starts, and how many scalars before each position are not
    // starters (a window holding one needs its candidates brought to NFC before the lookup).
    const char32_t* scalars = buffers.scalars.data();
    const std::uint32_t* codes = buffers.codes.data();
    std::string& utf8 = buffers.utf8;
    utf8.clear();
    std::vector<std::size_t>& starts = buffers.starts;
    starts.assign(n + 1, 0);
    std::vector<std::uint32_t>& nonStarters = buffers.nonStarters;
    nonStarters.assign(n + 1, 0);
    for (std::size_t k = 0; k < n; ++k) {
        starts[k] = utf8.size();
        platform::utf8::append(utf8, scalars[k]);
        nonStarters[k + 1] = nonStarters[k] + (isStarter(scalars[k]) ? 0 : 1);
    }
    starts[n] = utf8.size();

    Cell* cells = buffers.startSearch(n);
    const TrieNode* nodes = nodes_.data();
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t length = std::min(n - j, static_cast<std::size_t>(maxPieceLength_));
        bool matchedSingle = false;
        if (nonStarters[j + length] == nonStarters[j]) {
            // Every candidate here is already in NFC: walk the trie along the text's scalars.
            std::uint32_t node = 0;
            for (std::size_t m = 1; m <= length; ++m) {
                const std::uint32_t slot = nodes[node].base + codes[j + m - 1];
                if (nodes[slot].check != node) break;
                node = slot;
                const int id = nodes[slot].pieceId;
                if (id >= 0) {
                    offer(cells[j + m], cells[j].best + nodes[slot].score, id, j);
                    if (m == 1) matchedSingle = true;
                }
            }
        } else {
            for (std::size_t m = 1; m <= length; ++m) {
                const std::string_view candidate(utf8.data() + starts[j], starts[j + m] - starts[j]);
                const bool normalised = nonStarters[j + m] == nonStarters[j];
                const auto found = normalised ? pieceToId_.find(std::string(candidate)) : pieceToId_.find(toNFC(candidate));
                if (found == pieceToId_.end()) continue;
                offer(cells[j + m], cells[j].best + scores_[static_cast<std::size_t>(found->second)], found->second, j);
                if (m == 1) matchedSingle = true;
            }
        }
        if (!matchedSingle) offer(cells[j + 1], cells[j].best + unknownScore_, -1, j);
    }
}

std::vector<int> SentencePieceTokenizer::backtrack(Scratch& buffers, std::size_t n) const {
    const char32_t* scalars = buffers.scalars.data();
    const Cell* cells = buffers.cells.data();
    std::vector<int>& reversed = buffers.reversed;
    reversed.clear();
    bool inUnknownRun = false;
    for (std::size_t position = n; position > 0; position = cells[position].start) {
        const int id = cells[position].id;
        if (id >= 0) {
            reversed.push_back(id);
            inUnknownRun = false;
        } else if (byteFallbackIds(scalars[cells[position].start], reversed)) {
            inUnknownRun = false;
        } else {
            if (unknownId_ && !inUnknownRun) reversed.push_back(*unknownId_);
            inUnknownRun = true;
        }
    }
    return {reversed.rbegin(), reversed.rend()};
}

bool SentencePieceTokenizer::byteFallbackIds(char32_t scalar, std::vector<int>& reversedOut) const {
    if (!hasBytePieces_) return false;
    std::string bytes;  // at most four bytes: no allocation
    platform::utf8::append(bytes, scalar);
    for (const char c : bytes) {
        if (byteToId_[static_cast<std::uint8_t>(c)] < 0) return false;
    }
    for (auto c = bytes.rbegin(); c != bytes.rend(); ++c) reversedOut.push_back(byteToId_[static_cast<std::uint8_t>(*c)]);
    return true;
}

}  // namespace murmel
