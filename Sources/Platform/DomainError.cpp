#include "Platform/DomainError.hpp"

namespace platform {

DomainError::DomainError(std::string domain, long code)
    : std::runtime_error(genericDescription(domain, code)), domain_(std::move(domain)), code_(code) {}

DomainError::DomainError(std::string domain, long code, const std::string& description)
    : std::runtime_error(description), domain_(std::move(domain)), code_(code) {}

std::string DomainError::genericDescription(const std::string& domain, long code) {
    return "The operation couldn\u2019t be completed. (" + domain + " error " + std::to_string(code) + ".)";
}

}  // namespace platform
