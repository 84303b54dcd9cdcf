/*
 * Builds DomainError messages, using the generic one made from the domain and code when no
 * description is given.
 */
#include "Platform/DomainError.hpp"

#include "Platform/PrintableError.hpp"

namespace platform {

DomainError::DomainError(std::string domain, long code)
    : RuntimeError(genericDescription(domain, code)), domain_(std::move(domain)), code_(code) {}

DomainError::DomainError(std::string domain, long code, const std::string& description)
    : RuntimeError(description), domain_(std::move(domain)), code_(code) {}

std::string DomainError::genericDescription(const std::string& domain, long code) {
    // ("HTTP", 404) gives "The operation couldn’t be completed. (HTTP error 404.)"
    return "The operation couldn\u2019t be completed. (" + domain + " error " + std::to_string(code) + ".)";
}

}  // namespace platform
