#pragma once
// The operator families of the engine, each adding its operators to the table.
#include "Platform/ML/Onnx/Operator.hpp"

namespace platform::onnxengine {

// Arithmetic, comparisons, logic, activations, Cast, Clip, Where.
void addElementwiseOperators(OperatorTable& table);
// MatMul and Gemm.
void addMatrixOperators(OperatorTable& table);
// Conv and ConvTranspose.
void addConvolutionOperators(OperatorTable& table);
// LSTM and GRU.
void addRecurrentOperators(OperatorTable& table);
// Shape handling and data movement: Reshape, Transpose, Concat, Slice, Gather, Pad, Shape, Range, ...
void addTensorOperators(OperatorTable& table);
// Reductions, ArgMax, Softmax and LogSoftmax.
void addReductionOperators(OperatorTable& table);
// LayerNormalization and BatchNormalization.
void addNormalizationOperators(OperatorTable& table);

}  // namespace platform::onnxengine
