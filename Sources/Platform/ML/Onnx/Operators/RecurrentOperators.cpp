// Recurrent layers: LSTM and GRU, forward, reverse or bidirectional, with sequence lengths, both
// layouts, peepholes (LSTM), clipping and the coupled input-forget gate. The input projection of every
// time step is one product; each step then adds the recurrent product and runs its gates. An LSTM with
// constant weights runs a sequence of one step as a single product by W and R side by side.
#include "Platform/ML/Onnx/Operators/KernelSupport.hpp"
#include "Platform/ML/Onnx/Operators/OperatorSets.hpp"
#include "Platform/ML/Onnx/Operators/Sgemm.hpp"
#include "Platform/ML/Onnx/Operators/VectorMath.hpp"
#include "Platform/ML/Onnx/ThreadPool.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace platform::onnxengine {
namespace {

// Scalar form of the vector-math sigmoid, so the gate formulas below read one unit at a time.
inline float sigmoid(float x) { return vectormath::sigmoid(x); }

// Attributes LSTM and GRU share, read and checked once when the node is built; a node asking for
// any activation or activation parameter other than the defaults is refused there rather than
// computed another way.
struct RecurrentAttributes {
    // 0 when the attribute is absent; readSequence then takes the hidden size from R's last
    // dimension.
    std::int64_t hiddenSize;
    std::string direction;
    // 0 (the default) or below turns clipping off; see clipped.
    float clip;
    // 0 puts steps before batch in X, Y and the states, 1 puts batch first.
    std::int64_t layout;
    // Declared after direction: members initialize in declaration order, so this initializer reads
    // a direction already set; moving the field above it would read an empty string.
    int directions;

    // `defaults` lists one direction's activations in order and the check cycles through it, so a
    // bidirectional LSTM ({Sigmoid, Tanh, Tanh}) may give six names that must read Sigmoid, Tanh,
    // Tanh, Sigmoid, Tanh, Tanh.
    RecurrentAttributes(const NodeAttributes& attributes, const std::vector<std::string>& defaults)
        : hiddenSize(attributes.getInt("hidden_size", 0)),
          direction(attributes.getString("direction", "forward")),
          clip(attributes.getFloat("clip", 0.0f)),
          layout(attributes.getInt("layout", 0)),
          directions(direction == "bidirectional" ? 2 : 1) {
        if (direction != "forward" && direction != "reverse" && direction != "bidirectional") {
            throw KernelFailure("unknown direction '" + direction + "'");
        }
        if (layout != 0 && layout != 1) throw KernelFailure("layout must be 0 or 1");
        const auto activations = attributes.getStrings("activations");
        for (std::size_t index = 0; index < activations.size(); ++index) {
            if (activations[index] != defaults[index % defaults.size()]) {
                throw KernelFailure("activation '" + activations[index] + "' is not supported (only the default activations are)");
            }
        }
        if (attributes.has("activation_alpha") || attributes.has("activation_beta")) {
            throw KernelFailure("activation parameters are not supported");
        }
    }

    // Index 1 exists only when bidirectional and is always the backward half; with "reverse" the
    // single index 0 runs backwards; with "forward" this is false.
    bool reversed(int directionIndex) const { return direction == "reverse" || directionIndex == 1; }
};

// Sizes and layout of one recurrent run.
struct Sequence {
    std::int64_t steps = 0, batch = 0, inputSize = 0, hidden = 0;
    int directions = 1;
    std::int64_t layout = 0;

