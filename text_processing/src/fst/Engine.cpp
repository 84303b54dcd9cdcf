#include "fst/Engine.hpp"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <fst/compose.h>
#include <fst/connect.h>
#include <fst/rmepsilon.h>
#include <fst/vector-fst.h>

#include "text/Unicode.hpp"

namespace tp::fst {

struct Grammar::Impl {
    ::fst::StdVectorFst machine;
};

Grammar::Grammar(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Grammar::~Grammar() = default;
Grammar::Grammar(Grammar&&) noexcept = default;
Grammar& Grammar::operator=(Grammar&&) noexcept = default;
int64_t Grammar::numStates() const { return impl_->machine.NumStates(); }
int64_t Grammar::start() const { return impl_->machine.Start(); }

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
    auto& m = impl->machine;
    if (!toEnd) m.ReserveStates(static_cast<int>(numStates));
    struct PendingArc {
        int32_t ilabel, olabel;
        float weight;
        int32_t next;
    };
    std::vector<PendingArc> arcs;
    int64_t s = 0;
    for (; toEnd ? r.left() > 0 : s < numStates; ++s) {
        if (s > std::numeric_limits<int32_t>::max() - 1) throw GrammarError(kBadBinary);
        auto finalWeight = r.read<float>();
        auto count = r.read<int64_t>();
        if (count < 0 || static_cast<uint64_t>(count) > r.left() / 16) throw GrammarError(kBadBinary);
        m.AddState();
        if (std::isnan(finalWeight)) throw GrammarError(kBadBinary);
        if (finalWeight != std::numeric_limits<float>::infinity()) m.SetFinal(static_cast<int>(s), finalWeight);
        m.ReserveArcs(static_cast<int>(s), static_cast<size_t>(count));
        for (int64_t a = 0; a < count; ++a) {
            PendingArc arc{r.read<int32_t>(), r.read<int32_t>(), r.read<float>(), r.read<int32_t>()};
            if (arc.ilabel < 0 || arc.olabel < 0 || arc.next < 0 || std::isnan(arc.weight) ||
                arc.weight == std::numeric_limits<float>::infinity())
                throw GrammarError(kBadBinary);
            m.AddArc(static_cast<int>(s), ::fst::StdArc(arc.ilabel, arc.olabel, arc.weight, arc.next));
        }
    }
    if (!toEnd && r.left() != 0) throw GrammarError(kBadBinary);
    int64_t states = s;
    if (start < -1 || start >= states) throw GrammarError(kBadBinary);
    // Every arc must lead to a state of the file.
    for (int q = 0; q < states; ++q) {
        for (::fst::ArcIterator<::fst::StdVectorFst> it(m, q); !it.Done(); it.Next()) {
            if (it.Value().nextstate >= states) throw GrammarError(kBadBinary);
        }
    }
    if (start >= 0) m.SetStart(static_cast<int>(start));
    (void)properties;  // recomputed below; what the writer recorded is not trusted
    // Composition needs the grammar's arcs in input-label order; the grammars are written so, and a
    // grammar that is not gets a stable sort, which keeps equal labels in their written order.
    if (!m.Properties(::fst::kILabelSorted, true)) {
        for (int q = 0; q < states; ++q) {
            std::vector<::fst::StdArc> sorted;
            for (::fst::ArcIterator<::fst::StdVectorFst> it(m, q); !it.Done(); it.Next()) sorted.push_back(it.Value());
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](const auto& a, const auto& b) { return a.ilabel < b.ilabel; });
            m.DeleteArcs(q);
            for (const auto& arc : sorted) m.AddArc(q, arc);
        }
    }
    // Every property known now, so that later readers on many threads only read the cached bits.
    m.Properties(::fst::kFstProperties, true);
    return Grammar(std::move(impl));
}

Grammar load_gz(const unsigned char* data, size_t length) { return parse_binary(gunzip(data, length)); }

