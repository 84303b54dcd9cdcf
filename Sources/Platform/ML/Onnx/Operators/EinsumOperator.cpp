// Einsum over Float32, Int64 and Int32 operands, with "..." and the implicit output form. Two operands
// that form a (batched) matrix product are rearranged and multiplied with sgemm; every other equation
// (one or three operands, diagonals, broadcasting, labels summed within one operand) runs as a direct
// sum over all labels.
#include "Platform/ML/Onnx/Operators/KernelSupport.hpp"
#include "Platform/ML/Onnx/Operators/OperatorSets.hpp"
#include "Platform/ML/Onnx/Operators/Sgemm.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace platform::onnxengine {
namespace {

// Evaluates an Einsum equation over one or more same-typed inputs. The constructor splits the
// equation into one Term per input, plus an optional output Term. run gives every axis of every
// input a label, with "..." axes right-aligned into shared labels. It fixes one size per label,
// broadcasting 1 against larger sizes, and chooses the output labels. Two Float32 operands that
// productFits accepts go to runProduct. runProduct rearranges each operand into contiguous [batch,
// rows, cols] blocks with gather and multiplies them with sgemm. Every other case goes to
// runDirect, which walks all labels with an odometer and adds products into a zeroed output.
constexpr int letterCount = 52;
// Labels 0 to 51 are letters and the rest are the axes "..." covers, so up to Dims::maxRank
// ellipsis axes each get a label of their own.
constexpr int labelCount = letterCount + Dims::maxRank;  // letters, then the axes "..." stands for

// Small letters give 0 to 25 and capitals 26 to 51. Any other character gives -1, which parseTerm
// turns into a failure.
int letterId(char c) {
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return 26 + (c - 'A');
    return -1;
}

// One term of the equation: its letters in order, and where "..." stands (-1 when it does not).
struct Term {
    std::vector<int> letters;
    int ellipsisAt = -1;
};

// ellipsisAt counts the letters before "...", so "ab...c" gives letters [0, 1, 2] with ellipsisAt
// 2. A second "..." fails, and so does a lone '.', because it is not a label.
Term parseTerm(const std::string& text) {
    Term term;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, "...") == 0) {
            if (term.ellipsisAt >= 0) throw KernelFailure("a term may hold '...' only once");
            term.ellipsisAt = static_cast<int>(term.letters.size());
            // This skips two of the dots and the loop's ++i skips the third, so scanning resumes
            // after "...".
            i += 2;
            continue;
        }
        const int id = letterId(text[i]);
        if (id < 0) throw KernelFailure(std::string("the equation holds '") + text[i] + "', which is not a label");
        term.letters.push_back(id);
    }
    return term;
}

