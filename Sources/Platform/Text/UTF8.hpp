#pragma once
// UTF-8 decoding without a Unicode library, for the few places that only need code points or a validity
// check (response sniffing, small marker files).
#include <string>
#include <string_view>

namespace platform::utf8 {

// Decodes `bytes` into code points in `out`. Strict: false on any invalid or truncated sequence (overlong
// forms and surrogates included). Lenient: each invalid sequence becomes U+FFFD and decoding goes on.
bool decode(std::string_view bytes, bool strict, std::u32string& out);

// Appends the UTF-8 encoding of the code point `c` to `out` (the caller passes a Unicode scalar value).
void append(std::string& out, char32_t c);

// True when `bytes` is well-formed UTF-8.
bool isValid(std::string_view bytes);

// `bytes` (a name or text from outside: a listing, a file, a server) made fit to quote in a message:
// well-formed UTF-8 is kept, and each byte of a control character (C0, DEL, C1) or of no well-formed
// sequence is written as "\xNN" (two lower-case hex digits). The result is always well-formed UTF-8 and
// holds no control character.
std::string printable(std::string_view bytes);
// printable of the longest prefix of `bytes` whose printable form holds at most `maxOutput` bytes, never
// ending inside a character or an escape; `consumed` is set to the number of bytes of `bytes` it covers.
std::string printablePrefix(std::string_view bytes, std::size_t maxOutput, std::size_t& consumed);

// True for a tab and the space separators (U+0020, U+00A0, U+1680, U+2000 … U+200A, U+202F, U+205F,
// U+3000); line breaks are not.
bool isHorizontalSpace(char32_t c);
// `text` without horizontal spaces at both ends (line breaks stay). A stray byte is kept.
std::string trimHorizontalSpace(std::string_view text);

}  // namespace platform::utf8
