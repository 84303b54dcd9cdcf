#include "fst/Engine.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <fst/compose.h>
#include <fst/connect.h>
#include <fst/rmepsilon.h>
#include <fst/vector-fst.h>

#include "fst/KeyedByBytes.hpp"
#include "fst/LargeText.hpp"
#include "text/Unicode.hpp"

namespace tp::fst {

// A grammar as application reads it: every state's arcs in one row of a single array, in the file's layout.
struct Grammar::Impl {
    struct Arc {
        int32_t ilabel;
        int32_t olabel;
        float weight;
        int32_t next;
    };
    static_assert(sizeof(Arc) == 16, "an arc is read as the file stores it");

    int start = -1;
    uint64_t id = 0;
    std::vector<uint32_t> first;  // the arcs of state q are arcs[first[q]] up to arcs[first[q + 1]]
    std::vector<float> finals;    // positive infinity: not final
    std::vector<Arc> arcs;        // each state's sorted by input label
    bool readsAndWritesNothing = false;  // some arc has input and output label 0
    // Whether a state can be entered more than one way: the start, or the target of two or more arcs. A
    // state entered by one arc only is met at most once per text position when a text is applied, so the
    // search numbers it without looking it up.
    std::vector<char> sharedEntry;

    // The arcs as application follows them. A state whose only arc reads nothing, weighs nothing and leads to
    // a state entered that way only (and not final) passes straight on: its arcs are those of the end of
    // such a run, each writing what the run writes before its own output, kept after the file's arcs. The
    // states passed over are never reached this way; the lightest path and its output stay as they were,
    // with fewer states to search. Such an arc's output label is negative: -1 - k for runOutputs[k], a
    // range of `outputs`; every other arc writes its own label as the file gives it.
    struct Row {
        uint32_t begin;  // the state's arcs are arcs[begin] up to arcs[end]
        uint32_t end;
    };
    std::vector<Row> rows;
    std::vector<uint32_t> runSteps;  // how many states a state's run passes over
    std::vector<Row> runOutputs;
    std::string outputs;
    // For a state of many arcs, where its arcs reading each byte begin: firstReading[at + b] for the byte b
    // (at from readingIndex[q], or kNoIndex for a state of few arcs; 256 is the end of its arcs).
    static constexpr uint32_t kNoIndex = 0xFFFFFFFF;
    static constexpr uint32_t kIndexedArcs = 16;
    std::vector<uint32_t> readingIndex;
    std::vector<uint32_t> firstReading;
    // The same, as the search in pieces reads it for each state met: one load of 16 bytes gives where its
    // arcs begin, how many of them read nothing (they come first), where they end, its index by byte, and
    // which set of bytes it can read next (see canRead).
    struct Span {
        uint32_t begin;
        uint32_t end;
        uint32_t index;      // readingIndex
        uint16_t nothing;    // how many arcs read nothing
        uint16_t readable;   // readableSets[readable]
        uint32_t readingFrom() const { return begin + nothing; }
    };
    static_assert(sizeof(Span) == 16, "a span is one load");
    std::vector<Span> spans;
    // For each state, the bytes that it or a state its arcs reading nothing lead to can read next: bit b of
    // a set of four words, the sets told once each (the states share a few hundred), so that the test
    // reads the span that the state's expansion reads next rather than a line of its own. Set 0 holds
    // every byte: it serves where arcs reading nothing form a cycle and where the sets are too many to be
    // told by 16 bits; a state given every byte is only kept where it might have been left out.
    std::vector<std::array<uint64_t, 4>> readableSets;
    bool canRead(size_t q, unsigned char b) const {
        return (readableSets[spans[q].readable][b >> 6] >> (b & 63)) & 1;
    }
    // The arcs as the search in pieces follows them, one to one with `arcs` (the same places, so rows,
    // spans and the index by byte serve both), each holding the set of bytes its target can read next:
    // whether a target goes on is told from the arc it is reached by, in the same load, without a look at
    // the target's own span (most targets do not go on, and theirs would be a line of memory read for
    // nothing). An input label beyond a byte is kept as 256: no byte of a text reads it, and the order by
    // input label stays.
    struct SearchArc {
        uint16_t ilabel;
        uint16_t readable;  // readableSets[readable]: what the target can read next
        int32_t olabel;
        float weight;
        int32_t next;
    };
    static_assert(sizeof(SearchArc) == 16, "a search arc is one load");
    std::vector<SearchArc> searchArcs;
    bool targetCanRead(const SearchArc& arc, unsigned char b) const {
        return (readableSets[arc.readable][b >> 6] >> (b & 63)) & 1;
    }
    // For each state that reads nothing, the bytes it copies and stays in: its one arc reading the byte
    // writes that byte, weighs nothing and leads back to it (`always`); or that arc is one of several, and
    // the targets of the others cannot read any byte of `unless` (which gathers them for all such bytes),
    // so that where the byte after is not one of those, the others end there (`unlessNext`).
    // copyingSets[copying[q]], set 0 holding none.
    // Each byte's kind as one load: kAlways, kUnlessNext or 0 for neither.
    struct Copying {
        static constexpr uint8_t kAlways = 1;
        static constexpr uint8_t kUnlessNext = 2;
        std::array<uint8_t, 256> kind{};
        std::array<uint64_t, 4> unless{0, 0, 0, 0};
        bool none() const { return kind == std::array<uint8_t, 256>{}; }
    };
    std::vector<uint32_t> copying;
    std::vector<Copying> copyingSets;
    // Whether every state's arcs reading nothing are few enough for a span to count (at most 65,535); a
    // grammar where they are not is searched whole.
    bool spansHold = true;
    // Whether the arcs that read nothing, as application follows them, form no cycle: then a long text can be
    // searched in pieces (see apply).
    bool readNothingAcyclic = false;

    // The same grammar as the transducer library's machine, made on first use by the general path only.
    const ::fst::StdVectorFst& machine() const {
        std::call_once(machineOnce_, [this] {
            auto m = std::make_unique<::fst::StdVectorFst>();
            const int states = static_cast<int>(finals.size());
            m->ReserveStates(states);
            for (int q = 0; q < states; ++q) {
                m->AddState();
                if (finals[static_cast<size_t>(q)] != std::numeric_limits<float>::infinity())
                    m->SetFinal(q, finals[static_cast<size_t>(q)]);
                m->ReserveArcs(q, first[static_cast<size_t>(q) + 1] - first[static_cast<size_t>(q)]);
                for (uint32_t k = first[static_cast<size_t>(q)]; k < first[static_cast<size_t>(q) + 1]; ++k)
                    m->AddArc(q, ::fst::StdArc(arcs[k].ilabel, arcs[k].olabel, arcs[k].weight, arcs[k].next));
            }
            if (start >= 0) m->SetStart(start);
            // Every property known now, so that later readers on many threads only read the cached bits.
            m->Properties(::fst::kFstProperties, true);
            machine_ = std::move(m);
        });
        return *machine_;
    }

private:
    mutable std::once_flag machineOnce_;
    mutable std::unique_ptr<::fst::StdVectorFst> machine_;
};

Grammar::Grammar(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Grammar::~Grammar() = default;
Grammar::Grammar(Grammar&&) noexcept = default;
Grammar& Grammar::operator=(Grammar&&) noexcept = default;
int64_t Grammar::numStates() const { return static_cast<int64_t>(impl_->finals.size()); }
int64_t Grammar::start() const { return impl_->start; }
uint64_t Grammar::id() const { return impl_->id; }

namespace {

constexpr const char* kBadGzip = "bundled grammar is valid gzip";
constexpr const char* kBadBinary = "bundled grammar is valid OpenFST binary";

std::string gunzip(const unsigned char* data, size_t length) {
    if (data == nullptr || length < 18 || length > std::numeric_limits<uInt>::max()) throw GrammarError(kBadGzip);
    z_stream zs{};
    // 16 + MAX_WBITS: a gzip wrapper only, whose header, CRC-32 and length zlib checks.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) throw GrammarError(kBadGzip);
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(length);
    std::string out;
    // The trailer gives the size the member decompresses to (modulo 2^32); made room for at once, the text is
    // not copied again and again as it grows. A deflate stream grows at most about 1032-fold, which bounds what
    // a hostile trailer can make us reserve.
    const size_t stated = static_cast<size_t>(data[length - 4]) | static_cast<size_t>(data[length - 3]) << 8 |
                          static_cast<size_t>(data[length - 2]) << 16 | static_cast<size_t>(data[length - 1]) << 24;
    out.reserve(std::min(stated, length * 1032));
    std::vector<unsigned char> buffer(32 * 1024);
    int status = Z_OK;
    while (status == Z_OK) {
        zs.next_out = buffer.data();
        zs.avail_out = static_cast<uInt>(buffer.size());
        status = inflate(&zs, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) break;
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - zs.avail_out);
    }
    size_t left = zs.avail_in;
    inflateEnd(&zs);
    // A member cut short, corrupt, or followed by bytes of something else is not the member we were given.
    if (status != Z_STREAM_END || left != 0) throw GrammarError(kBadGzip);
    return out;
}

class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    template <typename T>
    T read() {
        if (bytes_.size() - pos_ < sizeof(T)) throw GrammarError(kBadBinary);
        T value;
        std::memcpy(&value, bytes_.data() + pos_, sizeof(T));
        pos_ += sizeof(T);
        return value;
    }
    void readBytes(void* out, size_t n) {
        if (bytes_.size() - pos_ < n) throw GrammarError(kBadBinary);
        if (n > 0) std::memcpy(out, bytes_.data() + pos_, n);
        pos_ += n;
    }
    std::string readString() {
        auto len = read<int32_t>();
        if (len < 0 || static_cast<size_t>(len) > bytes_.size() - pos_) throw GrammarError(kBadBinary);
        std::string s(bytes_.substr(pos_, static_cast<size_t>(len)));
        pos_ += static_cast<size_t>(len);
        return s;
    }
    size_t left() const { return bytes_.size() - pos_; }

private:
    std::string_view bytes_;
    size_t pos_ = 0;
};

// A symbol table written after the header: read and dropped, since labels are bytes.
void skipSymbolTable(Reader& r) {
    if (r.read<int32_t>() != 2125658996) throw GrammarError(kBadBinary);
    r.readString();  // name
    r.read<int64_t>();  // available key
    auto size = r.read<int64_t>();
    if (size < 0 || static_cast<uint64_t>(size) > r.left() / 12) throw GrammarError(kBadBinary);
    for (int64_t i = 0; i < size; ++i) {
        r.readString();
        r.read<int64_t>();
    }
}

}  // namespace

