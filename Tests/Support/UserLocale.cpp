/*
 * Gives tests German number formatting in both the C functions and new C++ streams, and a chosen
 * ICU default locale, each for a scope. ScopedGermanNumbers::make first sets LC_NUMERIC, from an
 * installed locale or one compiled by localedef, and only then installs a global std::locale; the
 * destructor returns both to the C and classic locales rather than to earlier values.
 */
#include "Support/UserLocale.hpp"

#include "Support/GeneratedFixture.hpp"
#include "Support/RunCommand.hpp"

#include <unicode/locid.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <locale>

namespace testsupport {

namespace {

namespace fs = std::filesystem;

// German number punctuation for streams: a decimal comma and full stops between groups of three.
class GermanNumberPunctuation : public std::numpunct<char> {
protected:
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // "\3" repeats groups of three, so 1234567.5 prints as 1.234.567,5.
    std::string do_grouping() const override { return "\3"; }
};

// LC_NUMERIC set to a German locale: the system's, or one compiled once into the temporary folder.
bool userLocaleSetGermanNumeric(std::string& whyNot) {
    // Installed German locales go by different names on different systems.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
        if (std::setlocale(LC_NUMERIC, name)) return true;
    }
    if (!commandExists("localedef")) {
        whyNot = "no German locale is installed and localedef is missing";
        return false;
    }
    const fs::path folder = fs::temp_directory_path() / "quillo-locale-de_DE";
    const bool made = makeFolderOnce(folder, [](const fs::path& staging) {
        fs::create_directories(staging);
        // The command's exit status is not used; success is judged by the compiled locale being
        // there.
        runCommand({"localedef", "-i", "de_DE", "-f", "UTF-8", (staging / "de_DE.UTF-8").string()});
        return fs::exists(staging / "de_DE.UTF-8");
    });
    if (!made) {
        whyNot = "localedef could not compile a German locale";
        return false;
    }
    // The C library looks for locales in LOCPATH while setlocale runs; the locale stays loaded after.
    const char* before = std::getenv("LOCPATH");
    const std::string previous = before ? before : "";
    ::setenv("LOCPATH", folder.c_str(), 1);
    const bool set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    // Restoring or unsetting LOCPATH right after the call keeps the change from reaching anything
    // else that reads the environment later.
    if (before) ::setenv("LOCPATH", previous.c_str(), 1);
    else ::unsetenv("LOCPATH");
    if (!set) whyNot = "the compiled German locale does not load";
    return set;
}

}  // namespace

std::unique_ptr<ScopedGermanNumbers> ScopedGermanNumbers::make(std::string& whyNot) {
    if (!userLocaleSetGermanNumeric(whyNot)) return nullptr;
    // Only number punctuation differs from the classic locale; the new locale owns the facet.
    std::locale::global(std::locale(std::locale::classic(), new GermanNumberPunctuation));
    return std::unique_ptr<ScopedGermanNumbers>(new ScopedGermanNumbers());
}

ScopedGermanNumbers::~ScopedGermanNumbers() {
    std::setlocale(LC_NUMERIC, "C");
    std::locale::global(std::locale::classic());
}

// previous_ keeps the ICU default's name so the destructor can set it again.
ScopedTextLocale::ScopedTextLocale(const std::string& name) : previous_(icu::Locale::getDefault().getName()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(name.c_str()), status);
}

ScopedTextLocale::~ScopedTextLocale() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(previous_.c_str()), status);
}

}  // namespace testsupport