    // Row of X holding step t of entry b. For example, with 5 steps and a batch of 2, t = 3 and b
    // = 1 give row 3*2+1 = 7 in layout 0 and 1*5+3 = 8 in layout 1.
    std::int64_t inputRow(std::int64_t t, std::int64_t b) const { return layout == 0 ? t * batch + b : b * steps + t; }
    // Start of hidden values (t, d, b) in Y, laid out as outputShape gives. For example, with
    // steps 4, directions 2, batch 3 and hidden 8, layout 0 puts (1, 1, 2) at ((1*2+1)*3+2)*8 =
    // 88.
    std::int64_t outputOffset(std::int64_t t, int d, std::int64_t b) const {
        return (layout == 0 ? (t * directions + d) * batch + b : (b * steps + t) * directions + d) * hidden;
    }
    // Also used to read initial_h and initial_c, which requireState holds to this same shape.
    std::int64_t stateOffset(int d, std::int64_t b) const {
        return (layout == 0 ? d * batch + b : b * directions + d) * hidden;
    }
    Dims outputShape() const {
        return layout == 0 ? Dims{steps, directions, batch, hidden} : Dims{batch, steps, directions, hidden};
    }
    Dims stateShape() const { return layout == 0 ? Dims{directions, batch, hidden} : Dims{batch, directions, hidden}; }
};

// `gates` is 4 for LSTM and 3 for GRU: W and R stack that many blocks of hidden rows per
// direction. For example, a bidirectional LSTM with hidden 16 and input 10 needs W [2, 64, 10] and
// R [2, 64, 16].
Sequence readSequence(const Tensor& x, const Tensor& w, const Tensor& r, const RecurrentAttributes& attributes, int gates) {
    requireType(x, ElementType::float32, "X");
    requireType(w, ElementType::float32, "W");
    requireType(r, ElementType::float32, "R");
    if (x.shape.rank != 3) throw KernelFailure("X must have three dimensions, got " + x.shape.description());
    if (r.shape.rank != 3) throw KernelFailure("R must have three dimensions, got " + r.shape.description());
    Sequence s;
    s.layout = attributes.layout;
    s.steps = s.layout == 0 ? x.shape[0] : x.shape[1];
    s.batch = s.layout == 0 ? x.shape[1] : x.shape[0];
    s.inputSize = x.shape[2];
    s.directions = attributes.directions;
    // A positive hidden_size that disagrees with R fails the R shape check below rather than being
    // overridden.
    s.hidden = attributes.hiddenSize > 0 ? attributes.hiddenSize : r.shape[r.shape.rank - 1];
    const Dims wantW{s.directions, gates * s.hidden, s.inputSize};
    const Dims wantR{s.directions, gates * s.hidden, s.hidden};
    if (w.shape != wantW) throw KernelFailure("W must have shape " + wantW.description() + ", got " + w.shape.description());
    if (r.shape != wantR) throw KernelFailure("R must have shape " + wantR.description() + ", got " + r.shape.description());
    return s;
}

// The inputs LSTM and GRU share: X, W, R, B (checked against the gate count) and the sequence lengths.
struct RecurrentInputs {
    const Tensor& x;
    const Tensor& w;
    const Tensor& r;
    // Null when the node has no bias input.
    const Tensor* b;
    Sequence s;
    // Null when the node gives no sequence_lens.
    const std::int32_t* lengths;
};

// Declared ahead because readInputs, defined first, calls it.
const std::int32_t* readLengths(const Tensor* lengths, const Sequence& s);

RecurrentInputs readInputs(const KernelContext& context, const RecurrentAttributes& attributes, int gates) {
    // `in` gives the required X, W and R by reference, `input` gives the optional bias as a
    // pointer; s and lengths are filled below.
    RecurrentInputs inputs{context.in(0), context.in(1), context.in(2), context.input(3), {}, nullptr};
    inputs.s = readSequence(inputs.x, inputs.w, inputs.r, attributes, gates);
    inputs.lengths = readLengths(context.input(4), inputs.s);
    if (inputs.b != nullptr) {
        requireType(*inputs.b, ElementType::float32, "B");
        // Per direction B holds the input biases, then the recurrent ones, hence 2 * gates *
        // hidden: 128 for an LSTM with hidden 16.
        if (inputs.b->shape != Dims{inputs.s.directions, 2 * gates * inputs.s.hidden}) {
            throw KernelFailure("B has shape " + inputs.b->shape.description());
        }
    }
    return inputs;
}

// The length of each batch entry's sequence (all steps when the node gives none).
const std::int32_t* readLengths(const Tensor* lengths, const Sequence& s) {
    // Callers treat null as every entry running all steps.
    if (lengths == nullptr) return nullptr;
    requireType(*lengths, ElementType::int32, "sequence_lens");
    if (lengths->count() != s.batch) throw KernelFailure("sequence_lens must hold one length per batch entry");
    const std::int32_t* values = lengths->as<const std::int32_t>();
    for (std::int64_t b = 0; b < s.batch; ++b) {
        // A length of 0 passes: that entry takes no step, keeps its initial state and leaves its Y
        // rows at zero.
        if (values[b] < 0 || values[b] > s.steps) throw KernelFailure("sequence_lens holds a length outside 0 to the sequence length");
    }
    return values;
}

// An absent state passes (zeros are used); a present one must be Float32 with stateShape.
void requireState(const Tensor* state, const Sequence& s, const char* what) {
    if (state == nullptr) return;
    requireType(*state, ElementType::float32, what);
    if (state->shape != s.stateShape()) {
        throw KernelFailure(std::string(what) + " must have shape " + s.stateShape().description() + ", got " +
                            state->shape.description());
    }
}

// Constant W or R packed at load for the product kernel, one matrix per direction (empty when not packed).
using PackedGates = std::vector<std::shared_ptr<const PackedMatrix>>;

// Packs each direction's gate matrix of a constant W or R ([directions, gate rows, size], multiplied
// transposed); empty when the processor's kernels read no packed layout or a matrix would not pack.
PackedGates packGates(const Tensor& value) {
    // Returning empty makes the caller keep the plain form and multiply it at run time.
    if (value.type != ElementType::float32 || value.shape.rank != 3) return {};
    const std::int64_t rows = value.shape[1];
    const std::int64_t size = value.shape[2];
    PackedGates packed;
    for (std::int64_t d = 0; d < value.shape[0]; ++d) {
        packed.push_back(PackedMatrix::pack(value.as<const float>() + d * rows * size, size, rows, true, size));
        // A failure for any direction drops the whole list, so either every direction is packed or
        // none is.
        if (packed.back() == nullptr) return {};
    }
    return packed;
}

// The input projection of every step for one direction: rows in X's order, bias added.
void projectInputs(const Tensor& x, const Tensor& w, const PackedGates& packedW, const Sequence& s, int d,
                   std::int64_t gateRows, const float* bias, float* projected, ThreadPool* pool) {
    // X is taken as one matrix of steps * batch rows in its own row order, so both layouts project
    // in one product and inputRow later finds each step's row.
    const std::int64_t rows = s.steps * s.batch;
    if (!packedW.empty()) {
        // With packed weights the product's epilogue adds the bias; the plain path adds it in the
        // loop below.
        const Epilogue addBias{nullptr, bias, Activation::none};
        sgemm(rows, 1.0f, x.as<const float>(), s.inputSize, *packedW[d], 0.0f, projected, gateRows, pool, &addBias);
        return;
    }
    // Direction d's block starts d * gateRows * inputSize floats into W.
    const float* weights = w.as<const float>() + d * gateRows * s.inputSize;
    sgemm(false, true, rows, gateRows, s.inputSize, 1.0f, x.as<const float>(), s.inputSize, weights, s.inputSize, 0.0f,
          projected, gateRows, pool);
    for (std::int64_t row = 0; row < rows; ++row) {
        float* target = projected + row * gateRows;
        for (std::int64_t g = 0; g < gateRows; ++g) target[g] += bias[g];
    }
}

inline float clipped(float value, float clip) {
    // Clip 0 or below leaves values untouched; otherwise clip 3 maps 5 to 3, -4 to -3 and 2 to 2.
    if (clip <= 0.0f) return value;
    return std::min(std::max(value, -clip), clip);
}

// One step of an LSTM's cell over its `hidden` units from the summed gate inputs `g` (input, output,
// forget, cell): c and h updated in place. The plain layer (no peepholes, clipping or coupled gates)
// has a loop of its own without branches, so it compiles to vector code.
QUILLO_VECTOR_CLONES void lstmCell(const float* g, float* c, float* h, std::int64_t hidden, const float* peep, float clip,
                                   bool inputForget) {
    // Taken only with no peepholes, no clipping and no coupled gate.
    if (peep == nullptr && clip <= 0.0f && !inputForget) {
        for (std::int64_t k = 0; k < hidden; ++k) {
            const float inputGate = sigmoid(g[k]);
            // g holds the gate blocks in the order input (0), output (hidden), forget (2 *
            // hidden), cell (3 * hidden).
            const float forgetGate = sigmoid(g[2 * hidden + k]);
            const float candidate = vectormath::tanh(g[3 * hidden + k]);
            const float cell = forgetGate * c[k] + inputGate * candidate;
            const float outputGate = sigmoid(g[hidden + k]);
            c[k] = cell;
            h[k] = outputGate * vectormath::tanh(cell);
        }
        return;
    }
    for (std::int64_t k = 0; k < hidden; ++k) {
        const float previous = c[k];
        // The input and forget peepholes read the previous cell state; the output peephole at 348
        // reads the new one.
        const float inputGate = sigmoid(clipped(g[k] + (peep ? peep[k] * previous : 0.0f), clip));
        // With input_forget the forget gate is 1 - input gate, so the forget block of g and its
        // peephole go unread.
        const float forgetGate = inputForget ? 1.0f - inputGate
                                             : sigmoid(clipped(g[2 * hidden + k] + (peep ? peep[2 * hidden + k] * previous : 0.0f), clip));
        const float candidate = vectormath::tanh(clipped(g[3 * hidden + k], clip));
        const float cell = forgetGate * previous + inputGate * candidate;
        const float outputGate = sigmoid(clipped(g[hidden + k] + (peep ? peep[hidden + k] * cell : 0.0f), clip));
        c[k] = cell;
        h[k] = outputGate * vectormath::tanh(cell);
    }
}

// For each direction run resets h and c from the initial states, takes the one-step or
// several-step path, and copies the final h and c into Y_h and Y_c.
class LSTMOperator final : public Operator {
public:
    explicit LSTMOperator(const NodeAttributes& attributes)
        : attributes_(attributes, {"Sigmoid", "Tanh", "Tanh"}), inputForget_(attributes.getInt("input_forget", 0) != 0) {}
    bool computesInFloat() const override { return true; }
    // Y, Y_h and Y_c.
    int outputLimit() const override { return 3; }

