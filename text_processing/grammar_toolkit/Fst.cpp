/*
 * Builds weighted transducers over bytes on OpenFST's script layer. Each Fst shares an immutable
 * Impl that holds one "standard" (tropical) vector machine. Primitive constructors build a
 * StdVectorFst path or trie directly and wrap it. Every operation instead copies its operand's
 * machine, runs a script operation on the copy and wraps the result, so operands are never
 * changed. Composition and difference arc-sort their inputs and turn OpenFST's error property into
 * an exception. binary() writes the connected machine in OpenFST's vector format, and the chars
 * helpers build UTF-8 patterns from these primitives.
 */
#include "Fst.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <tuple>

// The operations go through OpenFST's compiled script layer (libfstscript), which holds them instantiated
// for standard arcs: this file then only parses the headers, and the build tool compiles in seconds.
#include <fst/script/arcsort.h>
#include <fst/script/closure.h>
#include <fst/script/compose.h>
#include <fst/script/concat.h>
#include <fst/script/connect.h>
#include <fst/script/decode.h>
#include <fst/script/determinize.h>
#include <fst/script/difference.h>
#include <fst/script/encode.h>
#include <fst/script/fst-class.h>
#include <fst/script/invert.h>
#include <fst/script/minimize.h>
#include <fst/script/project.h>
#include <fst/script/rmepsilon.h>
#include <fst/script/union.h>
#include <fst/vector-fst.h>

namespace tp::grammar {

namespace script = ::fst::script;
using ::fst::StdArc;
using ::fst::StdVectorFst;
using Weight = ::fst::TropicalWeight;

// raw() casts the script class's arc-typed pointer back to StdVectorFst; this holds because the
// machine is always created with the "standard" arc type.
struct Fst::Impl {
    script::VectorFstClass machine{"standard"};
    StdVectorFst& raw() { return *static_cast<StdVectorFst*>(machine.GetMutableFst<StdArc>()); }
    const StdVectorFst& raw() const { return *static_cast<const StdVectorFst*>(machine.GetFst<StdArc>()); }
};

namespace {

using Machine = script::VectorFstClass;

// Each operation works on this copy, so the shared Impl of the operand is never modified.
Machine copyOf(const Fst::Impl& impl) { return Machine(impl.machine); }
StdVectorFst& raw(Machine& m) { return *static_cast<StdVectorFst*>(m.GetMutableFst<StdArc>()); }

std::shared_ptr<const Fst::Impl> wrap(Machine&& machine) {
    auto impl = std::make_shared<Fst::Impl>();
    impl->machine = Machine(machine);
    return impl;
}

// Assigning through raw() relies on a fresh Impl already holding an empty "standard" vector
// machine.
std::shared_ptr<const Fst::Impl> wrap(const StdVectorFst& machine) {
    auto impl = std::make_shared<Fst::Impl>();
    impl->raw() = machine;
    return impl;
}

// Builds one path of max(in, out) arcs, padding the shorter side with epsilon (0). For example, in
// "ab" and out "x" give the arcs a:x and b:0. Two empty vectors give a single final start state:
// the empty string.
StdVectorFst chain(const std::vector<int>& in, const std::vector<int>& out) {
    StdVectorFst m;
    int s = m.AddState();
    m.SetStart(s);
    size_t n = std::max(in.size(), out.size());
    for (size_t i = 0; i < n; ++i) {
        int t = m.AddState();
        m.AddArc(s, StdArc(i < in.size() ? in[i] : 0, i < out.size() ? out[i] : 0, Weight::One(), t));
        s = t;
    }
    m.SetFinal(s, Weight::One());
    return m;
}

std::vector<int> bytes(std::string_view text) {
    std::vector<int> out;
    for (unsigned char c : text) {
        // Label 0 is epsilon, so a NUL would silently vanish from the text; it is refused instead.
        if (c == 0) throw std::runtime_error("a grammar text holds a NUL byte");
        out.push_back(c);
    }
    return out;
}

void check(Machine& m, const char* what) {
    // OpenFST reports a failed operation by setting kError on the result rather than by throwing;
    // this turns that flag into an exception naming the operation.
    if (raw(m).Properties(::fst::kError, false)) throw std::runtime_error(std::string("grammar operation failed: ") + what);
}

// Composition needs the left machine sorted by output label or the right one by input label; both
// are sorted here. Connect then trims states that lie on no start-to-final path.
Machine composed(Machine left, Machine right) {
    script::ArcSort(&left, script::OLABEL_SORT);
    script::ArcSort(&right, script::ILABEL_SORT);
    Machine out("standard");
    script::Compose(left, right, &out);
    check(out, "composition");
    script::Connect(&out);
    return out;
}

void removeEpsilons(Machine& m) {
    const script::WeightClass none = script::WeightClass::Zero("tropical");
    // A threshold of Zero and no state limit mean epsilon removal prunes no path.
    script::RmEpsilonOptions options(::fst::AUTO_QUEUE, true, none, ::fst::kNoStateId, ::fst::kShortestDelta);
    script::RmEpsilon(&m, options);
}

Machine determinized(const Machine& m) {
    Machine out("standard");
    const script::WeightClass none = script::WeightClass::Zero("tropical");
    // As in epsilon removal, Zero and kNoStateId disable pruning and state limits; functional
    // determinisation is the mode requested.
    script::DeterminizeOptions options(::fst::kDelta, none, ::fst::kNoStateId, 0, ::fst::DETERMINIZE_FUNCTIONAL, false);
    script::Determinize(m, &out, options);
    return out;
}

}  // namespace

// A start state that is not final: no path is accepted. epsilon() differs from this only in that
// its single state is final.
Fst::Fst() : Fst(wrap([] {
                 StdVectorFst m;
                 m.SetStart(m.AddState());
                 return m;
             }())) {}
Fst::Fst(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
Fst::~Fst() = default;
Fst::Fst(const Fst&) = default;
Fst& Fst::operator=(const Fst&) = default;
Fst::Fst(Fst&&) noexcept = default;
Fst& Fst::operator=(Fst&&) noexcept = default;

Fst Fst::epsilon() { return Fst(wrap(chain({}, {}))); }
Fst Fst::accept(std::string_view text) { return Fst(wrap(chain(bytes(text), bytes(text)))); }
Fst Fst::cross(std::string_view in, std::string_view out) { return Fst(wrap(chain(bytes(in), bytes(out)))); }
Fst Fst::label(int l) { return Fst(wrap(chain({l}, {l}))); }
Fst Fst::labelCross(int in, int out) { return Fst(wrap(chain({in}, {out}))); }

// The range is clamped to 1..255, since 0 is epsilon and labels above 255 are markers. An empty or
// inverted range leaves two states with no arc between them, so nothing is accepted.
Fst Fst::byteRange(int first, int last) {
    StdVectorFst m;
    int s = m.AddState();
    int t = m.AddState();
    m.SetStart(s);
    m.SetFinal(t, Weight::One());
    for (int b = std::max(first, 1); b <= std::min(last, 255); ++b) m.AddArc(s, StdArc(b, b, Weight::One(), t));
    return Fst(wrap(m));
}

Fst Fst::anyOf(const std::vector<std::string>& texts) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& t : texts) pairs.emplace_back(t, t);
    return stringMap(pairs);
}