namespace {

void appendLabel(std::string& out, int32_t label) {
    if (label != 0) out += static_cast<char>(label & 0xFF);
}

void buildRuns(Grammar::Impl& g) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const size_t states = g.finals.size();
    // The target of the one arc by which a state may be passed straight on (its output in `label`), or -1.
    auto passOn = [&](size_t q, int32_t& label) -> int64_t {
        if (g.first[q + 1] - g.first[q] != 1) return -1;
        const Grammar::Impl::Arc& arc = g.arcs[g.first[q]];
        const auto to = static_cast<size_t>(arc.next);
        if (arc.ilabel != 0 || arc.weight != 0.0f || to == q || g.sharedEntry[to] || g.finals[to] != kInf) return -1;
        label = arc.olabel;
        return arc.next;
    };
    std::vector<char> passedOver(states, 0);
    int32_t label = 0;
    for (size_t q = 0; q < states; ++q)
        if (const int64_t to = passOn(q, label); to >= 0) passedOver[static_cast<size_t>(to)] = 1;
    // The rows of the runs' ends are appended to the arcs: made room for at once, the arcs are not moved as
    // they grow.
    size_t appended = 0;
    for (size_t q = 0; q < states; ++q) {
        if (passedOver[q]) continue;
        size_t end = q;
        for (size_t steps = 0; steps < states; ++steps) {
            const int64_t to = passOn(end, label);
            if (to < 0 || static_cast<size_t>(to) == q) break;
            end = static_cast<size_t>(to);
        }
        if (end != q) appended += g.first[end + 1] - g.first[end];
    }
    g.arcs.reserve(g.arcs.size() + appended);
    g.rows.assign(states, Grammar::Impl::Row{0, 0});
    g.runSteps.assign(states, 0);
    g.runOutputs.clear();
    g.outputs.clear();
    std::string prefix;
    for (size_t q = 0; q < states; ++q) {
        if (passedOver[q]) continue;  // reached only through the run it lies on
        prefix.clear();
        size_t end = q;
        // A run ends within as many steps as there are states; a cycle of such arcs is left where it closes.
        for (size_t steps = 0; steps < states; ++steps) {
            const int64_t to = passOn(end, label);
            if (to < 0 || static_cast<size_t>(to) == q) break;
            appendLabel(prefix, label);
            end = static_cast<size_t>(to);
            ++g.runSteps[q];
        }
        if (end == q) {
            g.rows[q] = {g.first[q], g.first[q + 1]};
            continue;
        }
        const auto begin = static_cast<uint32_t>(g.arcs.size());
        for (uint32_t k = g.first[end]; k < g.first[end + 1]; ++k) {
            Grammar::Impl::Arc arc = g.arcs[k];
            if (!prefix.empty()) {
                const auto from = static_cast<uint32_t>(g.outputs.size());
                g.outputs += prefix;
                appendLabel(g.outputs, arc.olabel);
                g.runOutputs.push_back({from, static_cast<uint32_t>(g.outputs.size())});
                arc.olabel = -static_cast<int32_t>(g.runOutputs.size());
            }
            g.arcs.push_back(arc);
        }
        g.rows[q] = {begin, static_cast<uint32_t>(g.arcs.size())};
    }
    // Depth-first colouring over the arcs that read nothing: 1 on the path being searched, 2 done.
    g.readNothingAcyclic = true;
    std::vector<char> colour(states, 0);
    std::vector<std::pair<uint32_t, uint32_t>> path;  // state, next arc to look at
    for (size_t root = 0; root < states && g.readNothingAcyclic; ++root) {
        if (colour[root] != 0) continue;
        colour[root] = 1;
        path.push_back({static_cast<uint32_t>(root), g.rows[root].begin});
        while (!path.empty() && g.readNothingAcyclic) {
            auto& [q, k] = path.back();
            if (k < g.rows[q].end && g.arcs[k].ilabel == 0) {
                const auto to = static_cast<size_t>(g.arcs[k++].next);
                if (colour[to] == 1) {
                    g.readNothingAcyclic = false;
                } else if (colour[to] == 0) {
                    colour[to] = 1;
                    path.push_back({static_cast<uint32_t>(to), g.rows[to].begin});
                }
            } else {
                colour[q] = 2;
                path.pop_back();
            }
        }
        path.clear();
    }
    g.readingIndex.assign(states, Grammar::Impl::kNoIndex);
    g.firstReading.clear();
    for (size_t q = 0; q < states; ++q) {
        const uint32_t begin = g.rows[q].begin;
        const uint32_t end = g.rows[q].end;
        if (end - begin <= Grammar::Impl::kIndexedArcs) continue;
        g.readingIndex[q] = static_cast<uint32_t>(g.firstReading.size());
        uint32_t k = begin;
        for (int b = 0; b <= 256; ++b) {
            while (k < end && g.arcs[k].ilabel < b) ++k;
            g.firstReading.push_back(k);
        }
    }
    g.spans.resize(states);
    g.spansHold = true;
    std::vector<uint32_t> readingFrom(states);
    for (size_t q = 0; q < states; ++q) {
        uint32_t k = g.rows[q].begin;
        while (k < g.rows[q].end && g.arcs[k].ilabel == 0) ++k;
        readingFrom[q] = k;
        if (k - g.rows[q].begin > 0xFFFF) g.spansHold = false;
        g.spans[q] = {g.rows[q].begin, g.rows[q].end, g.readingIndex[q], static_cast<uint16_t>(k - g.rows[q].begin), 0};
    }
    g.copying.assign(states, 0);
    g.copyingSets.assign(1, Grammar::Impl::Copying{});
    g.readableSets.assign(1, {~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}});
    if (!g.readNothingAcyclic) return;
    std::vector<uint64_t> firstBytes(4 * states, 0);
    // Each state after the states its arcs reading nothing lead to (depth first; they form no cycle).
    std::vector<char> done(states, 0);
    for (size_t root = 0; root < states; ++root) {
        if (done[root]) continue;
        path.push_back({static_cast<uint32_t>(root), g.rows[root].begin});
        while (!path.empty()) {
            auto& [q, k] = path.back();
            if (k < readingFrom[q]) {
                const auto to = static_cast<size_t>(g.arcs[k++].next);
                if (!done[to]) path.push_back({static_cast<uint32_t>(to), g.rows[to].begin});
                continue;
            }
            uint64_t* bits = &firstBytes[4 * q];
            for (uint32_t a = g.rows[q].begin; a < readingFrom[q]; ++a)
                for (int i = 0; i < 4; ++i) bits[i] |= firstBytes[4 * static_cast<size_t>(g.arcs[a].next) + static_cast<size_t>(i)];
            for (uint32_t a = readingFrom[q]; a < g.rows[q].end; ++a)
                if (const int32_t label = g.arcs[a].ilabel; label < 256) bits[label >> 6] |= uint64_t{1} << (label & 63);
            done[q] = 1;
            path.pop_back();
        }
    }
    std::map<std::array<uint64_t, 4>, uint16_t> told;
    told.emplace(g.readableSets[0], 0);
    for (size_t q = 0; q < states; ++q) {
        const std::array<uint64_t, 4> set{firstBytes[4 * q], firstBytes[4 * q + 1], firstBytes[4 * q + 2], firstBytes[4 * q + 3]};
        auto it = told.find(set);
        if (it == told.end()) {
            if (g.readableSets.size() > 0xFFFF) continue;  // left at set 0, every byte
            it = told.emplace(set, static_cast<uint16_t>(g.readableSets.size())).first;
            g.readableSets.push_back(set);
        }
        g.spans[q].readable = it->second;
    }
    g.searchArcs.resize(g.arcs.size());
    for (size_t k = 0; k < g.arcs.size(); ++k) {
        const Grammar::Impl::Arc& arc = g.arcs[k];
        const auto to = static_cast<size_t>(arc.next);
        g.searchArcs[k] = {static_cast<uint16_t>(std::min(arc.ilabel, int32_t{256})), to < states ? g.spans[to].readable : uint16_t{0},
                           arc.olabel, arc.weight, arc.next};
    }
    std::map<std::pair<std::array<uint8_t, 256>, std::array<uint64_t, 4>>, uint32_t> toldCopying;
    for (size_t q = 0; q < states; ++q) {
        if (readingFrom[q] != g.rows[q].begin) continue;
        Grammar::Impl::Copying set;
        for (uint32_t a = g.rows[q].begin; a < g.rows[q].end;) {
            const int32_t label = g.arcs[a].ilabel;
            uint32_t end = a;
            while (end < g.rows[q].end && g.arcs[end].ilabel == label) ++end;
            if (label > 0 && label < 256) {
                uint32_t copies = 0;
                for (uint32_t k = a; k < end; ++k) {
                    const Grammar::Impl::Arc& arc = g.arcs[k];
                    if (arc.olabel == label && arc.weight == 0.0f && static_cast<size_t>(arc.next) == q) ++copies;
                }
                if (copies == 1 && end - a == 1) {
                    set.kind[static_cast<size_t>(label)] = Grammar::Impl::Copying::kAlways;
                } else if (copies == 1) {
                    set.kind[static_cast<size_t>(label)] = Grammar::Impl::Copying::kUnlessNext;
                    for (uint32_t k = a; k < end; ++k) {
                        const Grammar::Impl::Arc& arc = g.arcs[k];
                        if (arc.olabel == label && arc.weight == 0.0f && static_cast<size_t>(arc.next) == q) continue;
                        const auto& readable = g.readableSets[g.spans[static_cast<size_t>(arc.next)].readable];
                        for (size_t i = 0; i < 4; ++i) set.unless[i] |= readable[i];
                    }
                }
            }
            a = end;
        }
        if (set.none()) continue;
        // States share a few sets: each is kept once.
        auto [it, added] = toldCopying.emplace(std::make_pair(set.kind, set.unless), static_cast<uint32_t>(g.copyingSets.size()));
        if (added) g.copyingSets.push_back(set);
        g.copying[q] = it->second;
    }
}

}  // namespace

