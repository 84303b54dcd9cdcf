#!/usr/bin/env python3
"""Every error the program throws goes through the one rule for text that leaves it (Platform/PrintableError,
Platform/FileSystemError: printable, bounded), so that a quoted path or file byte can neither garble a
terminal nor forge a log line. Names each place in Sources/ that makes, or derives from, a standard error
class carrying a message of its own instead: std::runtime_error("..."), class X : std::invalid_argument,
std::filesystem::filesystem_error("...", path, code) and their siblings."""
import pathlib
import re
import sys

STANDARD = r"runtime_error|invalid_argument|out_of_range|logic_error|length_error|range_error|domain_error|overflow_error|underflow_error"
PATTERNS = [
    re.compile(r"(?<![\w:])std::(%s)\s*[({]" % STANDARD),                      # made
    re.compile(r"[:,]\s*(public\s+|protected\s+|private\s+)?std::(%s)\s*[{,]" % STANDARD),  # derived from
    re.compile(r"(?<![\w:])(std::filesystem|fs)::filesystem_error\s*[({]"),
    re.compile(r"[:,]\s*(public\s+)?std::filesystem::filesystem_error\s*[{,]"),
]
EXEMPT = {"Sources/Platform/PrintableError.hpp", "Sources/Platform/FileSystemError.hpp", "Sources/Platform/FileSystemError.cpp"}


def main(root: pathlib.Path) -> int:
    offenders = []
    for path in sorted((root / "Sources").rglob("*.[ch]pp")):
        relative = path.relative_to(root).as_posix()
        if relative in EXEMPT:
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            code = line.split("//", 1)[0]
            if any(pattern.search(code) for pattern in PATTERNS):
                offenders.append(f"{relative}:{number}: {line.strip()}")
    if offenders:
        print("Errors that bypass the printable error base (use platform::RuntimeError, InvalidArgument, LogicError, "
              "OutOfRange, LengthError or FileSystemError):")
        print("\n".join("  " + offender for offender in offenders))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))
