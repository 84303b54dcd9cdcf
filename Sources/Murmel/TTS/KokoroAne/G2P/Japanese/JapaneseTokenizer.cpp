/*
 * Builds a lattice over the byte offsets of the text and reads the cheapest path out of it.
 * tokenize decodes the text into scalars with their category words and walks them left to right.
 * At each offset where some node ends, it adds a node for every system-lexicon match. When the
 * character's category asks for it, it also adds every unknown-lexicon entry of that category at
 * each guessed length. Each node keeps only its cheapest predecessor, found through EndLists, so
 * the words come from following `previous` links back from the best node at the end.
 */
#include "Murmel/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.hpp"

#include "Platform/Text/UTF8.hpp"

#include <limits>

namespace murmel {
namespace {

using DictionaryEntry = JapaneseMecabDictionary::Entry;

// Unicode's White_Space property (stable since Unicode 6.3).
bool isWhiteSpace(char32_t c) {
    if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

struct Scalar {
    std::uint32_t offset;
    std::uint32_t length;
    char32_t value;
    std::uint32_t info;  // the character's category word
};

// Decodes well-formed UTF-8 into scalar records.
void decodeScalars(std::string_view text, const JapaneseMecabDictionary& dictionary, std::vector<Scalar>& out) {
    // Only the lead byte picks the length and continuation bytes are not checked, so the input
    // must already be well-formed; tokenize re-encodes malformed text before calling this.
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = s[i];
        char32_t c;
        std::uint32_t length;
        if (b < 0x80) {
            c = b;
            length = 1;
        } else if (b < 0xE0) {
            c = (static_cast<char32_t>(b & 0x1F) << 6) | (s[i + 1] & 0x3F);
            length = 2;
        } else if (b < 0xF0) {
            c = (static_cast<char32_t>(b & 0x0F) << 12) | (static_cast<char32_t>(s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
            length = 3;
        } else {
            c = (static_cast<char32_t>(b & 0x07) << 18) | (static_cast<char32_t>(s[i + 1] & 0x3F) << 12) |
                (static_cast<char32_t>(s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
            length = 4;
        }
        out.push_back({static_cast<std::uint32_t>(i), length, c, dictionary.charInfo(c)});
        i += length;
    }
}

// 32 bytes: ids are 16-bit and feature offsets 32-bit in the files, categories fit a byte.
struct Node {
    // The cheapest total of word and connection costs along any path from the start node through
    // this node.
    std::int64_t cost;
    std::uint32_t start;
    std::uint32_t end;
    std::uint32_t featureOffset;
    std::int32_t previous;
    std::uint16_t rightID;
    std::uint8_t charType;
    bool isUnknown;
};

// `endsAt`: for each byte offset, the indices of the nodes that end there, in the order they were added,
// as linked runs in one pool.
class EndLists {
public:
    explicit EndLists(std::size_t positions) : heads_(positions, -1), tails_(positions, -1) { links_.reserve(positions * 4); }
    void append(std::size_t position, std::int32_t node) {
        const auto link = static_cast<std::int32_t>(links_.size());
        links_.push_back({node, -1});
        if (tails_[position] < 0) {
            heads_[position] = link;
        } else {
            links_[static_cast<std::size_t>(tails_[position])].next = link;
        }
        tails_[position] = link;
    }
    bool empty(std::size_t position) const { return heads_[position] < 0; }
    template <class Visit>
    void forEach(std::size_t position, Visit&& visit) const {
        for (std::int32_t l = heads_[position]; l >= 0; l = links_[static_cast<std::size_t>(l)].next) {
            visit(links_[static_cast<std::size_t>(l)].node);
        }
    }

private:
    struct Link {
        std::int32_t node;
        std::int32_t next;
    };
    std::vector<std::int32_t> heads_;
    std::vector<std::int32_t> tails_;
    std::vector<Link> links_;
};

}  // namespace

JapaneseTokenizer::JapaneseTokenizer(std::shared_ptr<const JapaneseMecabDictionary> dictionary)
    : dictionary_(std::move(dictionary)) {
    auto entries = std::make_shared<UnknownEntries>();
    // Category names past the dictionary's last give "DEFAULT", so every index from
    // categoryCount() up to 255 gets the DEFAULT entries.
    for (std::size_t d = 0; d < entries->size(); ++d) {
        (*entries)[d] = dictionary_->unknown().entries(std::string_view(dictionary_->categoryName(static_cast<std::int64_t>(d))));
    }
    unknownEntries_ = std::move(entries);
}

std::vector<JapaneseTokenizer::Word> JapaneseTokenizer::tokenize(std::string_view input) const {
    std::string repaired;
    // Malformed text is decoded and re-encoded into `repaired`, and `input` then views that string
    // for the rest of the call.
    if (!platform::utf8::isValid(input)) {
        std::u32string scalars;
        platform::utf8::decode(input, false, scalars);
        for (const char32_t c : scalars) platform::utf8::append(repaired, c);
        input = repaired;
    }
    if (input.empty()) return {};
    const auto& dictionary = *dictionary_;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    const std::size_t byteCount = bytes.size();

    std::vector<Scalar> scalars;
    scalars.reserve(byteCount);
    decodeScalars(input, dictionary, scalars);

    std::vector<Node> nodes;
    nodes.reserve(byteCount * 2 + 1);
    // Node 0 is the start node: cost 0, right id 0 and no predecessor. It ends at offset 0, so the
    // first character has something to connect to.
    nodes.push_back({0, 0, 0, 0, -1, 0, 0, false});
    EndLists endsAt(byteCount + 1);
    endsAt.append(0, 0);

    std::vector<DictionaryEntry> dictionaryEntries;
    std::vector<std::uint32_t> unknownLengths;
    // The end of the last grouped run, reused while the following characters stay inside it, so that a
    // long run costs one walk instead of one per character.
    std::size_t groupEnd = 0, groupCategory = 256;
    std::uint32_t groupEndOffset = 0;

    const std::int64_t leftSize = dictionary.leftSize();
    // Adds one node with its cheapest predecessor among the nodes ending at `predecessorsAt`. The
    // comparison is strict, so on equal totals the predecessor added first wins. Callers only pass
    // offsets that have at least one node ending there, so `best` never stays at its maximum.
    auto addNode = [&](const Scalar& at, std::size_t predecessorsAt, const DictionaryEntry& entry, std::int64_t byteLength,
                       bool isUnknown, std::uint32_t charType) {
        // The matrix column of this word's left id, read for every predecessor's right id; an id out of
        // range costs 0.
        const bool inMatrix = entry.leftID >= 0 && entry.leftID < dictionary.rightSize();
        const std::uint8_t* column = inMatrix ? dictionary.connectionColumn(entry.leftID) : nullptr;
        std::int64_t best = std::numeric_limits<std::int64_t>::max();
        std::int32_t bestNode = -1;
        endsAt.forEach(predecessorsAt, [&](std::int32_t q) {
            const Node& previous = nodes[static_cast<std::size_t>(q)];
            // The column is indexed as rightID + leftSize × leftID, the same layout connectionCost
            // reads. With leftSize 3, left id 2 and right id 1, this gives entry 7, bytes 18–19
            // after the 4-byte header.
            const std::int64_t connection =
                column && previous.rightID < leftSize
                    ? static_cast<std::int16_t>(JapaneseMecabDictionary::load16(column + 2 * previous.rightID))
                    : 0;
            const std::int64_t total = previous.cost + entry.cost + connection;
            if (total < best) {
                best = total;
                bestNode = q;
            }
        });
        const std::int64_t end = at.offset + byteLength;
        nodes.push_back({best, at.offset, static_cast<std::uint32_t>(end), static_cast<std::uint32_t>(entry.featureOffset),
                         bestNode, static_cast<std::uint16_t>(entry.rightID), static_cast<std::uint8_t>(charType), isUnknown});
        endsAt.append(static_cast<std::size_t>(end), static_cast<std::int32_t>(nodes.size() - 1));
    };

    for (std::size_t r = 0; r < scalars.size(); ++r) {
        const Scalar& scalar = scalars[r];
        const std::size_t o = scalar.offset;
        // No path reaches an offset where no node ends, so nothing is started there.
        if (endsAt.empty(o)) continue;
        // Whitespace gets no node. Every node ending before it is also listed as ending after it,
        // so the next word connects straight to the word before the space.
        if (isWhiteSpace(scalar.value)) {
            // Collect first: the lists of o and o + length are distinct, but appending may move the pool.
            std::vector<std::int32_t> reaching;
            endsAt.forEach(o, [&](std::int32_t q) { reaching.push_back(q); });
            for (const std::int32_t q : reaching) endsAt.append(o + scalar.length, q);
            continue;
        }

        dictionaryEntries.clear();
        dictionary.system().appendEntries(bytes, o, dictionaryEntries);
        const std::uint32_t c = scalar.info;
        // d is the default category from bits 18-25. m is that category's bit in the mask (bits
        // 0-17); it is zero when d is 32 or more, which turns off both run searches below.
        const std::uint32_t d = (c >> 18) & 0xFF;
        const std::uint32_t m = d < 32 ? (1u << d) : 0u;
        const bool invoke = (c >> 31) & 1;

        unknownLengths.clear();
        // Unknown lengths are guessed only when no system word starts here or the category's
        // invoke bit is set. addLength keeps the list free of duplicates.
        if (dictionaryEntries.empty() || invoke) {
            auto addLength = [&](std::uint32_t length) {
                for (const auto existing : unknownLengths) {
                    if (existing == length) return;
                }
                unknownLengths.push_back(length);
            };
            if ((c >> 30) & 1) {
                // The grouped run covers every following character whose mask includes category d.
                // The cached end is reused while r is still inside the last run of the same
                // category. 256 is a value no byte-sized d equals, so setting it forces a fresh
                // walk.
                if (!(groupCategory == d && r < groupEnd)) {
                    std::size_t end = r;
                    while (end < scalars.size() && (scalars[end].info & m & 0x3FFFF) != 0) ++end;
                    groupCategory = d;
                    groupEnd = end;
                    groupEndOffset = end < scalars.size() ? scalars[end].offset : static_cast<std::uint32_t>(byteCount);
                    if (end == r) groupCategory = 256;  // an empty run says nothing about later characters
                }
                const std::uint32_t sum = groupEndOffset - scalar.offset;
                if (groupCategory == d && sum > 0) addLength(sum);
            }
            // k (bits 26-29) adds prefixes of one to k characters, stopping at the first character
            // not in the category. Example: three 3-byte katakana with the group bit set and k = 2
            // give 9 from the group, then 3 and 6.
            const std::uint32_t k = (c >> 26) & 0xF;
            std::uint32_t total = 0;
            for (std::uint32_t j = 1; j <= k; ++j) {
                const std::size_t index = r + j - 1;
                if (index >= scalars.size() || (scalars[index].info & m & 0x3FFFF) == 0) break;
                total += scalars[index].length;
                addLength(total);
            }
            // A character outside its own category's mask still gets a one-character unknown word,
            // so a reachable offset always leads on to the next character.
            if (unknownLengths.empty()) addLength(scalar.length);
        }

        for (const DictionaryEntry& entry : dictionaryEntries) addNode(scalar, o, entry, entry.byteLength, false, d);
        // Each unknown entry of the category is tried at each guessed length.
        const auto& unknownEntries = (*unknownEntries_)[d];
        for (const std::uint32_t length : unknownLengths) {
            for (const DictionaryEntry& entry : unknownEntries) addNode(scalar, o, entry, length, true, d);
        }
    }

    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    std::int32_t last = -1;
    // The end of the text connects with left id 0. Node 0 is skipped, so whitespace-only text,
    // where only the start node reaches the end, gives no words.
    endsAt.forEach(byteCount, [&](std::int32_t q) {
        if (q == 0) return;
        const Node& node = nodes[static_cast<std::size_t>(q)];
        const std::int64_t total = node.cost + dictionary.connectionCost(node.rightID, 0);
        if (total < best) {
            best = total;
            last = q;
        }
    });
    if (last < 0) return {};

    std::vector<std::int32_t> path;
    // The walk stops at node 0, which is not a word; the path is collected backwards and reversed
    // below.
    for (std::int32_t q = last; q > 0; q = nodes[static_cast<std::size_t>(q)].previous) path.push_back(q);

    std::vector<Word> words;
    words.reserve(path.size());
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const Node& node = nodes[static_cast<std::size_t>(*it)];
        Word word;
        word.surface = std::string(input.substr(static_cast<std::size_t>(node.start), static_cast<std::size_t>(node.end - node.start)));
        // Only system-lexicon nodes read features. An unknown node's featureOffset points into the
        // unknown lexicon, so its pron and kana stay empty.
        if (!node.isUnknown) {
            auto feature = dictionary.system().feature(node.featureOffset);
            word.pron = std::move(feature.second);
            word.kana = std::move(feature.third);
        }
        word.charType = node.charType;
        word.isUnknown = node.isUnknown;
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace murmel