Grammar parse_binary(std::string_view bytes) {
    Reader r(bytes);
    if (r.read<int32_t>() != 2125659606) throw GrammarError(kBadBinary);  // 0x7EB2FDD6
    if (r.readString() != "vector") throw GrammarError(kBadBinary);
    if (r.readString() != "standard") throw GrammarError(kBadBinary);
    if (r.read<int32_t>() < 2) throw GrammarError(kBadBinary);
    auto flags = r.read<int32_t>();
    auto properties = r.read<uint64_t>();
    auto start = r.read<int64_t>();
    auto numStates = r.read<int64_t>();
    r.read<int64_t>();  // number of arcs: not relied on
    if (flags & 1) skipSymbolTable(r);
    if (flags & 2) skipSymbolTable(r);
    // Each state takes at least 12 bytes, which bounds what a hostile count can make us reserve. A count
    // of -1 means the writer could not seek back: states run to the end of the file.
    bool toEnd = numStates == -1;
    if (numStates < -1 || (!toEnd && static_cast<uint64_t>(numStates) > r.left() / 12)) throw GrammarError(kBadBinary);
    auto impl = std::make_unique<Grammar::Impl>();
    Grammar::Impl& g = *impl;
    if (!toEnd) {
        g.first.reserve(static_cast<size_t>(numStates) + 1);
        g.finals.reserve(static_cast<size_t>(numStates));
        // What is left after the states' own 12 bytes is arcs of 16 bytes, in a file that parses.
        g.arcs.reserve((r.left() - 12 * static_cast<size_t>(numStates)) / 16);
    }
    int64_t s = 0;
    for (; toEnd ? r.left() > 0 : s < numStates; ++s) {
        if (s > std::numeric_limits<int32_t>::max() - 1) throw GrammarError(kBadBinary);
        auto finalWeight = r.read<float>();
        auto count = r.read<int64_t>();
        if (count < 0 || static_cast<uint64_t>(count) > r.left() / 16) throw GrammarError(kBadBinary);
        if (std::isnan(finalWeight)) throw GrammarError(kBadBinary);
        const size_t at = g.arcs.size();
        if (static_cast<uint64_t>(count) > std::numeric_limits<uint32_t>::max() - at) throw GrammarError(kBadBinary);
        g.first.push_back(static_cast<uint32_t>(at));
        g.finals.push_back(finalWeight);
        g.arcs.resize(at + static_cast<size_t>(count));
        r.readBytes(g.arcs.data() + at, static_cast<size_t>(count) * sizeof(Grammar::Impl::Arc));
        for (size_t k = at; k < g.arcs.size(); ++k) {
            const Grammar::Impl::Arc& arc = g.arcs[k];
            if (arc.ilabel < 0 || arc.olabel < 0 || arc.next < 0 || std::isnan(arc.weight) ||
                arc.weight == std::numeric_limits<float>::infinity())
                throw GrammarError(kBadBinary);
            if (arc.ilabel == 0 && arc.olabel == 0) g.readsAndWritesNothing = true;
        }
    }
    g.first.push_back(static_cast<uint32_t>(g.arcs.size()));
    if (!toEnd && r.left() != 0) throw GrammarError(kBadBinary);
    int64_t states = s;
    if (start < -1 || start >= states) throw GrammarError(kBadBinary);
    g.start = static_cast<int>(start);
    // Every arc must lead to a state of the file. The same pass counts the ways into each state: 0, 1 or more.
    std::vector<char> entered(static_cast<size_t>(states), 0);
    for (const Grammar::Impl::Arc& arc : g.arcs) {
        if (arc.next >= states) throw GrammarError(kBadBinary);
        char& ways = entered[static_cast<size_t>(arc.next)];
        ways = static_cast<char>(ways < 2 ? ways + 1 : 2);
    }
    (void)properties;  // what the writer recorded is not trusted
    for (char& ways : entered) ways = ways > 1 ? 1 : 0;
    if (g.start >= 0) entered[static_cast<size_t>(g.start)] = 1;
    g.sharedEntry = std::move(entered);
    // Application needs each state's arcs in input-label order; the grammars are written so, and a state
    // that is not gets a stable sort, which keeps equal labels in their written order.
    for (size_t q = 0; q + 1 < g.first.size(); ++q) {
        auto begin = g.arcs.begin() + g.first[q];
        auto end = g.arcs.begin() + g.first[q + 1];
        auto byLabel = [](const Grammar::Impl::Arc& a, const Grammar::Impl::Arc& b) { return a.ilabel < b.ilabel; };
        if (!std::is_sorted(begin, end, byLabel)) std::stable_sort(begin, end, byLabel);
    }
    buildRuns(g);
    static std::atomic<uint64_t> lastId{0};
    g.id = lastId.fetch_add(1) + 1;
    return Grammar(std::move(impl));
}

Grammar load_gz(const unsigned char* data, size_t length) { return parse_binary(gunzip(data, length)); }


namespace engine {

namespace {

// The machine that applying a grammar to a text searches: the composition of the text's linear acceptor with
// the grammar. Each state's arcs lie in one row of `arcs`, the rows in the order the states were expanded.
// A growing array of plain values whose append is inlined into the loops that make machines (std::vector's
// was left there as a call of its own); growth, which is rare, is not.
template <typename T>
class Appendable {
public:
    [[gnu::always_inline]] inline void push_back(const T& value) {
        if (size_ == capacity_) grow(size_ + 1);
        items_[size_++] = value;
    }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    const T* data() const { return items_.get(); }
    T& operator[](size_t k) { return items_[k]; }
    void clear() { size_ = 0; }
    void reserve(size_t n) {
        if (n > capacity_) grow(n);
    }

private:
    [[gnu::noinline]] void grow(size_t wanted) {
        const size_t capacity = std::max({wanted, 2 * capacity_, size_t{64}});
        std::unique_ptr<T[]> items(new T[capacity]);  // plain values: left unset until written
        if (size_ > 0) std::memcpy(items.get(), items_.get(), size_ * sizeof(T));
        items_ = std::move(items);
        capacity_ = capacity;
    }
    std::unique_ptr<T[]> items_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

struct Machine {
    struct Arc {
        int target;
        float weight;
        int32_t olabel;  // as the grammar's arc: a byte, 0 for none, or a run's output (negative)
    };
    struct Final {
        int state;
        float weight;
    };
    struct Row {
        uint32_t begin;  // the arcs of a state are arcs[begin] up to arcs[end]
        uint32_t end;
    };
    Appendable<Row> rows;
    Appendable<Arc> arcs;
    std::vector<Final> finals;  // in the order the states were expanded
    const Grammar::Impl* grammar = nullptr;  // where the outputs of runs are; none for a copied machine

    int numStates() const { return static_cast<int>(rows.size()); }
    void clear() {
        rows.clear();
        arcs.clear();
        finals.clear();
    }
};

// The numbers of the composition's states, each a pair (text position, grammar state) packed into 64 bits:
// open addressing, reused from call to call. A slot of an earlier call is told apart by its generation, so
// starting afresh costs nothing however large the table has grown.
class PairTable {
public:
    // Starts afresh with room for about `expected` entries, so that a long text does not grow the table
    // step by step.
    void reset(size_t expected) {
        size_t wanted = kInitialSlots;
        while (wanted < 2 * expected) wanted *= 2;
        if (slots_.size() < wanted) {
            slots_.assign(wanted, Slot{0, 0, 0});
            generation_ = 0;
        }
        if (++generation_ == 0) {  // wrapped: every slot must read as empty again
            for (Slot& slot : slots_) slot.generation = 0;
            generation_ = 1;
        }
        count_ = 0;
    }

    // The number stored for `key`, or `next` after storing it (and `added` set).
    int findOrAdd(uint64_t key, int next, bool& added) {
        if (2 * (count_ + 1) > slots_.size()) grow();
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash(key) & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.generation != generation_) {
                slot = {key, next, generation_};
                ++count_;
                added = true;
                return next;
            }
            if (slot.key == key) {
                added = false;
                return slot.id;
            }
        }
    }

    size_t slots() const { return slots_.size(); }

private:
    struct Slot {
        uint64_t key;
        int32_t id;
        uint32_t generation;
    };
    static constexpr size_t kInitialSlots = size_t{1} << 12;

    static size_t hash(uint64_t key) {
        uint64_t h = key * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(h ^ (h >> 32));
    }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2, Slot{0, 0, 0});
        old.swap(slots_);
        const uint32_t generation = generation_;
        generation_ = 1;
        const size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.generation != generation) continue;
            size_t i = hash(slot.key) & mask;
            while (slots_[i].generation == generation_) i = (i + 1) & mask;
            slots_[i] = {slot.key, slot.id, generation_};
        }
    }

    std::vector<Slot> slots_;
    uint32_t generation_ = 0;
    size_t count_ = 0;
};

struct Predecessor {
    int state;
    int32_t olabel;
};

struct Frame {
    int state;
    uint32_t next;  // the arc below the last one looked at
};

// An arc of a kept piece's machine (see KnownPieces::Replay): the state it leads to by its place in the
// order the search visits them.
struct ReplayArc {
    uint32_t target;
    float weight;
    int32_t olabel;
};

// Everything one application builds, kept by each thread for its next call so that a sentence costs no
// allocation once the buffers have grown to its size.
struct Workspace {
    Machine machine;
    PairTable table;
    std::vector<uint64_t> pairs;  // the pair of each composed state, in state order
    struct Turn {
        uint32_t state;
        uint32_t step;  // the state of its run whose turn this is; 0 for the state itself
    };
    std::vector<Turn> queue;
    std::vector<int> order;
    std::vector<Frame> frames;
    std::vector<char> visited;  // the search's marks of each state
    std::vector<float> distance;
    std::vector<Predecessor> predecessor;
    std::string bytes;
    // The search in pieces: per grammar state, when it was last met and its number then, at this position
    // and at the next, side by side (a state met at one position is mostly met at the next as well, and
    // the two then share a line of memory); the grammar states met at each.
    struct Met {
        uint32_t tick;
        int id;
    };
    std::vector<Met> met;  // state q's at 2q and 2q + 1, which of them is this position's alternating
    // One position's records, every other one of `met`.
    struct MetAt {
        Met* first;
        Met& operator[](size_t q) const { return first[2 * q]; }
    };
    uint32_t tick = 0;
    std::vector<int> frontier;
    std::vector<int> nextFrontier;
    std::string pieceBytes;
    // Where the last search's order of states begins in `order`, and what a piece's summary works with.
    size_t orderBegin = 0;
    std::vector<double> fromStart;
    std::vector<double> toEnd;
    std::vector<uint32_t> arcIn;
    std::vector<int> stateIn;
    std::vector<uint32_t> weightedArcs;
    std::vector<double> magnitude;
    std::vector<char> onPath;
    std::vector<uint32_t> path;
    std::vector<int32_t> pathLabels;  // the output labels of the lightest path, from its end back
    std::string written;              // what a summarised piece writes, and its weights
    // A kept piece's machine searched again (see KnownPieces::Replay): its arcs, and each state's distance
    // and the arc it was reached by.
    std::vector<int> replayIndex;
    std::vector<uint32_t> replayEnds;
    std::vector<ReplayArc> replayArcs;
    std::vector<float> replayDistance;
    std::vector<uint32_t> replayFrom;

    // A text far longer than a sentence leaves large buffers behind: they are given back rather than kept
    // for the life of the thread.
    void release() {
        constexpr size_t kKeptStates = size_t{1} << 18;
        if (pairs.capacity() > kKeptStates || queue.capacity() > 2 * kKeptStates || order.capacity() > kKeptStates ||
            machine.arcs.capacity() > 4 * kKeptStates || table.slots() > 4 * kKeptStates)
            *this = Workspace();
        if (pieceBytes.capacity() > kKeptStates) std::string().swap(pieceBytes);
        if (onPath.capacity() > 4 * kKeptStates) std::vector<char>().swap(onPath);
    }
};