Fst Fst::stringMap(const std::vector<std::pair<std::string, std::string>>& pairs) {
    // A trie over the entries: each reads its whole input before it writes (unless it writes what it reads),
    // the first output byte on the arc of the last input byte, so that entries sharing an input prefix share its states, and a text is
    // matched against the entries without writing the output of those it does not complete.
    StdVectorFst m;
    int root = m.AddState();
    m.SetStart(root);
    // Maps (state, input label, output label) to the state that arc reaches, so entries taking the
    // same arc from the same state share it. A duplicate pair therefore adds no new path.
    std::map<std::tuple<int, int, int>, int> next;
    for (const auto& [in, out] : pairs) {
        auto i = bytes(in);
        auto o = bytes(out);
        int s = root;
        // Worked example: ("ab", "xyz") gives shift 1 and n = max(2, 1 + 3) = 4, so the arcs are
        // a:0, b:x, 0:y, 0:z. An identity pair ("ab", "ab") has shift 0, giving a:a and b:b. An
        // empty input has shift 0, so it is a pure insertion from the root.
        size_t shift = i.empty() || in == out ? 0 : i.size() - 1;  // output k sits on step shift + k
        size_t n = std::max(i.size(), shift + o.size());
        for (size_t k = 0; k < n; ++k) {
            int il = k < i.size() ? i[k] : 0;
            int ol = k >= shift && k - shift < o.size() ? o[k - shift] : 0;
            auto key = std::make_tuple(s, il, ol);
            auto it = next.find(key);
            if (it == next.end()) {
                int t = m.AddState();
                m.AddArc(s, StdArc(il, ol, Weight::One(), t));
                it = next.emplace(key, t).first;
            }
            s = it->second;
        }
        m.SetFinal(s, Weight::One());
    }
    return Fst(wrap(m));
}

