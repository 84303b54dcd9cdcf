#pragma once
// Turns a short piece of written text (the content of a say-as element) into the English words a speech
// synthesiser should speak, by an interpret-as kind ("cardinal", "ordinal", "year", "digits", "date",
// "time", "telephone", "fraction", "characters") and, for dates, a format ("mdy", "dmy", "ymd", "md", "dm",
// "y", "m", "d"). Stateless, callable from any thread, never throws: what it cannot read it hands back.
#include <optional>
#include <string>
#include <string_view>

namespace murmel {

class SayAsInterpreter {
public:
    // `content` and the result are UTF-8. The kind is matched without regard to case or surrounding white
    // space; `format` is only read for dates ("mdy" when absent). Output is lower-case US English (month
    // names capitalised), numbers spelled with tens and units joined by a hyphen ("twenty-one").
    static std::string interpret(std::string_view content, std::string_view interpretAs,
                                 std::optional<std::string_view> format);

    // The spelling of an integer: "minus" before negative numbers, no "and", "zero" for 0 (every 64-bit
    // value, up to the quintillions).
    static std::string spellOut(long long value);
};

}  // namespace murmel