uint64_t pairKey(size_t position, int grammarState) {
    return (static_cast<uint64_t>(position) << 32) | static_cast<uint32_t>(grammarState);
}

// The composition of the text's linear acceptor (one arc per byte, the text's end final) with a grammar that
// has no arc reading and writing nothing, built as the transducer library's composition with label-sorted
// matching and the epsilon-sequencing filter builds it, without trimming: a state is a pair (position in the
// text, grammar state), numbered in the order in which a breadth-first expansion from the start meets it;
// each state's arcs are the grammar state's input-epsilon arcs in their order (the position stays), then its
// arcs reading the byte at the position in their order (the position advances). The search below gives the
// same path on this machine as on the trimmed one, since states that reach no final state lead only to each
// other and are never final. The text has no NUL byte (for which the acceptor has no arc).
void composeWithText(const Grammar::Impl& g, std::string_view text, Workspace& w, bool numberAsStateByState) {
    using GrammarArc = Grammar::Impl::Arc;
    Machine& m = w.machine;
    std::vector<uint64_t>& pairs = w.pairs;
    std::vector<Workspace::Turn>& queue = w.queue;
    PairTable& table = w.table;
    m.clear();
    pairs.clear();
    queue.clear();
    // About what a text of running prose needs, so that long texts do not copy their buffers as they grow.
    const size_t expectedStates = 16 * text.size();
    pairs.reserve(expectedStates);
    m.rows.reserve(expectedStates);
    m.arcs.reserve(expectedStates);
    table.reset(4 * text.size());
    const char* sharedEntry = g.sharedEntry.data();
    const uint32_t* runSteps = g.runSteps.data();
    const uint32_t* readingIndex = g.readingIndex.data();
    const uint32_t* firstReading = g.firstReading.data();
    // A grammar state entered by one arc only is reached from one composed state, so each of its pairs is
    // new when met: numbered straight away, it never enters the table.
    auto number = [&](uint64_t key) __attribute__((always_inline)) {
        if (!sharedEntry[static_cast<uint32_t>(key)]) {
            pairs.push_back(key);
            if (numberAsStateByState) queue.push_back({static_cast<uint32_t>(pairs.size() - 1), 0});
            return static_cast<int>(pairs.size() - 1);
        }
        bool added = false;
        const int id = table.findOrAdd(key, static_cast<int>(pairs.size()), added);
        if (added) {
            pairs.push_back(key);
            if (numberAsStateByState) queue.push_back({static_cast<uint32_t>(id), 0});
        }
        return id;
    };
    number(pairKey(0, g.start));
    const size_t end = text.size();
    const Grammar::Impl::Row* grammarRows = g.rows.data();
    const GrammarArc* grammarArcs = g.arcs.data();
    m.grammar = &g;
    // States are expanded first in, first out. The number of a state tells only which of two final states
    // of equal weight wins (the lower); where that matters, a state whose arcs are those of the end of a run
    // takes its turn once for each state of the run before its arcs are made, as those states would have,
    // and states are numbered, and final states listed, in the order the expansion state by state gives.
    auto expand = [&](uint32_t s, size_t position, size_t q) __attribute__((always_inline)) {
        const auto rowBegin = static_cast<uint32_t>(m.arcs.size());
        const GrammarArc* arc = grammarArcs + grammarRows[q].begin;
        const GrammarArc* last = grammarArcs + grammarRows[q].end;
        // Arcs are sorted by input label: those reading nothing come first.
        for (; arc != last && arc->ilabel == 0; ++arc) {
            const int target = number(pairKey(position, arc->next));
            m.arcs.push_back({target, arc->weight, arc->olabel});
        }
        if (position < end) {
            const int label = static_cast<unsigned char>(text[position]);
            // A state of many arcs has them indexed by byte; the few arcs of another are passed by a scan.
            if (const uint32_t at = readingIndex[q]; at != Grammar::Impl::kNoIndex) {
                arc = std::max(arc, grammarArcs + firstReading[at + static_cast<size_t>(label)]);
            } else {
                while (arc != last && arc->ilabel < label) ++arc;
            }
            for (; arc != last && arc->ilabel == label; ++arc) {
                const int target = number(pairKey(position + 1, arc->next));
                m.arcs.push_back({target, arc->weight, arc->olabel});
            }
        }
        m.rows[s] = {rowBegin, static_cast<uint32_t>(m.arcs.size())};
    };
    auto enter = [&](uint32_t s, size_t position, size_t q) {
        m.rows.push_back({0, 0});
        if (position == end && g.finals[q] != std::numeric_limits<float>::infinity())
            m.finals.push_back({static_cast<int>(s), g.finals[q]});
    };
    if (!numberAsStateByState) {
        for (size_t s = 0; s < pairs.size(); ++s) {
            const size_t position = static_cast<size_t>(pairs[s] >> 32);
            const auto q = static_cast<size_t>(static_cast<uint32_t>(pairs[s]));
            enter(static_cast<uint32_t>(s), position, q);
            expand(static_cast<uint32_t>(s), position, q);
        }
        return;
    }
    for (size_t turn = 0; turn < queue.size(); ++turn) {
        const Workspace::Turn t = queue[turn];
        const size_t position = static_cast<size_t>(pairs[t.state] >> 32);
        const auto q = static_cast<size_t>(static_cast<uint32_t>(pairs[t.state]));
        if (t.step == 0) enter(t.state, position, q);
        if (t.step < runSteps[q]) {
            queue.push_back({t.state, t.step + 1});
            continue;
        }
        expand(t.state, position, q);
    }
}

// Copies a composed machine of the transducer library into the search's form, numbering and arc order kept.
void copyMachine(const ::fst::StdVectorFst& composed, Machine& m) {
    m.clear();
    m.grammar = nullptr;
    for (int q = 0; q < composed.NumStates(); ++q) {
        const auto rowBegin = static_cast<uint32_t>(m.arcs.size());
        for (::fst::ArcIterator<::fst::StdVectorFst> it(composed, q); !it.Done(); it.Next()) {
            const auto& arc = it.Value();
            m.arcs.push_back({arc.nextstate, arc.weight.Value(), static_cast<int32_t>(arc.olabel)});
        }
        m.rows.push_back({rowBegin, static_cast<uint32_t>(m.arcs.size())});
        const float finalWeight = composed.Final(q).Value();
        if (finalWeight != std::numeric_limits<float>::infinity()) m.finals.push_back({q, finalWeight});
    }
}

// Appends the output bytes of the lightest path of the machine from `start` (whose distance is
// `startDistance`) to `bytes` and sets `end` to the distance of the final state it ends in; false for no path,
// or, where `finalTie` is given, when two final states tie (`finalTie` then set).
bool lightestPath(int start, float startDistance, Workspace& w, bool* finalTie, std::string& bytes, float& end) {
    const Machine& m = w.machine;
    const int n = m.numStates();
    if (start < 0 || start >= n || m.finals.empty()) return false;
    const auto states = static_cast<size_t>(n);
    const Machine::Row* rows = m.rows.data();
    const Machine::Arc* arcs = m.arcs.data();

    // The states in depth-first finishing order, reversed (a topological order of an acyclic machine), as a
    // search finds them that takes each state's arcs from the last to the first and enters a target not yet
    // entered; written from the back. The state being searched is kept out of the stack of those below it.
    // Only the states from which a final state can be reached are written (most are not: readings that the
    // text goes on to rule out). Leaving the others out changes nothing for those written: every state
    // after one that reaches no final state reaches none either, so the search below such a state enters
    // only such states, the others are entered and finished in the same order, and none of their
    // distances can come from such a state. In an acyclic machine a target already entered is finished,
    // so whether a state reaches a final state is known when it finishes.
    // Each state's two marks in one byte, so that one pass clears them: entered, and reaches a final state.
    constexpr char kEntered = 1;
    constexpr char kReaches = 2;
    w.visited.assign(states, 0);
    char* marks = w.visited.data();
    for (const Machine::Final& f : m.finals) marks[f.state] = kReaches;
    if (w.order.size() < states) w.order.resize(states);
    if (w.frames.size() < states) w.frames.resize(states);
    int* order = w.order.data();
    Frame* below = w.frames.data();
    size_t depth = 0;
    size_t begin = states;
    int q = start;
    uint32_t next = rows[q].end;
    marks[q] |= kEntered;
    while (true) {
        if (next > rows[q].begin) {
            const int target = arcs[--next].target;
            if ((marks[target] & kEntered) == 0) {
                marks[target] |= kEntered;
                const Machine::Row row = rows[target];
                if (row.begin == row.end) {
                    // A state without arcs (most are: readings the next byte ends) is finished as soon as
                    // it is entered, as going down to it and back would finish it.
                    if (marks[target] & kReaches) {
                        order[--begin] = target;
                        marks[q] |= kReaches;
                    }
                    continue;
                }
                below[depth++] = {q, next};
                q = target;
                next = row.end;
            } else {
                marks[q] |= marks[target] & kReaches;
            }
        } else {
            if (marks[q] & kReaches) order[--begin] = q;
            if (depth == 0) break;
            --depth;
            const int finished = q;
            q = below[depth].state;
            next = below[depth].next;
            marks[q] |= marks[finished] & kReaches;
        }
    }

    w.orderBegin = begin;

    // One pass in that order; equal candidates keep the predecessor found first.
    // Only the states written in the order and the final states are read below: only theirs are set. A
    // state that reaches no final state may still be written to as an arc's target, and is never read.
    constexpr float kInf = std::numeric_limits<float>::infinity();
    if (w.distance.size() < states) w.distance.resize(states);
    if (w.predecessor.size() < states) w.predecessor.resize(states);
    float* distance = w.distance.data();
    Predecessor* predecessor = w.predecessor.data();
    for (size_t i = begin; i < states; ++i) {
        distance[order[i]] = kInf;
        predecessor[order[i]] = Predecessor{-1, 0};
    }
    for (const Machine::Final& f : m.finals) {
        distance[f.state] = kInf;
        predecessor[f.state] = Predecessor{-1, 0};
    }
    distance[start] = startDistance;
    for (size_t i = begin; i < states; ++i) {
        q = order[i];
        const float d = distance[q];
        if (d == kInf) continue;
        for (uint32_t k = rows[q].begin; k < rows[q].end; ++k) {
            const Machine::Arc& arc = arcs[k];
            const float candidate = d + arc.weight;
            if (candidate < distance[arc.target]) {
                distance[arc.target] = candidate;
                predecessor[arc.target] = {q, arc.olabel};
            }
        }
    }
    // The lightest final state; equal totals go to the lowest state number.
    int best = -1;
    float bestTotal = kInf;
    bool tie = false;
    for (const Machine::Final& f : m.finals) {
        const float total = distance[f.state] + f.weight;
        if (total < bestTotal) {
            bestTotal = total;
            best = f.state;
            tie = false;
        } else if (total == bestTotal && best >= 0) {
            tie = true;
        }
    }
    if (finalTie != nullptr) {
        *finalTie = tie;
        if (tie) return false;
    }
    if (best < 0) return false;
    end = distance[best];
    // The walk back is bounded by the number of states: a machine whose cycle of negative weight makes the
    // links loop (which the grammars rule out) must not hang the caller. Its output labels are gathered
    // first, then written from the front, each run of bytes appended whole.
    std::vector<int32_t>& labels = w.pathLabels;
    labels.clear();
    q = best;
    for (int steps = 0; q != start; ++steps) {
        const Predecessor& p = predecessor[q];
        if (p.state < 0 || steps > n) return false;
        if (p.olabel != 0) labels.push_back(p.olabel);
        q = p.state;
    }
    for (size_t i = labels.size(); i > 0; --i) {
        const int32_t olabel = labels[i - 1];
        if (olabel > 0) {
            bytes += static_cast<char>(olabel & 0xFF);
        } else {
            const Grammar::Impl::Row run = m.grammar->runOutputs[static_cast<size_t>(-1 - olabel)];
            bytes.append(m.grammar->outputs, run.begin, run.end - run.begin);
        }
    }
    return true;
}