    // Constant W and R are packed once for the product kernel: a decoding step's two products by
    // them stream the whole of both matrices, and the packed layout streams in one run.
    // A sequence of one step (a decoder's token) instead multiplies [x, h] by W and R side by side,
    // packed together too: one product, one hand-over to the pool, rather than two.
    bool adoptConstant(int input, const Tensor& value) override {
        // Other inputs, and a W or R packGates will not pack, return false.
        if (input != 1 && input != 2) return false;
        PackedGates& packed = input == 1 ? packedW_ : packedR_;
        packed = packGates(value);
        if (packed.empty()) return false;
        if (input == 1) {
            // W's plain form may leave memory once adopted: keep it until R comes.
            pendingW_.assign(value.as<const float>(), value.as<const float>() + value.count());
            pendingWShape_ = value.shape;
        } else if (!pendingW_.empty() && pendingWShape_[0] == value.shape[0] && pendingWShape_[1] == value.shape[1]) {
            packedWR_ = packSideBySide(pendingW_.data(), pendingWShape_[2], value);
        }
        // Swapping with an empty vector releases the copy's memory, which clear would keep; done
        // whether or not the join was built.
        if (input == 2) std::vector<float>().swap(pendingW_);
        return true;
    }

    void run(KernelContext& context) const override {
        const RecurrentInputs inputs = readInputs(context, attributes_, 4);
        const Tensor* b = inputs.b;
        const Sequence& s = inputs.s;
        const std::int32_t* lengths = inputs.lengths;
        const Tensor* initialH = context.input(5);
        const Tensor* initialC = context.input(6);
        const Tensor* peepholes = context.input(7);
        requireState(initialH, s, "initial_h");
        requireState(initialC, s, "initial_c");
        const std::int64_t hidden = s.hidden;
        const std::int64_t gateRows = 4 * hidden;
        if (peepholes != nullptr) {
            requireType(*peepholes, ElementType::float32, "P");
            // Three peepholes per direction (input, output, forget), none for the cell.
            if (peepholes->shape != Dims{s.directions, 3 * hidden}) throw KernelFailure("P has shape " + peepholes->shape.description());
        }

        Tensor& y = context.output(0, ElementType::float32, s.outputShape());
        Tensor& yH = context.output(1, ElementType::float32, s.stateShape());
        Tensor& yC = context.output(2, ElementType::float32, s.stateShape());
        // Zeroed first because steps past an entry's length are never written and must read as
        // zero.
        std::fill_n(y.as<float>(), y.count(), 0.0f);

        // Scratch slots 0 to 4 here, slot 5 in runOneStep; for 5 steps, a batch of 2 and hidden
        // 16, the projection takes 5*2*64 = 640 floats.
        float* projected = context.scratch<float>(0, static_cast<std::size_t>(s.steps * s.batch * gateRows));
        float* gates = context.scratch<float>(1, static_cast<std::size_t>(s.batch * gateRows));
        float* h = context.scratch<float>(2, static_cast<std::size_t>(s.batch * hidden));
        float* c = context.scratch<float>(3, static_cast<std::size_t>(s.batch * hidden));
        float* bias = context.scratch<float>(4, static_cast<std::size_t>(gateRows));

        for (int d = 0; d < s.directions; ++d) {
            for (std::int64_t g = 0; g < gateRows; ++g) {
                // W's and R's biases both add to the same gate sums, so they are summed once per
                // direction. With 64 gate rows, direction 1 reads W's at 128 to 191 and R's at 192
                // to 255.
                bias[g] = b == nullptr ? 0.0f : b->as<const float>()[d * 2 * gateRows + g] + b->as<const float>()[d * 2 * gateRows + gateRows + g];
            }
            // Reset per direction, so the backward half starts from its own initial state rather
            // than the forward half's final one.
            for (std::int64_t batch = 0; batch < s.batch; ++batch) {
                const std::int64_t offset = s.stateOffset(d, batch);
                for (std::int64_t k = 0; k < hidden; ++k) {
                    h[batch * hidden + k] = initialH != nullptr ? initialH->as<const float>()[offset + k] : 0.0f;
                    c[batch * hidden + k] = initialC != nullptr ? initialC->as<const float>()[offset + k] : 0.0f;
                }
            }
            // With one step, direction does not change which step is read (t is 0 either way).
            if (s.steps == 1 && !packedWR_.empty()) {
                runOneStep(context, s, d, bias, h, c, gates, y, lengths, peepholes);
            } else {
                runSteps(context, s, d, bias, h, c, gates, projected, y, lengths, peepholes);
            }
            // For an entry shorter than steps, h and c hold the state after its last step, since
            // later steps leave them untouched.
            for (std::int64_t batch = 0; batch < s.batch; ++batch) {
                std::copy_n(h + batch * hidden, hidden, yH.as<float>() + s.stateOffset(d, batch));
                std::copy_n(c + batch * hidden, hidden, yC.as<float>() + s.stateOffset(d, batch));
            }
        }
    }

private:
    // One step: the gates of every entry are [x, h] [W, R]^T + bias, a single product.
    void runOneStep(KernelContext& context, const Sequence& s, int d, const float* bias, float* h, float* c, float* gates,
                    Tensor& y, const std::int32_t* lengths, const Tensor* peepholes) const {
        const std::int64_t hidden = s.hidden;
        const std::int64_t gateRows = 4 * hidden;
        // Each row of joined is that entry's x then its h, matching the columns of [W, R].
        const std::int64_t width = s.inputSize + hidden;
        const Tensor& x = context.in(0);
        float* joined = context.scratch<float>(5, static_cast<std::size_t>(s.batch * width));
        for (std::int64_t batch = 0; batch < s.batch; ++batch) {
            // inputRow(0, batch) finds step 0's row in either layout.
            std::copy_n(x.as<const float>() + s.inputRow(0, batch) * s.inputSize, s.inputSize, joined + batch * width);
            std::copy_n(h + batch * hidden, hidden, joined + batch * width + s.inputSize);
        }
        const Epilogue addBias{nullptr, bias, Activation::none};
        // One product gives x W^T + h R^T + bias for every entry.
        sgemm(s.batch, 1.0f, joined, width, *packedWR_[d], 0.0f, gates, gateRows, context.pool(), &addBias);
        const float* peep = peepholes != nullptr ? peepholes->as<const float>() + d * 3 * hidden : nullptr;
        for (std::int64_t batch = 0; batch < s.batch; ++batch) {
            // An entry of length 0 keeps its initial state and zero Y.
            if (lengths != nullptr && lengths[batch] < 1) continue;
            lstmCell(gates + batch * gateRows, c + batch * hidden, h + batch * hidden, hidden, peep, attributes_.clip, inputForget_);
            std::copy_n(h + batch * hidden, hidden, y.as<float>() + s.outputOffset(0, d, batch));
        }
    }