Fst Fst::operator+(const Fst& nextFst) const {
    Machine m = copyOf(*impl_);
    script::Concat(&m, nextFst.impl_->machine);
    return Fst(wrap(std::move(m)));
}

Fst Fst::operator|(const Fst& other) const {
    Machine m = copyOf(*impl_);
    script::Union(&m, other.impl_->machine);
    return Fst(wrap(std::move(m)));
}

Fst Fst::star() const {
    Machine m = copyOf(*impl_);
    script::Closure(&m, ::fst::CLOSURE_STAR);
    return Fst(wrap(std::move(m)));
}

Fst Fst::plus() const {
    Machine m = copyOf(*impl_);
    script::Closure(&m, ::fst::CLOSURE_PLUS);
    return Fst(wrap(std::move(m)));
}

Fst Fst::ques() const { return *this | epsilon(); }

// Nesting the optional copies gives min=1, max=3 the paths x, xx and xxx, each exactly once;
// independent x? pieces would give the same string along several paths. When max <= min, optional
// stays epsilon.
Fst Fst::repeat(int min, int max) const {
    Fst out = epsilon();
    for (int i = 0; i < min; ++i) out = out + *this;
    Fst optional = epsilon();
    for (int i = min; i < max; ++i) optional = (*this + optional).ques();
    return out + optional;
}

Fst Fst::operator*(const Fst& nextFst) const {
    return Fst(wrap(composed(copyOf(*impl_), copyOf(*nextFst.impl_))));
}

Fst Fst::inputSide() const {
    Machine m = copyOf(*impl_);
    script::Project(&m, ::fst::ProjectType::INPUT);
    return Fst(wrap(std::move(m)));
}

Fst Fst::outputSide() const {
    Machine m = copyOf(*impl_);
    script::Project(&m, ::fst::ProjectType::OUTPUT);
    return Fst(wrap(std::move(m)));
}

Fst Fst::invert() const {
    Machine m = copyOf(*impl_);
    script::Invert(&m);
    return Fst(wrap(std::move(m)));
}

// A single final state that loops on every byte and both markers while writing nothing; deleted()
// composes a machine's input side with it.
Fst Fst::cross_all_to_nothing() {
    StdVectorFst m;
    int s = m.AddState();
    m.SetStart(s);
    m.SetFinal(s, Weight::One());
    for (int b = 1; b <= 255; ++b) m.AddArc(s, StdArc(b, 0, Weight::One(), s));
    m.AddArc(s, StdArc(kMarker, 0, Weight::One(), s));
    m.AddArc(s, StdArc(kWordStart, 0, Weight::One(), s));
    return Fst(wrap(m));
}

Fst Fst::minus(const Fst& other) const {
    Machine left = copyOf(*impl_);
    // The left side loses its epsilons and is sorted by output label, which Difference expects of
    // its first operand.
    removeEpsilons(left);
    script::ArcSort(&left, script::OLABEL_SORT);
    // The right side must be an unweighted, epsilon-free, deterministic acceptor.
    Machine right = copyOf(*other.impl_);
    script::Project(&right, ::fst::ProjectType::INPUT);
    // Arc weights, and below them final weights, are reset to One; states that are not final stay
    // Zero. Determinisation then yields the unweighted machine that Difference needs.
    for (int s = 0; s < raw(right).NumStates(); ++s) {
        for (::fst::MutableArcIterator<StdVectorFst> it(&raw(right), s); !it.Done(); it.Next()) {
            StdArc a = it.Value();
            a.weight = Weight::One();
            it.SetValue(a);
        }
        if (raw(right).Final(s) != Weight::Zero()) raw(right).SetFinal(s, Weight::One());
    }
    removeEpsilons(right);
    Machine d = determinized(right);
    script::Minimize(&d);
    script::ArcSort(&d, script::ILABEL_SORT);
    Machine out("standard");
    script::Difference(left, d, &out);
    check(out, "difference");
    script::Connect(&out);
    return Fst(wrap(std::move(out)));
}

// Prepends a new start state joined to the old one by an epsilon arc of weight w, so every path
// gains exactly w; for example, accept("a").weighted(0.9) reads eps/0.9 and then a. A machine
// without a start state has no path and is returned as it is.
Fst Fst::weighted(float w) const {
    StdVectorFst m = impl_->raw();
    if (m.Start() == ::fst::kNoStateId) return *this;
    int oldStart = m.Start();
    int s = m.AddState();
    m.AddArc(s, StdArc(0, 0, Weight(w), oldStart));
    m.SetStart(s);
    return Fst(wrap(m));
}

