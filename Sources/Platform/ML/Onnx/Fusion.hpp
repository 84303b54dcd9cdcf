#pragma once
// Rewrites a graph before planning so that work that would take extra passes over memory is done by
// one kernel, with the same arithmetic in the same order (results are bit-identical to the unfused
// graph, but for the last rewrite below):
//   MatMul with a constant matrix, then Add of a constant bias of its output's last size
//       -> MatMul with the bias as a third input, added as each block of the product is finished
//   Conv, MatMul or Gemm, then Relu, or (with Float32 constant weights) then Sigmoid and Mul of the two
//       (SiLU) -> the producer with an "activation" attribute ("Relu" or "Swish") applied the same way
//   Sigmoid(x) and Mul of x with it -> Swish (x * sigmoid(x), one pass), marked fused: on Float16 values
//       its sigmoid is rounded to Float16 before the product, as the Sigmoid node's result was
//   1-D Conv with constant Float32 weights and Relu, then BatchNormalization with constant running statistics
//       -> the Conv with the normalisation's scale, B, mean and var as inputs 3 to 6 and its epsilon as
//       "normalization_epsilon", each filter's finished output scaled and shifted after the Relu (the
//       Relu in between keeps it out of the weights)
//   Conv with constant weights combining at most directConvolutionInputs inputs per output (a first
//       layer over a spectrogram), then a depthwise Conv of its result with constant weights
//       -> one node of type convThenDepthwiseType: inputs X, W, B, W2, B2 and the second one's
//       attributes prefixed with "depthwise_"; each channel's intermediate plane stays in cache
//   2-D Conv with Relu, then MaxPool of 2 x 2 windows at stride 2 (no padding, dilation or ceil mode,
//       no indices) -> the Conv with "max_pool_2x2" set, its output the pooled one: after a Relu no
//       value is NaN or -0, so the larger of each window is the same in any order of comparison
//   Max of two 2-D Convs of the same input, with constant weights of one shape (few enough for the
//       channels-last kernel), the same attributes and no activation, each read by the Max alone
//       -> one node of type convPairMaxType: inputs X, W, B, W2, B2; each element is the larger of the
//       two sums, each summed as its Conv sums it, NaN when either is (as Max gives); then a halving
//       MaxPool of its result (read by nothing else) -> "max_pool_2x2" on it, each window's larger
//       taken in MaxPool's order (the first tap, then each later one that is greater); then a Transpose
//       of the last two axes of that (read by nothing else) -> pairTransposedAttribute on it
//   Transpose swapping the last two axes of a value computed at run time, then MatMul reading it as its
//       second operand -> the MatMul with transposedOperandAttribute set to the operand's rank, reading
//       the untransposed value: the one rewrite whose sums may run in another order (each a dot
//       product of two stored rows), so its results agree with the separate nodes to rounding
//   GELU's tanh approximation spelt out as nine nodes, u * u, u * that, c0 * that, u + that, c1 *
//       that, Tanh, c2 + that, u * that, c3 * that (c0 to c3 single constants)
//       -> one node of type tanhGeluType on u with the constants as tanhGeluConstantsAttribute, the
//       same steps rounded one by one (vectormath::tanhGeluSteps); after a MatMul or Gemm it becomes
//       their "activation" ("TanhGelu", the constants as the same attribute), applied to each block
// A node is only folded into its producer when nothing else reads the value between them (no other
// node, graph output or subgraph).
#include "Platform/ML/Onnx/GraphDef.hpp"

#include <cstdint>

namespace platform::onnxengine {

// Convolutions that combine at most this many input values per output run as direct loops.
constexpr std::int64_t directConvolutionInputs = 16;
// The type of the fused first-convolution-then-depthwise node; not an ONNX operator.
inline constexpr const char* convThenDepthwiseType = "ConvThenDepthwise";
// The fused Max of two convolutions of one input (not an ONNX operator): inputs X, W, B of the first
// and W, B of the second, the first one's attributes ("max_pool_2x2" when a halving MaxPool follows).
inline constexpr const char* convPairMaxType = "ConvPairMax";
// Set on a ConvPairMax node whose result is written with its last two axes swapped.
inline constexpr const char* pairTransposedAttribute = "transposed_output";
// The MatMul attribute naming the rank of a second operand it reads with its last two axes swapped.
inline constexpr const char* transposedOperandAttribute = "transposed_b_rank";
// The fused GELU of nine nodes (not an ONNX operator), and the attribute with its four constants.
inline constexpr const char* tanhGeluType = "TanhGelu";
inline constexpr const char* tanhGeluConstantsAttribute = "tanh_gelu_constants";

void fuseGraph(GraphDef& graph);

}  // namespace platform::onnxengine