    // Several steps: every step's input projection in one product first, then each step's recurrence.
    void runSteps(KernelContext& context, const Sequence& s, int d, const float* bias, float* h, float* c, float* gates,
                  float* projected, Tensor& y, const std::int32_t* lengths, const Tensor* peepholes) const {
        const Tensor& x = context.in(0);
        const Tensor& w = context.in(1);
        const Tensor& r = context.in(2);
        const std::int64_t hidden = s.hidden;
        const std::int64_t gateRows = 4 * hidden;
        // Every step's projection is computed before any recurrence, since none depends on h.
        projectInputs(x, w, packedW_, s, d, gateRows, bias, projected, context.pool());
        // Null means R is packed and read from packedR_.
        const float* recurrence = packedR_.empty() ? r.as<const float>() + d * gateRows * hidden : nullptr;
        const float* peep = peepholes != nullptr ? peepholes->as<const float>() + d * 3 * hidden : nullptr;
        const bool reversed = attributes_.reversed(d);
        for (std::int64_t step = 0; step < s.steps; ++step) {
            for (std::int64_t batch = 0; batch < s.batch; ++batch) {
                const std::int64_t length = lengths != nullptr ? lengths[batch] : s.steps;
                // A reversed direction walks each entry's own length backwards: with length 3 of 5
                // steps, steps 0, 1, 2 read t = 2, 1, 0 and steps 3, 4 lie past its end.
                const std::int64_t t = reversed ? length - 1 - step : step;
                float* target = gates + batch * gateRows;
                if (step >= length) {
                    // The product below adds into every row, so finished entries get zeros; the
                    // cell loop then skips them.
                    std::fill_n(target, gateRows, 0.0f);
                    continue;
                }
                std::copy_n(projected + s.inputRow(t, batch) * gateRows, gateRows, target);
            }
            if (recurrence == nullptr) {
                // Beta 1 adds h R^T onto the projected inputs already in gates.
                sgemm(s.batch, 1.0f, h, hidden, *packedR_[d], 1.0f, gates, gateRows, context.pool());
            } else {
                sgemm(false, true, s.batch, gateRows, hidden, 1.0f, h, hidden, recurrence, hidden, 1.0f, gates, gateRows,
                      context.pool());
            }
            for (std::int64_t batch = 0; batch < s.batch; ++batch) {
                const std::int64_t length = lengths != nullptr ? lengths[batch] : s.steps;
                if (step >= length) continue;
                const std::int64_t t = reversed ? length - 1 - step : step;
                const float* g = gates + batch * gateRows;
                float* hb = h + batch * hidden;
                float* cb = c + batch * hidden;
                lstmCell(g, cb, hb, hidden, peep, attributes_.clip, inputForget_);
                // Written at position t, so a reversed direction's outputs land at their time
                // positions.
                std::copy_n(hb, hidden, y.as<float>() + s.outputOffset(t, d, batch));
            }
        }
    }

