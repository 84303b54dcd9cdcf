#pragma once
// A failure inside one operator while the graph runs (or while it is planned): a bad shape, type or
// value. The engine turns it into MLModelError naming the node and its operator.
#include "Platform/PrintableError.hpp"

#include <stdexcept>
#include <string>

namespace platform::onnxengine {

class KernelFailure : public RuntimeError {
public:
    explicit KernelFailure(const std::string& text) : RuntimeError(text) {}
};

}  // namespace platform::onnxengine
