/*
 * Turns a three-dimensional Float32 or Float16 logits array into per-frame results for batch entry
 * 0: either the winning vocabulary index of each frame or the leading frames as float rows. Both
 * public methods first check rank and element type with checkLayout. They then pull each frame
 * through readFrame into a row buffer, which follows the array's strides and widens Float16 to
 * float. Frame offsets use strides()[1] and vocabulary steps use strides()[2], both counted from
 * the start of the data, so only the first batch entry is read.
 */
#include "Murmel/Shared/LogitsArgmax.hpp"

#include "Murmel/Shared/ANEMemoryUtils.hpp"
#include "Platform/ML/Float16.hpp"

#include <algorithm>

namespace murmel {
namespace {

using platform::MLMultiArrayDataType;

// Rank is checked before anything indexes shape()[1] or shape()[2], so callers may use those
// extents afterwards; the element type picks the branch of readFrame.
void checkLayout(const platform::MLMultiArray& logits) {
    if (logits.shape().size() != 3) throw ANEMemoryError(ANEMemoryError::Code::invalidShape);
    const auto type = logits.dataType();
    if (type != MLMultiArrayDataType::float32 && type != MLMultiArrayDataType::float16) {
        throw ANEMemoryError(ANEMemoryError::Code::unsupportedDataType);
    }
}

// Reads the V values of frame `frame` of batch entry 0 into `row` as floats, through the strides.
void readFrame(const platform::MLMultiArray& logits, std::int64_t frame, std::vector<float>& row) {
    const std::int64_t vocabulary = logits.shape()[2];
    // Offset in elements from the data start, with no batch-stride term. Example: strides (6000,
    // 1000, 1) and frame 3 give base 3000.
    const std::int64_t base = frame * logits.strides()[1];
    const std::int64_t step = logits.strides()[2];
    row.resize(static_cast<std::size_t>(vocabulary));
    if (logits.dataType() == MLMultiArrayDataType::float32) {
        const float* values = logits.data<float>() + base;
        // A contiguous row is copied in bulk; otherwise each value is gathered at v × step, so
        // step 4 reads base, base + 4, base + 8 and so on.
        if (step == 1) {
            std::copy(values, values + vocabulary, row.begin());
        } else {
            for (std::int64_t v = 0; v < vocabulary; ++v) row[static_cast<std::size_t>(v)] = values[v * step];
        }
    } else {
        // Float16 elements are read as raw 16-bit patterns and widened by platform::Float16.
        const std::uint16_t* values = logits.data<std::uint16_t>() + base;
        if (step == 1) {
            platform::Float16::toFloats(values, row.data(), row.size());
        } else {
            for (std::int64_t v = 0; v < vocabulary; ++v) {
                row[static_cast<std::size_t>(v)] = platform::Float16::toFloat(values[v * step]);
            }
        }
    }
}

}  // namespace

std::vector<int> LogitsArgmax::argmaxPerFrame(const platform::MLMultiArray& logits, std::int64_t frames) {
    checkLayout(logits);
    // frames may equal the frame count but not exceed it, so readFrame never indexes past the last
    // frame.
    if (frames < 0 || frames > logits.shape()[1]) throw ANEMemoryError(ANEMemoryError::Code::invalidArrayBounds);
    std::vector<int> ids;
    // Zero frames or an empty batch return before the vocabulary check, so such arrays pass even
    // with vocabulary 0.
    if (frames == 0 || logits.shape()[0] == 0) return ids;
    // The argmax starts from index 0, which therefore must exist.
    if (logits.shape()[2] < 1) throw ANEMemoryError(ANEMemoryError::Code::invalidShape);
    ids.reserve(static_cast<std::size_t>(frames));
    std::vector<float> row;
    for (std::int64_t frame = 0; frame < frames; ++frame) {
        readFrame(logits, frame, row);
        // The first of equal maxima wins.
        std::size_t best = 0;
        for (std::size_t v = 1; v < row.size(); ++v) {
            // The comparison is strict: for [0.2, 0.9, 0.9] best becomes 1 at v = 1 and stays
            // there, since 0.9 > 0.9 is false.
            if (row[v] > row[best]) best = v;
        }
        ids.push_back(static_cast<int>(best));
    }
    return ids;
}

std::vector<std::vector<float>> LogitsArgmax::leadingRows(const platform::MLMultiArray& logits, std::int64_t count) {
    checkLayout(logits);
    // Example: 20 frames and count 5 give 5 rows; count 0 or a negative count gives rows below 1
    // and an empty result.
    const std::int64_t rows = std::min(logits.shape()[1], count);
    std::vector<std::vector<float>> result;
    if (rows < 1 || logits.shape()[0] == 0) return result;
    result.resize(static_cast<std::size_t>(rows));
    // readFrame resizes each row to the vocabulary size, so the outer resize only has to create
    // the empty rows.
    for (std::int64_t frame = 0; frame < rows; ++frame) readFrame(logits, frame, result[static_cast<std::size_t>(frame)]);
    return result;
}

}  // namespace murmel
