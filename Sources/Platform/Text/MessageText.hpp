#pragma once
// The one rule for text that leaves the library as an error's description or a log line. Such text often
// quotes what came from outside (a path, a file's bytes, a server's answer, a token of a model): bytes that
// are no UTF-8, terminal escape sequences, line breaks that forge a second log line, or a gigabyte of it.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The most bytes a message keeps; a longer one keeps its start and its end.
inline constexpr std::size_t messageTextLimit = 16 * 1024;

// `text` made fit to show: well-formed UTF-8 other than control characters is kept byte for byte, and each
// byte of a control character (C0 with line breaks and tabs, DEL, C1) or of no well-formed sequence is
// written as "\xNN" (utf8::printable). When that is longer than messageTextLimit, the middle is left out:
// "<start> … (N bytes left out) … <end>", N counting bytes of `text`. Clean text within the limit comes
// back unchanged, and the rule applied to its own result changes nothing.
std::string messageText(std::string_view text);

}  // namespace platform