namespace engine {

namespace {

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

}  // namespace

std::optional<std::string> apply(const Grammar& grammar, std::string_view text) {
    using ::fst::StdArc;
    using ::fst::StdVectorFst;
    using Weight = ::fst::TropicalWeight;
    const StdVectorFst& g = grammar.impl().machine;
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
    // converge. The grammars have none; a machine that has one is refused rather than left to hang.
    if (hasNegativeEpsilonCycle(composed)) return std::nullopt;
    // A machine without an arc that reads and writes nothing is left as it is: epsilon removal would only
    // rebuild it (its one other effect, folding parallel arcs of equal labels and target into the lighter,
    // changes no best path's output), and it costs more than the rest of a short text's search.
    if (hasEpsilonArc(composed)) {
        ::fst::RmEpsilon(&composed);
        if (composed.Properties(::fst::kError, false)) return std::nullopt;
    }
    const int start = composed.Start();
    const int n = composed.NumStates();
    if (start == ::fst::kNoStateId || n == 0) return std::nullopt;

    // States in depth-first finishing order, reversed: a topological order of an acyclic machine.
    std::vector<int> order;
    order.reserve(static_cast<size_t>(n));
    std::vector<char> visited(static_cast<size_t>(n), 0);
    std::vector<std::pair<int, bool>> stack{{start, false}};
    while (!stack.empty()) {
        auto [q, finished] = stack.back();
        stack.pop_back();
        if (finished) {
            order.push_back(q);
            continue;
        }
        if (visited[static_cast<size_t>(q)]) continue;
        visited[static_cast<size_t>(q)] = 1;
        stack.push_back({q, true});
        for (::fst::ArcIterator<StdVectorFst> it(composed, q); !it.Done(); it.Next()) {
            int target = it.Value().nextstate;
            if (!visited[static_cast<size_t>(target)]) stack.push_back({target, false});
        }
    }
    std::reverse(order.begin(), order.end());

    constexpr float kInf = std::numeric_limits<float>::infinity();
    std::vector<float> distance(static_cast<size_t>(n), kInf);
    struct Predecessor {
        int state = -1;
        int label = 0;
    };
    std::vector<Predecessor> predecessor(static_cast<size_t>(n));
    distance[static_cast<size_t>(start)] = 0;
    for (int q : order) {
        float d = distance[static_cast<size_t>(q)];
        if (d == kInf) continue;
        for (::fst::ArcIterator<StdVectorFst> it(composed, q); !it.Done(); it.Next()) {
            const StdArc& arc = it.Value();
            float candidate = d + arc.weight.Value();
            if (candidate < distance[static_cast<size_t>(arc.nextstate)]) {
                distance[static_cast<size_t>(arc.nextstate)] = candidate;
                predecessor[static_cast<size_t>(arc.nextstate)] = {q, arc.olabel};
            }
        }
    }
    int best = -1;
    float bestTotal = kInf;
    for (int q = 0; q < n; ++q) {
        float finalWeight = composed.Final(q).Value();
        if (finalWeight == kInf) continue;
        float total = distance[static_cast<size_t>(q)] + finalWeight;
        if (total < bestTotal) {
            bestTotal = total;
            best = q;
        }
    }
    if (best < 0) return std::nullopt;
    std::string bytes;
    // The walk back is bounded by the number of states: a machine whose epsilon cycle makes the links
    // loop (which the grammars rule out) must not hang the caller.
    int q = best;
    for (int steps = 0; q != start; ++steps) {
        const Predecessor& p = predecessor[static_cast<size_t>(q)];
        if (p.state < 0 || steps > n) return std::nullopt;
        if (p.label != 0) bytes += static_cast<char>(p.label & 0xFF);
        q = p.state;
    }
    std::reverse(bytes.begin(), bytes.end());
    if (bytes.empty()) return std::nullopt;
    return text::sanitizeUtf8(bytes);
}

}  // namespace engine

}  // namespace tp::fst
