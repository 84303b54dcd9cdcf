#pragma once
// The operator families of the engine, each adding its operators to the table.
#include "Platform/ML/Onnx/Operator.hpp"

namespace platform::onnxengine {

// Arithmetic, comparisons, logic, activations, Sin, Cos, Atan, IsNaN, IsInf, Cast, CastLike, Clip, Where.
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
// GreaterOrEqual, LessOrEqual, Or and Xor.
void addLogicOperators(OperatorTable& table);
// Floor, Ceil, Round, Sign, Reciprocal, Mod, Max and Min.
void addMathOperators(OperatorTable& table);
// LeakyRelu, PRelu, Elu, Softplus, Mish and Gelu.
void addActivationOperators(OperatorTable& table);
// MaxPool, AveragePool and GlobalAveragePool.
void addPoolingOperators(OperatorTable& table);
// Resize.
void addResizeOperator(OperatorTable& table);
// GatherElements, GatherND, ScatterElements and ScatterND.
void addScatterGatherOperators(OperatorTable& table);
// NonZero, OneHot and Trilu.
void addIndexingOperators(OperatorTable& table);
// TopK.
void addTopKOperator(OperatorTable& table);
// CumSum.
void addCumSumOperator(OperatorTable& table);
// InstanceNormalization and GroupNormalization.
void addInstanceAndGroupNormalization(OperatorTable& table);
// RandomNormal, RandomNormalLike, RandomUniform and RandomUniformLike.
void addRandomOperators(OperatorTable& table);
// DFT, STFT, the windows HannWindow, HammingWindow and BlackmanWindow, and Col2Im (overlap-add).
void addSpectralOperators(OperatorTable& table);
// Einsum.
void addEinsumOperator(OperatorTable& table);

}  // namespace platform::onnxengine
