#pragma once
// An error identified by a domain and an integer code (for example domain "HTTP", code 404), with the
// platform's generic description when none is given.
#include "Platform/PrintableError.hpp"

#include <stdexcept>
#include <string>

namespace platform {

class DomainError : public RuntimeError {
public:
    DomainError(std::string domain, long code);
    DomainError(std::string domain, long code, const std::string& description);

    const std::string& domain() const noexcept { return domain_; }
    long code() const noexcept { return code_; }

    // "The operation couldn’t be completed. (<domain> error <code>.)"
    static std::string genericDescription(const std::string& domain, long code);

private:
    std::string domain_;
    long code_;
};

}  // namespace platform