namespace {

// Adds to `into` a chain for every path from `from` that reads nothing until it reads a byte: the chain
// reads that byte first and then writes what the path wrote. `from`'s own byte-reading arcs are left out.
void moveOutputsAfterNextByte(StdVectorFst& m, int from, int into) {
    // One pending walk: the state reached, the outputs collected on the way, the summed weight and
    // the number of epsilon-input arcs followed.
    struct Step {
        int state;
        std::vector<int> written;
        float weight;
        int depth;
    };
    std::vector<Step> stack{{from, {}, 0.0f, 0}};
    // Builds the chain from `into`: its first arc reads ilabel with the whole weight and writes
    // the first output, and later arcs write the rest with weight One, the last one landing on
    // `to`. For example, ilabel c with outputs {x, y} gives c:x/w followed by 0:y; with no output,
    // the chain is the single arc c:0.
    auto addChain = [&](int ilabel, const std::vector<int>& out, float weight, int to) {
        int s = into;
        size_t n = std::max<size_t>(out.size(), 1);
        for (size_t i = 0; i < n; ++i) {
            int t = i + 1 == n ? to : m.AddState();
            m.AddArc(s, StdArc(i == 0 ? ilabel : 0, i < out.size() ? out[i] : 0, i == 0 ? Weight(weight) : Weight::One(), t));
            s = t;
        }
    };
    bool first = true;
    while (!stack.empty()) {
        Step step = std::move(stack.back());
        stack.pop_back();
        // This bound turns an epsilon-input cycle, which would otherwise be walked forever, into
        // an error.
        if (step.depth > 10000) throw std::runtime_error("a cycle of arcs that read nothing");
        // A final state reached by reading nothing ends a path with no byte, so its outputs go to
        // a new final state that carries the final weight. `from` itself is skipped because
        // readFirst copies its final weight directly.
        if (!first && m.Final(step.state) != Weight::Zero()) {
            int f = m.AddState();
            m.SetFinal(f, Weight::One());
            addChain(0, step.written, step.weight + m.Final(step.state).Value(), f);
        }
        // The arcs are copied out first, since addChain adds states and arcs to m during the loop.
        std::vector<StdArc> arcs;
        for (::fst::ArcIterator<StdVectorFst> it(m, step.state); !it.Done(); it.Next()) arcs.push_back(it.Value());
        for (const StdArc& a : arcs) {
            if (first && a.ilabel != 0) continue;  // the state's own byte-reading arcs stay
            std::vector<int> written = step.written;
            if (a.olabel != 0) written.push_back(a.olabel);
            float w = step.weight + a.weight.Value();
            if (a.ilabel == 0) {
                stack.push_back({a.nextstate, std::move(written), w, step.depth + 1});
            } else {
                addChain(a.ilabel, written, w, a.nextstate);
            }
        }
        first = false;
    }
}

}  // namespace

Fst Fst::readFirst() const {
    StdVectorFst m = impl_->raw();
    const int oldStart = m.Start();
    if (oldStart == ::fst::kNoStateId) return *this;
    const int start = m.AddState();
    m.SetStart(start);
    // The new start keeps no arc of the old one: every path from it begins with a chain built here.
    moveOutputsAfterNextByte(m, oldStart, start);
    // The old start's byte-reading arcs already read before writing, so they are copied unchanged.
    for (::fst::ArcIterator<StdVectorFst> it(m, oldStart); !it.Done(); it.Next()) {
        if (it.Value().ilabel != 0) m.AddArc(start, it.Value());
    }
    // Keeps the empty path when the old start was final.
    if (m.Final(oldStart) != Weight::Zero()) m.SetFinal(start, m.Final(oldStart));
    // Connect drops states that can no longer be reached, such as the old start when nothing leads
    // back to it.
    Machine out = copyOf(*wrap(m));
    script::Connect(&out);
    return Fst(wrap(std::move(out)));
}

Fst Fst::optimize() const {
    Machine m = copyOf(*impl_);
    removeEpsilons(m);
    // The same mapper must encode before determinisation and decode after minimisation; the
    // closing check covers the whole chain.
    script::EncodeMapperClass encoder("standard", ::fst::kEncodeLabels | ::fst::kEncodeWeights, ::fst::ENCODE);
    script::Encode(&m, &encoder);
    Machine d = determinized(m);
    script::Minimize(&d);
    script::Decode(&d, encoder);
    removeEpsilons(d);
    script::Connect(&d);
    check(d, "optimisation");
    return Fst(wrap(std::move(d)));
}