class EinsumOperator final : public Operator {
public:
    // Spaces are dropped first, so "ij, jk -> ik" parses as "ij,jk->ik". Without "->", the whole
    // string is the left side and run picks the output labels.
    explicit EinsumOperator(const NodeAttributes& attributes) {
        std::string equation;
        for (char c : attributes.getString("equation", "")) {
            if (c != ' ') equation += c;
        }
        if (equation.empty()) throw KernelFailure("needs an equation");
        const auto arrow = equation.find("->");
        std::string left = equation.substr(0, arrow);
        hasOutput_ = arrow != std::string::npos;
        if (hasOutput_) output_ = parseTerm(equation.substr(arrow + 2));
        std::size_t start = 0;
        // Each comma ends one input term. An empty term, as in ",ij", has no letters and fits only
        // a rank-0 input.
        while (true) {
            const auto comma = left.find(',', start);
            terms_.push_back(parseTerm(left.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    bool computesInFloat() const override { return true; }

    void run(KernelContext& context) const override {
        const int operands = context.inputCount();
        if (operands != static_cast<int>(terms_.size())) {
            throw KernelFailure("the equation has " + std::to_string(terms_.size()) + " terms for " + std::to_string(operands) + " inputs");
        }
        // The labels of every axis of every operand, "..." expanded right-aligned.
        int ellipsisRank = 0;
        // covered is how many axes this input's "..." must stand for. ellipsisRank keeps the
        // largest, and every "..." is aligned to that rank.
        for (int k = 0; k < operands; ++k) {
            const Tensor& x = context.in(k);
            const int letters = static_cast<int>(terms_[k].letters.size());
            const int covered = x.shape.rank - letters;
            // More letters than axes cannot match, and neither can leftover axes when the term has
            // no "...".
            if (covered < 0 || (covered > 0 && terms_[k].ellipsisAt < 0)) {
                throw KernelFailure("term " + std::to_string(k) + " does not fit an input of shape " + x.shape.description());
            }
            ellipsisRank = std::max(ellipsisRank, covered);
            requireSameType(x, context.in(0), "all inputs");
        }
        std::vector<std::vector<int>> axisLabels(operands);
        std::array<std::int64_t, labelCount> sizes;
        sizes.fill(-1);
        std::array<int, labelCount> uses{};
        for (int k = 0; k < operands; ++k) {
            const Tensor& x = context.in(k);
            const Term& term = terms_[k];
            const int covered = x.shape.rank - static_cast<int>(term.letters.size());
            for (int i = 0, letter = 0; i < x.shape.rank; ++i) {
                int label;
                if (term.ellipsisAt >= 0 && i >= term.ellipsisAt && i < term.ellipsisAt + covered) {
                    // Ellipsis axes are right-aligned. With ellipsisRank 3, an input whose "..."
                    // covers 2 axes labels them 53 and 54, lining up with the last two axes of the
                    // widest "...".
                    label = letterCount + (ellipsisRank - covered) + (i - term.ellipsisAt);
                } else {
                    label = term.letters[letter++];
                }
                axisLabels[k].push_back(label);
                // uses counts every appearance across all inputs, including repeats within one
                // term, and the implicit output reads it.
                ++uses[label];
                const std::int64_t size = x.shape[i];
                // Size 1 broadcasts. An unseen label, or one seen only at size 1, takes the new
                // size. A later 1 leaves an existing 5 as it is, while 5 against 3 fails.
                if (sizes[label] < 0 || sizes[label] == 1) sizes[label] = size;
                else if (size != sizes[label] && size != 1) {
                    throw KernelFailure("a label has sizes " + std::to_string(sizes[label]) + " and " + std::to_string(size));
                }
            }
        }
        std::vector<int> outLabels;
        if (hasOutput_) {
            // The loop runs one step past the last letter, so a "..." at the end of the output
            // term still places its labels.
            for (std::size_t i = 0; i <= output_.letters.size(); ++i) {
                if (static_cast<int>(i) == output_.ellipsisAt) {
                    for (int e = 0; e < ellipsisRank; ++e) outLabels.push_back(letterCount + e);
                }
                if (i < output_.letters.size()) outLabels.push_back(output_.letters[i]);
            }
        } else {
            for (int e = 0; e < ellipsisRank; ++e) outLabels.push_back(letterCount + e);
            // Letters used once, in character order (capitals first).
            for (int id = 26; id < 78; ++id) {
                const int letter = id % letterCount;  // capitals (26 to 51) before small letters (0 to 25)
                if (uses[letter] == 1) outLabels.push_back(letter);
            }
        }
        std::array<bool, labelCount> inOutput{};
        Dims shape;
        for (int label : outLabels) {
            // Both checks apply to explicit and implicit outputs. inOutput then marks the labels
            // that survive, and every other seen label is summed.
            if (sizes[label] < 0) throw KernelFailure("an output label appears in no input");
            if (inOutput[label]) throw KernelFailure("an output label is repeated");
            inOutput[label] = true;
            shape.push(sizes[label]);
        }
        Tensor& out = context.output(0, context.in(0).type, shape);
        // Only Float32 with two operands can take the sgemm path. Int64, Int32 and every equation
        // productFits rejects use the direct sum.
        dispatchNumeric(out.type, "the inputs", [&](auto element) {
            using T = decltype(element);
            if constexpr (std::is_same_v<T, float>) {
                if (operands == 2 && productFits(context, axisLabels, sizes, inOutput)) {
                    runProduct(context, axisLabels, sizes, outLabels, out);
                    return;
                }
            }
            runDirect<T>(context, axisLabels, sizes, outLabels, inOutput, out);
        });
    }

private:
    // Whether two operands form a plain batched product: no label twice in one operand, no
    // broadcasting, and every label either shared or kept in the output.
    static bool productFits(const KernelContext& context, const std::vector<std::vector<int>>& axisLabels,
                            const std::array<std::int64_t, labelCount>& sizes, const std::array<bool, labelCount>& inOutput) {
        // Bit k of where[label] marks that operand k has the label. "ij,jk->ik" fits. A repeat
        // such as "ii,ij->j" does not, nor does a size-1 axis meeting size 3. "ij,jk->i" fails
        // too, because k is summed within the second operand alone.
        std::array<int, labelCount> where{};
        for (int k = 0; k < 2; ++k) {
            const Tensor& x = context.in(k);
            for (std::size_t i = 0; i < axisLabels[k].size(); ++i) {
                const int label = axisLabels[k][i];
                if (where[label] & (1 << k)) return false;
                where[label] |= 1 << k;
                if (x.shape[static_cast<int>(i)] != sizes[label]) return false;
            }
        }
        for (int label = 0; label < labelCount; ++label) {
            // A value of 1 or 2 means only one operand holds the label, and the [batch, rows,
            // cols] layout has nowhere to sum it.
            if ((where[label] == 1 || where[label] == 2) && !inOutput[label]) return false;
        }
        return true;
    }

    // Copies `source` (axes of `sizes` with strides `strides`, in the order wanted) to contiguous memory.
    static void gather(const float* source, const std::vector<std::int64_t>& sizes, const std::vector<std::int64_t>& strides,
                       float* target) {
        // This is an odometer over sizes: each element steps the last index, and a wrap subtracts
        // stride × size and carries. Sizes [2, 3] with strides [1, 2] read offsets 0, 2, 4, 1, 3,
        // 5, the transpose of a row-major 3 × 2 block. No sizes copies one element, and any size 0
        // copies none.
        const int rank = static_cast<int>(sizes.size());
        std::int64_t total = 1;
        for (auto size : sizes) total *= size;
        std::vector<std::int64_t> index(sizes.size(), 0);
        std::int64_t offset = 0;
        for (std::int64_t o = 0; o < total; ++o) {
            target[o] = source[offset];
            for (int d = rank - 1; d >= 0; --d) {
                offset += strides[d];
                if (++index[d] < sizes[d]) break;
                offset -= strides[d] * sizes[d];
                index[d] = 0;
            }
        }
    }

    // These are row-major strides: shape [2, 3, 4] gives [12, 4, 1].
    static std::vector<std::int64_t> stridesOf(const Tensor& x) {
        std::vector<std::int64_t> strides(static_cast<std::size_t>(x.shape.rank));
        std::int64_t stride = 1;
        for (int d = x.shape.rank - 1; d >= 0; --d) {
            strides[d] = stride;
            stride *= x.shape[d];
        }
        return strides;
    }

    // Batch labels (both operands and the output), left (first and output), right (second and output)
    // and contracted (both, not the output): A as [batch, left, contracted], B as [batch, contracted,
    // right], one product per batch entry, then the result in the output's order.
    static void runProduct(KernelContext& context, const std::vector<std::vector<int>>& axisLabels,
                           const std::array<std::int64_t, labelCount>& sizes, const std::vector<int>& outLabels, Tensor& out) {
        const Tensor& a = context.in(0);
        const Tensor& b = context.in(1);
        auto has = [&](int k, int label) {
            return std::find(axisLabels[k].begin(), axisLabels[k].end(), label) != axisLabels[k].end();
        };
        std::vector<int> batch, left, right, contracted;
        // Output labels sort into batch, left or right by which operands hold them. contracted
        // takes the shared labels the output drops, in the first operand's axis order, so both
        // operands list them alike.
        for (int label : outLabels) {
            if (has(0, label) && has(1, label)) batch.push_back(label);
            else if (has(0, label)) left.push_back(label);
            else right.push_back(label);
        }
        for (int label : axisLabels[0]) {
            if (has(1, label) && std::find(outLabels.begin(), outLabels.end(), label) == outLabels.end()) contracted.push_back(label);
        }
        auto product = [&](const std::vector<int>& labels) {
            std::int64_t total = 1;
            for (int label : labels) total *= sizes[label];
            return total;
        };
        // An empty list has product 1, so "i,j->ij" runs with k = 1 as an outer product and
        // batches = 1.
        const std::int64_t batches = product(batch), m = product(left), n = product(right), k = product(contracted);
        auto arrange = [&](int operand, const std::vector<int>& order, float* target) {
            const Tensor& x = context.in(operand);
            const auto strides = stridesOf(x);
            std::vector<std::int64_t> orderedSizes, orderedStrides;
            for (int label : order) {
                const auto at = std::find(axisLabels[operand].begin(), axisLabels[operand].end(), label) - axisLabels[operand].begin();
                orderedSizes.push_back(sizes[label]);
                orderedStrides.push_back(strides[static_cast<std::size_t>(at)]);
            }
            gather(x.as<const float>(), orderedSizes, orderedStrides, target);
        };
        std::vector<int> orderA = batch, orderB = batch, orderC = batch;
        orderA.insert(orderA.end(), left.begin(), left.end());
        orderA.insert(orderA.end(), contracted.begin(), contracted.end());
        orderB.insert(orderB.end(), contracted.begin(), contracted.end());
        orderB.insert(orderB.end(), right.begin(), right.end());
        orderC.insert(orderC.end(), left.begin(), left.end());
        orderC.insert(orderC.end(), right.begin(), right.end());
        if (out.count() == 0) return;
        // Since productFits ruled out repeats, broadcasting and one-sided sums, each rearranged
        // operand holds exactly its input's element count.
        float* pa = context.scratch<float>(0, static_cast<std::size_t>(a.count()));
        float* pb = context.scratch<float>(1, static_cast<std::size_t>(b.count()));
        arrange(0, orderA, pa);
        arrange(1, orderB, pb);
        // When the output's labels already read batch, left, right, sgemm writes straight into it
        // and the final gather is skipped.
        const bool direct = orderC == outLabels;
        float* pc = direct ? out.as<float>() : context.scratch<float>(2, static_cast<std::size_t>(out.count()));
        for (std::int64_t index = 0; index < batches; ++index) {
            float* c = pc + index * m * n;
            // A contracted size of 0 leaves every sum empty, so the block is zeroed instead of
            // calling sgemm with k = 0.
            if (k == 0) {
                std::fill_n(c, m * n, 0.0f);
                continue;
            }
            sgemm(false, false, m, n, k, 1.0f, pa + index * m * k, k, pb + index * k * n, n, 0.0f, c, n);
        }
        if (direct) return;
        // The result's axes are in orderC; read them in the output's order.
        std::vector<std::int64_t> strideC(orderC.size());
        std::int64_t stride = 1;
        for (int d = static_cast<int>(orderC.size()) - 1; d >= 0; --d) {
            strideC[d] = stride;
            stride *= sizes[orderC[d]];
        }
        std::vector<std::int64_t> outSizes, outStrides;
        for (int label : outLabels) {
            const auto at = std::find(orderC.begin(), orderC.end(), label) - orderC.begin();
            outSizes.push_back(sizes[label]);
            outStrides.push_back(strideC[static_cast<std::size_t>(at)]);
        }
        gather(pc, outSizes, outStrides, out.as<float>());
    }

    // The sum over every label not in the output of the product of the operands.
    template <class T>
    static void runDirect(KernelContext& context, const std::vector<std::vector<int>>& axisLabels,
                          const std::array<std::int64_t, labelCount>& sizes, const std::vector<int>& outLabels,
                          const std::array<bool, labelCount>& inOutput, Tensor& out) {
        // Output labels lead the loop and summed labels follow in label order. The summed ones are
        // then innermost, and each run of reducedCount consecutive steps belongs to one output
        // element.
        std::vector<int> loop = outLabels;
        for (int label = 0; label < labelCount; ++label) {
            if (sizes[label] >= 0 && !inOutput[label]) loop.push_back(label);
        }
        const int operands = context.inputCount();
        const int rank = static_cast<int>(loop.size());
        // strides[k][d]: how far operand k moves when loop label d steps (0 where it is broadcast or absent).
        std::vector<std::vector<std::int64_t>> strides(operands, std::vector<std::int64_t>(loop.size(), 0));
        for (int k = 0; k < operands; ++k) {
            const Tensor& x = context.in(k);
            const auto own = stridesOf(x);
            for (std::size_t i = 0; i < axisLabels[k].size(); ++i) {
                if (x.shape[static_cast<int>(i)] == 1) continue;
                const auto d = std::find(loop.begin(), loop.end(), axisLabels[k][i]) - loop.begin();
                // += lets a label repeated in one operand walk its diagonal: "ii->i" on a [3, 3]
                // input gives stride 3 + 1 = 4, reading offsets 0, 4, 8. Size-1 axes are skipped,
                // so their stride stays 0 and they broadcast.
                strides[k][static_cast<std::size_t>(d)] += own[i];
            }
        }
        std::int64_t outCount = 1, reducedCount = 1;
        for (std::size_t d = 0; d < loop.size(); ++d) {
            if (d < outLabels.size()) outCount *= sizes[loop[d]];
            else reducedCount = checkedSize(reducedCount, sizes[loop[d]]);
        }
        T* target = out.as<T>();
        if (outCount == 0) return;
        checkedSize(outCount, reducedCount);
        std::vector<std::int64_t> index(loop.size(), 0);
        std::vector<std::int64_t> offsets(operands, 0);
        std::vector<const T*> sources(operands);
        for (int k = 0; k < operands; ++k) sources[k] = context.in(k).as<const T>();
        // The sums accumulate into a zeroed output. If a summed label has size 0, total is 0 and
        // the output stays all zeros.
        std::fill_n(target, outCount, T(0));
        const std::int64_t total = outCount * reducedCount;
        for (std::int64_t step = 0; step < total; ++step) {
            T term = 1;
            // Each step multiplies one element of every operand. With a single operand, the term
            // is just that element.
            for (int k = 0; k < operands; ++k) term = static_cast<T>(term * sources[k][offsets[k]]);
            // With outCount 2 and reducedCount 3, steps 0 to 2 add into element 0 and steps 3 to 5
            // into element 1.
            target[step / std::max<std::int64_t>(reducedCount, 1)] += term;
            // This is the same odometer as gather, except that each step moves every operand's
            // offset by its own stride for that label.
            for (int d = rank - 1; d >= 0; --d) {
                for (int k = 0; k < operands; ++k) offsets[k] += strides[k][d];
                if (++index[d] < sizes[loop[d]]) break;
                for (int k = 0; k < operands; ++k) offsets[k] -= strides[k][d] * sizes[loop[d]];
                index[d] = 0;
            }
        }
    }

    // There is one parsed term per input, in equation order. run requires the input count to
    // match.
    std::vector<Term> terms_;
    // This is read only when hasOutput_ is set; otherwise run builds the implicit output.
    Term output_;
    bool hasOutput_ = false;
};

}  // namespace

void addEinsumOperator(OperatorTable& table) { table.add("Einsum", factoryOf<EinsumOperator>()); }

}  // namespace platform::onnxengine
