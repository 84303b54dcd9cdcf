#include "Murmel/Shared/SentencePieceTokenizer.hpp"

#include "Platform/Text/UTF8.hpp"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include <algorithm>
#include <limits>
#include <map>

namespace murmel {
namespace {

constexpr char32_t wordStart = 0x2581;  // "▁"
// A search position no segmentation has reached yet.
constexpr std::size_t unreached = std::numeric_limits<std::size_t>::max();

const icu::Normalizer2& nfc() {
    static const icu::Normalizer2* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
        if (U_FAILURE(status) || normalizer == nullptr) throw std::runtime_error("Unicode normalisation data is unavailable.");
        return normalizer;
    }();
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

// True when a text made of such scalars is already in NFC whatever its neighbours: the scalar neither
// combines with what precedes it nor changes by itself. Everything below U+0300 qualifies; the answers for
// the Basic Multilingual Plane are tabulated once, as the search asks for every scalar.
bool isStarter(char32_t scalar) {
    static const std::vector<bool> basicPlane = [] {
        std::vector<bool> table(0x10000);
        for (char32_t c = 0; c < 0x10000; ++c) table[c] = c < 0x300 || nfc().hasBoundaryBefore(static_cast<UChar32>(c));
        return table;
    }();
    return scalar < 0x10000 ? basicPlane[scalar] : nfc().hasBoundaryBefore(static_cast<UChar32>(scalar));
}

// Buffers of one search, kept per thread so that encoding a sentence allocates only its result.
struct Scratch {
    std::u32string decoded, scalars;
    std::string prepared, utf8;
    std::vector<std::size_t> starts;
    std::vector<std::uint32_t> nonStarters;
    std::vector<float> best;
    std::vector<int> backId;
    std::vector<std::size_t> backStart;
    std::vector<int> reversed;
};

Scratch& scratch() {
    thread_local Scratch buffers;
    return buffers;
}

std::size_t scalarCount(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The length of the well-formed multi-byte UTF-8 sequence at text[i], or 0 when it is not one (overlong
// forms, surrogates, values beyond U+10FFFF and truncated sequences included).
std::size_t sequenceLength(std::string_view text, std::size_t i) {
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
    // Built through ordered maps, then laid out breadth first so that every node's children are adjacent.
    struct Building {
        std::map<std::uint8_t, std::size_t> children;
        int pieceId = -1;
    };
    std::vector<Building> building(1);
    for (const auto& [text, id] : pieceToId_) {
        std::size_t node = 0;
        for (const char c : text) {
            const auto byte = static_cast<std::uint8_t>(c);
            auto found = building[node].children.find(byte);
            if (found == building[node].children.end()) {
                building.emplace_back();
                found = building[node].children.emplace(byte, building.size() - 1).first;
            }
            node = found->second;
        }
        building[node].pieceId = id;
    }
    // Each node's children go to the first base where all their slots are free.
    nodes_.assign(256 + 1, TrieNode{});
    nodes_[0].check = 0;
    std::vector<std::pair<std::size_t, std::int32_t>> queue = {{0, 0}};  // (building index, slot)
    std::size_t firstFree = 1;
    for (std::size_t next = 0; next < queue.size(); ++next) {
        const auto [index, slot] = queue[next];
        const Building& from = building[index];
        if (from.children.empty()) continue;
        while (firstFree < nodes_.size() && nodes_[firstFree].check != -1) ++firstFree;
        const std::size_t lowest = from.children.begin()->first;
        std::size_t base = firstFree > lowest ? firstFree - lowest : 1;
        for (;; ++base) {
            if (nodes_.size() < base + 256) nodes_.resize(base + 256, TrieNode{});
            bool fits = true;
            for (const auto& child : from.children) {
                if (nodes_[base + child.first].check != -1) {
                    fits = false;
                    break;
                }
            }
            if (fits) break;
        }
        nodes_[static_cast<std::size_t>(slot)].base = static_cast<std::int32_t>(base);
        for (const auto& [byte, child] : from.children) {
            TrieNode& target = nodes_[base + byte];
            target.check = slot;
            target.pieceId = building[child].pieceId;
            queue.emplace_back(child, static_cast<std::int32_t>(base + byte));
        }
    }
    nodes_.resize(nodes_.size() + 256, TrieNode{});  // every base + byte stays inside the array
}

int SentencePieceTokenizer::childOf(std::uint32_t node, std::uint8_t byte) const {
    const std::size_t slot = static_cast<std::size_t>(nodes_[node].base) + byte;
    if (nodes_[node].base == 0 || nodes_[slot].check != static_cast<std::int32_t>(node)) return -1;
    return static_cast<int>(slot);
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

std::vector<int> SentencePieceTokenizer::encode(std::string_view text) const {
    if (text.empty()) return {};
    Scratch& buffers = scratch();
    // The prepared text: "▁" and the text with every space replaced by "▁". Valid input is copied byte by
    // byte; anything else is decoded leniently (invalid sequences become U+FFFD) and encoded again.
    std::string& utf8 = buffers.prepared;
    utf8.assign("\xE2\x96\x81");
    bool allStarters = true;
    bool valid = true;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            if (lead == ' ') utf8.append("\xE2\x96\x81");
            else utf8.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        const std::size_t length = sequenceLength(text, i);
        if (length == 0) {
            valid = false;
            break;
        }
        // Lead bytes below 0xCC encode scalars below U+0300, all starters.
        if (lead >= 0xCC && allStarters) {
            char32_t scalar = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
            for (std::size_t k = 1; k < length; ++k) scalar = scalar << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            allStarters = isStarter(scalar);
        }
        utf8.append(text.data() + i, length);
        i += length;
    }
    if (!valid) {
        utf8.assign("\xE2\x96\x81");
        allStarters = true;
        buffers.decoded.clear();
        platform::utf8::decode(text, false, buffers.decoded);
        for (const char32_t c : buffers.decoded) {
            platform::utf8::append(utf8, c == U' ' ? wordStart : c);
            allStarters = allStarters && isStarter(c);
        }
    }
    if (allStarters) return viterbiDecodeBytes(utf8);
    std::u32string& prepared = buffers.scalars;
    prepared.clear();
    platform::utf8::decode(utf8, false, prepared);
    return viterbiDecode(prepared);
}

std::vector<int> SentencePieceTokenizer::viterbiDecodeBytes(const std::string& utf8) const {
    // Positions are byte offsets; only those where a scalar starts are ever reached. A piece's text is
    // whole UTF-8, so a match that starts at a scalar also ends at one. Starts and lengths are tried in
    // the same order as the scalar search, so ties resolve alike.
    const std::size_t n = utf8.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    Scratch& buffers = scratch();
    constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
    std::vector<float>& best = buffers.best;
    best.assign(n + 1, minusInfinity);
    std::vector<int>& backId = buffers.backId;
    backId.resize(n + 1);
    std::vector<std::size_t>& backStart = buffers.backStart;
    // Unreached positions are marked, not just scored −∞: a model with infinite or NaN scores must still
    // give every scalar end a way back (through the unknown piece at least).
    backStart.assign(n + 1, unreached);
    best[0] = 0;
    const TrieNode* nodes = nodes_.data();
    const float* scores = scores_.data();
    const std::size_t deepest = static_cast<std::size_t>(maxPieceLength_) * 4;

    for (std::size_t j = 0; j < n;) {
        const unsigned lead = bytes[j];
        const std::size_t scalarEnd = j + (lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2);
        const float here = best[j];
        bool matchedSingle = false;
        const std::size_t limit = std::min(n, j + deepest);
        std::uint32_t node = 0;
        for (std::size_t b = j; b < limit; ++b) {
            const std::int32_t base = nodes[node].base;
            if (base == 0) break;
            const std::uint32_t slot = static_cast<std::uint32_t>(base) + bytes[b];
            if (nodes[slot].check != static_cast<std::int32_t>(node)) break;
            node = slot;
            const int id = nodes[node].pieceId;
            if (id >= 0) {
                const float candidate = here + scores[id];
                if (candidate > best[b + 1] || backStart[b + 1] == unreached) {
                    best[b + 1] = candidate;
                    backId[b + 1] = id;
                    backStart[b + 1] = j;
                }
                if (b + 1 == scalarEnd) matchedSingle = true;
            }
        }
        if (!matchedSingle) {
            const float candidate = here + unknownScore_;
            if (candidate > best[scalarEnd] || backStart[scalarEnd] == unreached) {
                best[scalarEnd] = candidate;
                backId[scalarEnd] = -1;
                backStart[scalarEnd] = j;
            }
        }
        j = scalarEnd;
    }

    std::vector<int>& reversed = buffers.reversed;
    reversed.clear();
    bool inUnknownRun = false;
    for (std::size_t position = n; position > 0; position = backStart[position]) {
        const int id = backId[position];
        if (id >= 0) {
            reversed.push_back(id);
            inUnknownRun = false;
            continue;
        }
        bool covered = hasBytePieces_;
        for (std::size_t b = backStart[position]; covered && b < position; ++b) covered = byteToId_[bytes[b]] >= 0;
        if (covered) {
            for (std::size_t b = position; b > backStart[position]; --b) reversed.push_back(byteToId_[bytes[b - 1]]);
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
    std::string bytes;
    platform::utf8::append(bytes, scalar);
    for (const char c : bytes) {
        if (byteToId_[static_cast<std::uint8_t>(c)] < 0) return false;
    }
    for (auto c = bytes.rbegin(); c != bytes.rend(); ++c) reversedOut.push_back(byteToId_[static_cast<std::uint8_t>(*c)]);
    return true;
}

std::vector<int> SentencePieceTokenizer::viterbiDecode(const std::u32string& scalars) const {
    const std::size_t n = scalars.size();
    // The UTF-8 form, where each scalar starts, and how many scalars before each position are not
    // starters (a window holding one needs its candidates brought to NFC before the lookup).
    Scratch& buffers = scratch();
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

    constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
    std::vector<float>& best = buffers.best;
    best.assign(n + 1, minusInfinity);
    std::vector<int>& backId = buffers.backId;
    backId.assign(n + 1, 0);
    std::vector<std::size_t>& backStart = buffers.backStart;
    backStart.assign(n + 1, unreached);
    best[0] = 0;
    const auto offer = [&](std::size_t end, float candidate, int id, std::size_t start) {
        if (candidate > best[end] || backStart[end] == unreached) {
            best[end] = candidate;
            backId[end] = id;
            backStart[end] = start;
        }
    };

    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t length = std::min(n - j, static_cast<std::size_t>(maxPieceLength_));
        bool matchedSingle = false;
        if (nonStarters[j + length] == nonStarters[j]) {
            // Every candidate here is already in NFC: walk the trie along the text's bytes.
            std::uint32_t node = 0;
            for (std::size_t m = 1; m <= length; ++m) {
                bool walked = true;
                for (std::size_t b = starts[j + m - 1]; b < starts[j + m]; ++b) {
                    const int child = childOf(node, static_cast<std::uint8_t>(utf8[b]));
                    if (child < 0) {
                        walked = false;
                        break;
                    }
                    node = static_cast<std::uint32_t>(child);
                }
                if (!walked) break;
                const int id = nodes_[node].pieceId;
                if (id >= 0) {
                    offer(j + m, best[j] + scores_[static_cast<std::size_t>(id)], id, j);
                    if (m == 1) matchedSingle = true;
                }
            }
        } else {
            for (std::size_t m = 1; m <= length; ++m) {
                const std::string_view candidate(utf8.data() + starts[j], starts[j + m] - starts[j]);
                const bool normalised = nonStarters[j + m] == nonStarters[j];
                const auto found = normalised ? pieceToId_.find(std::string(candidate)) : pieceToId_.find(toNFC(candidate));
                if (found == pieceToId_.end()) continue;
                offer(j + m, best[j] + scores_[static_cast<std::size_t>(found->second)], found->second, j);
                if (m == 1) matchedSingle = true;
            }
        }
        if (!matchedSingle) offer(j + 1, best[j] + unknownScore_, -1, j);
    }

    std::vector<int>& reversed = buffers.reversed;
    reversed.clear();
    bool inUnknownRun = false;
    for (std::size_t position = n; position > 0; position = backStart[position]) {
        const int id = backId[position];
        if (id >= 0) {
            reversed.push_back(id);
            inUnknownRun = false;
        } else if (byteFallbackIds(scalars[backStart[position]], reversed)) {
            inUnknownRun = false;
        } else {
            if (unknownId_ && !inUnknownRun) reversed.push_back(*unknownId_);
            inUnknownRun = true;
        }
    }
    return {reversed.rbegin(), reversed.rend()};
}

}  // namespace murmel
