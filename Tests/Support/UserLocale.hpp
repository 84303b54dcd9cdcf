#pragma once
// The locale a desktop program leaves the library in: a Qt program calls setlocale(LC_ALL, "") at start,
// so the C number functions follow the user's LC_NUMERIC, and streams made after a
// std::locale::global(...) follow that locale. Held for a scope; the "C" and classic locales are back
// afterwards. The text library's default locale (case mapping) can be set the same way.
#include <memory>
#include <string>

namespace testsupport {

class ScopedGermanNumbers {
public:
    // German numbers for the C functions ("2,00") and for new streams ("1.234,5"); nothing, with `whyNot`
    // set, when no German locale can be had here (one is compiled with localedef into the temporary
    // folder when the system has none installed).
    static std::unique_ptr<ScopedGermanNumbers> make(std::string& whyNot);
    ~ScopedGermanNumbers();
    ScopedGermanNumbers(const ScopedGermanNumbers&) = delete;
    ScopedGermanNumbers& operator=(const ScopedGermanNumbers&) = delete;

private:
    ScopedGermanNumbers() = default;
};

// The text library's default locale set to `name` ("tr_TR") for a scope, then the one before it again.
class ScopedTextLocale {
public:
    explicit ScopedTextLocale(const std::string& name);
    ~ScopedTextLocale();
    ScopedTextLocale(const ScopedTextLocale&) = delete;
    ScopedTextLocale& operator=(const ScopedTextLocale&) = delete;

private:
    std::string previous_;
};

}  // namespace testsupport