// The output of the lightest path of the machine from `start`, invalid UTF-8 replaced; nothing for no path
// or an empty output.
std::optional<std::string> lightestOutput(int start, Workspace& w, bool* finalTie = nullptr) {
    std::string& bytes = w.bytes;
    bytes.clear();
    float end = 0;
    if (!lightestPath(start, 0.0f, w, finalTie, bytes, end) || bytes.empty()) return std::nullopt;
    return text::sanitizeUtf8(bytes);
}

bool hasEpsilonArc(const ::fst::StdVectorFst& m) {
    for (int q = 0; q < m.NumStates(); ++q) {
        for (::fst::ArcIterator<::fst::StdVectorFst> it(m, q); !it.Done(); it.Next()) {
            if (it.Value().ilabel == 0 && it.Value().olabel == 0) return true;
        }
    }
    return false;
}

bool hasNegativeEpsilonCycle(const ::fst::StdVectorFst& m) {
    const int n = m.NumStates();
    struct Edge {
        int from, to;
        float weight;
    };
    std::vector<Edge> edges;
    std::vector<std::vector<int>> next(static_cast<size_t>(n));
    for (int q = 0; q < n; ++q) {
        for (::fst::ArcIterator<::fst::StdVectorFst> it(m, q); !it.Done(); it.Next()) {
            const auto& arc = it.Value();
            if (arc.ilabel != 0 || arc.olabel != 0) continue;
            edges.push_back({q, arc.nextstate, arc.weight.Value()});
            next[static_cast<size_t>(q)].push_back(arc.nextstate);
        }
    }
    if (edges.empty()) return false;
    // Any cycle at all? (Depth-first colouring; almost every machine stops here.)
    std::vector<char> colour(static_cast<size_t>(n), 0);
    bool cyclic = false;
    for (int root = 0; root < n && !cyclic; ++root) {
        if (colour[static_cast<size_t>(root)]) continue;
        std::vector<std::pair<int, size_t>> stack{{root, 0}};
        colour[static_cast<size_t>(root)] = 1;
        while (!stack.empty() && !cyclic) {
            auto& [q, i] = stack.back();
            if (i < next[static_cast<size_t>(q)].size()) {
                int t = next[static_cast<size_t>(q)][i++];
                if (colour[static_cast<size_t>(t)] == 1) {
                    cyclic = true;
                } else if (colour[static_cast<size_t>(t)] == 0) {
                    colour[static_cast<size_t>(t)] = 1;
                    stack.push_back({t, 0});
                }
            } else {
                colour[static_cast<size_t>(q)] = 2;
                stack.pop_back();
            }
        }
    }
    if (!cyclic) return false;
    // Bellman-Ford from every state at once: still improving after n rounds means a negative cycle.
    std::vector<double> distance(static_cast<size_t>(n), 0.0);
    for (int round = 0; round <= n; ++round) {
        bool changed = false;
        for (const Edge& e : edges) {
            double candidate = distance[static_cast<size_t>(e.from)] + e.weight;
            if (candidate < distance[static_cast<size_t>(e.to)] - 1e-9) {
                distance[static_cast<size_t>(e.to)] = candidate;
                changed = true;
            }
        }
        if (!changed) return false;
    }
    return true;
}

// Not inlined: in a shared library every use of a thread-local variable asks the dynamic linker for its
// address, and the optimiser would otherwise fold the variable into the loops that use the workspace.
[[gnu::noinline]] Workspace& workspace() {
    static thread_local Workspace w;
    return w;
}

// Gives the workspace's large buffers back when the call ends, however it ends.
struct ReleaseOnExit {
    Workspace& w;
    ~ReleaseOnExit() { w.release(); }
};

// A long text is searched in pieces of at most about this many bytes, whose machines stay in the cache;
// the machine of a whole text of a megabyte would take over a gigabyte.
constexpr size_t kPieceBytes = 1024;

// Pieces end where they can at white space, which running text repeats word by word: a piece from a given
// grammar state over given bytes is the same machine wherever it is met, and what its search gives is kept.
bool isPieceBoundary(char c) {
    // ' ', '\t', '\n', '\v', '\f' and '\r', as bits: one test for the bytes that are not white space.
    constexpr uint64_t kWhite = (uint64_t{1} << ' ') | (uint64_t{1} << '\t') | (uint64_t{1} << '\n') |
                                (uint64_t{1} << '\v') | (uint64_t{1} << '\f') | (uint64_t{1} << '\r');
    const auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' && ((kWhite >> byte) & 1) != 0;
}

// The longest piece (its bytes and the one after) whose search is kept.
constexpr size_t kLongestKnownPiece = 64;

// What the search of a piece gives from any distance it may start from: the lightest path of the piece from
// its first state to its one final state, where that path is lighter than every other by more than the
// rounding of the sums can make up. The search adds the weights along a path one at a time in single
// precision, starting from the distance the text so far has reached; each addition is rounded by at most
// half a unit in the last place of its result, so a path of k weighted arcs whose weights add up to at most
// A in magnitude, started from d, ends within k * 2^-24 * (|d| + A) of its exact sum (adding a weight of
// zero is exact). Rounding to nearest keeps order (a <= b gives a + w <= b + w), so the searched distance
// of the final state is at most that of the lightest path, rounded; another path whose exact sum exceeds
// the lightest one's by more than the two roundings together cannot then be taken, and nor can two paths
// tie. So where the margin holds at the distance the piece starts from, the search of the piece would take
// this path: its output is written as kept, and the distance it ends with is the same additions made again.
struct KnownPiece {
    int next = -1;               // the one grammar state that reads the byte after the piece; -1 for none
                                 // (the piece goes on to the next white space)
    double margin = 0;           // exact sum of every other path less that of the lightest path (at least)
    double magnitude = 0;        // the largest sum of weights' magnitudes along a path of the piece
    uint32_t weightedArcs = 0;   // the most arcs of nonzero weight along a path of the piece
    // What the lightest path writes, then its nonzero weights in order (four bytes each), are kept beside
    // the piece's key and these figures (`written`), so that taking a kept piece reads one place in memory
    // after its slot.
    uint32_t outputLength = 0;   // the bytes of `written` that are output

    std::string_view output(std::string_view written) const { return written.substr(0, outputLength); }
    size_t weightCount(std::string_view written) const { return (written.size() - outputLength) / sizeof(float); }
    float weight(std::string_view written, size_t i) const {
        float value;
        std::memcpy(&value, written.data() + outputLength + i * sizeof(float), sizeof(float));
        return value;
    }

    bool holdsFrom(float distance) const {
        const double rounding = std::ldexp(1.0, -23) * static_cast<double>(weightedArcs) *
                                (std::fabs(static_cast<double>(distance)) + magnitude) * 1.01;
        // The margin itself is summed in double precision: a little more is asked for.
        return margin > rounding + 1e-6 * (1.0 + magnitude);
    }
};

// The pieces this thread searched lately for one grammar, by first state and bytes (the byte after the
// piece included, since where a piece may end depends on it).
class KnownPieces {
public:
    const KnownPiece* find(int state, std::string_view bytes, uint64_t hash, std::string_view& written) const {
        return pieces_.find(static_cast<uint32_t>(state), bytes, hash, &written);
    }
    // Whether the piece was met lately: a piece is kept the second time it is met, so that text whose
    // words do not repeat costs a hash a piece rather than a summary and an entry. (Two pieces of the same
    // hash only make one of them kept early.)
    bool metBefore(uint64_t pieceHash) {
        const uint64_t hash = pieceHash | 1;
        uint64_t& slot = met_[hash & (kMetSlots - 1)];
        if (slot == hash) return true;
        slot = hash;
        return false;
    }
    void add(int state, std::string_view bytes, uint64_t hash, const KnownPiece& piece, std::string_view written = {}) {
        pieces_.put(static_cast<uint32_t>(state), bytes, hash, piece, written);
    }

    // A kept piece whose summary does not hold from the distance the text has reached (a long text's
    // distance grows until the rounding of its sums could outweigh a margin): its machine as the search
    // left it, to be searched again from that distance without being made again. Only the states from
    // which its final state can be reached are kept, in the order the search visits them (the first is
    // its first state), and only the arcs between them; `arcs` of them follow in the record's bytes, after
    // where each state's arcs end (`states` of those).
    struct Replay {
        uint32_t states = 0;
        uint32_t arcs = 0;
        uint32_t final = 0;
    };
    const Replay* findReplay(int state, std::string_view bytes, uint64_t hash, std::string_view& machine) const {
        return replays_.find(static_cast<uint32_t>(state), bytes, hash, &machine);
    }
    // The machines kept are few (a long text's pieces that recur), but each may be large: past a bound on
    // their bytes, all are forgotten.
    void addReplay(int state, std::string_view bytes, uint64_t hash, const Replay& replay, std::string_view machine) {
        if (replayBytes_ + bytes.size() + machine.size() > kReplayBytes) {
            replays_.clear();
            replayBytes_ = 0;
        }
        replayBytes_ += bytes.size() + machine.size();
        replays_.put(static_cast<uint32_t>(state), bytes, hash, replay, machine);
    }

private:
    static constexpr size_t kMostPieces = size_t{1} << 15;
    static constexpr size_t kMostReplays = size_t{1} << 12;
    static constexpr size_t kMetSlots = size_t{1} << 14;
    KeyedByBytes<KnownPiece> pieces_{kMostPieces};
    static constexpr size_t kReplayBytes = size_t{4} << 20;
    KeyedByBytes<Replay> replays_{kMostReplays};
    size_t replayBytes_ = 0;
    std::vector<uint64_t> met_ = std::vector<uint64_t>(kMetSlots, 0);
};

