#include "Platform/Net/HTTPHeaders.hpp"

#include <algorithm>
#include <cctype>

namespace platform {

HTTPHeaders::HTTPHeaders(std::initializer_list<Field> fields) : fields_(fields) {}

bool HTTPHeaders::namesEqual(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::optional<std::string> HTTPHeaders::value(std::string_view name) const {
    for (const auto& [n, v] : fields_) {
        if (namesEqual(n, name)) return v;
    }
    return std::nullopt;
}

void HTTPHeaders::set(std::string_view name, std::string value) {
    remove(name);
    fields_.emplace_back(std::string(name), std::move(value));
}

void HTTPHeaders::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void HTTPHeaders::remove(std::string_view name) {
    std::erase_if(fields_, [&](const Field& f) { return namesEqual(f.first, name); });
}

}  // namespace platform
