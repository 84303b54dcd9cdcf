#pragma once
// A plain box that lets a value be shared by reference.
#include <utility>

namespace murmel {

template <class T>
class CoreAIStorage {
public:
    explicit CoreAIStorage(T wrappedValue) : wrappedValue(std::move(wrappedValue)) {}
    T wrappedValue;
};

}  // namespace murmel