// Where a piece's key begins: its first state, whose bytes the hash of the piece's own bytes goes on from.
ByteHash pieceHashFrom(int state) {
    ByteHash h;
    for (int shift = 0; shift < 32; shift += 8) h.add(static_cast<unsigned char>(static_cast<uint32_t>(state) >> shift));
    return h;
}

KnownPieces& knownPieces(uint64_t grammar) {
    static thread_local std::unordered_map<uint64_t, KnownPieces> tables;
    // A process that loads grammar after grammar (tests, fuzzing) would otherwise keep every one's pieces.
    if (tables.size() >= 16 && tables.find(grammar) == tables.end()) tables.clear();
    return tables[grammar];
}

void appendOutput(const Grammar::Impl& g, int32_t olabel, std::string& out) {
    if (olabel > 0) {
        out += static_cast<char>(olabel & 0xFF);
    } else if (olabel < 0) {
        const Grammar::Impl::Row run = g.runOutputs[static_cast<size_t>(-1 - olabel)];
        out.append(g.outputs, run.begin, run.end - run.begin);
    }
}

// The machine of the piece just searched, as the workspace holds it: its states, their rows of arcs, and the
// order the search left (the states that reach its end, from `begin` on).
struct SearchedPiece {
    size_t states;
    const Machine::Row* rows;
    const Machine::Arc* arcs;
    const int* order;
    size_t begin;
};

SearchedPiece searchedPiece(const Workspace& w) {
    return {static_cast<size_t>(w.machine.numStates()), w.machine.rows.data(), w.machine.arcs.data(), w.order.data(),
            w.orderBegin};
}

// The summary of the piece just searched (the machine in the workspace, its states in the order the search
// left, from state 0 to `final`), in exact terms: sums in double precision, which hold the few single
// precision weights of a piece without rounding. False where no path reaches `final`.
bool summarizePiece(const Grammar::Impl& g, Workspace& w, int final, KnownPiece& out, std::string& written) {
    const Machine& m = w.machine;
    const auto [states, rows, arcs, order, begin] = searchedPiece(w);
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
    w.fromStart.assign(states, kInf);
    w.toEnd.assign(states, kInf);
    w.arcIn.assign(states, kNone);
    w.stateIn.assign(states, -1);
    w.weightedArcs.assign(states, 0);
    w.magnitude.assign(states, 0.0);
    double* fromStart = w.fromStart.data();
    double* toEnd = w.toEnd.data();
    uint32_t* arcIn = w.arcIn.data();
    int* stateIn = w.stateIn.data();
    uint32_t* weighted = w.weightedArcs.data();
    double* magnitude = w.magnitude.data();
    if (begin >= states || order[begin] != 0) return false;
    fromStart[0] = 0.0;
    // An arc of infinite or undefined weight is never taken by the search: it is left out here too.
    for (size_t i = begin; i < states; ++i) {
        const int q = order[i];
        if (fromStart[q] == kInf) continue;
        for (uint32_t k = rows[q].begin; k < rows[q].end; ++k) {
            const Machine::Arc& arc = arcs[k];
            if (!std::isfinite(arc.weight)) continue;
            const double candidate = fromStart[q] + arc.weight;
            if (candidate < fromStart[arc.target]) {
                fromStart[arc.target] = candidate;
                arcIn[arc.target] = k;
                stateIn[arc.target] = q;
            }
            weighted[arc.target] = std::max(weighted[arc.target], weighted[q] + (arc.weight != 0.0f ? 1u : 0u));
            magnitude[arc.target] = std::max(magnitude[arc.target], magnitude[q] + std::fabs(static_cast<double>(arc.weight)));
        }
    }
    if (fromStart[final] == kInf) return false;
    toEnd[final] = 0.0;
    for (size_t i = states; i > begin; --i) {
        const int q = order[i - 1];
        for (uint32_t k = rows[q].begin; k < rows[q].end; ++k) {
            const Machine::Arc& arc = arcs[k];
            if (!std::isfinite(arc.weight) || toEnd[arc.target] == kInf) continue;
            toEnd[q] = std::min(toEnd[q], arc.weight + toEnd[arc.target]);
        }
    }
    // The lightest path, from its end back; every other path leaves it by an arc of its own somewhere.
    w.onPath.assign(m.arcs.size(), 0);
    std::vector<uint32_t>& path = w.path;
    path.clear();
    for (int q = final; q != 0;) {
        const uint32_t k = arcIn[q];
        if (k == kNone || path.size() > states) return false;
        w.onPath[k] = 1;
        path.push_back(k);
        q = stateIn[q];
    }
    const double best = fromStart[final];
    double margin = kInf;
    for (size_t i = begin; i < states; ++i) {
        const int q = order[i];
        if (fromStart[q] == kInf) continue;
        for (uint32_t k = rows[q].begin; k < rows[q].end; ++k) {
            const Machine::Arc& arc = arcs[k];
            if (w.onPath[k] || !std::isfinite(arc.weight) || toEnd[arc.target] == kInf) continue;
            margin = std::min(margin, fromStart[q] + arc.weight + toEnd[arc.target] - best);
        }
    }
    out.margin = margin;
    out.magnitude = magnitude[final];
    out.weightedArcs = weighted[final];
    written.clear();
    for (size_t i = path.size(); i > 0; --i) appendOutput(g, arcs[path[i - 1]].olabel, written);
    out.outputLength = static_cast<uint32_t>(written.size());
    for (size_t i = path.size(); i > 0; --i) {
        const float weight = arcs[path[i - 1]].weight;
        if (weight != 0.0f) written.append(reinterpret_cast<const char*>(&weight), sizeof(float));
    }
    return true;
}

// The longest machine of a piece kept to be searched again, in states that reach its end.
constexpr size_t kLongestReplay = 4096;

// The machine of the piece just searched (as summarizePiece reads it) in the form KnownPieces::Replay keeps:
// false where it is too large or its first state is not where the search's order begins.
bool makeReplay(Workspace& w, int final, KnownPieces::Replay& replay, std::string& machine) {
    const auto [states, rows, arcs, order, begin] = searchedPiece(w);
    if (begin >= states || order[begin] != 0 || states - begin > kLongestReplay) return false;
    const size_t live = states - begin;
    w.replayIndex.assign(states, -1);
    int* index = w.replayIndex.data();
    for (size_t i = begin; i < states; ++i) index[order[i]] = static_cast<int>(i - begin);
    if (index[final] < 0) return false;
    // Where each state's arcs end, then the arcs; an arc into a state that reaches no end is left out (the
    // search sets its target's distance, which nothing reads).
    machine.assign(live * sizeof(uint32_t), '\0');
    uint32_t count = 0;
    for (size_t i = begin; i < states; ++i) {
        const int q = order[i];
        for (uint32_t k = rows[q].begin; k < rows[q].end; ++k) {
            const int target = index[arcs[k].target];
            if (target < 0) continue;
            const ReplayArc arc{static_cast<uint32_t>(target), arcs[k].weight, arcs[k].olabel};
            machine.append(reinterpret_cast<const char*>(&arc), sizeof(arc));
            ++count;
        }
        std::memcpy(machine.data() + (i - begin) * sizeof(uint32_t), &count, sizeof(uint32_t));
    }
    replay = {static_cast<uint32_t>(live), count, static_cast<uint32_t>(index[final])};
    return true;
}

// The search of a kept piece's machine from `distance`, as lightestPath searches it: the same order, the same
// sums in single precision, the first of equal candidates kept. Its output is appended to `bytes` and
// `distance` set to where it ends; false (nothing written) where its end is not reached.
bool replayPiece(const Grammar::Impl& g, Workspace& w, const KnownPieces::Replay& replay, std::string_view machine,
                 std::string& bytes, float& distance) {
    const size_t states = replay.states;
    if (states == 0 || replay.final >= states ||
        machine.size() != states * sizeof(uint32_t) + size_t{replay.arcs} * sizeof(ReplayArc))
        return false;
    w.replayEnds.resize(states);
    w.replayArcs.resize(replay.arcs);
    std::memcpy(w.replayEnds.data(), machine.data(), states * sizeof(uint32_t));
    if (replay.arcs > 0)
        std::memcpy(w.replayArcs.data(), machine.data() + states * sizeof(uint32_t), replay.arcs * sizeof(ReplayArc));
    constexpr float kInf = std::numeric_limits<float>::infinity();
    w.replayDistance.assign(states, kInf);
    if (w.replayFrom.size() < states) w.replayFrom.resize(states);
    float* reached = w.replayDistance.data();
    uint32_t* from = w.replayFrom.data();
    const uint32_t* ends = w.replayEnds.data();
    const ReplayArc* arcs = w.replayArcs.data();
    reached[0] = distance;
    uint32_t k = 0;
    for (size_t i = 0; i < states; ++i) {
        const uint32_t end = ends[i];
        if (end > replay.arcs || end < k) return false;
        const float d = reached[i];
        if (d == kInf) {
            k = end;
            continue;
        }
        for (; k < end; ++k) {
            const ReplayArc& arc = arcs[k];
            if (arc.target >= states) return false;
            const float candidate = d + arc.weight;
            if (candidate < reached[arc.target]) {
                reached[arc.target] = candidate;
                from[arc.target] = k;
            }
        }
    }
    if (!(reached[replay.final] < kInf)) return false;
    // The arcs of the path from its end back: each arc's source is the state whose arcs hold it.
    std::vector<int32_t>& labels = w.pathLabels;
    labels.clear();
    size_t q = replay.final;
    for (size_t steps = 0; q != 0; ++steps) {
        if (steps > states) return false;
        const uint32_t arc = from[q];
        labels.push_back(arcs[arc].olabel);
        q = static_cast<size_t>(std::upper_bound(ends, ends + states, arc) - ends);
    }
    for (size_t i = labels.size(); i > 0; --i) appendOutput(g, labels[i - 1], bytes);
    distance = reached[replay.final];
    return true;
}

