#pragma once
// Vector arithmetic over float arrays: plain loops the compiler vectorises, and OpenBLAS for products
// of a matrix and a vector. Pointers may alias only where a function says so.
#include <cstddef>

namespace platform::dsp {

// out[i] = a[i] × b[i]; out may alias a or b.
void multiply(const float* a, const float* b, float* out, std::size_t count);
// out[i] = a[i]² + b[i]²; out may alias a or b.
void sumOfSquares(const float* a, const float* b, float* out, std::size_t count);
// out[i] = a[i] × scalar + b[i]; out may alias b, or a when a == out.
void multiplyScalarAdd(const float* a, float scalar, const float* b, float* out, std::size_t count);
// out[i] = (0 + channels[0][i] + … + channels[channelCount − 1][i]) × (1 ÷ channelCount), summed in
// channel order: many channels folded into one as their average. out must not alias a channel.
void averageChannels(const float* const* channels, std::size_t channelCount, float* out, std::size_t count);
// Σ a[i] × b[i].
float dot(const float* a, const float* b, std::size_t count);
// Σ values[i] as vector code: 32 partial sums (value i in sum i % 32) added pairwise in a fixed pattern, so
// the same on every processor, though not the sum taken in index order.
float sum(const float* values, std::size_t count);
// target[i] = e^source[i], the nearest float to the exact value (ties to even): the same bits on every
// processor and with any math library, as vector code. target may equal source.
void exponential(const float* source, float* target, std::size_t count);
// target[i] = e^(source[i] − max) ÷ their sum, as written, in single precision: max the largest value (NaN
// ignored), each difference rounded to single precision and its exponential the nearest float (as
// `exponential`), the sum taken in index order, each quotient rounded once. The same bits on every
// processor. A row holding NaN, or only -inf, gives NaN throughout. target may equal source.
void softmax(const float* source, float* target, std::size_t count);
// The largest of the values, NaN ignored (as a running std::max from -inf ignores it); -inf when there is none.
float largest(const float* values, std::size_t count);
// values[i] ÷ divisor, each quotient rounded once: the same bits on every processor.
void divide(float* values, std::size_t count, float divisor);
// out (rows values) = matrix (rows × columns, row-major) × vector (columns values); out must not alias.
void matrixVectorMultiply(const float* matrix, std::size_t rows, std::size_t columns, const float* vector,
                          float* out);
// out (m × n) = a (m × k) × b (k × n), all row-major; out must not alias a or b.
void matrixMultiply(const float* a, const float* b, float* out, std::size_t m, std::size_t n, std::size_t k);

}  // namespace platform::dsp
