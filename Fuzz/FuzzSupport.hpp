#pragma once
// What the fuzz targets share: a property check that ends the run with a message (libFuzzer keeps the
// input; a replay test fails), a reader that splits the fuzzer's bytes into values, and a scratch folder
// of the process for the files a parser reads from disk.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace fuzz {

// Prints `what` and aborts: the property a target checks does not hold for this input.
[[noreturn]] void fail(std::string_view what);

// Splits the input into values. Strings end at a lone backslash ("\\\\" stands for one backslash), so a
// mutation of one value seldom shifts the others; reads past the end give zeros and empty strings.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    ByteReader(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

    std::uint8_t byte();
    bool flag() { return (byte() & 1) != 0; }
    // A value in 0 ... bound - 1 (bound ≥ 1) from one or two bytes.
    std::uint32_t below(std::uint32_t bound);
    std::string string(std::size_t maximumLength = 1 << 16);
    // Everything not read yet.
    std::string rest();
    bool empty() const { return position_ >= bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// A folder of this process under the temporary folder, made on first use and removed at exit.
const std::filesystem::path& scratchFolder();
// An empty folder `name` inside the scratch folder (emptied when it exists).
std::filesystem::path freshFolder(const std::string& name);

void writeFile(const std::filesystem::path& path, std::string_view bytes);
std::string readFile(const std::filesystem::path& path);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values beyond U+10FFFF).
bool isValidUTF8(std::string_view text);

// Quiets the library loggers so that a run is not slowed by their lines.
void quietLogs();

}  // namespace fuzz

// The entry points every target defines and libFuzzer (or the replay driver) calls.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

#define FUZZ_EXPECT(condition, what)                                                           \
    do {                                                                                       \
        if (!(condition)) ::fuzz::fail(std::string("property failed: ") + #condition + ": " + (what)); \
    } while (false)