// The search of a text in pieces. The composition is made position by position: at each position the
// grammar states met there (each once: a stamp per grammar state tells whether it has been met at this
// position), first those that arcs reading nothing lead to, then the arcs reading the byte there. Where
// exactly one of the states met at a position reads its byte, every path to the text's end passes through
// that state, and the text can be cut there: the piece so far ends in that state (its one final state),
// is searched from the distance the piece before ended with, and the next piece starts from that state.
// So each state gets the very distance and predecessor that the search of the whole machine gives it: a
// piece's states are reached only through its first state, the depth-first order puts those that lead on
// in the same order as the whole machine's search does, and the sums are the same sums. How the states are
// numbered decides only between final states of equal weight: then, and for a piece without a path (which
// cannot happen with the grammars' finite weights), nothing, and the whole machine is searched instead; so
// also for a grammar with a cycle of arcs that read nothing.
std::optional<std::optional<std::string>> applyInPieces(const Grammar::Impl& g, std::string_view text, Workspace& w) {
    using GrammarArc = Grammar::Impl::SearchArc;
    if (!g.readNothingAcyclic || !g.spansHold) return std::nullopt;
    const size_t states = g.finals.size();
    // Where each grammar state was met last, for this position's states and the next position's.
    std::vector<Workspace::Met>& met = w.met;
    // Ticks only grow, so what another call (of any grammar) left behind never reads as met; only when they
    // could wrap round is everything forgotten.
    if (w.tick > std::numeric_limits<uint32_t>::max() - 2 * (text.size() + 2)) {
        met.assign(met.size(), Workspace::Met{0, 0});
        w.tick = 0;
    }
    if (met.size() < 2 * states) met.resize(2 * states, Workspace::Met{0, 0});
    Workspace::MetAt metHere{met.data()};
    Workspace::MetAt metThere{met.data() + 1};
    std::vector<int>& current = w.frontier;
    std::vector<int>& next = w.nextFrontier;
    Machine& m = w.machine;
    const GrammarArc* arcs = g.searchArcs.data();
    const Grammar::Impl::Span* spans = g.spans.data();
    const uint32_t* firstReading = g.firstReading.data();
    std::string& bytes = w.pieceBytes;
    bytes.clear();
    float distance = 0.0f;
    uint32_t hereTick = 0;
    uint32_t thereTick = 0;
    size_t pieceStart = 0;
    int pieceState = g.start;
    bool reserved = false;
    KnownPieces& known = knownPieces(g.id);
    auto keyBytes = [&](size_t at, size_t end) { return text.substr(at, end - at + 1); };
    // The first white space after `hashed` within a kept piece's length of `at`, or the text's end when
    // there is none. A piece's key is its first state and its bytes from `at` up to that white space, that
    // byte included: `h` holds the hash of the state and the bytes before `hashed`, and is carried on to
    // the white space (left as it was where there is none), and `hash` is set to the key's hash.
    auto spanEnd = [&](ByteHash& h, size_t& hashed, size_t at, uint64_t& hash) {
        const size_t last = std::min(text.size(), at + kLongestKnownPiece);
        ByteHash carried = h;
        // The byte at `hashed` begins the span (or is the end of the one before): never its end.
        if (hashed < last) carried.add(static_cast<unsigned char>(text[hashed]));
        for (size_t end = hashed + 1; end < last; ++end) {
            const char c = text[end];
            if (isPieceBoundary(c)) {
                h = carried;
                hashed = end;
                carried.add(static_cast<unsigned char>(c));
                hash = carried.value();
                return end;
            }
            carried.add(static_cast<unsigned char>(c));
        }
        return text.size();
    };
    // The key of the first span of the piece last looked up, which the piece, once searched, mostly turns
    // out to be: kept for the search's end so that its bytes are neither scanned nor hashed again.
    struct FirstSpan {
        size_t start = std::string_view::npos;
        int state = -1;
        size_t end = 0;
        ByteHash before;  // the state and the bytes up to `end`, that byte left out
        uint64_t hash = 0;
    } firstSpan;
    // The kept piece last found whose summary did not hold and whose machine was not kept: where the search
    // of that piece ends, its machine is kept.
    struct Unheld {
        size_t start = std::string_view::npos;
        int state = -1;
        size_t end = 0;
        uint64_t hash = 0;
    } unheld;
    // Most pieces begin in the state the one before began in (after white space): its hash is kept.
    int hashedState = -1;
    ByteHash stateHash;
    auto hashFrom = [&](int state) {
        if (state != hashedState) {
            stateHash = pieceHashFrom(state);
            hashedState = state;
        }
        return stateHash;
    };
    // Pieces searched before, taken one after the other from the piece that begins at `pieceStart` while
    // they hold.
    // Where the one state every path passes through at `pieceStart` reads nothing, has one arc only that
    // reads the byte there, and that arc's weight is finite, every path takes that arc: its output is written
    // and its weight added as the search would add it, with no machine made. Text that a grammar mostly
    // copies (the rewriting after the words are joined) is so passed over byte by byte.
    auto followForced = [&]() {
        while (pieceStart < text.size()) {
            if (const uint32_t copies = g.copying[static_cast<size_t>(pieceState)]; copies != 0) {
                const Grammar::Impl::Copying& set = g.copyingSets[copies];
                const uint8_t* kind = set.kind.data();
                const auto* data = reinterpret_cast<const unsigned char*>(text.data());
                const size_t size = text.size();
                size_t end = pieceStart;
                while (true) {
                    while (end < size && kind[data[end]] == Grammar::Impl::Copying::kAlways) ++end;
                    if (end + 1 >= size || kind[data[end]] != Grammar::Impl::Copying::kUnlessNext) break;
                    const unsigned char after = data[end + 1];
                    if ((set.unless[after >> 6] >> (after & 63)) & 1) break;
                    ++end;
                }
                bytes.append(text, pieceStart, end - pieceStart);
                pieceStart = end;
                if (pieceStart == text.size()) return;
            }
            const Grammar::Impl::Span span = spans[pieceState];
            if (span.nothing != 0) return;
            const int label = static_cast<unsigned char>(text[pieceStart]);
            const GrammarArc* last = arcs + span.end;
            const GrammarArc* arc = arcs + span.begin;
            if (span.index != Grammar::Impl::kNoIndex) {
                arc = std::max(arc, arcs + firstReading[span.index + static_cast<size_t>(label)]);
            } else {
                while (arc != last && arc->ilabel < label) ++arc;
            }
            if (arc == last || arc->ilabel != label) return;
            // Of several arcs reading the byte, those whose targets cannot read the byte after it (nor
            // can the states their arcs reading nothing lead to) end every path through them there.
            if (arc + 1 != last && arc[1].ilabel == label) {
                if (pieceStart + 1 == text.size()) return;
                const auto after = static_cast<unsigned char>(text[pieceStart + 1]);
                const GrammarArc* taken = nullptr;
                for (const GrammarArc* other = arc; other != last && other->ilabel == label; ++other) {
                    if (!g.targetCanRead(*other, after)) continue;
                    if (taken != nullptr) return;
                    taken = other;
                }
                if (taken == nullptr) return;
                arc = taken;
            }
            const float after = distance + arc->weight;
            if (!std::isfinite(arc->weight) || !std::isfinite(after)) return;
            appendOutput(g, arc->olabel, bytes);
            distance = after;
            pieceState = arc->next;
            ++pieceStart;
        }
    };
    auto followKnown = [&]() {
        while (true) {
            followForced();
            const KnownPiece* piece = nullptr;
            std::string_view written;
            ByteHash h = hashFrom(pieceState);
            size_t hashed = pieceStart;
            uint64_t hash = 0;
            size_t end = spanEnd(h, hashed, pieceStart, hash);
            firstSpan.start = std::string_view::npos;
            if (end < text.size()) {
                firstSpan = {pieceStart, pieceState, end, h, hash};
                piece = known.find(pieceState, keyBytes(pieceStart, end), hash, written);
                if (piece != nullptr && piece->next < 0) end = spanEnd(h, hashed, pieceStart, hash);
            }
            while (piece != nullptr && piece->next < 0 && end < text.size()) {
                piece = known.find(pieceState, keyBytes(pieceStart, end), hash, written);
                if (piece == nullptr || piece->next >= 0) break;
                end = spanEnd(h, hashed, pieceStart, hash);
            }
            if (piece == nullptr || piece->next < 0) return;
            if (piece->holdsFrom(distance)) {
                bytes += piece->output(written);
                for (size_t i = 0, n = piece->weightCount(written); i < n; ++i) distance = distance + piece->weight(written, i);
            } else {
                // Searched again where its machine was kept; otherwise searched below, and its machine kept.
                const int next = piece->next;
                std::string_view machine;
                const KnownPieces::Replay* replay = known.findReplay(pieceState, keyBytes(pieceStart, end), hash, machine);
                if (replay == nullptr || !replayPiece(g, w, *replay, machine, bytes, distance)) {
                    unheld = {pieceStart, pieceState, end, hash};
                    return;
                }
                pieceStart = end;
                pieceState = next;
                continue;
            }
            pieceStart = end;
            pieceState = piece->next;
        }
    };
    auto startPiece = [&](int q) {
        m.clear();
        m.grammar = &g;
        hereTick = ++w.tick;
        metHere[q] = {hereTick, 0};
        m.rows.push_back({0, 0});
        current.assign(1, q);
    };
    // The arcs reading nothing of the states met at this position, states they lead to met as well; where
    // the byte at this position is given (`label` not negative), those that cannot go on from it are left
    // out as the expansion below leaves them out (met, numbered -1).
    auto closeOver = [&](int label) {
        for (size_t i = 0; i < current.size(); ++i) {
            const Grammar::Impl::Span span = spans[current[i]];
            for (uint32_t k = span.begin; k < span.readingFrom(); ++k) {
                const int to = arcs[k].next;
                if (metHere[to].tick != hereTick) {
                    const bool goesOn = label < 0 || g.targetCanRead(arcs[k], static_cast<unsigned char>(label));
                    metHere[to] = {hereTick, goesOn ? static_cast<int>(m.rows.size()) : -1};
                    if (goesOn) {
                        m.rows.push_back({0, 0});
                        current.push_back(to);
                    }
                }
            }
        }
    };
    // The rows of this position's states with their arcs reading nothing only.
    auto endRows = [&]() {
        for (const int q : current) {
            const auto begin = static_cast<uint32_t>(m.arcs.size());
            const Grammar::Impl::Span span = spans[q];
            for (uint32_t k = span.begin; k < span.readingFrom(); ++k)
                if (metHere[arcs[k].next].id >= 0) m.arcs.push_back({metHere[arcs[k].next].id, arcs[k].weight, arcs[k].olabel});
            m.rows[static_cast<size_t>(metHere[q].id)] = {begin, static_cast<uint32_t>(m.arcs.size())};
        }
    };
    // Where the arcs of the state that read `label` begin (a byte: never 0).
    auto reading = [&](const Grammar::Impl::Span& span, int label) {
        const GrammarArc* arc = arcs + span.readingFrom();
        const GrammarArc* last = arcs + span.end;
        if (span.index != Grammar::Impl::kNoIndex) {
            arc = std::max(arc, arcs + firstReading[span.index + static_cast<size_t>(label)]);
        } else {
            while (arc != last && arc->ilabel < label) ++arc;
        }
        return arc;
    };
    followKnown();
    startPiece(pieceState);
    for (size_t p = pieceStart; p < text.size(); ++p) {
        int label = static_cast<unsigned char>(text[p]);
        if (p > pieceStart && (isPieceBoundary(text[p]) || p >= pieceStart + kPieceBytes)) {
            // Whether the text can be cut here depends on every state met at this position.
            closeOver(label);
            size_t readers = 0;
            int reader = -1;
            for (const int q : current) {
                const Grammar::Impl::Span& span = spans[q];
                const GrammarArc* arc = reading(span, label);
                if (arc != arcs + span.end && arc->ilabel == label) {
                    ++readers;
                    reader = q;
                }
            }
            if (readers == 1) {
                endRows();
                m.finals.assign(1, Machine::Final{metHere[reader].id, 0.0f});
                float end = 0.0f;
                if (!lightestPath(0, distance, w, nullptr, bytes, end)) return std::nullopt;
                distance = end;
                // A kept piece searched because its summary did not hold: its machine is kept (its summary,
                // and that it goes on at each white space before, are kept already).
                const bool wasKept = unheld.start == pieceStart && unheld.state == pieceState && unheld.end == p;
                if (wasKept) {
                    KnownPieces::Replay replay;
                    if (makeReplay(w, metHere[reader].id, replay, w.written))
                        known.addReplay(pieceState, keyBytes(pieceStart, p), unheld.hash, replay, w.written);
                }
                unheld.start = std::string_view::npos;
                // A short piece that ends at white space is kept, the second time it is met, for the times
                // after, and so is that it goes on at each white space before.
                if (!wasKept && isPieceBoundary(text[p]) && p - pieceStart < kLongestKnownPiece) {
                    ByteHash h = hashFrom(pieceState);
                    size_t hashed = pieceStart;
                    // The spans that end at white space before p, each hashed on from the one before (left
                    // unset beyond those written: this runs for every short piece).
                    struct SpanEnd {
                        size_t at;
                        uint64_t hash;
                    };
                    std::array<SpanEnd, kLongestKnownPiece> before;
                    size_t spans = 0;
                    size_t at = pieceStart;
                    uint64_t hash = 0;
                    if (firstSpan.start == pieceStart && firstSpan.state == pieceState) {
                        h = firstSpan.before;
                        hashed = firstSpan.end;
                        at = firstSpan.end;
                        hash = firstSpan.hash;
                    } else {
                        at = spanEnd(h, hashed, pieceStart, hash);
                    }
                    while (at < p) {
                        before[spans++] = {at, hash};
                        at = spanEnd(h, hashed, pieceStart, hash);
                    }
                    KnownPiece piece;
                    if (known.metBefore(hash) && summarizePiece(g, w, metHere[reader].id, piece, w.written)) {
                        piece.next = reader;
                        known.add(pieceState, keyBytes(pieceStart, p), hash, piece, w.written);
                        for (size_t i = 0; i < spans; ++i)
                            known.add(pieceState, keyBytes(pieceStart, before[i].at), before[i].hash, KnownPiece{});
                    }
                }
                // The first pieces tell about how much the whole text writes.
                if (!reserved && p >= 256) {
                    reserveLarge(bytes, static_cast<size_t>(1.1 * static_cast<double>(bytes.size()) / static_cast<double>(p) * static_cast<double>(text.size())) + 64);
                    reserved = true;
                }
                pieceStart = p;
                pieceState = reader;
                followKnown();
                p = pieceStart;
                startPiece(pieceState);
                if (p == text.size()) break;
                label = static_cast<unsigned char>(text[p]);
                closeOver(label);
            }
        }
        thereTick = ++w.tick;
        next.clear();
        // A state met at a position that neither it nor any state its arcs reading nothing lead to can read
        // the byte there from ends every path through it short of the text's end: it is left out, and so
        // are the arcs into it (closeOver numbers it -1). Like any state from which no final state can be
        // reached, it changes no distance and no order of the others (see lightestPath).
        const bool atLastByte = p + 1 == text.size();
        const auto nextByte = static_cast<unsigned char>(atLastByte ? 0 : text[p + 1]);
        // The states met at this position, in the order closeOver would list them: those that arcs reading
        // nothing lead to are met as their arcs are made (where closeOver has not met them already), and
        // listed after the others. A state's number tells nothing but which state it is: the search follows
        // arcs, so numbering a state of the next position before one of this position changes no path.
        for (size_t i = 0; i < current.size(); ++i) {
            const int q = current[i];
            const auto begin = static_cast<uint32_t>(m.arcs.size());
            const Grammar::Impl::Span span = spans[q];
            // The states lie far apart in memory: the next one's arcs are asked for while this one's are
            // followed (its span was asked for when it was met).
            if (i + 1 < current.size()) {
                const uint32_t after = spans[current[i + 1]].begin;
                __builtin_prefetch(arcs + after);
            }
            for (uint32_t k = span.begin; k < span.readingFrom(); ++k) {
                const int to = arcs[k].next;
                // A target that cannot read the byte is left out (and no arc made into it): told from the
                // arc, so that only the targets that go on have their records read.
                if (!g.targetCanRead(arcs[k], static_cast<unsigned char>(label))) continue;
                Workspace::Met& record = metHere[to];
                if (record.tick != hereTick) {
                    record = {hereTick, static_cast<int>(m.rows.size())};
                    m.rows.push_back({0, 0});
                    current.push_back(to);
                    __builtin_prefetch(spans + to);
                }
                m.arcs.push_back({record.id, arcs[k].weight, arcs[k].olabel});
            }
            const GrammarArc* last = arcs + span.end;
            for (const GrammarArc* arc = reading(span, label); arc != last && arc->ilabel == label; ++arc) {
                // Nothing else numbers the next position's states: one that cannot go on is simply left out.
                if (!atLastByte && !g.targetCanRead(*arc, nextByte)) continue;
                const int to = arc->next;
                Workspace::Met& record = metThere[to];
                if (record.tick != thereTick) {
                    record = {thereTick, static_cast<int>(m.rows.size())};
                    m.rows.push_back({0, 0});
                    next.push_back(to);
                    __builtin_prefetch(spans + to);
                }
                m.arcs.push_back({record.id, arc->weight, arc->olabel});
            }
            m.rows[static_cast<size_t>(metHere[q].id)] = {begin, static_cast<uint32_t>(m.arcs.size())};
        }
        // No state reads this byte: no path reaches the end.
        if (next.empty()) return std::optional<std::string>();
        std::swap(metHere, metThere);
        std::swap(current, next);
        hereTick = thereTick;
    }
    closeOver(-1);
    endRows();
    for (const int q : current)
        if (g.finals[q] != std::numeric_limits<float>::infinity()) m.finals.push_back({metHere[q].id, g.finals[q]});
    if (m.finals.empty()) return std::optional<std::string>();
    bool finalTie = false;
    float end = 0.0f;
    if (!lightestPath(0, distance, w, &finalTie, bytes, end)) return std::nullopt;
    if (bytes.empty()) return std::optional<std::string>();
    // The text of a long input is large: handed over rather than copied where it needs no repair. A short
    // one (a token's words, a sentence) is copied, so that the buffer, grown already, serves the next call.
    if (text::isValidUtf8(bytes)) {
        constexpr size_t kCopiedOutput = 4096;
        if (bytes.size() <= kCopiedOutput) return std::optional<std::string>(bytes);
        return std::optional<std::string>(std::move(bytes));
    }
    return std::optional<std::string>(text::sanitizeUtf8(bytes));
}

}  // namespace

