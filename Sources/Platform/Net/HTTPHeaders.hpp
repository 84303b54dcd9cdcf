#pragma once
// HTTP header fields in the order they were set or received; names compare without regard to case.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class HTTPHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    HTTPHeaders() = default;
    HTTPHeaders(std::initializer_list<Field> fields);

    // The value of the first field named `name`, or nothing.
    std::optional<std::string> value(std::string_view name) const;
    // Replaces every field named `name` by one with `value`.
    void set(std::string_view name, std::string value);
    // Adds a field, keeping earlier ones of the same name.
    void add(std::string name, std::string value);
    void remove(std::string_view name);

    const std::vector<Field>& fields() const noexcept { return fields_; }
    bool empty() const noexcept { return fields_.empty(); }

    static bool namesEqual(std::string_view a, std::string_view b);

private:
    std::vector<Field> fields_;
};

}  // namespace platform