    // Each direction's [W, R] (gate rows of input + hidden values), packed; empty when either will not.
    static PackedGates packSideBySide(const float* w, std::int64_t inputSize, const Tensor& r) {
        const std::int64_t rows = r.shape[1];
        const std::int64_t hidden = r.shape[2];
        const std::int64_t width = inputSize + hidden;
        // One buffer reused for every direction, refilled before each pack.
        std::vector<float> joined(static_cast<std::size_t>(rows * width));
        PackedGates packed;
        for (std::int64_t d = 0; d < r.shape[0]; ++d) {
            for (std::int64_t row = 0; row < rows; ++row) {
                // W's offset uses R's row count, which adoptConstant has checked equals W's.
                std::copy_n(w + (d * rows + row) * inputSize, inputSize, joined.data() + row * width);
                std::copy_n(r.as<const float>() + (d * rows + row) * hidden, hidden, joined.data() + row * width + inputSize);
            }
            packed.push_back(PackedMatrix::pack(joined.data(), width, rows, true, width));
            // A failure for any direction drops all, so runOneStep never meets a missing
            // direction.
            if (packed.back() == nullptr) return {};
        }
        return packed;
    }

    RecurrentAttributes attributes_;
    bool inputForget_;
    // Filled by adoptConstant; empty means run multiplies the plain inputs.
    PackedGates packedW_, packedR_;  // W and R, when constant and packed
    PackedGates packedWR_;           // both side by side, for sequences of one step
    // Freed once R is adopted.
    std::vector<float> pendingW_;    // W while its R is awaited at load
    Dims pendingWShape_;
};

// Nothing is adopted at load: W and R are multiplied in their plain form on every run.
class GRUOperator final : public Operator {
public:
    explicit GRUOperator(const NodeAttributes& attributes)
        : attributes_(attributes, {"Sigmoid", "Tanh"}), linearBeforeReset_(attributes.getInt("linear_before_reset", 0) != 0) {}
    bool computesInFloat() const override { return true; }
    int outputLimit() const override { return 2; }