std::optional<std::string> applyByComposition(const Grammar& grammar, std::string_view text) {
    using ::fst::StdArc;
    using ::fst::StdVectorFst;
    using Weight = ::fst::TropicalWeight;
    const StdVectorFst& g = grammar.impl().machine();
    if (g.Start() == ::fst::kNoStateId) return std::nullopt;

    StdVectorFst acceptor;
    acceptor.AddState();
    acceptor.SetStart(0);
    int state = 0;
    for (unsigned char b : text) {
        int nextState = acceptor.AddState();
        if (b != 0) acceptor.AddArc(state, StdArc(b, b, Weight::One(), nextState));
        state = nextState;
    }
    acceptor.SetFinal(state, Weight::One());
    acceptor.SetProperties(::fst::kOLabelSorted | ::fst::kILabelSorted, ::fst::kOLabelSorted | ::fst::kILabelSorted);

    StdVectorFst composed;
    ::fst::ComposeOptions options;  // expands fully, then trims to the states on a successful path
    ::fst::Compose(acceptor, g, &composed, options);
    if (composed.Properties(::fst::kError, false)) return std::nullopt;
    if (composed.NumStates() == 0 || composed.Start() == ::fst::kNoStateId) return std::nullopt;
    // Epsilon removal sums weights around cycles of epsilon arcs: a cycle of negative weight would never
    // converge. A machine that has one is refused rather than left to hang.
    if (hasNegativeEpsilonCycle(composed)) return std::nullopt;
    // A machine without an arc that reads and writes nothing is left as it is: epsilon removal would only
    // rebuild it (its one other effect, folding parallel arcs of equal labels and target into the lighter,
    // changes no best path's output).
    if (hasEpsilonArc(composed)) {
        ::fst::RmEpsilon(&composed);
        if (composed.Properties(::fst::kError, false)) return std::nullopt;
    }
    if (composed.Start() == ::fst::kNoStateId || composed.NumStates() == 0) return std::nullopt;
    Workspace& w = workspace();
    ReleaseOnExit releasing{w};
    copyMachine(composed, w.machine);
    return lightestOutput(composed.Start(), w);
}

namespace {

std::optional<std::string> applyDirectly(const Grammar& grammar, std::string_view text, bool inPieces) {
    const Grammar::Impl& impl = grammar.impl();
    // Arcs that read and write nothing need epsilon removal (and the refusal of their negative cycles),
    // which the general path does; our grammars have none.
    if (impl.readsAndWritesNothing) return applyByComposition(grammar, text);
    if (impl.start < 0) return std::nullopt;
    // The acceptor has no arc for a NUL byte, so no path passes one; positions must fit the pair keys.
    if (text.find('\0') != std::string_view::npos || text.size() >= std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    Workspace& w = workspace();
    ReleaseOnExit releasing{w};
    if (inPieces) {
        if (auto pieced = applyInPieces(impl, text, w)) return std::move(*pieced);
    }
    // States numbered as they are met unless two final states tie, which is rare: then again, numbered as
    // the expansion state by state would number them.
    composeWithText(impl, text, w, false);
    bool finalTie = false;
    std::optional<std::string> out = lightestOutput(0, w, &finalTie);
    if (!finalTie) return out;
    composeWithText(impl, text, w, true);
    return lightestOutput(0, w);
}

}  // namespace

std::optional<std::string> apply(const Grammar& grammar, std::string_view text) {
    return applyDirectly(grammar, text, true);
}

std::optional<std::string> applyWhole(const Grammar& grammar, std::string_view text) {
    return applyDirectly(grammar, text, false);
}

}  // namespace engine

}  // namespace tp::fst
