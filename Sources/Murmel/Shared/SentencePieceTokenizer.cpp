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
// combines with what precedes it nor changes by itself. Everything below U+0300 qualifies.
bool isStarter(char32_t scalar) {
    return scalar < 0x300 || nfc().hasBoundaryBefore(static_cast<UChar32>(scalar));
}

void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::size_t scalarCount(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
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
    // Built through ordered maps, then flattened into sorted edge runs for a compact, cache-friendly walk.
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
    nodes_.assign(building.size(), TrieNode{});
    edges_.clear();
    for (std::size_t node = 0; node < building.size(); ++node) {
        nodes_[node].firstEdge = static_cast<std::uint32_t>(edges_.size());
        nodes_[node].edgeCount = static_cast<std::uint32_t>(building[node].children.size());
        nodes_[node].pieceId = building[node].pieceId;
        for (const auto& [byte, target] : building[node].children) edges_.push_back({byte, static_cast<std::uint32_t>(target)});
    }
    rootChildren_.fill(-1);
    for (const auto& [byte, target] : building[0].children) rootChildren_[byte] = static_cast<int>(target);
}

int SentencePieceTokenizer::childOf(std::uint32_t node, std::uint8_t byte) const {
    if (node == 0) return rootChildren_[byte];
    const TrieNode& parent = nodes_[node];
    const TrieEdge* first = edges_.data() + parent.firstEdge;
    const TrieEdge* last = first + parent.edgeCount;
    if (parent.edgeCount <= 8) {
        for (const TrieEdge* edge = first; edge != last; ++edge) {
            if (edge->byte == byte) return static_cast<int>(edge->target);
        }
        return -1;
    }
    const TrieEdge* found = std::lower_bound(first, last, byte, [](const TrieEdge& edge, std::uint8_t b) { return edge.byte < b; });
    return found != last && found->byte == byte ? static_cast<int>(found->target) : -1;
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
    std::u32string decoded;
    platform::utf8::decode(text, false, decoded);
    std::u32string prepared;
    prepared.reserve(decoded.size() + 1);
    prepared += wordStart;
    for (const char32_t c : decoded) prepared += c == U' ' ? wordStart : c;
    return viterbiDecode(prepared);
}

bool SentencePieceTokenizer::byteFallbackIds(char32_t scalar, std::vector<int>& reversedOut) const {
    if (!hasBytePieces_) return false;
    std::string bytes;
    appendUTF8(bytes, scalar);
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
    std::string utf8;
    utf8.reserve(n * 2);
    std::vector<std::size_t> starts(n + 1);
    std::vector<std::uint32_t> nonStarters(n + 1, 0);
    for (std::size_t k = 0; k < n; ++k) {
        starts[k] = utf8.size();
        appendUTF8(utf8, scalars[k]);
        nonStarters[k + 1] = nonStarters[k] + (isStarter(scalars[k]) ? 0 : 1);
    }
    starts[n] = utf8.size();

    constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
    std::vector<float> best(n + 1, minusInfinity);
    std::vector<int> backId(n + 1, 0);
    std::vector<std::size_t> backStart(n + 1, 0);
    best[0] = 0;
    const auto offer = [&](std::size_t end, float candidate, int id, std::size_t start) {
        if (candidate > best[end]) {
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

    std::vector<int> reversed;
    reversed.reserve(n);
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
