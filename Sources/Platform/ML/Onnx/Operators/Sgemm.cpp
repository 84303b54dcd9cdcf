#include "Platform/ML/Onnx/Operators/Sgemm.hpp"

#include "Platform/ML/Onnx/Fusion.hpp"
#include "Platform/ML/Onnx/KernelFailure.hpp"
#include "Platform/ML/Onnx/Operators/VectorMath.hpp"
#include "Platform/ML/Onnx/Tensor.hpp"
#include "Platform/ML/Onnx/ThreadPool.hpp"

#include <oneapi/dnnl/dnnl.hpp>


#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <cstdlib>
#include <new>
#include <tuple>
#include <optional>
#include <string>
#include <vector>

extern "C" void omp_set_num_threads(int);

namespace platform::onnxengine {

namespace {

// Products below this many multiply-adds are one piece: handing them out costs more than they take.
constexpr std::int64_t pieceWork = std::int64_t(1) << 20;
// Products by a matrix given at run time below this many multiply-adds are one piece too: cut into two
// or three they took longer on four threads than whole on one (ECAPA's 64-filter convolutions over
// 300 frames, 3.7 M: 48 us whole, 59 us in pieces; the model 7.4 -> 6.5 ms at four threads).
constexpr std::int64_t wholeWork = std::int64_t(1) << 22;
// At most this many pieces per product; more only add overhead.
constexpr std::int64_t maximumPieces = 8;
// Pieces are whole multiples of these many columns or rows: measured on products of speech shapes,
// narrower column blocks cost up to twice the time on one thread, row blocks of 32 about 5 %.
constexpr std::int64_t columnBlock = 256;
constexpr std::int64_t rowBlock = 32;

// oneDNN's kernels (chosen by measurement over OpenBLAS and BLIS on the tall, narrow products of speech
// encoders: JIT code for the processor's widest vector unit, picked at run time). Its own OpenMP threads
// stay at one per calling thread: the engine's pool spreads the work.
void keepKernelsToOneThread() {
    thread_local const bool single = [] {
        omp_set_num_threads(1);
        return true;
    }();
    (void)single;
}

// A product the library could not make: memory that ran out is the system's (std::bad_alloc, reported
// as such with what the run held), anything else the product's own failure.
[[noreturn]] void failProduct(dnnl_status_t status, const std::string& what) {
    if (status == dnnl_out_of_memory) throw std::bad_alloc();
    throw KernelFailure("the matrix product failed" + (what.empty() ? " (status " + std::to_string(status) + ")" : ": " + what));
}

void product(bool transposeA, bool transposeB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha, const float* a,
             std::int64_t lda, const float* b, std::int64_t ldb, float beta, float* c, std::int64_t ldc) {
    keepKernelsToOneThread();
    const dnnl_status_t status = dnnl_sgemm(transposeA ? 'T' : 'N', transposeB ? 'T' : 'N', m, n, k, alpha, a, lda, b, ldb,
                                            beta, c, ldc);
    if (status != dnnl_success) failProduct(status, "");
}

// How many pieces a product of `work` multiply-adds over `blocks` blocks is cut into. It depends on the
// shape alone, never on the threads, so every element is computed by the same call whatever the pool's
// size.
std::int64_t piecesFor(std::int64_t work, std::int64_t blocks) {
    if (work < wholeWork) return 1;
    return std::max<std::int64_t>(1, std::min({maximumPieces, work / pieceWork, blocks}));
}

// [begin, end) of piece `index` of `pieces` over `extent`, in whole blocks of `block`.
void pieceRange(std::int64_t extent, std::int64_t block, std::int64_t pieces, std::int64_t index, std::int64_t& begin,
                std::int64_t& end) {
    const std::int64_t blocks = (extent + block - 1) / block;
    begin = std::min(extent, blocks * index / pieces * block);
    end = std::min(extent, blocks * (index + 1) / pieces * block);
}

// Products of a few rows (a decoding step: one token, one frame) stream the whole of B once for little
// arithmetic, so their speed is that of reading B. They get kernels of their own, cut by the pool's size
// so that every thread streams its share; each element is still computed by one call in a fixed
// order, whatever the pieces.
constexpr std::int64_t fewRows = 4;
constexpr std::int64_t fewRowsPieceWork = std::int64_t(1) << 16;
// Pieces of a few-row product are whole multiples of this many columns of C: fine enough that the
// pieces come out nearly equal (a 2560-column gate product cut into eight pieces in blocks of 256 gave
// pieces of one and two blocks, and the threads with two set the time).
constexpr std::int64_t fewRowsSplit = 128;

// How many pieces a few-row product of `work` multiply-adds over `blocks` column blocks is cut into: one
// on one thread (B read in the longest runs), otherwise two per thread, so that one thread held up
// elsewhere leaves less for the others to wait on.
std::int64_t fewRowPieces(ThreadPool* pool, std::int64_t work, std::int64_t blocks) {
    const std::int64_t threads = pool == nullptr ? 1 : pool->size();
    const std::int64_t most = threads == 1 ? 1 : std::min(maximumPieces, 2 * threads);
    return std::max<std::int64_t>(1, std::min({most, work / fewRowsPieceWork, blocks}));
}

// [begin, end) of piece `index` of `pieces` over `extent`, in whole blocks: the ranges pieceRange cuts,
// handed out so that each thread's own pieces (the pool gives thread t pieces t, t + threads, ... first)
// are next to each other and together as even as the blocks allow. The ranges themselves depend on
// the extent and the piece count alone; the pool only decides which index covers which. Cut in plain
// order, the 2560 columns of a one-step LSTM's gates came out as pieces of 2, 3, 2, 3 ... blocks, and
// the threads with two pieces of 3 set the time.
void threadMajorPieceRange(std::int64_t extent, std::int64_t block, std::int64_t pieces, const ThreadPool* pool, std::int64_t index,
                      std::int64_t& begin, std::int64_t& end) {
    const std::int64_t threads = pool == nullptr ? 1 : std::max<std::int64_t>(1, std::min<std::int64_t>(pool->size(), pieces));
    const std::int64_t thread = index % threads;
    // The pieces of the threads before this one come first: thread t owns ceil((pieces - t) / threads).
    std::int64_t position = index / threads;
    for (std::int64_t t = 0; t < thread; ++t) position += (pieces - t + threads - 1) / threads;
    pieceRange(extent, block, pieces, position, begin, end);
}

// c[j] = alpha * dot(a, b + j * ldb) (+ beta * c[j]) for j in [begin, end): rows of B against one row of A.
// Each row is summed in 32 lanes over k in order, the lanes then added pairwise. Four rows run side by
// side, so that eight vector sums hide the latency of the multiply-adds and four rows stream at once;
// rows left over take the same arithmetic one at a time, so every c[j] is the same whichever group it
// falls in.
QUILLO_VECTOR_CLONES void dotRows(const float* a, const float* b, std::int64_t ldb, std::int64_t k, std::int64_t begin,
                                  std::int64_t end, float alpha, float beta, float* c) {
    constexpr int lanes = 32;
    const std::int64_t whole = k / lanes * lanes;
    auto store = [&](std::int64_t j, float sum) { c[j] = beta == 0.0f ? alpha * sum : alpha * sum + beta * c[j]; };
    std::int64_t j = begin;
    for (; j + 4 <= end; j += 4) {
        const float* r0 = b + j * ldb;
        const float* r1 = r0 + ldb;
        const float* r2 = r1 + ldb;
        const float* r3 = r2 + ldb;
        float p0[lanes] = {}, p1[lanes] = {}, p2[lanes] = {}, p3[lanes] = {};
        const bool another = j + 8 <= end;
        for (std::int64_t i = 0; i < whole; i += lanes) {
            if (another) {
                // The next four rows' lines at the same place: a matrix-vector product is as fast as
                // memory can deliver B, and the processor's own prefetching alone leaves it waiting.
                for (int r = 4; r < 8; ++r) {
                    __builtin_prefetch(r0 + r * ldb + i);
                    __builtin_prefetch(r0 + r * ldb + i + lanes / 2);
                }
            }
            for (int l = 0; l < lanes; ++l) {
                const float value = a[i + l];
                p0[l] += value * r0[i + l];
                p1[l] += value * r1[i + l];
                p2[l] += value * r2[i + l];
                p3[l] += value * r3[i + l];
            }
        }
        for (std::int64_t i = whole; i < k; ++i) {
            const float value = a[i];
            p0[i - whole] += value * r0[i];
            p1[i - whole] += value * r1[i];
            p2[i - whole] += value * r2[i];
            p3[i - whole] += value * r3[i];
        }
        for (int width = lanes / 2; width > 0; width /= 2) {
            for (int l = 0; l < width; ++l) {
                p0[l] += p0[l + width];
                p1[l] += p1[l + width];
                p2[l] += p2[l + width];
                p3[l] += p3[l + width];
            }
        }
        store(j, p0[0]);
        store(j + 1, p1[0]);
        store(j + 2, p2[0]);
        store(j + 3, p3[0]);
    }
    for (; j < end; ++j) {
        const float* row = b + j * ldb;
        float partial[lanes] = {};
        for (std::int64_t i = 0; i < whole; i += lanes) {
            for (int l = 0; l < lanes; ++l) partial[l] += a[i + l] * row[i + l];
        }
        for (std::int64_t i = whole; i < k; ++i) partial[i - whole] += a[i] * row[i];
        for (int width = lanes / 2; width > 0; width /= 2) {
            for (int l = 0; l < width; ++l) partial[l] += partial[l + width];
        }
        store(j, partial[0]);
    }
}

// c[j] = alpha * sum_i a[i] * b[i * ldb + j] (+ beta * c[j]) for j in [begin, end), a chunk at a time:
// one row of A against the columns of B. Each c[j] sums over i in order, whatever the chunks.
// Columns of C summed at a time: a row of B is read in runs this long (the sums stay in the nearest
// cache), long enough for the processor's prefetching to stream B from memory.
constexpr std::int64_t scaleRowsChunk = 4096;

QUILLO_VECTOR_CLONES void scaleRows(const float* a, const float* b, std::int64_t ldb, std::int64_t k, std::int64_t begin,
                                    std::int64_t end, float alpha, float beta, float* c) {
    float sums[scaleRowsChunk];
    for (std::int64_t first = begin; first < end; first += scaleRowsChunk) {
        const std::int64_t width = std::min(scaleRowsChunk, end - first);
        std::fill_n(sums, width, 0.0f);
        for (std::int64_t i = 0; i < k; ++i) {
            const float value = a[i];
            const float* row = b + i * ldb + first;
            for (std::int64_t j = 0; j < width; ++j) sums[j] += value * row[j];
        }
        float* target = c + first;
        if (beta == 0.0f) {
            for (std::int64_t j = 0; j < width; ++j) target[j] = alpha * sums[j];
        } else {
            for (std::int64_t j = 0; j < width; ++j) target[j] = alpha * sums[j] + beta * target[j];
        }
    }
}

// C = alpha * A op(B) + beta * C for at most `fewRows` rows of an untransposed A.
void fewRowProduct(bool transposeB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha, const float* a,
                   std::int64_t lda, const float* b, std::int64_t ldb, float beta, float* c, std::int64_t ldc,
                   ThreadPool* pool, const Epilogue* epilogue) {
    // Each element is one call's sum over k in order, whatever the columns around it, so these pieces
    // may follow the pool's size: one thread reads B in the longest runs as one piece; several get two
    // pieces each, so that one held up elsewhere leaves less for the others to wait on.
    const std::int64_t pieces = fewRowPieces(pool, m * n * k, (n + fewRowsSplit - 1) / fewRowsSplit);
    parallelFor(pool, pieces, [&](std::int64_t index) {
        std::int64_t begin, end;
        threadMajorPieceRange(n, fewRowsSplit, pieces, pool, index, begin, end);
        if (begin >= end) return;
        for (std::int64_t row = 0; row < m; ++row) {
            if (transposeB) {
                dotRows(a + row * lda, b, ldb, k, begin, end, alpha, beta, c + row * ldc);
            } else {
                scaleRows(a + row * lda, b, ldb, k, begin, end, alpha, beta, c + row * ldc);
            }
        }
        if (epilogue != nullptr) applyEpilogue(*epilogue, c + begin, ldc, 0, m, begin, end - begin);
    });
}

// Packed weights. oneDNN's blocked-register products read B as column panels: for each panel of
// `panel` columns, K rows (rounded up to 16, the extra rows zero) of `panel` values each. A product's
// kernel is compiled for the shapes of its operands (see KernelCache).

dnnl::engine& cpuEngine() {
    static dnnl::engine engine(dnnl::engine::kind::cpu, 0);
    return engine;
}

using Tag = dnnl::memory::format_tag;
using DataType = dnnl::memory::data_type;

// The panel layouts the kernels read, with their widths.
constexpr std::pair<Tag, std::int64_t> panelLayouts[] = {{Tag::BA16a64b, 64}, {Tag::BA16a48b, 48}, {Tag::BA16a32b, 32},
                                                           {Tag::BA16a16b, 16}};

dnnl::memory::desc matrixDesc(std::int64_t rows, std::int64_t columns, std::int64_t stride) {
    return dnnl::memory::desc({rows, columns}, DataType::f32, dnnl::memory::dims{stride, 1});
}

// Zeroed memory for a packed matrix (its padding must read as zero). Large ones in huge pages: a
// model's weights are then touched with a few page faults rather than one per 4 KiB (loading a 2.4 GB
// model took seconds of faults), and the products that stream them meet fewer address-translation
// misses.
std::shared_ptr<void> zeroedMemory(std::size_t bytes) {
    if (bytes < hugePageThreshold) {
        auto buffer = std::make_shared<Buffer>();
        void* data = buffer->reserve(bytes);
        std::memset(data, 0, bytes);
        return std::shared_ptr<void>(buffer, data);
    }
    // Below a huge page in pages of their own: a run's buffer of this size takes a whole huge page, which
    // took each 1 MiB matrix (a 512 x 512 projection) 2 MiB, a third more for the weights of a
    // transformer. Above, the last huge page is whole only when more than half of it is used.
    if (bytes < hugePageSize) {
        void* data = std::aligned_alloc(64, (bytes + 63) / 64 * 64);
        if (data == nullptr) throw std::bad_alloc();
        std::memset(data, 0, bytes);
        return std::shared_ptr<void>(data, [](void* memory) { std::free(memory); });
    }
    return hugePageMemory(bytes);
}

// Rows of A per call of a product by packed B.
constexpr std::int64_t blockRows = 128;

// The rows of the kernel that computes a piece of `rows` rows: whole classes of 16 rows (8 below
// that), so that a product's last piece, whose rows follow the input's length, finds a kernel made for
// an earlier length. Making one took 1-10 ms, and each new length of a vocoder's input made a new one
// for every layer shape. Each element of C is the same whatever the rows around it (the kernel's sums
// follow K alone), so the padded rows change nothing but the time.
std::int64_t kernelRowsFor(std::int64_t rows) { return rows <= 8 ? 8 : (rows + 15) / 16 * 16; }

// Columns of C per piece of a product by packed B: the nearest multiple of the panel to columnBlock.
std::int64_t packedColumnBlock(std::int64_t panel) { return std::max<std::int64_t>(1, columnBlock / panel) * panel; }

// The column cut of a product by packed B whose rows go in `rowPieces` pieces of `pieceRows`: the
// number of column pieces (and the whole panels they are cut in) that ends the product soonest on
// `threads` threads, each thread computing its own pieces (t, t + threads, ...; the pool's order).
// Cutting only until there were pieces for every thread left the rows' shares uneven: 200 frames on
// four threads went as 128 and 72 rows by half the columns each, so that two threads had 128 rows to
// do and two 80 (their kernel's rows), and the product took 28 % longer than an even share. Cut in
// quarters of the columns, each thread has both row pieces of its own quarter. A piece costs its
// kernel's rows times its columns, and a little more for being a piece at all; of equal costs, the
// fewer pieces win. The given cut is among those weighed, so it only changes for a better one.
void balanceColumnPieces(std::int64_t m, std::int64_t n, std::int64_t k, std::int64_t pieceRows, std::int64_t rowPieces,
                         std::int64_t panel, std::int64_t threads, std::int64_t wanted, std::int64_t& columnPieces,
                         std::int64_t& columnUnit) {
    // Columns are cut in whole panels of at least half a column block: narrower pieces read B in
    // runs too short for the kernel.
    const std::int64_t unit = std::max<std::int64_t>(1, (columnBlock / 2 + panel - 1) / panel) * panel;
    const std::int64_t units = (n + unit - 1) / unit;
    const std::int64_t most = std::max(columnPieces, std::min({units, std::max<std::int64_t>(1, maximumPieces / rowPieces),
                                                               (2 * wanted + rowPieces - 1) / rowPieces}));
    // What a piece costs beyond its multiply-adds (starting the kernel, claiming it), in multiply-adds.
    constexpr std::int64_t pieceCost = std::int64_t(1) << 16;
    auto finish = [&](std::int64_t pieces, std::int64_t cut) {
        const std::int64_t total = rowPieces * pieces;
        const std::int64_t used = std::min(threads, total);
        std::int64_t longest = 0;
        for (std::int64_t thread = 0; thread < used; ++thread) {
            std::int64_t cost = 0;
            for (std::int64_t index = thread; index < total; index += used) {
                const std::int64_t rowBegin = index / pieces * pieceRows;
                std::int64_t begin, end;
                pieceRange(n, cut, pieces, index % pieces, begin, end);
                if (begin < end) cost += kernelRowsFor(std::min(m, rowBegin + pieceRows) - rowBegin) * (end - begin) * k + pieceCost;
            }
            longest = std::max(longest, cost);
        }
        return longest;
    };
    std::int64_t best = finish(columnPieces, columnUnit);
    for (std::int64_t pieces = 1; pieces <= most; ++pieces) {
        const std::int64_t cost = finish(pieces, unit);
        if (cost < best || (cost == best && pieces < columnPieces)) {
            best = cost;
            columnPieces = pieces;
            columnUnit = unit;
        }
    }
}

// Rows of C of a few rows of A by one panel of 64 columns: each element summed over k in order, as
// scaleRows sums it (the same arithmetic as on an unpacked B), the sums kept in registers.
constexpr std::int64_t widePanel = 64;

template <int Rows>
[[gnu::always_inline]] inline void panelRows(const float* a, std::int64_t lda, const float* panel, std::int64_t k,
                                             std::int64_t width, float alpha, float beta, float* c, std::int64_t ldc) {
    float sums[Rows][widePanel] = {};
    for (std::int64_t i = 0; i < k; ++i) {
        const float* row = panel + i * widePanel;
        for (int r = 0; r < Rows; ++r) {
            const float value = a[r * lda + i];
            for (int j = 0; j < widePanel; ++j) sums[r][j] += value * row[j];
        }
    }
    for (int r = 0; r < Rows; ++r) {
        float* target = c + r * ldc;
        if (beta == 0.0f) {
            for (std::int64_t j = 0; j < width; ++j) target[j] = alpha * sums[r][j];
        } else {
            for (std::int64_t j = 0; j < width; ++j) target[j] = alpha * sums[r][j] + beta * target[j];
        }
    }
}

QUILLO_VECTOR_CLONES void widePanelRows(const float* a, std::int64_t lda, std::int64_t rows, const float* panel, std::int64_t k,
                                        std::int64_t width, float alpha, float beta, float* c, std::int64_t ldc) {
    for (std::int64_t row = 0; row < rows;) {
        switch (std::min<std::int64_t>(rows - row, 2)) {
            case 2: panelRows<2>(a + row * lda, lda, panel, k, width, alpha, beta, c + row * ldc, ldc); row += 2; break;
            default: panelRows<1>(a + row * lda, lda, panel, k, width, alpha, beta, c + row * ldc, ldc); row += 1; break;
        }
    }
}

// C = alpha * A B (+ beta * C) for rows of A and columns [begin, end) of the packed B, begin a multiple
// of the panel, panel by panel: each panel a row-major K x panel matrix.
void productByPanels(const float* a, std::int64_t lda, std::int64_t rows, const float* packed, std::int64_t panel,
                     std::int64_t panelStride, std::int64_t k, std::int64_t begin, std::int64_t end, float alpha, float beta,
                     float* c, std::int64_t ldc) {
    for (std::int64_t first = begin; first < end; first += panel) {
        const std::int64_t width = std::min(panel, end - first);
        const float* b = packed + first / panel * panelStride;
        if (panel == widePanel) {
            widePanelRows(a, lda, rows, b, k, width, alpha, beta, c + first, ldc);
        } else {
            for (std::int64_t row = 0; row < rows; ++row) {
                scaleRows(a + row * lda, b, panel, k, 0, width, alpha, beta, c + row * ldc + first);
            }
        }
    }
}

}  // namespace

void prepareProductKernels() {
    static std::once_flag prepared;
    std::call_once(prepared, [] {
        float a[64] = {}, b[64] = {}, c[64] = {};
        product(false, false, 8, 8, 8, 1.0f, a, 8, b, 8, 0.0f, c, 8);
    });
}

Activation activationNamed(const std::string& name) {
    if (name.empty()) return Activation::none;
    if (name == "Relu") return Activation::relu;
    if (name == "Swish") return Activation::swish;
    if (name == tanhGeluType) return Activation::tanhGelu;
    throw KernelFailure("unknown fused activation '" + name + "'");
}

namespace {

// One row of an epilogue in a single pass: each value's biases added and its activation applied while
// it is in a register (passes of their own read and wrote the block up to three times). The same
// arithmetic as separate passes, in the same order.
template <bool RowBias, bool ColumnBias, class F>
[[gnu::always_inline]] inline void epilogueRow(float* target, float rowValue, const float* bias, std::int64_t columns, F activation) {
    for (std::int64_t column = 0; column < columns; ++column) {
        float value = target[column];
        if constexpr (RowBias) value += rowValue;
        if constexpr (ColumnBias) value += bias[column];
        target[column] = activation(value);
    }
}

template <class F>
[[gnu::always_inline]] inline void epilogueRows(const Epilogue& epilogue, float* c, std::int64_t ldc, std::int64_t rowBegin,
                                                std::int64_t rows, std::int64_t columnBegin, std::int64_t columns, F activation) {
    const float* bias = epilogue.columnBias != nullptr ? epilogue.columnBias + columnBegin : nullptr;
    for (std::int64_t row = 0; row < rows; ++row) {
        float* target = c + row * ldc;
        const float value = epilogue.rowBias != nullptr ? epilogue.rowBias[rowBegin + row] : 0.0f;
        if (epilogue.rowBias != nullptr && bias != nullptr) {
            epilogueRow<true, true>(target, value, bias, columns, activation);
        } else if (epilogue.rowBias != nullptr) {
            epilogueRow<true, false>(target, value, bias, columns, activation);
        } else if (bias != nullptr) {
            epilogueRow<false, true>(target, value, bias, columns, activation);
        } else {
            epilogueRow<false, false>(target, value, bias, columns, activation);
        }
    }
}

}  // namespace

QUILLO_VECTOR_CLONES void applyEpilogue(const Epilogue& epilogue, float* c, std::int64_t ldc, std::int64_t rowBegin, std::int64_t rows,
                   std::int64_t columnBegin, std::int64_t columns) {
    switch (epilogue.activation) {
        case Activation::none:
            if (epilogue.rowBias == nullptr && epilogue.columnBias == nullptr) return;
            epilogueRows(epilogue, c, ldc, rowBegin, rows, columnBegin, columns, [](float value) { return value; });
            break;
        case Activation::relu:
            // max(x, 0) keeps NaN as the reference's comparison does (NaN > 0 is false: 0).
            epilogueRows(epilogue, c, ldc, rowBegin, rows, columnBegin, columns, [](float value) { return value > 0.0f ? value : 0.0f; });
            break;
        case Activation::swish:
            // The biases first, then each row through the sixteen-lane SiLU while it is in cache: the
            // same values as the Swish node's array form gives.
            if (epilogue.rowBias != nullptr || epilogue.columnBias != nullptr) {
                epilogueRows(epilogue, c, ldc, rowBegin, rows, columnBegin, columns, [](float value) { return value; });
            }
            for (std::int64_t row = 0; row < rows; ++row) vectormath::siluArray(c + row * ldc, c + row * ldc, columns);
            break;
        case Activation::tanhGelu:
            // The biases, then each row through GELU's steps while it is in cache, as the separate
            // nodes compute them.
            if (epilogue.rowBias != nullptr || epilogue.columnBias != nullptr) {
                epilogueRows(epilogue, c, ldc, rowBegin, rows, columnBegin, columns, [](float value) { return value; });
            }
            for (std::int64_t row = 0; row < rows; ++row) {
                vectormath::tanhGeluSteps(c + row * ldc, c + row * ldc, columns, epilogue.activationConstants);
            }
            break;
    }
}

void sgemm(bool transposeA, bool transposeB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha, const float* a,
           std::int64_t lda, const float* b, std::int64_t ldb, float beta, float* c, std::int64_t ldc, ThreadPool* pool,
           const Epilogue* epilogue) {
    if (m <= 0 || n <= 0) return;
    for (std::int64_t size : {m, n, k, lda, ldb, ldc}) {
        if (size > INT_MAX) throw KernelFailure("a matrix dimension of " + std::to_string(size) + " is too large");
    }
    if (k <= 0) {
        for (std::int64_t row = 0; row < m; ++row) {
            for (std::int64_t column = 0; column < n; ++column) {
                float& value = c[row * ldc + column];
                value = beta == 0.0f ? 0.0f : value * beta;  // beta 0 ignores what C held, NaN included
            }
        }
        if (epilogue != nullptr) applyEpilogue(*epilogue, c, ldc, 0, m, 0, n);
        return;
    }
    // With beta 0 the kernels do not read C, so whatever it held (NaN included) does not show.
    if (m <= fewRows && !transposeA) {
        fewRowProduct(transposeB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, pool, epilogue);
        return;
    }
    if (n == 1 && !transposeA && (transposeB || ldb == 1) && ldc == 1) {
        // One column of C (a squeeze-excitation's products over a channel's mean): the transposed
        // product, a single row, by the few-row kernels, which stream A's rows once; the library's
        // general product packed them first. The row biases become the one row's column biases.
        Epilogue turned;
        if (epilogue != nullptr) {
            turned = Epilogue{epilogue->columnBias, epilogue->rowBias, epilogue->activation, epilogue->activationConstants};
        }
        fewRowProduct(true, 1, m, k, alpha, b, k, a, lda, beta, c, m, pool, epilogue != nullptr ? &turned : nullptr);
        return;
    }
    // Cut along whichever axis has more blocks.
    const std::int64_t columnBlocks = (n + columnBlock - 1) / columnBlock;
    const std::int64_t rowBlocks = (m + rowBlock - 1) / rowBlock;
    const bool byRows = rowBlocks > columnBlocks;
    const std::int64_t pieces = piecesFor(m * n * k, byRows ? rowBlocks : columnBlocks);
    parallelFor(pool, pieces, [&](std::int64_t index) {
        std::int64_t begin, end;
        threadMajorPieceRange(byRows ? m : n, byRows ? rowBlock : columnBlock, pieces, pool, index, begin, end);
        if (begin >= end) return;
        if (byRows) {
            product(transposeA, transposeB, end - begin, n, k, alpha, transposeA ? a + begin : a + begin * lda, lda, b, ldb,
                    beta, c + begin * ldc, ldc);
            if (epilogue != nullptr) applyEpilogue(*epilogue, c + begin * ldc, ldc, begin, end - begin, 0, n);
        } else {
            product(transposeA, transposeB, m, end - begin, k, alpha, a, lda, transposeB ? b + begin * ldb : b + begin, ldb,
                    beta, c + begin, ldc);
            if (epilogue != nullptr) applyEpilogue(*epilogue, c + begin, ldc, 0, m, begin, end - begin);
        }
    });
}

// A product kernel for one shape of piece: `rows` rows of A (row stride lda) by `columns` columns of a
// packed B of K rows in `layout`, into C of `columns` columns. Null primitive: the library has no
// kernel for the packed layout at this shape, and the piece is computed panel by panel instead.
struct CompiledProduct {
    std::optional<dnnl::matmul> primitive;
    dnnl::memory::desc source, weights, destination;
    std::size_t scratchpad = 0;
};

// The kernels made so far, shared by every packed matrix (a kernel does not hold its operands, so the
// layers of a model that have one shape share one). Making one costs about as much as a mid-sized
// product, so they are kept: their number is bounded because products are run in blocks of at most
// blockRows rows (a few shapes per distinct K and N, whatever the lengths of the inputs), and past a
// bound the oldest are let go.
class KernelCache {
public:
    static KernelCache& shared() {
        static KernelCache cache;
        return cache;
    }