    void run(KernelContext& context) const override {
        const RecurrentInputs inputs = readInputs(context, attributes_, 3);
        const Tensor& x = inputs.x;
        const Tensor& w = inputs.w;
        const Tensor& r = inputs.r;
        const Tensor* b = inputs.b;
        const Sequence& s = inputs.s;
        const std::int32_t* lengths = inputs.lengths;
        const Tensor* initialH = context.input(5);
        requireState(initialH, s, "initial_h");
        const std::int64_t hidden = s.hidden;
        // Gate blocks in the order update, reset, candidate, as read at 603, 606 and 607.
        const std::int64_t gateRows = 3 * hidden;

        Tensor& y = context.output(0, ElementType::float32, s.outputShape());
        Tensor& yH = context.output(1, ElementType::float32, s.stateShape());
        std::fill_n(y.as<float>(), y.count(), 0.0f);

        float* projected = context.scratch<float>(0, static_cast<std::size_t>(s.steps * s.batch * gateRows));
        float* recurrent = context.scratch<float>(1, static_cast<std::size_t>(s.batch * gateRows));
        float* h = context.scratch<float>(2, static_cast<std::size_t>(s.batch * hidden));
        // Two batch × hidden halves: r * h, then its product with the candidate block of R.
        float* reset = context.scratch<float>(3, static_cast<std::size_t>(s.batch * hidden * 2));
        // First gateRows for the projection, then hidden values of the candidate's recurrent bias.
        float* bias = context.scratch<float>(4, static_cast<std::size_t>(2 * gateRows));
        float* resetProduct = reset + s.batch * hidden;

        for (int d = 0; d < s.directions; ++d) {
            // The input bias of every gate, and the recurrent bias of the update and reset gates, go into
            // the projection; the candidate's recurrent bias stays apart (it is multiplied by the reset).
            const float* inputBias = b != nullptr ? b->as<const float>() + d * 2 * gateRows : nullptr;
            const float* recurrentBias = b != nullptr ? inputBias + gateRows : nullptr;
            for (std::int64_t g = 0; g < gateRows; ++g) {
                // g below 2 * hidden covers the update and reset gates.
                const float recurrentPart = recurrentBias != nullptr && g < 2 * hidden ? recurrentBias[g] : 0.0f;
                bias[g] = (inputBias != nullptr ? inputBias[g] : 0.0f) + recurrentPart;
            }
            float* candidateBias = bias + gateRows;
            for (std::int64_t k = 0; k < hidden; ++k) candidateBias[k] = recurrentBias != nullptr ? recurrentBias[2 * hidden + k] : 0.0f;
            // An empty packed list selects the plain product in projectInputs.
            projectInputs(x, w, {}, s, d, gateRows, bias, projected, context.pool());
            for (std::int64_t batch = 0; batch < s.batch; ++batch) {
                for (std::int64_t k = 0; k < hidden; ++k) {
                    h[batch * hidden + k] = initialH != nullptr ? initialH->as<const float>()[s.stateOffset(d, batch) + k] : 0.0f;
                }
            }
            const float* recurrence = r.as<const float>() + d * gateRows * hidden;
            // The candidate block of R starts after 2 * hidden rows of hidden columns.
            const float* candidateWeights = recurrence + 2 * hidden * hidden;
            const bool reversed = attributes_.reversed(d);
            const float clip = attributes_.clip;
            for (std::int64_t step = 0; step < s.steps; ++step) {
                // Beta 0 overwrites recurrent each step with h R^T for all three gates, without
                // bias.
                sgemm(false, true, s.batch, gateRows, hidden, 1.0f, h, hidden, recurrence, hidden, 0.0f, recurrent, gateRows,
                      context.pool());
                if (!linearBeforeReset_) {
                    // The candidate reads (r * h) R_h: compute r for every entry first.
                    for (std::int64_t batch = 0; batch < s.batch; ++batch) {
                        const std::int64_t length = lengths != nullptr ? lengths[batch] : s.steps;
                        const std::int64_t t = reversed ? length - 1 - step : step;
                        for (std::int64_t k = 0; k < hidden; ++k) {
                            float gate = 0.0f;
                            // Entries past their length get gate 0, so their r * h row is zero;
                            // the update loop skips them anyway.
                            if (step < length) {
                                const float* p = projected + s.inputRow(t, batch) * gateRows;
                                gate = sigmoid(clipped(p[hidden + k] + recurrent[batch * gateRows + hidden + k], clip));
                            }
                            reset[batch * hidden + k] = gate * h[batch * hidden + k];
                        }
                    }
                    // Gives (r * h) R_h^T, the candidate's recurrent term when linear_before_reset
                    // is off.
                    sgemm(false, true, s.batch, hidden, hidden, 1.0f, reset, hidden, candidateWeights, hidden, 0.0f,
                          resetProduct, hidden);
                }
                for (std::int64_t batch = 0; batch < s.batch; ++batch) {
                    const std::int64_t length = lengths != nullptr ? lengths[batch] : s.steps;
                    if (step >= length) continue;
                    const std::int64_t t = reversed ? length - 1 - step : step;
                    const float* p = projected + s.inputRow(t, batch) * gateRows;
                    const float* q = recurrent + batch * gateRows;
                    float* hb = h + batch * hidden;
                    for (std::int64_t k = 0; k < hidden; ++k) {
                        const float update = sigmoid(clipped(p[k] + q[k], clip));
                        float candidate;
                        if (linearBeforeReset_) {
                            const float resetGate = sigmoid(clipped(p[hidden + k] + q[hidden + k], clip));
                            // linear_before_reset: r * (h R_h^T + recurrent candidate bias).
                            candidate = vectormath::tanh(clipped(p[2 * hidden + k] + resetGate * (q[2 * hidden + k] + candidateBias[k]), clip));
                        } else {
                            candidate = vectormath::tanh(clipped(p[2 * hidden + k] + resetProduct[batch * hidden + k] + candidateBias[k], clip));
                        }
                        // An update of 1 keeps the old state, 0 takes the candidate; for example,
                        // update 0.25 gives 0.75 * candidate + 0.25 * old.
                        hb[k] = (1.0f - update) * candidate + update * hb[k];
                    }
                    std::copy_n(hb, hidden, y.as<float>() + s.outputOffset(t, d, batch));
                }
            }
            // Shorter entries hold the state after their last step, since later steps skip them.
            for (std::int64_t batch = 0; batch < s.batch; ++batch) {
                std::copy_n(h + batch * hidden, hidden, yH.as<float>() + s.stateOffset(d, batch));
            }
        }
    }

private:
    RecurrentAttributes attributes_;
    bool linearBeforeReset_;
};

}  // namespace

// Registers both layers by their node type names.
void addRecurrentOperators(OperatorTable& table) {
    table.add("LSTM", factoryOf<LSTMOperator>());
    table.add("GRU", factoryOf<GRUOperator>());
}

}  // namespace platform::onnxengine