// Connection removes every state when no start-to-final path exists, so Fst() counts as empty.
bool Fst::empty() const {
    Machine m = copyOf(*impl_);
    script::Connect(&m);
    return raw(m).NumStates() == 0;
}

// Counted on the stored machine without connecting it, so unreachable states are included.
int64_t Fst::numStates() const { return impl_->raw().NumStates(); }

int64_t Fst::numArcs() const {
    int64_t n = 0;
    for (int s = 0; s < impl_->raw().NumStates(); ++s) n += static_cast<int64_t>(impl_->raw().NumArcs(s));
    return n;
}

std::string Fst::binary() const {
    Machine copy = copyOf(*impl_);
    // Connecting first drops dead states before the states and arcs are counted and written.
    script::Connect(&copy);
    const StdVectorFst& m = raw(copy);
    std::string out;
    auto put = [&](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
    auto i32 = [&](int32_t v) { put(&v, 4); };
    auto i64 = [&](int64_t v) { put(&v, 8); };
    auto f32 = [&](float v) { put(&v, 4); };
    auto str = [&](const char* s) {
        i32(static_cast<int32_t>(std::strlen(s)));
        put(s, std::strlen(s));
    };
    int64_t arcs = 0;
    for (int s = 0; s < m.NumStates(); ++s) arcs += static_cast<int64_t>(m.NumArcs(s));
    // Header fields in the order the vector format stores them: magic number, machine type, arc
    // type, version, flags, properties, start, state count and arc count.
    i32(0x7EB2FDD6);
    str("vector");
    str("standard");
    i32(2);
    i32(0);                            // no symbol tables
    i64(::fst::kExpanded | ::fst::kMutable);
    i64(m.Start());
    i64(m.NumStates());
    i64(arcs);
    for (int s = 0; s < m.NumStates(); ++s) {
        f32(m.Final(s).Value());
        std::vector<StdArc> list;
        for (::fst::ArcIterator<StdVectorFst> it(m, s); !it.Done(); it.Next()) list.push_back(it.Value());
        // Composition matches the grammar's input labels in order; ties keep the order they were built in.
        std::stable_sort(list.begin(), list.end(), [](const StdArc& a, const StdArc& b) { return a.ilabel < b.ilabel; });
        i64(static_cast<int64_t>(list.size()));
        for (const StdArc& a : list) {
            // Labels above 255 are build-time markers, which a finished grammar must not contain.
            if (a.ilabel > 255 || a.olabel > 255) throw std::runtime_error("a marker label reached a finished grammar");
            i32(a.ilabel);
            i32(a.olabel);
            f32(a.weight.Value());
            i32(a.nextstate);
        }
    }
    return out;
}

namespace chars {

Fst anyChar() {
    Fst cont = Fst::byteRange(0x80, 0xBF);
    return Fst::byteRange(0x01, 0x7F) | (Fst::byteRange(0xC2, 0xDF) + cont) |
           (Fst::byteRange(0xE0, 0xEF) + cont + cont) | (Fst::byteRange(0xF0, 0xF4) + cont + cont + cont);
}

namespace {
// The piece length comes from the lead byte: one below 0x80, two below 0xE0, three below 0xF0,
// otherwise four. substr clamps at the end, so a cut-off last character gives a shorter piece.
std::vector<std::string> split(std::string_view list) {
    std::vector<std::string> out;
    for (size_t i = 0; i < list.size();) {
        unsigned char c = static_cast<unsigned char>(list[i]);
        size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        out.emplace_back(list.substr(i, n));
        i += n;
    }
    return out;
}
}  // namespace

Fst oneOf(std::string_view list) { return Fst::anyOf(split(list)); }

// Pairs are made by character position, not by byte, so the full-width digits (three bytes each)
// can map onto one-byte ASCII digits.
Fst mapEach(std::string_view list, std::string_view to) {
    auto a = split(list);
    auto b = split(to);
    if (a.size() != b.size()) throw std::runtime_error("mapEach needs lists of equal length");
    std::vector<std::pair<std::string, std::string>> pairs;
    for (size_t i = 0; i < a.size(); ++i) pairs.emplace_back(a[i], b[i]);
    return Fst::stringMap(pairs);
}

}  // namespace chars

}  // namespace tp::grammar