    std::shared_ptr<const CompiledProduct> find(Tag layout, std::int64_t rows, std::int64_t columns, std::int64_t k,
                                                std::int64_t lda, float alpha, float beta) {
        const Key key{static_cast<int>(layout), rows, columns, k, lda, alpha, beta};
        std::lock_guard lock(mutex_);
        auto found = kernels_.find(key);
        if (found != kernels_.end()) return found->second;
        // The library plans a kernel for as many threads as the thread that makes it may use, and
        // runs it on that many. Pieces run on one thread each, and a kernel may now be made on a
        // pool's worker, which had not been kept to one thread before its first piece: each kernel
        // is planned for one thread, whichever thread makes it first.
        keepKernelsToOneThread();
        auto made = std::make_shared<CompiledProduct>();
        made->source = matrixDesc(rows, k, lda);
        made->weights = dnnl::memory::desc({k, columns}, DataType::f32, layout);
        // The kernels write whole rows of C only: a piece of columns goes through memory of its own.
        made->destination = matrixDesc(rows, columns, columns);
        try {
            dnnl::primitive_attr attributes;
            // Each call brings its own scratch memory, so that calls on several threads never share it.
            attributes.set_scratchpad_mode(dnnl::scratchpad_mode::user);
            if (alpha != 1.0f) attributes.set_output_scales(0, {alpha});
            if (beta != 0.0f) {
                dnnl::post_ops post;
                post.append_sum(beta);
                attributes.set_post_ops(post);
            }
            dnnl::matmul::primitive_desc description(dnnl::matmul::desc(made->source, made->weights, made->destination),
                                                     attributes, cpuEngine());
            if (std::string(description.impl_info_str()).rfind("brg", 0) == 0) {
                made->primitive.emplace(description);
                made->scratchpad = description.scratchpad_desc().get_size();
            }
        } catch (const dnnl::error&) {
            // No kernel for this shape: computed panel by panel.
        }
        if (order_.size() >= kept) {
            kernels_.erase(order_.front());
            order_.erase(order_.begin());
        }
        order_.push_back(key);
        kernels_.emplace(key, made);
        return made;
    }

private:
    using Key = std::tuple<int, std::int64_t, std::int64_t, std::int64_t, std::int64_t, float, float>;
    static constexpr std::size_t kept = 512;
    std::mutex mutex_;
    std::map<Key, std::shared_ptr<const CompiledProduct>> kernels_;
    std::vector<Key> order_;  // oldest first
};

PackedMatrix::~PackedMatrix() = default;

std::shared_ptr<const PackedMatrix> PackedMatrix::pack(const float* b, std::int64_t k, std::int64_t n, bool transposed,
                                                       std::int64_t ldb) {
    if (k <= 0 || n <= 0 || k > INT_MAX || n > INT_MAX || ldb > INT_MAX) return nullptr;
    keepKernelsToOneThread();
    try {
        // The layout the library's kernels pick for B in a product of typical height, if it is one of
        // column panels; any other (or a library product that packs B itself) gains nothing from packing.
        constexpr std::int64_t typicalRows = 128;
        dnnl::primitive_attr attributes;
        attributes.set_scratchpad_mode(dnnl::scratchpad_mode::user);
        dnnl::matmul::primitive_desc description(
            dnnl::matmul::desc(matrixDesc(typicalRows, k, k), dnnl::memory::desc({k, n}, DataType::f32, Tag::any),
                               matrixDesc(typicalRows, n, n)),
            attributes, cpuEngine());
        if (std::string(description.impl_info_str()).rfind("brg", 0) != 0) return nullptr;
        const dnnl::memory::desc chosen = description.weights_desc();
        std::shared_ptr<PackedMatrix> packed(new PackedMatrix());
        for (const auto& [tag, width] : panelLayouts) {
            if (chosen == dnnl::memory::desc({k, n}, DataType::f32, tag)) {
                packed->layout_ = static_cast<int>(tag);
                packed->panel_ = width;
            }
        }
        if (packed->panel_ == 0) return nullptr;
        packed->k_ = k;
        packed->n_ = n;
        packed->panelStride_ = (k + 15) / 16 * 16 * packed->panel_;
        const std::size_t bytes = chosen.get_size();
        if (bytes != static_cast<std::size_t>((n + packed->panel_ - 1) / packed->panel_ * packed->panelStride_) * sizeof(float)) {
            return nullptr;
        }
        // Narrow or short matrices would grow by their padding (a single column to a whole panel) for
        // no gain: those stay as they are, so that packed weights take at most a quarter more memory.
        if (bytes * 4 > static_cast<std::size_t>(k * n) * sizeof(float) * 5) return nullptr;
        packed->data_ = zeroedMemory(bytes);
        void* data = packed->data_.get();
        const dnnl::memory::desc plain = transposed ? dnnl::memory::desc({k, n}, DataType::f32, dnnl::memory::dims{1, ldb})
                                                    : matrixDesc(k, n, ldb);
        dnnl::memory source(plain, cpuEngine(), const_cast<float*>(b));
        dnnl::memory target(chosen, cpuEngine(), data);
        dnnl::stream stream(cpuEngine());
        dnnl::reorder(source, target).execute(stream, source, target);
        stream.wait();
        return packed;
    } catch (const dnnl::error&) {
        return nullptr;
    }
}

void sgemm(std::int64_t m, float alpha, const float* a, std::int64_t lda, const PackedMatrix& b, float beta, float* c,
           std::int64_t ldc, ThreadPool* pool, const Epilogue* epilogue) {
    const std::int64_t n = b.n_;
    const std::int64_t k = b.k_;
    if (m <= 0) return;
    for (std::int64_t size : {m, lda, ldc}) {
        if (size > INT_MAX) throw KernelFailure("a matrix dimension of " + std::to_string(size) + " is too large");
    }
    const auto* packed = static_cast<const float*>(b.data_.get());
    const std::int64_t panel = b.panel_;
    const std::int64_t stride = b.panelStride_;
    const std::int64_t threads = pool == nullptr ? 1 : pool->size();
    if (m <= fewRows) {
        // As fewRowProduct: every element is one sum over k in order, so the pieces may follow the pool.
        const std::int64_t block = std::max<std::int64_t>(1, fewRowsSplit / panel) * panel;
        const std::int64_t pieces = fewRowPieces(pool, m * n * k, (n + block - 1) / block);
        parallelFor(pool, pieces, [&](std::int64_t index) {
            std::int64_t begin, end;
            threadMajorPieceRange(n, block, pieces, pool, index, begin, end);
            if (begin >= end) return;
            productByPanels(a, lda, m, packed, panel, stride, k, begin, end, alpha, beta, c, ldc);
            if (epilogue != nullptr) applyEpilogue(*epilogue, c + begin, ldc, 0, m, begin, end - begin);
        });
        return;
    }
    // The library's kernel sums each element of C over K in blocks that follow K alone, whatever the
    // rows and columns of the piece it is given, so these pieces may follow the pool. The rows go in
    // blocks of blockRows (a kernel is made for each shape it meets: with whole blocks and one
    // remainder, the inputs' lengths add few), spread over the threads; when there are fewer blocks
    // than threads, the columns are cut too (whole panels).
    const std::int64_t block = packedColumnBlock(panel);
    const std::int64_t columnBlocks = (n + block - 1) / block;
    const std::int64_t wanted = std::max<std::int64_t>(1, std::min({threads, maximumPieces, m * n * k / pieceWork}));
    std::int64_t pieceRows = blockRows;
    std::int64_t rowPieces = (m + pieceRows - 1) / pieceRows;
    if (rowPieces * columnBlocks < wanted) {
        // Too few blocks either way (a prediction of a hundred rows, a narrow matrix): blocks of rowBlock
        // rows, whatever the number of rows, so that the shapes stay few: rows cut to fit the threads
        // (64, 96 ...) made kernels of new shapes at nearly every new input length of an encoder.
        pieceRows = rowBlock;
        rowPieces = (m + pieceRows - 1) / pieceRows;
    }
    std::int64_t columnPieces = rowPieces >= wanted ? 1 : std::min((wanted + rowPieces - 1) / rowPieces, columnBlocks);
    std::int64_t columnUnit = block;
    if (threads > 1 && wanted > 1) {
        balanceColumnPieces(m, n, k, pieceRows, rowPieces, panel, threads, wanted, columnPieces, columnUnit);
    }
    const Tag layout = static_cast<Tag>(b.layout_);
    // The pieces' kernels are looked up here, before the pieces run: the cache's lock taken by every
    // piece at once made the threads queue on it (and sleep, past a short spin) at the start of each
    // product, which cost more than a small product's pieces take.
    struct Kernel {
        std::int64_t rows, width;
        std::shared_ptr<const CompiledProduct> compiled;
    };
    std::vector<Kernel> kernels;  // the few distinct piece shapes
    std::vector<const CompiledProduct*> kernelOf(static_cast<std::size_t>(rowPieces * columnPieces), nullptr);
    for (std::int64_t index = 0; index < rowPieces * columnPieces; ++index) {
        const std::int64_t rowBegin = index / columnPieces * pieceRows;
        std::int64_t begin, end;
        pieceRange(n, columnUnit, columnPieces, index % columnPieces, begin, end);
        if (begin >= end) continue;
        const std::int64_t rows = kernelRowsFor(std::min(m, rowBegin + pieceRows) - rowBegin);
        auto known = std::find_if(kernels.begin(), kernels.end(),
                                  [&](const Kernel& kernel) { return kernel.rows == rows && kernel.width == end - begin; });
        if (known == kernels.end()) {
            kernels.push_back({rows, end - begin, KernelCache::shared().find(layout, rows, end - begin, k, lda, alpha, beta)});
            known = kernels.end() - 1;
        }
        kernelOf[static_cast<std::size_t>(index)] = known->compiled.get();
    }
    parallelFor(pool, rowPieces * columnPieces, [&](std::int64_t index) {
        const std::int64_t rowBegin = index / columnPieces * pieceRows;
        const std::int64_t rowEnd = std::min(m, rowBegin + pieceRows);
        std::int64_t begin, end;
        pieceRange(n, columnUnit, columnPieces, index % columnPieces, begin, end);
        if (begin >= end) return;
        const std::int64_t rows = rowEnd - rowBegin;
        const std::int64_t width = end - begin;
        const CompiledProduct* compiled = kernelOf[static_cast<std::size_t>(index)];
        float* target = c + rowBegin * ldc + begin;
        if (compiled->primitive) {
            keepKernelsToOneThread();
            thread_local Buffer scratchpad;
            thread_local Buffer piece;
            thread_local Buffer paddedRows;
            thread_local dnnl::stream stream(cpuEngine());
            dnnl::engine& engine = cpuEngine();
            // A piece whose rows are not a whole class runs the kernel of the class above on a copy of
            // its rows, padded with zero rows; the extra rows of the result are dropped.
            const std::int64_t kernelRows = kernelRowsFor(rows);
            const float* rowsOfA = a + rowBegin * lda;
            if (kernelRows != rows) {
                auto* copy = static_cast<float*>(paddedRows.reserve(static_cast<std::size_t>(kernelRows * lda) * sizeof(float)));
                for (std::int64_t row = 0; row < rows; ++row) std::copy_n(rowsOfA + row * lda, k, copy + row * lda);
                std::fill_n(copy + rows * lda, (kernelRows - rows) * lda, 0.0f);
                rowsOfA = copy;
            }
            const bool apart = width != ldc || kernelRows != rows;
            float* written = apart ? static_cast<float*>(piece.reserve(static_cast<std::size_t>(kernelRows * width) * sizeof(float))) : target;
            if (apart && beta != 0.0f) {
                for (std::int64_t row = 0; row < rows; ++row) std::copy_n(target + row * ldc, width, written + row * width);
                std::fill_n(written + rows * width, (kernelRows - rows) * width, 0.0f);
            }
            const std::size_t scratchBytes = std::max<std::size_t>(compiled->scratchpad, 1);
            dnnl::memory source(compiled->source, engine, const_cast<float*>(rowsOfA));
            dnnl::memory weights(compiled->weights, engine, const_cast<float*>(packed + begin / panel * stride));
            dnnl::memory destination(compiled->destination, engine, written);
            dnnl::memory scratch(dnnl::memory::desc({static_cast<dnnl::memory::dim>(scratchBytes)}, DataType::u8, Tag::a), engine,
                                 scratchpad.reserve(scratchBytes));
            try {
                compiled->primitive->execute(stream, {{DNNL_ARG_SRC, source},
                                                      {DNNL_ARG_WEIGHTS, weights},
                                                      {DNNL_ARG_DST, destination},
                                                      {DNNL_ARG_SCRATCHPAD, scratch}});
                stream.wait();
            } catch (const dnnl::error& error) {
                failProduct(error.status, error.what());
            }
            if (apart) {
                for (std::int64_t row = 0; row < rows; ++row) std::copy_n(written + row * width, width, target + row * ldc);
            }
        } else {
            productByPanels(a + rowBegin * lda, lda, rows, packed, panel, stride, k, begin, end, alpha, beta, c + rowBegin * ldc,
                            ldc);
        }
        if (epilogue != nullptr) applyEpilogue(*epilogue, target, ldc, rowBegin, rows, begin, width);
    });
}

}  // namespace platform::onnxengine
